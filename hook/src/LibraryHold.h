// The library's hold on a mail-client process. The library comes into a mail client through
// the desktop program's hooks, and those go whenever the program ends (with the thread that set
// them, with its process). Its compose-window objects install window procedures there, so while
// any object lives in the process the library holds a reference to itself (GetModuleHandleExA
// by the address of its own code): removing the hooks does not unmap it. When the last object
// has gone, its procedures put back and its close told, a thread of the library's own gives that
// reference up, once no procedure of the library runs on any thread of the process, and ends
// with FreeLibraryAndExitThread, holding a reference of its own until then: no code of the
// library runs after the reference that unmaps it is gone.
//
// Thread rules: any thread. Locks: mutex_ guards every member below it; it is a leaf (nothing
// else is taken or called under it). The entry point takes it (a Frame) under the loader's
// lock: no loader function (GetModuleHandleExA, FreeLibrary) is called with it held.
#pragma once

#include "win32/windows.h"

#include "util/ThreadSafety.h"

#include <ace/Condition_Thread_Mutex.h>

#include <functional>
#include <map>

class LibraryHold {
 public:
  // The hold of the calling (simulated) process, made on first use, never destroyed.
  static LibraryHold& instance();

  // One procedure of the library (hook, window or entry procedure) runs on this thread while a
  // Frame lives: the reference is not given up meanwhile. A window procedure names its window:
  // nothing keeps the library mapped while a window procedure returns, so the reference is given
  // up only once each thread that last ran one has taken a message since (it is out of the
  // library's code then).
  class Frame {
   public:
    explicit Frame(HWND window = nullptr);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

   private:
    LibraryHold& hold_;
  };

  // A compose window's object is registered in the process: the first takes the reference.
  void objectAdded();
  // An object that objectAdded counted has gone, its procedures put back: with the last, a
  // thread of the library's own gives the reference up.
  void objectGone();
  // Runs work on a thread of the library's own, which gives the reference up afterwards when no
  // object has taken it again. False when no thread could be started (work has not run).
  bool startThread(std::function<void()> work);

  LibraryHold();  // use instance()

 private:
  struct Farewell;
  static DWORD WINAPI farewellThread(LPVOID arg);
  // Waits until no procedure of the library runs in the process; then gives the process's
  // reference up when no object holds it.
  void giveUpWhenDue();

  pw::Mutex mutex_;
  ACE_Condition_Thread_Mutex idle_;             // signalled when running_ drops to 0
  int objects_ PW_GUARDED_BY(mutex_) = 0;       // objects counted by objectAdded
  int running_ PW_GUARDED_BY(mutex_) = 0;       // procedures of the library running now
  HMODULE reference_ PW_GUARDED_BY(mutex_) = nullptr;  // the process's reference, while held
  // The threads that ran a window procedure of the library since the reference was last given
  // up, each with the window it ran for.
  std::map<DWORD, HWND> procThreads_ PW_GUARDED_BY(mutex_);
};
