// A hook library for the stand-in's own tests: a hook procedure, a window procedure and a
// thread routine in a shared library of their own, as a real hook library's are.
#include "TestHookLib.h"

#include <chrono>
#include <thread>

namespace {
std::function<void()> g_inHook;  // set and read on the hooked thread only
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

LRESULT CALLBACK testLibWndProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

DWORD WINAPI testLibThread(LPVOID arg) {
  auto* release = static_cast<std::atomic<bool>*>(arg);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!*release && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}
