// The program's entry.
#include "app/PostwingMain.h"

#include "app/AppMessages.h"
#include "app/AppPlatform.h"
#include "app/LoginDialog.h"
#include "bridge/PW_PostwingServer.h"
#include "duilib/UIlib.h"
#include "log/IM_LogManager.h"
#include "jobs/LongTimeTask.h"
#include "sso/ExchangeRegistry.h"
#include "sso/SsoClient.h"
#include "ui/HintDialog.h"
#include "util/Config.h"

#include <atomic>

#ifdef PW_HAVE_NETDISK_CLIENT
#include "client/NetDiskClient.h"
#endif

using namespace DuiLib;

namespace {
// PostwingStopForClose has stopped the exchanges and PostwingWinMain has not yet allowed them
// again (a close may be asked for more than once: a signal, then "mailSrvStopped").
std::atomic<bool> g_stoppedForClose{false};
}  // namespace

void PostwingStopForClose() {
  if (!g_stoppedForClose.exchange(true)) ExchangeRegistry::stop();
}

const char* const kPostwingInstanceMutex = "0xbe8e2ce1, 0xdab6, 0x156, 0xad, 0xd0, 0x0, 0xe0, 0x4c, 0x53, 0xf6, 0xe6";

namespace {
// A start right after an end (the user quits and starts again, the update's restart) finds the
// ending program still there for a moment: it waits this long for it to go.
const int kInstanceWaitMs = 5000;

// The instance's named mutex (and lock file), once no other program holds them; null after
// the wait.
HANDLE claimInstance() {
  const uint64_t deadline = GetTickCount64() + kInstanceWaitMs;
  bool waiting = false;
  for (;;) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, kPostwingInstanceMutex);
    if (GetLastError() != ERROR_ALREADY_EXISTS && pwapp::claimInstanceName(kPostwingInstanceMutex)) return mutex;
    if (mutex) CloseHandle(mutex);
    if (GetTickCount64() >= deadline) return nullptr;
    if (!waiting) IM_LOG_INFO("PostwingUI, another instance is running: waiting for its end");
    waiting = true;
    Sleep(50);
  }
}

// The instance's mutex and lock file go as soon as the program's windows and local server are
// gone: what the end still does after that may take a while, and a new start need not wait.
void giveUpInstance(HANDLE mutex) {
  pwapp::releaseInstanceName(kPostwingInstanceMutex);
  if (mutex) CloseHandle(mutex);
}

// The start that must end says so: the skin folder is set up as for the program and a hint
// box tells the user (closed at once, after its first paint, with exitAfterStart).
void tellAnotherInstanceRuns(const std::string& folder, bool exitAfterStart) {
  CPaintManagerUI::SetResourcePath((folder + "/").c_str());
  CHintDialog* hint = new CHintDialog("msghint.png", "Postwing", "Postwing 已在运行。", false);
  if (hint->Create(nullptr, "提示信息", PW_APP_DIALOG_STYLE, 0)) {
    hint->CenterWindow();
    if (exitAfterStart) ::PostMessageA(hint->GetHWND(), WM_CLOSE, 0, 0);
    hint->ShowModal();
  }
  delete hint;
}
}  // namespace

int PostwingWinMain(HINSTANCE hInstance, const PostwingStartup& startup) {
  std::string path = startup.programPath;
  if (path.empty()) {
    char buf[4096] = {0};
    GetModuleFileNameA(nullptr, buf, sizeof(buf));
    path = buf;
  }
  size_t sep = path.find_last_of("\\/");

  HANDLE mutex = claimInstance();
  if (!mutex) {
    IM_LOG_INFO("PostwingUI, another instance is running: this one ends");
    CPaintManagerUI::SetInstance(hInstance);
    tellAnotherInstanceRuns(sep != std::string::npos ? path.substr(0, sep) : std::string("."), startup.exitAfterStart);
    return 0;
  }

  CPaintManagerUI::SetInstance(hInstance);

  if (sep != std::string::npos) {
    std::string folder = path.substr(0, sep);
    Config::instance()->init(folder + "/pwu.conf");
    pwapp::SetCurrentDirectoryA(folder.c_str());
    CPaintManagerUI::SetResourcePath((folder + "/").c_str());
  } else {
    Config::instance()->init("pwu.conf");
    CPaintManagerUI::SetResourcePath(CPaintManagerUI::GetInstancePath());
  }

  std::string title = Config::instance()->getStrValue("COMMON", "appName", "Postwing");

  CLoginDialog* main = new CLoginDialog();
  HWND hWnd = main->Create(nullptr, title.c_str(), PW_APP_DIALOG_STYLE, 0x60010, 0, 0, 556, 843);
  if (!hWnd) {
    IM_LOG_ERROR("PostwingUI, the main window cannot be created");
    delete main;
    giveUpInstance(mutex);
    return 0;
  }

  PW_PostwingServer::instance()->setCloseHook(&PostwingStopForClose);

  HICON icon = LoadIconA(hInstance, MAKEINTRESOURCEA(PW_APP_ICON_TRAY));
  if (!main->tray().create(hInstance, hWnd, title.c_str(), icon)) {
    // Without its icon the program could not be reached: it ends, tidily.
    IM_LOG_ERROR("PostwingUI, the tray icon cannot be added: the program ends");
    DestroyWindow(hWnd);  // the final message deletes the window and asks to quit
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) break;
      DispatchMessageA(&msg);
    }
    giveUpInstance(mutex);
    return 0;
  }

  main->SetIcon(PW_APP_ICON_MAIN);
  main->CenterWindow();
  IM_LOG_INFO("PostwingUI, [status = started] [title = %s]", title.c_str());
  if (startup.exitAfterStart) ::PostMessageA(hWnd, WM_CLOSE, 0, 0);  // after the window's first paint
  CPaintManagerUI::MessageLoop();
  giveUpInstance(mutex);
  CPaintManagerUI::Term();
  // The window is gone: no login of its own can run any more. What other threads still have
  // under way is stopped again by PostwingShutdown; a later run in this process logs in anew.
  if (g_stoppedForClose.exchange(false)) ExchangeRegistry::allow();
  IM_LOG_INFO("PostwingUI, [status = stopped]");
  return 0;
}

void PostwingShutdown() {
  // First, so that no job, net-disk step or single sign-on worker below waits for a silent or
  // stalled server (a fetch's ticket, a net-disk request or its login, a logout request).
  ExchangeRegistry::stop();
  ACE_Time_Value limit(5);
  if (LongTimeTask::instance()->shutdown(&limit) != 0) IM_LOG_WARN("PostwingUI, jobs still running at the end");
#ifdef PW_HAVE_NETDISK_CLIENT
  NetDiskClient::instance()->shutdown();
#endif
  SsoClient::destroy();
  ExchangeRegistry::allow();  // for a later run in this process (tests)
}
