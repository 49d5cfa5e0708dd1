// Clang's thread-safety annotations, and a mutex that carries them. Under clang (the fuzzing
// build, with -Wthread-safety) the compiler checks that every member marked PW_GUARDED_BY(m)
// is touched only with m held, and that a function marked PW_REQUIRES(m) is called only so;
// under any other compiler the annotations are empty and the mutex is a plain ACE mutex.
//
// pw::Mutex is an ACE_Thread_Mutex that the analysis knows as a lock; pw::MutexGuard holds one
// for its scope, as ACE_Guard does.
#pragma once

#include <ace/Thread_Mutex.h>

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

class PW_CAPABILITY("mutex") Mutex {
 public:
  Mutex() {}
  void lock() PW_ACQUIRE() { mutex_.acquire(); }
  void unlock() PW_RELEASE() { mutex_.release(); }

 private:
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  ACE_Thread_Mutex mutex_;
};

class PW_SCOPED_CAPABILITY MutexGuard {
 public:
  explicit MutexGuard(Mutex& mutex) PW_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexGuard() PW_RELEASE() { mutex_.unlock(); }

 private:
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
  Mutex& mutex_;
};

}  // namespace pw
