// Kernel side: last error, threads, kernel handles (threads, named mutexes, events), global
// memory, ticks, modules, per-process slots and debug output.
#include "internal.h"

#include <ace/OS_NS_sys_time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

#include <unistd.h>

using namespace w32subst;
using namespace w32subst::detail;

namespace {
thread_local DWORD t_lastError = 0;

// Kernel objects. All guarded by kernelLock(); kernelCond() is broadcast on every change.
struct KObject {
  // One record type serves threads, mutexes and events; kind decides which group of the fields
  // below a wait or a call reads.
  enum Kind { Thread, Mutex, Event } kind;
  // Counts the entries of handles() that point at this object; CloseHandle drops the name when it
  // reaches 0, while any other shared_ptr holder (the CreateThread lambda) keeps the record itself
  // alive.
  int handles = 0;  // open handles; the object goes with the last one
  std::string name;
  // Thread
  bool ended = false;
  // GetExitCodeThread reports this value until the CreateThread thread stores its routine's result
  // or the code thrown by FreeLibraryAndExitThread.
  DWORD exitCode = 259;  // STILL_ACTIVE
  // Mutex
  DWORD ownerTid = 0;
  // Each successful wait by the owner adds one level and each ReleaseMutex removes one; ownership
  // clears at 0. Example: created with initialOwner and then waited twice by its owner, it needs
  // three releases before another thread's wait succeeds.
  int recursion = 0;
  // Event
  bool manualReset = false;
  // An auto-reset event (manualReset false) is cleared by the first wait that finds it set, so one
  // SetEvent frees one waiter; a manual-reset one stays set until ResetEvent.
  bool signalled = false;
};

ACE_Thread_Mutex& kernelLock() {
  // Allocated once and not destroyed, so the lock is still usable by threads that run while static
  // objects are being destroyed.
  static ACE_Thread_Mutex* m = new ACE_Thread_Mutex();
  return *m;
}
ACE_Condition_Thread_Mutex& kernelCond() {
  // All kernel waits share this one condition on kernelLock(); every change broadcasts and each
  // waiter rechecks its own object, so a wakeup caused by another object only loops.
  static ACE_Condition_Thread_Mutex* c = new ACE_Condition_Thread_Mutex(kernelLock());
  return *c;
}
std::map<uintptr_t, std::shared_ptr<KObject>>& handles() {  // guarded by kernelLock()
  static auto* m = new std::map<uintptr_t, std::shared_ptr<KObject>>();
  return *m;
}
std::map<std::string, std::weak_ptr<KObject>>& names() {  // guarded by kernelLock()
  // weak_ptr entries do not keep an object alive; once every handle and holder is gone lock()
  // yields null and a create of that name makes a fresh object.
  static auto* m = new std::map<std::string, std::weak_ptr<KObject>>();
  return *m;
}

// kernelLock() held. Each call gives a new handle value and raises the object's open count, so one
// object may have many handles.
HANDLE addHandleLocked(const std::shared_ptr<KObject>& o) {
  uintptr_t h = newHandle();
  handles()[h] = o;
  o->handles++;
  return (HANDLE)h;
}

// Null for a handle that was never made or is closed; the callers then fail with FALSE or
// WAIT_FAILED.
std::shared_ptr<KObject> objectLocked(HANDLE h) {
  auto it = handles().find((uintptr_t)h);
  return it == handles().end() ? nullptr : it->second;
}

// Global memory blocks; guarded by memLock().
struct Block {
  std::vector<char> bytes;
  // Raised by GlobalLock; GlobalUnlock refuses once it is 0. GlobalFree does not look at it.
  int locks = 0;
};
ACE_Thread_Mutex& memLock() {
  static ACE_Thread_Mutex* m = new ACE_Thread_Mutex();
  return *m;
}
std::map<uintptr_t, Block*>& blocks() {
  // Owns the Block records: GlobalFree deletes the one it removes.
  static auto* m = new std::map<uintptr_t, Block*>();
  return *m;
}

// Debug output ring; guarded by debugLock().
ACE_Thread_Mutex& debugLock() {
  static ACE_Thread_Mutex* m = new ACE_Thread_Mutex();
  return *m;
}
std::deque<std::string>& debugRing() {
  static auto* d = new std::deque<std::string>();
  return *d;
}
// The ring holds at most this many lines; OutputDebugStringA drops the oldest line beyond it.
const size_t kDebugRing = 20000;

// Modules and per-process slots; guarded by moduleLock().
ACE_Thread_Mutex& moduleLock() {
  static ACE_Thread_Mutex* m = new ACE_Thread_Mutex();
  return *m;
}
std::map<std::string, HINSTANCE>& modules() {
  // Keys are lower-cased names, so lookups ignore case; a name keeps the handle it first got for
  // the rest of the run.
  static auto* m = new std::map<std::string, HINSTANCE>();
  return *m;
}
std::map<std::pair<std::string, DWORD>, void*>& slots() {
  // Keyed by key and pid, so each simulated process has its own value under the same key.
  static auto* m = new std::map<std::pair<std::string, DWORD>, void*>();
  return *m;
}
}  // namespace

// t_lastError is thread_local, so each thread reads only what it set itself, and a new thread
// starts at 0.
DWORD GetLastError(void) { return t_lastError; }
void SetLastError(DWORD e) { t_lastError = e; }

DWORD GetCurrentProcessId(void) { return currentProcessId(); }
// self() makes the record on first use, so threads not made by CreateThread also get an id.
DWORD GetCurrentThreadId(void) { return self()->tid; }

namespace {
// Running CreateThread threads by simulated process. Guarded by kernelLock().
std::map<DWORD, int>& runningByProcess() {
  // Raised in CreateThread before the thread starts and lowered only after endThread, so
  // runningThreads counts a thread until its windows and hooks are gone.
  static auto* m = new std::map<DWORD, int>();
  return *m;
}
}  // namespace

// Running CreateThread threads by simulated process and library image of their start routine.
// Guarded by kernelLock().
static std::map<std::pair<DWORD, const void*>, int>& runningByImage() {
  // Unlike runningByProcess, an entry drops as soon as the thread leaves the image (its routine
  // returns or FreeLibraryAndExitThread runs), before the thread has ended.
  static auto* m = new std::map<std::pair<DWORD, const void*>, int>();
  return *m;
}

int w32subst::detail::runningThreadsIn(DWORD pid, const void* image) {
  Guard g(kernelLock());
  auto it = runningByImage().find(std::make_pair(pid, image));
  // 0 for a pair never counted; entries that fell back to 0 stay in the map.
  return it == runningByImage().end() ? 0 : it->second;
}

int w32subst::runningThreads(DWORD pid) {
  Guard g(kernelLock());
  auto it = runningByProcess().find(pid);
  return it == runningByProcess().end() ? 0 : it->second;
}

namespace {
// A thread made by CreateThread, while it runs. Its fields are the thread's own but for the
// counts, which kernelLock() guards.
struct CreatedThread {
  DWORD pid = 0;
  // leaveImageLocked clears it, so the count is dropped once even though both
  // FreeLibraryAndExitThread and the normal end call it.
  const void* image = nullptr;  // the library of its start routine, while it runs there
};
// Points at the CreatedThread on the stack of CreateThread's thread body; null on every other
// thread, which is how FreeLibraryAndExitThread tells them apart.
thread_local CreatedThread* t_created = nullptr;

// Thrown by FreeLibraryAndExitThread, caught where CreateThread's thread began.
struct ThreadExits {
  // Thrown as an exception so it unwinds the start routine's frames back to the thread body, which
  // then takes code as the exit code.
  DWORD code;
};

// kernelLock() held: the thread runs no more code of its start routine's library.
void leaveImageLocked(CreatedThread* t) {
  // kernelLock() held. A null image (start routine in the main program) was never counted, so
  // nothing is lowered.
  if (t->image) --runningByImage()[std::make_pair(t->pid, t->image)];
  t->image = nullptr;
}
}  // namespace

HANDLE CreateThread(SECURITY_ATTRIBUTES*, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID arg,
                    DWORD, LPDWORD threadId) {
  const DWORD pid = currentProcessId();
  const void* image = libraryImageOf((const void*)start);
  // Called before anything is counted or made, so a start routine in a library unmapped from this
  // process is reported before the thread exists.
  libraryThreadStarts((const void*)start, pid);
  // Made by the creator so the new tid can be returned through threadId before the thread runs;
  // the thread adopts this record first thing.
  ThreadInfo* info = newThreadInfo(pid);
  auto obj = std::make_shared<KObject>();
  obj->kind = KObject::Thread;
  HANDLE h;
  {
    Guard g(kernelLock());
    // Both counts rise before the thread is spawned, so runningThreads and runningThreadsIn count
    // a thread that has not run yet.
    h = addHandleLocked(obj);
    ++runningByProcess()[pid];
    if (image) ++runningByImage()[std::make_pair(pid, image)];
  }
  if (threadId) *threadId = info->tid;
  // obj is captured by value: the shared_ptr keeps the KObject alive even if the caller closes
  // every handle early, so the final ended and exitCode writes stay valid.
  std::thread([info, obj, start, arg, pid, image] {
    adoptThreadInfo(info);
    CreatedThread me;
    me.pid = pid;
    me.image = image;
    t_created = &me;
    DWORD code;
    try {
      code = start(arg);
    } catch (const ThreadExits& exits) {
      code = exits.code;
    }
    {
      Guard g(kernelLock());
      // The image count drops before endThread, so anything asking runningThreadsIn while the
      // thread's end is handled no longer counts this thread.
      leaveImageLocked(&me);
    }
    endThread(info);  // the thread's libraries hear of its end; its windows and hooks go
    t_created = nullptr;
    // The handle is signalled only after endThread returns, so a WaitForSingleObject on it returns
    // once the thread's windows and hooks are gone.
    Guard g(kernelLock());
    --runningByProcess()[pid];
    obj->ended = true;
    obj->exitCode = code;
    kernelCond().broadcast();
  }).detach();
  return h;
}

void FreeLibraryAndExitThread(HMODULE module, DWORD exitCode) {
  CreatedThread* me = t_created;
  // Only CreateThread's thread body catches ThreadExits; on any other thread the throw would
  // escape, so it aborts with a message instead.
  if (!me) {
    std::fprintf(stderr, "win32 stand-in: FreeLibraryAndExitThread on a thread CreateThread did not make\n");
    std::abort();
  }
  {
    // From here on the thread runs no code of the library its routine lay in: the reference it
    // gives up may be the library's last in the process.
    Guard g(kernelLock());
    leaveImageLocked(me);
  }
  // The reference is released only after the image count dropped, and the throw then leaves the
  // routine without returning into its library's code.
  FreeLibrary(module);
  throw ThreadExits{exitCode};
}

BOOL GetExitCodeThread(HANDLE h, LPDWORD code) {
  Guard g(kernelLock());
  auto o = objectLocked(h);
  // While the thread runs, exitCode still holds the still-active value 259.
  if (!o || o->kind != KObject::Thread) return FALSE;
  if (code) *code = o->exitCode;
  return TRUE;
}

void Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
// Truncates the 64-bit millisecond clock to 32 bits, so the value wraps as the platform's tick
// count does.
DWORD GetTickCount(void) { return (DWORD)nowMs(); }
uint64_t GetTickCount64(void) { return nowMs(); }

HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCSTR name) {
  Guard g(kernelLock());
  std::shared_ptr<KObject> o;
  // A null or empty name makes an unnamed mutex that no later create or open can find.
  if (name && *name) {
    auto it = names().find(name);
    if (it != names().end()) o = it->second.lock();
  }
  // An existing name gives a new handle to the same object with ERROR_ALREADY_EXISTS and ignores
  // initialOwner; a name held by an event fails with ERROR_INVALID_HANDLE.
  if (o) {
    if (o->kind != KObject::Mutex) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    HANDLE h = addHandleLocked(o);
    SetLastError(ERROR_ALREADY_EXISTS);
    return h;
  }
  o = std::make_shared<KObject>();
  o->kind = KObject::Mutex;
  if (name && *name) {
    o->name = name;
    names()[name] = o;
  }
  // The creator owns it with one level, so it must call ReleaseMutex once before another thread's
  // wait succeeds.
  if (initialOwner) {
    o->ownerTid = GetCurrentThreadId();
    o->recursion = 1;
  }
  HANDLE h = addHandleLocked(o);
  // Success clears the last error, so ERROR_ALREADY_EXISTS can be tested after any successful
  // create.
  SetLastError(0);
  return h;
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
  Guard g(kernelLock());
  // Create calls store only non-empty names, so a null name or an unnamed mutex fails here with
  // ERROR_FILE_NOT_FOUND.
  auto it = names().find(name ? name : "");
  std::shared_ptr<KObject> o = it == names().end() ? nullptr : it->second.lock();
  if (!o || o->kind != KObject::Mutex) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return addHandleLocked(o);
}

BOOL ReleaseMutex(HANDLE h) {
  DWORD me = GetCurrentThreadId();
  Guard g(kernelLock());
  auto o = objectLocked(h);
  // Only the owning thread may release; another thread, or a release of an unowned mutex, gets
  // FALSE.
  if (!o || o->kind != KObject::Mutex || o->ownerTid != me) return FALSE;
  if (--o->recursion == 0) o->ownerTid = 0;
  // Every waiter wakes; the first to retake the lock sees ownerTid 0 and takes the mutex, the rest
  // wait again.
  kernelCond().broadcast();
  return TRUE;
}

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCSTR name) {
  Guard g(kernelLock());
  if (name && *name) {
    auto it = names().find(name);
    // Reopening by name returns a handle to the existing object with ERROR_ALREADY_EXISTS; this
    // call's manualReset and initialState are not applied.
    if (auto o = it == names().end() ? nullptr : it->second.lock()) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return addHandleLocked(o);
    }
  }
  auto o = std::make_shared<KObject>();
  o->kind = KObject::Event;
  o->manualReset = manualReset;
  o->signalled = initialState;
  if (name && *name) {
    o->name = name;
    names()[name] = o;
  }
  SetLastError(0);
  return addHandleLocked(o);
}

BOOL SetEvent(HANDLE h) {
  Guard g(kernelLock());
  auto o = objectLocked(h);
  if (!o || o->kind != KObject::Event) return FALSE;
  o->signalled = true;
  kernelCond().broadcast();
  return TRUE;
}

BOOL ResetEvent(HANDLE h) {
  Guard g(kernelLock());
  auto o = objectLocked(h);
  if (!o || o->kind != KObject::Event) return FALSE;
  // No broadcast: clearing an event frees no waiter.
  o->signalled = false;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
  DWORD me = GetCurrentThreadId();
  // The deadline is fixed before the lock is taken. With ms 0 it equals now, so an object not
  // ready returns WAIT_TIMEOUT after one check.
  uint64_t deadline = ms == INFINITE ? 0 : nowMs() + ms;
  Guard g(kernelLock());
  auto o = objectLocked(h);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  while (true) {
    switch (o->kind) {
      case KObject::Thread:
        if (o->ended) return WAIT_OBJECT_0;
        break;
      case KObject::Mutex:
        // The owner re-entering succeeds and adds a level instead of blocking on itself.
        if (o->ownerTid == 0 || o->ownerTid == me) {
          o->ownerTid = me;
          o->recursion++;
          return WAIT_OBJECT_0;
        }
        break;
      case KObject::Event:
        if (o->signalled) {
          if (!o->manualReset) o->signalled = false;
          return WAIT_OBJECT_0;
        }
        break;
    }
    if (ms == INFINITE) {
      kernelCond().wait();
    } else {
      uint64_t now = nowMs();
      if (now >= deadline) return WAIT_TIMEOUT;
      ACE_Time_Value rel;
      // The remaining time becomes an absolute wall-clock time for ACE's wait; any wakeup loops
      // back and rechecks the object and the deadline.
      rel.msec((long)(deadline - now));
      ACE_Time_Value until = ACE_OS::gettimeofday() + rel;
      kernelCond().wait(&until);
    }
  }
}

BOOL CloseHandle(HANDLE h) {
  Guard g(kernelLock());
  auto it = handles().find((uintptr_t)h);
  if (it == handles().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto o = it->second;
  handles().erase(it);
  // The name goes with the last handle, so a later create of that name makes a new object; the
  // record itself is freed when its last shared_ptr goes.
  if (--o->handles == 0 && !o->name.empty()) names().erase(o->name);
  return TRUE;
}

// ---- global memory --------------------------------------------------------------------------
namespace w32subst {
namespace detail {
bool takeAllocFault();  // clipboard.cpp
}
}  // namespace w32subst

HGLOBAL GlobalAlloc(UINT, SIZE_T bytes) {
  // When takeAllocFault() says so, the call fails with ERROR_NOT_ENOUGH_MEMORY before anything is
  // made.
  if (takeAllocFault()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Block* b = new Block();
  // The flags are not used: every block starts zero-filled.
  b->bytes.assign(bytes, 0);
  uintptr_t h = newHandle();
  Guard g(memLock());
  blocks()[h] = b;
  return (HGLOBAL)h;
}

LPVOID GlobalLock(HGLOBAL mem) {
  Guard g(memLock());
  auto it = blocks().find((uintptr_t)mem);
  if (it == blocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  it->second->locks++;
  // The vector is never resized after GlobalAlloc, so the pointer stays valid until GlobalFree.
  return it->second->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL mem) {
  Guard g(memLock());
  auto it = blocks().find((uintptr_t)mem);
  if (it == blocks().end() || it->second->locks == 0) return FALSE;
  // TRUE while locks remain, FALSE once the count reaches 0: locked twice, the first unlock
  // returns TRUE and the second FALSE.
  return --it->second->locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL mem) {
  Guard g(memLock());
  auto it = blocks().find((uintptr_t)mem);
  return it == blocks().end() ? 0 : it->second->bytes.size();
}

HGLOBAL GlobalFree(HGLOBAL mem) {
  Guard g(memLock());
  auto it = blocks().find((uintptr_t)mem);
  // An unknown handle comes back unchanged, meaning failure; null means the block was freed.
  if (it == blocks().end()) return mem;
  delete it->second;
  blocks().erase(it);
  return nullptr;
}

// ---- debug output ---------------------------------------------------------------------------
void OutputDebugStringA(LPCSTR text) {
  std::string line = text ? text : "";
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // The environment is read once, on the first call; only the exact value "1" turns on the stderr
  // copy.
  static const bool toStderr = [] {
    const char* e = std::getenv("W32SUBST_DEBUG");
    return e && std::strcmp(e, "1") == 0;
  }();
  Guard g(debugLock());
  // Printed under debugLock(), so lines from different threads do not interleave.
  if (toStderr) std::fprintf(stderr, "[debug %u] %s\n", (unsigned)GetCurrentProcessId(), line.c_str());
  debugRing().push_back(line);
  if (debugRing().size() > kDebugRing) debugRing().pop_front();
}

void OutputDebugStringW(LPCWSTR text) {
  // Converted to the ANSI code page, so the ring and debugContains see the same bytes as for the A
  // form.
  OutputDebugStringA(text ? utf16ToAcp(text).c_str() : "");
}

namespace w32subst {
std::vector<std::string> debugLines() {
  Guard g(debugLock());
  // A copy taken under the lock, so the caller can read it while other threads keep writing.
  return std::vector<std::string>(debugRing().begin(), debugRing().end());
}

bool debugContains(const std::string& fragment) {
  Guard g(debugLock());
  // Matches a fragment within one stored line; a fragment spanning two lines is not found.
  for (auto& l : debugRing())
    if (l.find(fragment) != std::string::npos) return true;
  return false;
}

void clearDebugLines() {
  Guard g(debugLock());
  debugRing().clear();
}

// ---- modules and per-process slots ----------------------------------------------------------
HINSTANCE registerModule(const char* name) {
  Guard g(moduleLock());
  std::string key = lower(name ? name : "");
  auto it = modules().find(key);
  // A repeated registration, in any letter case, returns the handle the first one got.
  if (it != modules().end()) return it->second;
  HINSTANCE h = (HINSTANCE)newHandle();
  modules()[key] = h;
  return h;
}

HINSTANCE registerModule(const char* name, DllEntry entry) {
  HINSTANCE h = registerModule(name);
  // Ties the handle to the library image holding entry through associateModule; the image is null
  // when entry lies in the main program or unknown code.
  associateModule(h, libraryImageOf((const void*)entry), entry);
  return h;
}

void* processLocalSlot(const char* key, DWORD pid, void* (*make)()) {
  Guard g(moduleLock());
  // make runs at most once per key and pid while its value is non-null, under moduleLock(); a make
  // returning null is tried again on the next call.
  auto& slot = slots()[std::make_pair(std::string(key), pid)];
  if (!slot) slot = make();
  return slot;
}
}  // namespace w32subst

HMODULE GetModuleHandleA(LPCSTR name) {
  // registerModule takes moduleLock() itself, so it is called before this function takes the lock.
  if (!name) return registerModule("<program>");
  Guard g(moduleLock());
  std::string key = lower(name);
  auto it = modules().find(key);
  if (it == modules().end()) {
    // "PostwingHook.dll" finds the module registered as "PostwingHook".
    auto dot = key.rfind('.');
    // Only the part after the last dot is cut, and only after the exact name was not found.
    if (dot != std::string::npos) it = modules().find(key.substr(0, dot));
  }
  if (it == modules().end()) {
    SetLastError(126);  // ERROR_MOD_NOT_FOUND
    return nullptr;
  }
  return it->second;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buf, DWORD cap) {
  if (!buf || cap == 0) return 0;
  char path[4096];
  ssize_t n = -1;
  // A null module asks for the running executable's path; readlink does not terminate it, so its
  // length n is used.
  if (!module) n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n < 0) {
    std::string name;
    {
      Guard g(moduleLock());
      // A reverse search over all modules; a handle never registered gives an empty name and a
      // result of 0.
      for (auto& kv : modules())
        if (kv.second == module) name = kv.first;
    }
    std::snprintf(path, sizeof(path), "%s", name.c_str());
    n = (ssize_t)std::strlen(path);
  }
  path[n] = 0;
  // Truncated to cap - 1 bytes and terminated; the count returned excludes the terminator.
  // Example: cap 4 and path "/a/b" copy "/a/" and return 3.
  DWORD len = std::min<DWORD>((DWORD)n, cap - 1);
  std::memcpy(buf, path, len);
  buf[len] = 0;
  return len;
}
