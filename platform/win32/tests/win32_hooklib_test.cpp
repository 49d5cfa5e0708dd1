// A hook library in another process: mapped there by its first hook, kept there by its own
// references, unmapped with the last of them (never while one of its procedures runs there),
// and whatever of it still runs there then is a fault. Hooks go with the threads and the
// process that set them; the library's entry point hears of each thread's end.
#include "TestHookLib.h"
#include "win32/windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

using namespace w32subst;

namespace {
std::atomic<DWORD> g_nextPid{700};

HINSTANCE library() { return registerModule("TestHookLib"); }

bool faultSays(const std::string& fragment) {
  for (const std::string& f : libraryFaults())
    if (f.find(fragment) != std::string::npos) return true;
  return false;
}

// A plain top-level window of the calling thread, of a class of the calling process.
HWND plainWindow(const char* className) {
  WNDCLASSEXA wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = className;
  RegisterClassExA(&wc);
  return CreateWindowExA(0, className, "", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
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
    HWND h = plainWindow("PwHookLibClient");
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

// Nothing keeps a library mapped for its window procedures: one that gives up the library's last
// reference while it runs has the library unmapped under it, which is a fault (recorded).
TEST_F(HookLibrary, IsUnmappedUnderOneOfItsWindowProceduresThatGivesUpItsLastReference) {
  UiThread client(pid_);
  HHOOK hook = SetWindowsHookExA(WH_CBT, testLibCbt, library(), client.threadId());
  ASSERT_NE(hook, nullptr);
  HMODULE module = nullptr;
  HWND window = client.call([&] {
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, (LPCSTR)(void*)&testLibWndProc, &module);
    HWND h = plainWindow("PwHookLibWndProc");
    SetWindowLongPtrA(h, GWLP_WNDPROC, (LONG_PTR)&testLibWndProc);
    return h;
  });
  ASSERT_NE(module, nullptr);
  UnhookWindowsHookEx(hook);
  ASSERT_TRUE(hookLibraryMapped(pid_)) << "its reference keeps it";
  bool mappedInside = true;
  client.run([&] {
    testLibSetInWndProc([&] {
      SetWindowLongPtrA(window, GWLP_WNDPROC, (LONG_PTR)&DefWindowProcA);
      FreeLibrary(module);
      mappedInside = hookLibraryMapped(pid_);
    });
    SendMessageA(window, WM_NULL, 0, 0);
  });
  EXPECT_FALSE(mappedInside) << "unmapped under the running procedure";
  EXPECT_TRUE(faultSays("1 call(s) of window procedures of libpw_win32_test_hooklib.so still run in process " +
                        std::to_string(pid_) + " when the library is unmapped from it"));
  client.run([&] { DestroyWindow(window); });
}

namespace {
enum class HookEnd { SettingThread, HookedThread, SettingProcess };
struct HookEndCase {
  const char* what;
  HookEnd end;
};
}  // namespace

// A hook goes when the thread that set it ends, when the hooked thread ends, and with the
// process that set it; each is counted out of its library, which leaves the hooked process.
TEST_F(HookLibrary, AHookGoesWithTheThreadThatSetItTheHookedThreadAndTheSettingProcess) {
  const HookEndCase cases[] = {
      {"the thread that set it ends", HookEnd::SettingThread},
      {"the hooked thread ends", HookEnd::HookedThread},
      {"the process that set it ends", HookEnd::SettingProcess},
  };
  for (const HookEndCase& hc : cases) {
    SCOPED_TRACE(hc.what);
    const DWORD desktopPid = g_nextPid++, clientPid = g_nextPid++;
    UiThread setter(desktopPid);
    UiThread client(clientPid);
    HHOOK cbt = setter.call([&] { return SetWindowsHookExA(WH_CBT, testLibCbt, library(), client.threadId()); });
    HHOOK cwp = setter.call([&] { return SetWindowsHookExA(WH_CALLWNDPROC, testLibCbt, library(), client.threadId()); });
    ASSERT_TRUE(cbt && cwp);
    ASSERT_TRUE(hookLibraryMapped(clientPid));
    if (hc.end == HookEnd::SettingThread) setter.stop();
    if (hc.end == HookEnd::HookedThread) client.stop();
    if (hc.end == HookEnd::SettingProcess) processEnds(desktopPid);
    EXPECT_EQ(hookCount(client.threadId(), WH_CBT), 0);
    EXPECT_EQ(hookCount(client.threadId(), WH_CALLWNDPROC), 0);
    EXPECT_FALSE(hookLibraryMapped(clientPid)) << "the hooks were counted out of their library";
    EXPECT_FALSE(UnhookWindowsHookEx(cbt)) << "gone already";
    if (hc.end != HookEnd::HookedThread) {
      EXPECT_EQ(fireCbt(client.threadId(), HCBT_ACTIVATE, 0, 0), 0);  // nothing of the library runs
    }
    EXPECT_EQ(libraryFaults(), std::vector<std::string>());
  }
}

// The library's own references in a process it came into by hooks keep it there after its
// hooks: a window procedure of it still runs. It leaves with the last one, given up by a thread
// of its own: with FreeLibraryAndExitThread nothing of it runs afterwards; with FreeLibrary the
// thread still runs in it, a fault.
TEST_F(HookLibrary, ItsReferencesKeepItMappedAfterItsHooksUntilTheLastIsGivenUp) {
  for (bool exitWithIt : {true, false}) {
    SCOPED_TRACE(exitWithIt ? "FreeLibraryAndExitThread" : "FreeLibrary, then the thread returns");
    clearLibraryFaults();
    const DWORD pid = g_nextPid++;
    UiThread client(pid);
    HHOOK hook = SetWindowsHookExA(WH_CBT, testLibCbt, library(), client.threadId());
    ASSERT_NE(hook, nullptr);
    HWND subclassed = client.call([] {
      HWND h = plainWindow("PwHookLibRefs");
      SetWindowLongPtrA(h, GWLP_WNDPROC, (LONG_PTR)testLibWndProc);
      HMODULE byAddress = nullptr, uncounted = nullptr;
      EXPECT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, (LPCSTR)(void*)testLibWndProc, &byAddress));
      EXPECT_EQ(byAddress, testLibModule());
      EXPECT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                     (LPCSTR)(void*)testLibCbt, &uncounted));
      EXPECT_EQ(uncounted, testLibModule());
      EXPECT_EQ(LoadLibraryA("TestHookLib.dll"), testLibModule());
      return h;
    });
    ASSERT_NE(subclassed, nullptr);
    EXPECT_TRUE(UnhookWindowsHookEx(hook));
    EXPECT_TRUE(hookLibraryMapped(pid)) << "two references hold it";
    client.run([subclassed] { SendMessageA(subclassed, WM_NULL, 0, 0); });
    client.run([] { EXPECT_TRUE(FreeLibrary(testLibModule())); });
    EXPECT_TRUE(hookLibraryMapped(pid)) << "one reference holds it";
    client.run([subclassed] { SetWindowLongPtrA(subclassed, GWLP_WNDPROC, (LONG_PTR)DefWindowProcA); });
    EXPECT_EQ(libraryFaults(), std::vector<std::string>());

    DWORD threadId = 0;
    HANDLE letGo = client.call([&] { return CreateThread(nullptr, 0, testLibLetGo, &exitWithIt, 0, &threadId); });
    ASSERT_NE(letGo, nullptr);
    ASSERT_EQ(WaitForSingleObject(letGo, 30000), (DWORD)WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(letGo, &code));
    EXPECT_EQ(code, exitWithIt ? 7u : 0u);
    CloseHandle(letGo);
    EXPECT_FALSE(hookLibraryMapped(pid));
    EXPECT_EQ(runningThreads(pid), 0);
    if (exitWithIt) {
      EXPECT_EQ(libraryFaults(), std::vector<std::string>());
    } else {
      EXPECT_TRUE(faultSays("1 thread(s) of libpw_win32_test_hooklib.so still run in process " + std::to_string(pid)));
    }
    client.run([] {
      EXPECT_FALSE(FreeLibrary(testLibModule())) << "no reference left to give up";
      HMODULE none = nullptr;
      EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, (LPCSTR)(void*)testLibCbt, &none));
    });
    client.run([subclassed] { DestroyWindow(subclassed); });
  }
}

// While it is mapped into a process, its entry point hears of each thread's end there, on the
// thread, while the thread's windows are still there; once it has left, of none.
TEST_F(HookLibrary, ItsEntryPointHearsOfEachThreadsEndThereOnTheThreadWhileMapped) {
  std::unique_ptr<UiThread> client(new UiThread(pid_));
  const DWORD clientThread = client->threadId();
  HHOOK hook = SetWindowsHookExA(WH_CBT, testLibCbt, library(), clientThread);
  ASSERT_NE(hook, nullptr);
  HWND window = client->call([] { return plainWindow("PwHookLibEntry"); });
  ASSERT_NE(window, nullptr);
  testLibWatch(window);

  std::atomic<bool> release{true};
  DWORD workerId = 0;
  HANDLE worker = client->call([&] { return CreateThread(nullptr, 0, testLibThread, &release, 0, &workerId); });
  ASSERT_EQ(WaitForSingleObject(worker, 30000), (DWORD)WAIT_OBJECT_0);  // signalled after it was told
  CloseHandle(worker);
  std::vector<TestLibDetach> heard = testLibDetaches();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].threadId, workerId);

  client->stop();
  heard = testLibDetaches();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].threadId, clientThread);
  EXPECT_TRUE(heard[1].windowAlive) << "told before its windows went";
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(hookLibraryMapped(pid_)) << "its hook went with the hooked thread";

  UiThread later(pid_);
  later.stop();
  EXPECT_EQ(testLibDetaches().size(), 2u) << "a thread's end where it is not mapped is not told";
  EXPECT_EQ(libraryFaults(), std::vector<std::string>());
  testLibWatch(nullptr);
}

// The loader's lock: the entry point runs under it and the loader functions take it. A loader
// function called while a lock the entry point takes is held, in whichever order the two are
// seen, is recorded; one called under any other lock is not.
TEST_F(HookLibrary, ALoaderFunctionCalledUnderALockItsEntryPointTakesIsAFault) {
  std::unique_ptr<UiThread> client(new UiThread(pid_));
  HHOOK hook = SetWindowsHookExA(WH_CBT, testLibCbt, library(), client->threadId());
  ASSERT_NE(hook, nullptr);
  pw::Mutex entryFirst, loaderFirst, other;
  auto threadEnds = [&] {
    std::atomic<bool> release{true};
    HANDLE worker = client->call([&] { return CreateThread(nullptr, 0, testLibThread, &release, 0, nullptr); });
    ASSERT_EQ(WaitForSingleObject(worker, 30000), (DWORD)WAIT_OBJECT_0);
    CloseHandle(worker);
  };
  auto referenceUnder = [&](pw::Mutex& lock) {
    client->run([&] {
      pw::MutexGuard g(lock);
      HMODULE module = nullptr;
      ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, (LPCSTR)(void*)&testLibCbt, &module));
      ASSERT_TRUE(FreeLibrary(module));
    });
  };

  testLibEntryTakes(&entryFirst);
  threadEnds();
  referenceUnder(other);
  EXPECT_EQ(libraryFaults(), std::vector<std::string>()) << "a lock the entry point never takes";
  referenceUnder(entryFirst);
  EXPECT_TRUE(faultSays("GetModuleHandleExA is called in process " + std::to_string(pid_) +
                        " while a lock that the entry point of libpw_win32_test_hooklib.so takes is held"));
  clearLibraryFaults();

  referenceUnder(loaderFirst);
  EXPECT_EQ(libraryFaults(), std::vector<std::string>());
  testLibEntryTakes(&loaderFirst);
  threadEnds();
  EXPECT_TRUE(faultSays("the entry point of libpw_win32_test_hooklib.so takes a lock under which GetModuleHandleExA"));
  testLibEntryTakes(nullptr);
  UnhookWindowsHookEx(hook);
  client->stop();
}
