// Hook libraries mapped into other processes. A hook whose procedure lies in a shared library,
// set on a thread of another process, maps that library into the thread's process, and the
// library's own references there (LoadLibraryA, GetModuleHandleExA) keep it mapped after its
// hooks. Once no such hook and no reference is left there and no thread of that process is
// inside one of the library's hook or entry procedures (the platform takes no hook or entry
// code from under a running call), the library is unmapped from that process, and its code is
// gone from it: a thread of that process still running in it, a call of one of its window
// procedures still running there (nothing keeps a library mapped for its window procedures), a
// window procedure of it still set on one of the process's windows, a procedure of it called
// there later, a thread started in it there, are faults. While it is mapped, its entry point hears of the end of
// each thread of the process (DLL_THREAD_DETACH).
// The loader's lock: the platform runs a library's entry point under a lock of its own, which
// the loader functions (LoadLibraryA, GetModuleHandleExA, FreeLibrary) take too. A thread that
// calls one of them while it holds a lock that some entry point takes (or an entry point that
// takes a lock some thread held while it called one) takes the two locks in both orders: a
// deadlock on the platform. Such a call is recorded as a fault, as the system's locks
// (util/ThreadSafety.h) are heard taken and given up.
// The code of a library is told by address (the shared object that holds it); the main
// program is never mapped this way, as a hook procedure must lie in a library. A library that
// came into a process in no such way is the process's own there: nothing of it is counted.
#include "internal.h"

#include "util/ThreadSafety.h"

#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include <dlfcn.h>
#include <sys/auxv.h>

namespace w32subst {
namespace detail {

namespace {
typedef std::pair<const void*, DWORD> Key;  // the library's image, the process

struct Mapping {
  int hooks = 0;   // hooks of the library on the process's threads
  int refs = 0;    // the process's references to it (LoadLibraryA, GetModuleHandleExA)
  int inside = 0;  // calls into its hook and entry procedures running on the process's threads
  int windowProcs = 0;  // calls into its window procedures running there (they keep nothing mapped)
  bool unmapped = false;
  unsigned maps = 0;  // how often it has come into the process: tells one stay there from the next
};

// Guarded by moduleLock(), which is a leaf: nothing else is taken or called under it.
ACE_Thread_Mutex& moduleLock() {
  static ACE_Thread_Mutex* m = new ACE_Thread_Mutex();
  return *m;
}
std::map<Key, Mapping>& mappings() {
  static auto* m = new std::map<Key, Mapping>();
  return *m;
}
std::vector<std::string>& faults() {
  static auto* v = new std::vector<std::string>();
  return *v;
}
std::atomic<bool> g_anyMapped{false};  // a library was ever mapped by a hook

// Which module handle is which library, and the libraries' entry points. Guarded by
// moduleLock().
std::map<HINSTANCE, const void*>& moduleImages() {
  static auto* m = new std::map<HINSTANCE, const void*>();
  return *m;
}
std::map<const void*, HINSTANCE>& imageModules() {
  static auto* m = new std::map<const void*, HINSTANCE>();
  return *m;
}
std::map<const void*, DllEntry>& entries() {
  static auto* m = new std::map<const void*, DllEntry>();
  return *m;
}

// The image cache (code address to image), a leaf lock of its own.
ACE_Thread_Mutex& imageLock() {
  static ACE_Thread_Mutex* m = new ACE_Thread_Mutex();
  return *m;
}
std::map<const void*, const void*>& images() {
  static auto* m = new std::map<const void*, const void*>();
  return *m;
}

const void* mainImage() {
  static const void* base = [] {
    Dl_info info;
    const void* entry = (const void*)getauxval(AT_ENTRY);
    return entry && dladdr(entry, &info) ? (const void*)info.dli_fbase : nullptr;
  }();
  return base;
}

std::string nameOf(const void* image) {
  Dl_info info;
  if (!image || !dladdr(image, &info) || !info.dli_fname) return "a library";
  std::string path = info.dli_fname;
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void fault(const std::string& what) {
  std::fprintf(stderr, "win32 stand-in: %s\n", what.c_str());
  Guard g(moduleLock());
  faults().push_back(what);
}

// The library's code leaves the process: what of it still runs there is a fault. `maps` is
// the stay that ended; when the library has come back meanwhile (a new hook), what is found now
// may be the new stay's, and nothing is reported.
void unmap(const void* image, DWORD pid, unsigned maps) {
  std::vector<std::string> found;
  int procs;
  {
    Guard g(moduleLock());
    procs = mappings()[Key(image, pid)].windowProcs;
  }
  if (procs > 0)
    found.push_back(std::to_string(procs) + " call(s) of window procedures of " + nameOf(image) +
                    " still run in process " + std::to_string(pid) + " when the library is unmapped from it");
  int threads = runningThreadsIn(pid, image);
  if (threads > 0)
    found.push_back(std::to_string(threads) + " thread(s) of " + nameOf(image) + " still run in process " +
                    std::to_string(pid) + " when the library is unmapped from it");
  for (HWND h : windowsWithProcIn(pid, image))
    found.push_back("window " + std::to_string((uintptr_t)h) + " of process " + std::to_string(pid) +
                    " keeps a window procedure of " + nameOf(image) + " when the library is unmapped");
  if (found.empty()) return;
  {
    Guard g(moduleLock());
    const Mapping& m = mappings()[Key(image, pid)];
    if (!m.unmapped || m.maps != maps) return;
  }
  for (const std::string& f : found) fault(f);
}

// moduleLock held: the mapping left after a change. When it is to be unmapped now, the stay
// that ends (never 0); else 0.
unsigned unmapDueLocked(Mapping& m) {
  if (m.unmapped || m.hooks > 0 || m.refs > 0 || m.inside > 0) return 0;
  m.unmapped = true;
  return m.maps;
}

// moduleLock held: the library comes into the process (again).
void mapLocked(Mapping& m) {
  if (m.unmapped || m.maps == 0) m.maps++;
  m.unmapped = false;
}

// The library of a module handle; null when it is none this stand-in knows.
const void* imageOfModule(HMODULE module) {
  Guard g(moduleLock());
  auto it = moduleImages().find(module);
  return it == moduleImages().end() ? nullptr : it->second;
}

// The module handle of a library, named after its file when nothing named it before.
HMODULE moduleOfImage(const void* image) {
  {
    Guard g(moduleLock());
    auto it = imageModules().find(image);
    if (it != imageModules().end()) return it->second;
  }
  HINSTANCE module = registerModule(nameOf(image).c_str());
  associateModule(module, image, nullptr);
  return module;
}

// A reference of process pid to the library: counted where it came as a hook library. False
// when it has left the process and `mapAgain` is not set (the reference would be to nothing).
bool reference(const void* image, DWORD pid, bool mapAgain) {
  if (!image) return true;
  Guard g(moduleLock());
  auto it = mappings().find(Key(image, pid));
  if (it == mappings().end()) return true;  // the process's own library
  if (it->second.unmapped && !mapAgain) return false;
  mapLocked(it->second);
  it->second.refs++;
  return true;
}
}  // namespace

// ---- the loader's lock ----
namespace {
// The system's locks this thread holds, in order (plain data: heard up to the thread's very end,
// after its other thread-local objects are gone). Past kHeldMax, the deepest are not told.
const int kHeldMax = 32;
struct HeldLocks {
  const void* locks[kHeldMax];
  int count;
  int dropped;  // taken past kHeldMax and not yet given up
};
thread_local HeldLocks t_held = {{}, 0, 0};
thread_local const void* t_entryImage = nullptr;  // set while an entry point runs on this thread

// Which locks an entry point took (and whose), which a loader call was made under (and where).
// Guarded by lockRecordLock(), a leaf.
ACE_Thread_Mutex& lockRecordLock() {
  static ACE_Thread_Mutex* m = new ACE_Thread_Mutex();
  return *m;
}
std::map<const void*, const void*>& entryLocks() {
  static auto* m = new std::map<const void*, const void*>();
  return *m;
}
std::map<const void*, std::string>& loaderLocks() {
  static auto* m = new std::map<const void*, std::string>();
  return *m;
}

void lockHeard(const void* lock, bool taken) {
  HeldLocks& held = t_held;
  if (!taken) {
    for (int i = held.count - 1; i >= 0; --i)
      if (held.locks[i] == lock) {
        for (int j = i; j + 1 < held.count; ++j) held.locks[j] = held.locks[j + 1];
        held.count--;
        return;
      }
    if (held.dropped > 0) held.dropped--;
    return;
  }
  if (held.count == kHeldMax) {
    held.dropped++;
  } else {
    held.locks[held.count++] = lock;
  }
  if (!t_entryImage) return;
  std::string calledUnder;
  {
    Guard g(lockRecordLock());
    entryLocks().emplace(lock, t_entryImage);
    auto it = loaderLocks().find(lock);
    if (it != loaderLocks().end()) calledUnder = it->second;
  }
  if (!calledUnder.empty())
    fault("the entry point of " + nameOf(t_entryImage) + " takes a lock under which " + calledUnder +
          " was called: the loader's lock and that lock are taken in both orders");
}

struct ListenToLocks {
  ListenToLocks() { pw::lockListener = &lockHeard; }
} g_listenToLocks;

// A loader function is called on this thread: the loader's lock is taken.
void loaderCalled(const char* function) {
  const HeldLocks& held = t_held;
  if (t_entryImage || held.count == 0) return;  // the entry point's own thread holds it already
  const DWORD pid = GetCurrentProcessId();
  const std::string where = std::string(function) + " (process " + std::to_string(pid) + ")";
  const void* entryImage = nullptr;
  {
    Guard g(lockRecordLock());
    for (int i = 0; i < held.count; ++i) {
      const void* lock = held.locks[i];
      loaderLocks().emplace(lock, where);
      auto it = entryLocks().find(lock);
      if (it != entryLocks().end() && !entryImage) entryImage = it->second;
    }
  }
  if (entryImage)
    fault(std::string(function) + " is called in process " + std::to_string(pid) +
          " while a lock that the entry point of " + nameOf(entryImage) +
          " takes is held: the loader's lock and that lock are taken in both orders");
}

// Around an entry point's call: the thread holds the loader's lock.
struct InEntry {
  explicit InEntry(const void* image) : previous_(t_entryImage) { t_entryImage = image; }
  ~InEntry() { t_entryImage = previous_; }
  const void* previous_;
};
}  // namespace

void associateModule(HINSTANCE module, const void* image, DllEntry entry) {
  if (!module || !image) return;
  Guard g(moduleLock());
  moduleImages()[module] = image;
  imageModules().emplace(image, module);
  if (entry) entries()[image] = entry;
}

void notifyThreadDetach(DWORD pid) {
  if (!g_anyMapped) return;
  std::vector<std::pair<HINSTANCE, DllEntry>> told;
  {
    Guard g(moduleLock());
    for (auto& e : entries()) {
      auto it = mappings().find(Key(e.first, pid));
      if (it == mappings().end() || it->second.unmapped) continue;
      auto m = imageModules().find(e.first);
      told.push_back({m == imageModules().end() ? nullptr : m->second, e.second});
    }
  }
  for (auto& t : told) {
    // A library that left the process meanwhile hears of nothing there.
    LibraryCall call((const void*)t.second, pid, false);
    if (call.gone()) continue;
    InEntry entry(libraryImageOf((const void*)t.second));
    t.second(t.first, DLL_THREAD_DETACH, nullptr);
  }
}

const void* libraryImageOf(const void* code) {
  if (!code) return nullptr;
  {
    Guard g(imageLock());
    auto it = images().find(code);
    if (it != images().end()) return it->second;
  }
  Dl_info info;
  const void* image = dladdr(code, &info) ? info.dli_fbase : nullptr;
  if (image == mainImage()) image = nullptr;
  Guard g(imageLock());
  images()[code] = image;
  return image;
}

void libraryHookSet(const void* image, DWORD pid) {
  if (!image) return;
  Guard g(moduleLock());
  Mapping& m = mappings()[Key(image, pid)];
  m.hooks++;
  mapLocked(m);
  g_anyMapped = true;
}

void libraryHookRemoved(const void* image, DWORD pid) {
  if (!image) return;
  unsigned due;
  {
    Guard g(moduleLock());
    Mapping& m = mappings()[Key(image, pid)];
    m.hooks--;
    due = unmapDueLocked(m);
  }
  if (due) unmap(image, pid, due);
}

LibraryCall::LibraryCall(const void* proc, DWORD pid, bool faultIfGone, bool holds) : pid_(pid), holds_(holds) {
  if (!g_anyMapped) return;
  const void* image = libraryImageOf(proc);
  if (!image) return;
  {
    Guard g(moduleLock());
    auto it = mappings().find(Key(image, pid));
    if (it == mappings().end()) return;  // never mapped by a hook: the process loaded it itself
    if (it->second.unmapped) {
      gone_ = true;
      goneImage_ = image;
    } else {
      if (holds_)
        it->second.inside++;
      else
        it->second.windowProcs++;
      image_ = image;
    }
  }
  if (gone_ && faultIfGone) fault();
}

void LibraryCall::fault() const {
  if (!gone_) return;
  detail::fault("a procedure of " + nameOf(goneImage_) + " is called in process " + std::to_string(pid_) +
                " after the library was unmapped from it");
}

LibraryCall::~LibraryCall() {
  if (!image_) return;
  unsigned due;
  {
    Guard g(moduleLock());
    Mapping& m = mappings()[Key(image_, pid_)];
    if (!holds_) {
      m.windowProcs--;
      return;
    }
    m.inside--;
    due = unmapDueLocked(m);
  }
  if (due) unmap(image_, pid_, due);
}

void libraryThreadStarts(const void* start, DWORD pid) {
  if (!g_anyMapped) return;
  const void* image = libraryImageOf(start);
  if (!image) return;
  bool gone;
  {
    Guard g(moduleLock());
    auto it = mappings().find(Key(image, pid));
    gone = it != mappings().end() && it->second.unmapped;
  }
  if (gone)
    fault("a thread of " + nameOf(image) + " starts in process " + std::to_string(pid) +
          " after the library was unmapped from it");
}

}  // namespace detail

bool hookLibraryMapped(DWORD pid) {
  detail::Guard g(detail::moduleLock());
  for (auto& kv : detail::mappings())
    if (kv.first.second == pid && !kv.second.unmapped) return true;
  return false;
}

std::vector<std::string> libraryFaults() {
  detail::Guard g(detail::moduleLock());
  return detail::faults();
}

void clearLibraryFaults() {
  detail::Guard g(detail::moduleLock());
  detail::faults().clear();
}

}  // namespace w32subst

using namespace w32subst;
using namespace w32subst::detail;

HMODULE LoadLibraryA(LPCSTR name) {
  loaderCalled("LoadLibraryA");
  HMODULE module = name ? GetModuleHandleA(name) : nullptr;
  if (!module) {
    SetLastError(126);  // ERROR_MOD_NOT_FOUND: not a module of this program
    return nullptr;
  }
  reference(imageOfModule(module), GetCurrentProcessId(), true);
  return module;
}

BOOL GetModuleHandleExA(DWORD flags, LPCSTR nameOrAddress, HMODULE* module) {
  loaderCalled("GetModuleHandleExA");
  if (module) *module = nullptr;
  if (!module || (flags & ~(DWORD)(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HMODULE found;
  const void* image;
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    image = libraryImageOf((const void*)nameOrAddress);
    found = image ? moduleOfImage(image) : GetModuleHandleA(nullptr);
  } else {
    found = GetModuleHandleA(nameOrAddress);
    image = found ? imageOfModule(found) : nullptr;
  }
  if (!found) return FALSE;  // GetModuleHandleA set the error
  if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) &&
      !reference(image, GetCurrentProcessId(), false)) {
    SetLastError(126);  // ERROR_MOD_NOT_FOUND: it has left the process
    return FALSE;
  }
  *module = found;
  return TRUE;
}

BOOL FreeLibrary(HMODULE module) {
  loaderCalled("FreeLibrary");
  const void* image = imageOfModule(module);
  if (!image) return module ? TRUE : FALSE;  // the program itself, or a module never mapped
  const DWORD pid = GetCurrentProcessId();
  unsigned due;
  {
    Guard g(moduleLock());
    auto it = mappings().find(Key(image, pid));
    if (it == mappings().end()) return TRUE;  // the process's own library
    Mapping& m = it->second;
    if (m.refs <= 0) {
      SetLastError(ERROR_INVALID_HANDLE);  // no reference of the process to give up
      return FALSE;
    }
    m.refs--;
    due = unmapDueLocked(m);
  }
  if (due) unmap(image, pid, due);
  return TRUE;
}
