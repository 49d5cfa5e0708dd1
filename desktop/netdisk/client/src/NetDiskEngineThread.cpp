/*
 * Runs one ACE task thread that takes commands from its message queue in order, executes each one
 * and releases it, and can also fire a single timed wake callback. start() and stop() create and
 * tear down the worker under mutex_. postCommand() holds the same mutex, so a put never meets a
 * freed worker. engineThread_ records the running thread for onEngineThread(), and wakeAt() takes
 * effect only from that thread. stop() deactivates the queue, joins the thread and then releases
 * the commands still queued.
 */
#include "client/NetDiskEngineThread.h"

#include "client/NetDiskCommands.h"
#include "log/IM_LogManager.h"

#include <ace/Guard_T.h>
#include <ace/OS_NS_Thread.h>

#include <cerrno>
#include <new>

std::atomic<ACE_thread_t> NetDiskEngineThread::engineThread_{ACE_thread_t()};

NetDiskEngineThread* NetDiskEngineThread::instance() { return NetDiskEngineThreadSingleton::instance(); }

NetDiskEngineThread::NetDiskEngineThread() : worker_(0), started_(false) {}

NetDiskEngineThread::~NetDiskEngineThread() {}

int NetDiskEngineThread::start() {
  pw::MutexGuard guard(mutex_);
  if (started_) return 0;
  // The nothrow allocation makes a failure return -1 with errno set to ENOMEM instead of throwing.
  NetDiskEngineThread_impl* worker = new (std::nothrow) NetDiskEngineThread_impl();
  if (worker == 0) {
    errno = ENOMEM;
    return -1;
  }
  if (worker->start() == -1) {
    IM_LOG_ERROR("Start NetDiskEngineThread Failed.");
    delete worker;
    return -1;
  }
  worker_ = worker;
  started_ = true;
  return 0;
}

int NetDiskEngineThread::postCommand(NetDiskCommandBase* command) {
  if (command == 0) return -1;
  // Held across the put so that stop() cannot free the worker under it.
  pw::MutexGuard guard(mutex_);
  if (worker_ == 0) return -1;
  return worker_->putq(command);
}

bool NetDiskEngineThread::isRunning() {
  pw::MutexGuard guard(mutex_);
  return started_;
}

bool NetDiskEngineThread::onEngineThread() {
  const ACE_thread_t engine = engineThread_.load();
  // When no engine thread is recorded, before svc() starts or after it ends, every thread counts
  // as the engine thread.
  return engine == ACE_thread_t() || ACE_OS::thr_equal(engine, ACE_OS::thr_self());
}

void NetDiskEngineThread::wakeAt(std::chrono::steady_clock::time_point when, const std::function<void()>& wake) {
  NetDiskEngineThread_impl* worker = 0;
  {
    pw::MutexGuard guard(mutex_);
    worker = worker_;
  }
  // Only the engine thread itself sets it, and its worker lives until that thread has ended.
  if (worker == 0 || !onEngineThread()) return;
  // Only one wake is kept: a newer call replaces both the time and the callback.
  worker->wakeSet = true;
  worker->wakeWhen = when;
  worker->wake = wake;
}

void NetDiskEngineThread::stop() {
  NetDiskEngineThread_impl* worker = 0;
  {
    pw::MutexGuard guard(mutex_);
    worker = worker_;
    worker_ = 0;
    started_ = false;
    if (worker == 0) return;
    // Deactivating the queue makes a blocked getq fail, and svc() then sees the deactivated queue
    // and leaves its loop.
    worker->msg_queue()->deactivate();  // getq fails: the thread ends after its command
  }
  worker->wait();
  // Nobody can reach the worker any more: release what is still queued.
  worker->msg_queue()->activate();
  ACE_Time_Value now(ACE_Time_Value::zero);
  ACE_Message_Block* block = 0;
  while (worker->msg_queue()->dequeue_head(block, &now) != -1) {
    NetDiskCommandBase* command = NetDiskCommandBase::fromBlock(block);
    if (command != 0) command->release();
    now = ACE_Time_Value::zero;
  }
  delete worker;
}

NetDiskEngineThread::NetDiskEngineThread_impl::NetDiskEngineThread_impl() {
  msg_queue()->high_water_mark(0x50000);
  msg_queue()->low_water_mark(0x8000);
}

int NetDiskEngineThread::NetDiskEngineThread_impl::start() {
  // A single joinable thread is started so that wait() in stop() can join it.
  return activate(THR_NEW_LWP | THR_JOINABLE | THR_INHERIT_SCHED, 1) == -1 ? -1 : 0;
}

int NetDiskEngineThread::NetDiskEngineThread_impl::putq(NetDiskCommandBase* command) {
  return ACE_Task<ACE_MT_SYNCH>::putq(command->messageBlock()) == -1 ? -1 : 0;
}

int NetDiskEngineThread::NetDiskEngineThread_impl::getq(NetDiskCommandBase*& command) {
  ACE_Message_Block* block = 0;
  if (ACE_Task<ACE_MT_SYNCH>::getq(block) == -1) return -1;
  command = NetDiskCommandBase::fromBlock(block);
  return command == 0 ? -1 : 0;
}

int NetDiskEngineThread::NetDiskEngineThread_impl::svc() {
  // This is set first so that commands and wakes running here pass onEngineThread().
  engineThread_ = ACE_OS::thr_self();
  while (true) {
    ACE_Time_Value deadline;
    ACE_Time_Value* timeout = 0;
    if (wakeSet) {
      // The queue's time-out is a time of day: the wake's distance from now, added to it.
      const std::chrono::steady_clock::duration left = wakeWhen - std::chrono::steady_clock::now();
      const long long us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
      deadline = ACE_OS::gettimeofday();
      // A wake already past due leaves the deadline at now, so getq times out at once.
      if (us > 0) deadline += ACE_Time_Value(static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000));
      timeout = &deadline;
    }
    ACE_Message_Block* block = 0;
    if (ACE_Task<ACE_MT_SYNCH>::getq(block, timeout) == -1) {
      // Only EWOULDBLOCK on an active queue while a wake is set counts as the wake's time; any
      // other failure ends the thread.
      if (timeout == 0 || errno != EWOULDBLOCK || msg_queue()->deactivated()) break;
      wakeSet = false;
      // The callback is swapped out before it runs, so it can call wakeAt() to set the next wake
      // without that wake being cleared afterwards.
      std::function<void()> due;
      due.swap(wake);
      if (due) due();
      continue;
    }
    NetDiskCommandBase* command = NetDiskCommandBase::fromBlock(block);
    if (command == 0) break;
    command->execute();
    command->release();
  }
  // The wake is cleared on exit so that none outlasts the thread. Resetting engineThread_ makes
  // onEngineThread() true again for every thread.
  wakeSet = false;
  wake = std::function<void()>();
  engineThread_ = ACE_thread_t();
  return 0;
}
