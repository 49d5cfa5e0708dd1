// The stand-in's test hook library (a shared library of its own).
#pragma once

#include "win32/windows.h"

#include "util/ThreadSafety.h"

#include <atomic>
#include <functional>
#include <vector>

// Runs fn once, inside the next call of testLibCbt on the hooked thread.
void testLibSetInHook(std::function<void()> fn);
LRESULT CALLBACK testLibCbt(int code, WPARAM w, LPARAM l);
LRESULT CALLBACK testLibWndProc(HWND h, UINT m, WPARAM w, LPARAM l);
// Runs fn once, inside the next call of testLibWndProc.
void testLibSetInWndProc(std::function<void()> fn);
// Runs until *(std::atomic<bool>*)arg is set (30 s at most).
DWORD WINAPI testLibThread(LPVOID arg);

// The library's module, registered with its entry point (testLibEntry).
HMODULE testLibModule();
// What the entry point heard: each DLL_THREAD_DETACH with its thread and whether the window
// given by testLibWatch was still a window then.
struct TestLibDetach {
  DWORD threadId;
  bool windowAlive;
};
void testLibWatch(HWND window);
std::vector<TestLibDetach> testLibDetaches();
// A thread of the library that gives up the module's reference: with FreeLibraryAndExitThread
// (exit code 7) when *(bool*)arg, else with FreeLibrary, returning afterwards.
DWORD WINAPI testLibLetGo(LPVOID arg);

// The entry point takes this lock (none: no lock) each time it hears of a thread's end.
void testLibEntryTakes(pw::Mutex* lock);
