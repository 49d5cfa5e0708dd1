/*
 * Runs SSO commands on a pool of single-thread workers, each with its own queue. put picks a
 * worker from the command's key, so commands sharing a key run one after another, in put order, on
 * one thread; keyless commands rotate. instance() makes one pool lazily, and destroy() closes and
 * deletes it. outerMutex_ serialises open and close, innerMutex_ guards the worker list that put
 * reads, and open starts every worker or leaves none running.
 */
#include "sso/SsoTask.h"

#include "sso/SsoCommand.h"
#include "log/IM_LogManager.h"
#include "util/Config.h"

#include <ace/Guard_T.h>
#include <ace/Log_Msg.h>
#include <ace/Singleton.h>
#include <ace/Task.h>

#include <algorithm>

namespace {

const int kMaxWorkers = 64;
// Used as both high and low water mark, so putq on a queue holding this many bytes waits until a
// worker drains it.
const size_t kWaterMark = 0x50000;

// The one block without data that tells a worker to leave its loop.
typedef ACE_Singleton<ACE_Message_Block, ACE_Thread_Mutex> StopBlock;

}  // namespace

// One worker: a task with a single thread and its own queue.
class SsoTask::SsoTask_impl : public ACE_Task<ACE_MT_SYNCH> {
 public:
  SsoTask_impl() : logStream_(ACE_LOG_MSG->msg_ostream()) {
    msg_queue()->high_water_mark(kWaterMark);
    msg_queue()->low_water_mark(kWaterMark);
  }

  int svc() override {
    // ACE_LOG_MSG is per thread, so the stream captured on the constructing thread is applied
    // again on the worker.
    if (logStream_) ACE_LOG_MSG->msg_ostream(logStream_);
    for (;;) {
      ACE_Message_Block* block = 0;
      if (getq(block) == -1) break;
      SsoCommand* command = SsoCommand::fromBlock(block);
      // The stop block yields no command, which ends the loop.
      if (!command) break;
      IM_LOG_INFO("SsoTask, [status = ececute]");
      command->execute();
      // Once put succeeds, the worker owns the command and releases it after running it.
      command->release();
    }
    return 0;
  }

 private:
  ACE_OSTREAM_TYPE* logStream_;
};

std::atomic<SsoTask*> SsoTask::instance_(nullptr);
pw::Mutex SsoTask::instanceMutex_;
std::atomic<int> SsoTask::failActivationAt_(-1);

SsoTask* SsoTask::instance() {
  // The acquire load pairs with the release store below, so a thread that sees the pointer also
  // sees the constructed pool.
  SsoTask* task = instance_.load(std::memory_order_acquire);
  if (!task) {
    pw::MutexGuard guard(instanceMutex_);
    task = instance_.load(std::memory_order_relaxed);
    if (!task) {
      task = new SsoTask();
      instance_.store(task, std::memory_order_release);
    }
  }
  return task;
}

void SsoTask::destroy() {
  SsoTask* task = 0;
  {
    pw::MutexGuard guard(instanceMutex_);
    task = instance_.exchange(nullptr);
  }
  // Joined without instanceMutex_: a command still running may call
  // instance() (and finds a new, closed pool that refuses it).
  if (task) {
    task->close();
    delete task;
  }
}

void SsoTask::failActivationForTest(int index) { failActivationAt_.store(index); }

SsoTask::SsoTask() : taskNumber_(1), open_(false), counter_(0) {
  int n = Config::instance()->getIntValue("SSO", "ssoTaskNumber", 0);
  // A typo must not start thousands of threads.
  taskNumber_ = std::min(std::max(n, 1), kMaxWorkers);
}

SsoTask::~SsoTask() { close(); }

int SsoTask::open() {
  pw::MutexGuard outer(outerMutex_);
  if (open_.load()) return 0;
  std::vector<SsoTask_impl*> started;
  for (int i = 0; i < taskNumber_; ++i) {
    SsoTask_impl* worker = new SsoTask_impl();
    // failActivationAt_ lets a test fail worker i; -1 fails none. On failure the workers already
    // started are stopped, and open_ stays false.
    int rc = (i == failActivationAt_.load()) ? -1 : worker->activate(THR_NEW_LWP | THR_JOINABLE | THR_INHERIT_SCHED, 1);
    if (rc == -1) {
      IM_LOG_ERROR("SsoTask, [status = open failed, worker = %d]", i);
      delete worker;
      stopWorkers(started);
      return -1;
    }
    started.push_back(worker);
  }
  // Workers become visible to put only after all of them started.
  pw::MutexGuard inner(innerMutex_);
  workers_.swap(started);
  open_.store(true);
  return 0;
}

int SsoTask::put(SsoCommand* command) {
  if (!command) return -1;
  pw::MutexGuard inner(innerMutex_);
  // On -1 the caller still owns the command.
  if (!open_.load() || workers_.empty()) return -1;
  int index = selectWorker_i(command);
  return workers_[index]->putq(command->block());
}

int SsoTask::close() {
  pw::MutexGuard outer(outerMutex_);
  std::vector<SsoTask_impl*> workers;
  {
    pw::MutexGuard inner(innerMutex_);
    if (!open_.load()) return 0;
    open_.store(false);
    workers.swap(workers_);
  }
  // Joined outside the inner mutex: a handler still running on a worker may
  // call put, which then fails instead of waiting for us.
  stopWorkers(workers);
  return 0;
}

void SsoTask::stopWorkers(std::vector<SsoTask_impl*>& workers) {
  for (SsoTask_impl* worker : workers) {
    // Queued behind earlier commands, the stop lets them run before wait() returns.
    worker->putq(StopBlock::instance());
    worker->wait();
    delete worker;
  }
  workers.clear();
}

int SsoTask::selectWorker(SsoCommand* command) {
  if (!command) return -1;
  pw::MutexGuard inner(innerMutex_);
  return selectWorker_i(command);
}

int SsoTask::selectWorker_i(SsoCommand* command) {
  std::string key = command->key();
  if (key.empty()) {
    ++counter_;
    // counter_ 5 with 4 workers: 6 % 4 gives worker 2.
    return static_cast<int>(counter_ % static_cast<unsigned int>(taskNumber_));
  }
  uint32_t h = 0;
  // Bytes are sign-extended and the hash wraps at 2^32; key "a" gives 97, which is worker 1 of 4.
  for (unsigned char c : key) h = h * 65599u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
  return static_cast<int>(h % static_cast<uint32_t>(taskNumber_));
}
