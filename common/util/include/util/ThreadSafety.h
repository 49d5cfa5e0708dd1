// Clang's thread-safety annotations, and a mutex that carries them. Under clang (the fuzzing
// build, with -Wthread-safety) the compiler checks that every member marked PW_GUARDED_BY(m)
// is touched only with m held, and that a function marked PW_REQUIRES(m) is called only so;
// under any other compiler the annotations are empty and the mutex is a plain ACE mutex.
//
// pw::Mutex is an ACE_Thread_Mutex that the analysis knows as a lock; pw::MutexGuard holds one
// for its scope, as ACE_Guard does. native() gives the ACE mutex for an ACE condition (whose wait
// releases and takes it again, so the analysis goes on holding it across the wait).
//
// PW_ASSERT_THREAD(onThread, rule): a rule of which thread may run a function, checked where the
// analysis cannot (a thread is no lock): when onThread is false, the broken rule is written to
// standard error and the process aborts. Every build checks it; a product build that wants no
// check defines PW_NO_THREAD_CHECKS.
#pragma once

#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#if defined(__clang__)
#define PW_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PW_THREAD_ANNOTATION(x)
#endif

#define PW_CAPABILITY(name) PW_THREAD_ANNOTATION(capability(name))
#define PW_SCOPED_CAPABILITY PW_THREAD_ANNOTATION(scoped_lockable)
#define PW_GUARDED_BY(m) PW_THREAD_ANNOTATION(guarded_by(m))
#define PW_PT_GUARDED_BY(m) PW_THREAD_ANNOTATION(pt_guarded_by(m))
#define PW_REQUIRES(...) PW_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define PW_EXCLUDES(...) PW_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define PW_ACQUIRE(...) PW_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define PW_RELEASE(...) PW_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace pw {

// Hears every lock of this header taken (after) and given up (before): the platform layer's
// record of which locks a thread holds. None unless the platform layer sets one.
typedef void (*LockHeard)(const void* lock, bool taken);
inline std::atomic<LockHeard> lockListener{nullptr};
inline void heard(const void* lock, bool taken) {
  if (LockHeard listener = lockListener.load(std::memory_order_relaxed)) listener(lock, taken);
}

class PW_CAPABILITY("mutex") Mutex {
 public:
  Mutex() {}
  void lock() PW_ACQUIRE() {
    mutex_.acquire();
    heard(this, true);
  }
  void unlock() PW_RELEASE() {
    heard(this, false);
    mutex_.release();
  }
  ACE_Thread_Mutex& native() { return mutex_; }

 private:
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  ACE_Thread_Mutex mutex_;
};

class PW_SCOPED_CAPABILITY MutexGuard {
 public:
  explicit MutexGuard(Mutex& mutex) PW_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexGuard() PW_RELEASE() {
    if (held_) mutex_.unlock();
  }
  // Gives the mutex up before the end of the scope, as ACE_Guard::release does.
  void release() PW_RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

 private:
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
  Mutex& mutex_;
  bool held_ = true;
};

// A recursive ACE mutex that the analysis knows as a lock. The analysis has no notion of taking
// a lock again: it checks that what the lock guards is touched with it held, but a function that
// takes it cannot say so (PW_EXCLUDES) when its callers may hold it already. It is the ACE mutex
// itself, so an ACE_Guard still takes it (unseen by the analysis).
class PW_CAPABILITY("mutex") RecursiveMutex : public ACE_Recursive_Thread_Mutex {
 public:
  RecursiveMutex() {}
  void lock() PW_ACQUIRE() {
    acquire();
    heard(this, true);
  }
  void unlock() PW_RELEASE() {
    heard(this, false);
    release();
  }

 private:
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;
};

class PW_SCOPED_CAPABILITY RecursiveMutexGuard {
 public:
  explicit RecursiveMutexGuard(RecursiveMutex& mutex) PW_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~RecursiveMutexGuard() PW_RELEASE() { mutex_.unlock(); }

 private:
  RecursiveMutexGuard(const RecursiveMutexGuard&) = delete;
  RecursiveMutexGuard& operator=(const RecursiveMutexGuard&) = delete;
  RecursiveMutex& mutex_;
};

[[noreturn]] inline void threadRuleBroken(const char* rule, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: thread rule broken: called off %s\n", file, line, rule);
  std::abort();
}

}  // namespace pw

#if defined(PW_NO_THREAD_CHECKS)
#define PW_ASSERT_THREAD(onThread, rule) ((void)0)
#else
#define PW_ASSERT_THREAD(onThread, rule) ((onThread) ? (void)0 : ::pw::threadRuleBroken(rule, __FILE__, __LINE__))
#endif
