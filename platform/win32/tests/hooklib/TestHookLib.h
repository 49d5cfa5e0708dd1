// The stand-in's test hook library (a shared library of its own).
#pragma once

#include "win32/windows.h"

#include <atomic>
#include <functional>

// Runs fn once, inside the next call of testLibCbt on the hooked thread.
void testLibSetInHook(std::function<void()> fn);
LRESULT CALLBACK testLibCbt(int code, WPARAM w, LPARAM l);
LRESULT CALLBACK testLibWndProc(HWND h, UINT m, WPARAM w, LPARAM l);
// Runs until *(std::atomic<bool>*)arg is set (30 s at most).
DWORD WINAPI testLibThread(LPVOID arg);
