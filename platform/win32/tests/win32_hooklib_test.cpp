// A hook library in another process: mapped there by its first hook, unmapped with its last one
// (never while one of its procedures runs there), and whatever of it still runs there then is a
// fault.
#include "TestHookLib.h"
#include "win32/windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

using namespace w32subst;

namespace {
std::atomic<DWORD> g_nextPid{700};

HINSTANCE library() { return registerModule("TestHookLib"); }

bool faultSays(const std::string& fragment) {
  for (const std::string& f : libraryFaults())
    if (f.find(fragment) != std::string::npos) return true;
  return false;
}

class HookLibrary : public ::testing::Test {
 protected:
  void SetUp() override { clearLibraryFaults(); }
  void TearDown() override { clearLibraryFaults(); }
  DWORD pid_ = g_nextPid++;  // a process of this test's own
};
}  // namespace

TEST_F(HookLibrary, IsMappedByAHookFromAnotherProcessAndUnmappedWithTheLastOne) {
  UiThread client(pid_);
  HHOOK cbt = SetWindowsHookExA(WH_CBT, testLibCbt, library(), client.threadId());
  HHOOK cwp = SetWindowsHookExA(WH_CALLWNDPROC, testLibCbt, library(), client.threadId());
  ASSERT_TRUE(cbt && cwp);
  EXPECT_TRUE(hookLibraryMapped(pid_));
  EXPECT_EQ(fireCbt(client.threadId(), HCBT_ACTIVATE, 0, 0), 0);
  EXPECT_TRUE(UnhookWindowsHookEx(cbt));
  EXPECT_TRUE(hookLibraryMapped(pid_));
  EXPECT_TRUE(UnhookWindowsHookEx(cwp));
  EXPECT_FALSE(hookLibraryMapped(pid_));
  // A hook the process sets on its own thread maps nothing: the library is its own there.
  client.run([] {
    HHOOK own = SetWindowsHookExA(WH_CBT, testLibCbt, library(), GetCurrentThreadId());
    EXPECT_FALSE(hookLibraryMapped(currentProcessId()));
    UnhookWindowsHookEx(own);
  });
  EXPECT_EQ(libraryFaults(), std::vector<std::string>());
}

TEST_F(HookLibrary, WhatOfItStillRunsWhenItIsUnmappedIsAFault) {
  UiThread client(pid_);
  HHOOK hook = SetWindowsHookExA(WH_CBT, testLibCbt, library(), client.threadId());
  ASSERT_NE(hook, nullptr);
  std::atomic<bool> release{false};
  HWND subclassed = client.call([&release] {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "PwHookLibClient";
    RegisterClassExA(&wc);
    HWND h = CreateWindowExA(0, "PwHookLibClient", "", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                             nullptr, nullptr);
    SetWindowLongPtrA(h, GWLP_WNDPROC, (LONG_PTR)testLibWndProc);
    HANDLE thread = CreateThread(nullptr, 0, testLibThread, &release, 0, nullptr);
    CloseHandle(thread);
    return h;
  });
  ASSERT_NE(subclassed, nullptr);
  EXPECT_EQ(libraryFaults(), std::vector<std::string>());
  EXPECT_TRUE(UnhookWindowsHookEx(hook));
  EXPECT_FALSE(hookLibraryMapped(pid_));
  EXPECT_TRUE(faultSays("1 thread(s) of libpw_win32_test_hooklib.so still run in process " + std::to_string(pid_)));
  EXPECT_TRUE(faultSays("keeps a window procedure of libpw_win32_test_hooklib.so"));
  client.run([subclassed] { SendMessageA(subclassed, WM_NULL, 0, 0); });
  EXPECT_TRUE(faultSays("a procedure of libpw_win32_test_hooklib.so is called in process " + std::to_string(pid_)));
  release = true;
  EXPECT_TRUE(waitUntil([this] { return runningThreads(pid_) == 0; }, 30000));
  client.run([subclassed] {
    SetWindowLongPtrA(subclassed, GWLP_WNDPROC, (LONG_PTR)DefWindowProcA);
    DestroyWindow(subclassed);
  });
}

TEST_F(HookLibrary, StaysMappedWhileOneOfItsProceduresRunsThere) {
  // Inside its own hook procedure the library removes its hook and ends its thread: it leaves
  // the process once the procedure has returned, with nothing of it left running.
  UiThread client(pid_);
  HHOOK hook = SetWindowsHookExA(WH_CBT, testLibCbt, library(), client.threadId());
  ASSERT_NE(hook, nullptr);
  std::atomic<bool> release{false};
  bool mappedAfterUnhook = false;
  client.run([&] {
    testLibSetInHook([&] {
      HANDLE thread = CreateThread(nullptr, 0, testLibThread, &release, 0, nullptr);
      UnhookWindowsHookEx(hook);
      mappedAfterUnhook = hookLibraryMapped(pid_);
      release = true;
      WaitForSingleObject(thread, 30000);
      CloseHandle(thread);
    });
  });
  fireCbt(client.threadId(), HCBT_ACTIVATE, 0, 0);
  EXPECT_TRUE(mappedAfterUnhook);
  EXPECT_FALSE(hookLibraryMapped(pid_));
  EXPECT_EQ(libraryFaults(), std::vector<std::string>());
}
