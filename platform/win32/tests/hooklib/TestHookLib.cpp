// A hook library for the stand-in's own tests: a hook procedure, a window procedure, an entry
// point and thread routines in a shared library of their own, as a real hook library's are.
#include "TestHookLib.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {
std::function<void()> g_inHook;  // set and read on the hooked thread only

std::mutex g_detachLock;  // guards the two below
HWND g_watched = nullptr;
std::vector<TestLibDetach> g_detaches;

std::atomic<pw::Mutex*> g_entryLock{nullptr};

BOOL WINAPI testLibEntry(HINSTANCE, DWORD reason, LPVOID) {
  if (pw::Mutex* lock = g_entryLock.load()) pw::MutexGuard g(*lock);
  if (reason == DLL_THREAD_DETACH) {
    std::lock_guard<std::mutex> g(g_detachLock);
    g_detaches.push_back(TestLibDetach{GetCurrentThreadId(), g_watched && IsWindow(g_watched)});
  }
  return TRUE;
}

const HMODULE g_module = w32subst::registerModule("TestHookLib", testLibEntry);
}  // namespace

HMODULE testLibModule() { return g_module; }

void testLibEntryTakes(pw::Mutex* lock) { g_entryLock = lock; }

void testLibWatch(HWND window) {
  std::lock_guard<std::mutex> g(g_detachLock);
  g_watched = window;
  g_detaches.clear();
}

std::vector<TestLibDetach> testLibDetaches() {
  std::lock_guard<std::mutex> g(g_detachLock);
  return g_detaches;
}

void testLibSetInHook(std::function<void()> fn) { g_inHook = std::move(fn); }

LRESULT CALLBACK testLibCbt(int code, WPARAM w, LPARAM l) {
  if (g_inHook) {
    std::function<void()> fn;
    fn.swap(g_inHook);
    fn();
  }
  return CallNextHookEx(nullptr, code, w, l);
}

std::function<void()> g_inWndProc;  // set and run on the window's thread

void testLibSetInWndProc(std::function<void()> fn) { g_inWndProc = std::move(fn); }

LRESULT CALLBACK testLibWndProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (g_inWndProc) {
    std::function<void()> fn;
    fn.swap(g_inWndProc);
    fn();
  }
  return DefWindowProcA(h, m, w, l);
}

DWORD WINAPI testLibThread(LPVOID arg) {
  auto* release = static_cast<std::atomic<bool>*>(arg);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!*release && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}

DWORD WINAPI testLibLetGo(LPVOID arg) {
  if (*static_cast<bool*>(arg)) FreeLibraryAndExitThread(g_module, 7);
  FreeLibrary(g_module);
  return 0;
}
