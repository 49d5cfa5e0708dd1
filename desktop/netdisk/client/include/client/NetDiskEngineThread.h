// The net-disk engine thread: one thread that owns all NetDiskClient state and
// runs queued commands one at a time, in queue order. A command travels as
// its own zero-length message block whose data block points back at the
// command, so queuing allocates nothing beyond the command.
//
// The program starts the thread at the first login (NetDiskClient::init) and
// stops it at its end (NetDiskClient::shutdown); tests stop it to start afresh.
#pragma once

#include "util/ThreadSafety.h"

#include <ace/Singleton.h>
#include <ace/Task.h>
#include <ace/Thread_Mutex.h>

#include <atomic>
#include <chrono>
#include <functional>

// In a function that only the engine thread may run (NetDiskClient's engine state): aborts when
// another thread calls it while the engine thread runs (util/ThreadSafety.h).
#define PW_ENGINE_THREAD_ONLY() \
  PW_ASSERT_THREAD(NetDiskEngineThread::onEngineThread(), "the net-disk engine thread")

class NetDiskCommandBase;

class NetDiskEngineThread {
 public:
  static NetDiskEngineThread* instance();

  NetDiskEngineThread();
  ~NetDiskEngineThread();  // destroys the mutex only; the worker is left running

  // 0 when running (also when already started), -1 on failure. Any thread.
  int start();
  // -1 when not running; else the queue's result (0 on success). The engine
  // thread owns the command only when 0 is returned. Any thread.
  int postCommand(NetDiskCommandBase* command);
  // Ends the thread, waits for it, and releases the commands still queued
  // without running them. Not from the engine thread.
  void stop();
  bool isRunning();
  // True on the engine thread, and on any thread while no engine thread runs
  // (tests drive the engine's operations directly then). Any thread.
  static bool onEngineThread();
  // Engine thread: runs `wake` on the engine thread at `when` (at once when it is past), unless
  // a command runs first that sets another; one wake is kept, the last one set. Nothing when no
  // engine thread runs.
  void wakeAt(std::chrono::steady_clock::time_point when, const std::function<void()>& wake);

  class NetDiskEngineThread_impl : public ACE_Task<ACE_MT_SYNCH> {
   public:
    NetDiskEngineThread_impl();
    int start();
    int putq(NetDiskCommandBase* command);
    // -1 when the queue fails or the block carries no command.
    int getq(NetDiskCommandBase*& command);
    int svc() override;

    // The wake that wakeAt set (engine thread only).
    bool wakeSet = false;
    std::chrono::steady_clock::time_point wakeWhen;
    std::function<void()> wake;
  };

 private:
  pw::Mutex mutex_;
  NetDiskEngineThread_impl* worker_ PW_GUARDED_BY(mutex_);  // null until started
  bool started_ PW_GUARDED_BY(mutex_);
  static std::atomic<ACE_thread_t> engineThread_;  // the running engine thread's, or none
};

typedef ACE_Singleton<NetDiskEngineThread, ACE_Thread_Mutex> NetDiskEngineThreadSingleton;
