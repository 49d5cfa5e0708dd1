// The main window against a fake single sign-on server on 127.0.0.1: login through the form
// (success stores the settings and hides the form; failures show their boxes), automatic login
// at the next start, the tray menus and their commands, logout, dialog requests from the local
// server while logged out, and closing while a dialog is open.
#include "BridgeTestSupport.h"
#include "MainWindowFixture.h"
#include "addressbook/AddressBookClient.h"
#include "app/SoftUpdateDialog.h"
#include "bridge/PW_PostwingServer.h"
#include "jobs/LongTimeTask.h"
#include "log/IM_LogManager.h"
#include "settings/UserSettings.h"
#include "sso/ExchangeRegistry.h"
#include "sso/SsoClient.h"
#include "sso/SsoCookieManager.h"
#include "testing/FakeSsoServer.h"
#include "testing/LoopbackHttpServer.h"
#include "ui/UIMenu.h"
#include "util/Config.h"

#include <gtest/gtest.h>

#ifdef PW_HAVE_NETDISK_CLIENT
#include "client/NetDiskClient.h"
#include "client/NetDiskTaskThread.h"
#include "client/NetDiskUploadTask.h"
#include "protocol/SyncProtocolClient.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#endif

using apptest::MainWindowDriver;
namespace A = DuiLib::Automation;

namespace {

const char* const kAlice = "alice@corp.example";
const char* const kAlicePassword = "s3cret!";
const char* const kBob = "bob@corp.example";
const char* const kBobPassword = "hunter2";

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sso.addUser(kAlice, kAlicePassword);
    sso.addUser(kBob, kBobPassword);
    Config* c = Config::instance();
    c->setValue("SSO", "server", sso.hostPort());
    c->setValue("SSO", "httpTimeout", "5");
    c->setValue("XCAP", "server", "127.0.0.1:9");  // nothing listens: fetches fail at once
    c->setValue("COMMON", "listenPort", "0");
    // Nothing of an earlier test's sessions (another server's, whose names this one reuses).
    SsoCookieManager::clearCookie(kAlice);
    SsoCookieManager::clearCookie(kBob);
    // Nobody logged in before.
    UserSettings s;
    s.open();
    s.userId = "";
    s.saveUserId();
  }

  // The remembered settings as a fresh reader finds them.
  struct Stored {
    std::string lastUser;
    bool autoLogin, remember;
    std::string password;
  };
  static Stored stored(const std::string& user) {
    UserSettings s;
    s.open();
    s.load();
    return Stored{s.getUserId(), s.getAutoLogin(user), s.getRememberPassword(user), s.getPassword(user)};
  }

  void loginAs(const char* user, const char* password) {
    ui.typeCredentials(user, password);
    ui.clickLogin();
    ASSERT_TRUE(w32subst::waitUntil([&] { return ui.loggedIn(); }, 10000));
  }

  pwtest::FakeSsoServer sso;
  MainWindowDriver ui;
};

#ifdef PW_HAVE_NETDISK_CLIENT
// A net-disk listener that ignores every report; the probes below take the ones they need.
class IgnoringListener : public INetDiskClientListener {
 public:
  void onListFile(const std::vector<NetDiskFileItem>&, int) override {}
  void onListUploadTask(const std::vector<UploadTaskStatus>&, int) override {}
  void onRenameFile(const std::string&, const std::string&, int) override {}
  void onDeleteFile(const std::string&, int) override {}
  void onUploadStatus(const UploadTaskStatus&, int) override {}
  void onAddUploadTask(const UploadTaskStatus&, int) override {}
  void onPauseUpload(const UploadTaskStatus&, int) override {}
  void onResumeUpload(const UploadTaskStatus&, int) override {}
  void onCancelUpload(const std::string&, int) override {}
  void onDownloadUrl(const std::map<std::string, std::string>&) override {}
};

// The net-disk client's password as its engine thread holds it: read there, in the answer to a
// listing of the uploads that the UI thread queues behind the logins' commands. "" when no
// answer comes within ten seconds.
class NetDiskPasswordProbe : public IgnoringListener {
 public:
  static std::string read(MainWindowDriver& ui) {
    NetDiskPasswordProbe probe;
    ui.run([&] {
      NetDiskClient::instance()->addListener(&probe);
      NetDiskClient::instance()->listUploadTask();
    });
    bool answered = w32subst::waitUntil([&] { return probe.answered(); }, 10000);
    ui.run([&] { NetDiskClient::instance()->removeListener(&probe); });
    std::lock_guard<std::mutex> hold(probe.lock_);
    return answered ? probe.password_ : std::string();
  }

  void onListUploadTask(const std::vector<UploadTaskStatus>&, int) override {
    std::lock_guard<std::mutex> hold(lock_);
    password_ = NetDiskClient::instance()->password();
    answered_ = true;
  }

 private:
  bool answered() {
    std::lock_guard<std::mutex> hold(lock_);
    return answered_;
  }
  std::mutex lock_;
  bool answered_ = false;
  std::string password_;
};
#endif

TEST_F(MainWindowTest, ASuccessfulLoginHidesTheFormAndRemembersTheChoices) {
  ui.start();
  EXPECT_TRUE(ui.visible()) << "the login form shows at start";
  EXPECT_EQ("请输入企业邮箱", ui.text(ui.main(), "InputUseridEdt")) << "hint while empty";
  ui.check("RememberPwdChk", true);
  loginAs(kAlice, kAlicePassword);
  EXPECT_FALSE(ui.visible());
  EXPECT_EQ(kAlice, ui.userId());
  ASSERT_FALSE(sso.requests().empty());
  EXPECT_EQ(kAlicePassword, sso.requests()[0].queryParam("password"));
  EXPECT_EQ("xcap", sso.requests()[0].queryParam("systemid"));
  EXPECT_EQ(std::string("http://127.0.0.1:9/xcap/resource-lists/myusers/") + kAlice + "/buddys",
            sso.requests()[0].queryParam("service"));
  Stored s = stored(kAlice);
  EXPECT_EQ(kAlice, s.lastUser);
  EXPECT_TRUE(s.remember);
  EXPECT_FALSE(s.autoLogin);
  EXPECT_EQ(kAlicePassword, s.password);
}

TEST_F(MainWindowTest, AWrongPasswordShowsTheFailureBoxAndKeepsTheForm) {
  ui.start();
  ui.typeCredentials(kAlice, "wrong");
  ui.clickLogin();
  std::string title;
  EXPECT_EQ("登录失败，请检查用户名称或者密码是否有误！", ui.answerBox("SureBtn", &title));
  EXPECT_EQ("错误提示", title);
  EXPECT_FALSE(ui.loggedIn());
  EXPECT_TRUE(ui.visible());
  EXPECT_EQ("", stored(kAlice).lastUser);
}

// Back at the login form while the login cookies are valid: a wrong password is refused by
// the server, the failure box shows, and neither the remembered password nor the one the
// other subsystems use changes.
TEST_F(MainWindowTest, AWrongPasswordFailsWhileTheLoginCookiesAreValid) {
  // The login's fetch must not clear the cookies under the test: its XCAP server answers (a
  // failure that keeps the session), and the fetch ends before the password is typed.
  pwtest::LoopbackHttpServer xcap([](const pwtest::HttpRequestRecord&) { return pwtest::HttpReply(404); });
  Config::instance()->setValue("XCAP", "server", xcap.hostPort());
  ui.start();
  ui.check("RememberPwdChk", true);
  loginAs(kAlice, kAlicePassword);
  ASSERT_TRUE(w32subst::waitUntil([&] { return !xcap.requests().empty(); }, 10000)) << "the fetch";
  ASSERT_TRUE(w32subst::waitUntil([&] { return LongTimeTask::instance()->runningCount() == 0; }, 10000));
  ASSERT_TRUE(SsoCookieManager::hasCookie(SsoCookieManager::SSO_SYSTEM_ID, kAlice));

  ui.run([&] {
    ui.main()->ShowWindow(true);
    A::Find(*ui.main(), "InputPasswordEdt")->SetText("");
  });
  sso.clearRequests();
  ui.typeCredentials("", "wrong");
  ui.clickLogin();
  std::string title;
  EXPECT_EQ("登录失败，请检查用户名称或者密码是否有误！", ui.answerBox("SureBtn", &title));
  EXPECT_EQ("错误提示", title);
  EXPECT_TRUE(ui.visible()) << "the form stays";
  // Other subsystems may log in by cookie meanwhile: look for the form's request.
  bool judged = false;
  for (const pwtest::HttpRequestRecord& r : sso.requests()) judged = judged || r.queryParam("password") == "wrong";
  EXPECT_TRUE(judged) << "the server judged the typed password";
  Stored s = stored(kAlice);
  EXPECT_TRUE(s.remember);
  EXPECT_EQ(kAlicePassword, s.password) << "a refused password is never remembered";
#ifdef PW_HAVE_NETDISK_CLIENT
  EXPECT_EQ(kAlicePassword, NetDiskPasswordProbe::read(ui));
#endif

  // The right password, typed again, logs in.
  ui.run([&] { A::Find(*ui.main(), "InputPasswordEdt")->SetText(""); });
  ui.typeCredentials("", kAlicePassword);
  ui.clickLogin();
  ASSERT_TRUE(w32subst::waitUntil([&] { return !ui.visible(); }, 10000));
  EXPECT_EQ(kAlicePassword, stored(kAlice).password);
}

TEST_F(MainWindowTest, EmptyFieldsAreRefusedBeforeAnyExchange) {
  ui.start();
  ui.clickLogin();  // the user field shows only its hint
  EXPECT_EQ("用户名称不能为空！", ui.answerBox("SureBtn"));
  ui.typeCredentials(kAlice, "");
  ui.clickLogin();
  EXPECT_EQ("用户密码不能为空！", ui.answerBox("CloseWndBtn"));
  EXPECT_EQ(0u, sso.requestCount());
  EXPECT_FALSE(ui.loggedIn());
}

TEST_F(MainWindowTest, AutomaticLoginRunsAtTheNextStartAndTheCheckBoxesFollowEachOther) {
  ui.start();
  ui.check("AutoLoginChk", true);
  EXPECT_TRUE(ui.call([&] { return static_cast<DuiLib::COptionUI*>(A::Find(*ui.main(), "RememberPwdChk"))->IsSelected(); }))
      << "automatic login needs the password remembered";
  ui.check("RememberPwdChk", false);
  EXPECT_FALSE(ui.call([&] { return static_cast<DuiLib::COptionUI*>(A::Find(*ui.main(), "AutoLoginChk"))->IsSelected(); }));
  ui.check("AutoLoginChk", true);
  loginAs(kAlice, kAlicePassword);
  Stored s = stored(kAlice);
  EXPECT_TRUE(s.autoLogin);
  EXPECT_TRUE(s.remember);
  ui.close();

  MainWindowDriver next;
  next.start();
  EXPECT_TRUE(next.loggedIn()) << "logged in at once";
  EXPECT_FALSE(next.visible());
  EXPECT_EQ(kAlicePassword, next.text(next.main(), "InputPasswordEdt"));
  EXPECT_TRUE(next.call([&] {
    return static_cast<DuiLib::COptionUI*>(A::Find(*next.main(), "AutoLoginChk"))->IsSelected() &&
           static_cast<DuiLib::COptionUI*>(A::Find(*next.main(), "RememberPwdChk"))->IsSelected();
  }));

  // Another user who ticks nothing: his choices are his own; the last user changes.
  next.run([&] { next.main()->ShowWindow(true); });
  next.check("AutoLoginChk", false);
  next.check("RememberPwdChk", false);
  next.run([&] { A::Find(*next.main(), "InputUseridEdt")->SetText(""); });
  next.typeCredentials(kBob, kBobPassword);
  next.clickLogin();
  ASSERT_TRUE(w32subst::waitUntil([&] { return next.userId() == kBob; }, 10000));
  Stored bob = stored(kBob);
  EXPECT_EQ(kBob, bob.lastUser);
  EXPECT_FALSE(bob.autoLogin);
  EXPECT_FALSE(bob.remember);
  EXPECT_EQ("", bob.password);
  EXPECT_TRUE(stored(kAlice).autoLogin) << "alice's file is untouched";
  next.close();

  MainWindowDriver third;  // bob chose nothing: only his id comes back
  third.start();
  EXPECT_FALSE(third.loggedIn());
  EXPECT_EQ(kBob, third.text(third.main(), "InputUseridEdt"));
  EXPECT_EQ("密码", third.text(third.main(), "InputPasswordEdt"));
}

TEST_F(MainWindowTest, TheTrayMenuPopsAtTheCursorAndItsCommandsRun) {
  ui.start();
  struct MenuSeen {
    RECT rc;
    std::vector<std::string> items;
  };
  auto popMenu = [&]() {
    SetCursorPos(500, 700);
    PostMessageA(ui.hwnd(), WM_PW_TRAYICON, 0, WM_RBUTTONUP);
    DuiLib::WindowImplBase* unused = nullptr;
    (void)unused;
    MenuSeen seen{};
    DuiLib::CWindowWnd* menu = nullptr;
    w32subst::waitUntil([&] { return (menu = A::FindWindowByClass("MenuWnd")) != nullptr; }, 10000);
    if (!menu) return std::make_pair(seen, (DuiLib::CMenuWnd*)nullptr);
    auto* m = static_cast<DuiLib::CMenuWnd*>(menu);
    ui.run([&] {
      GetWindowRect(m->GetHWND(), &seen.rc);
      auto* list = static_cast<DuiLib::CMenuUI*>(m->GetPaintManager().GetRoot()->GetInterface("Menu"));
      for (int i = 0; list && i < list->GetCount(); ++i) seen.items.push_back(list->GetItemAt(i)->GetName().str());
    });
    return std::make_pair(seen, m);
  };
  auto pick = [&](DuiLib::CMenuWnd* m, const char* item) {
    ui.post([m, name = std::string(item)] {
      auto* list = static_cast<DuiLib::CMenuUI*>(m->GetPaintManager().GetRoot()->GetInterface("Menu"));
      for (int i = 0; i < list->GetCount(); ++i)
        if (list->GetItemAt(i)->GetName() == name.c_str()) A::Click(list->GetItemAt(i));
    });
    EXPECT_TRUE(ui.waitGone("MenuWnd"));
  };

  // Logged out.
  auto [out, outMenu] = popMenu();
  ASSERT_TRUE(outMenu);
  EXPECT_EQ(480, out.rc.left);
  EXPECT_EQ(618, out.rc.top);
  EXPECT_EQ((std::vector<std::string>{"ShowLoginView", "SoftUpdate", "About"}), out.items);
  pick(outMenu, "About");
  DuiLib::WindowImplBase* about = ui.waitWindow("CAboutDialog");
  ASSERT_TRUE(about);
  EXPECT_EQ(1, ui.call([&] { return ui.main()->modalDepth(); }));
  ui.click(about, "FinishBtn");
  EXPECT_TRUE(ui.waitGone("CAboutDialog"));

  // The close button only hides; ShowLoginView shows the form again.
  ui.click(ui.main(), "CloseWndBtn");
  ASSERT_TRUE(w32subst::waitUntil([&] { return !ui.visible(); }));
  auto [again, againMenu] = popMenu();
  ASSERT_TRUE(againMenu);
  pick(againMenu, "ShowLoginView");
  EXPECT_TRUE(w32subst::waitUntil([&] { return ui.visible(); }));

  // Logged in.
  loginAs(kAlice, kAlicePassword);
  auto [in, inMenu] = popMenu();
  ASSERT_TRUE(inMenu);
  EXPECT_EQ(480, in.rc.left);
  EXPECT_EQ(560, in.rc.top);
  EXPECT_EQ((std::vector<std::string>{"AddressUpdate", "Upload", "SoftUpdate", "About", "Logout"}), in.items);
  pick(inMenu, "SoftUpdate");
  DuiLib::WindowImplBase* update = ui.waitWindow("CSoftUpdateDialog");
  ASSERT_TRUE(update);
  ui.click(update, "CloseWndBtn");
  EXPECT_TRUE(ui.waitGone("CSoftUpdateDialog"));

  // Logout asks first; Cancel keeps everything, Sure logs out and shows the form.
  ui.post([&] { ui.main()->onMenuCommand("LOGOUT"); });
  std::string title;
  EXPECT_EQ(std::string("您确定要注销") + kAlice + "账户吗？", ui.answerBox("CancelBtn", &title));
  EXPECT_EQ("注销", title);
  EXPECT_TRUE(ui.loggedIn());
  EXPECT_FALSE(ui.visible());
  auto [out2, logoutMenu] = popMenu();
  ASSERT_TRUE(logoutMenu);
  pick(logoutMenu, "Logout");
  ui.answerBox("SureBtn");
  EXPECT_TRUE(w32subst::waitUntil([&] { return !ui.loggedIn(); }));
  EXPECT_TRUE(ui.visible());
  EXPECT_EQ(kAlice, ui.userId());
  EXPECT_TRUE(sso.waitForRequests(2, 10000)) << "the logout request went out";
  // A menu message without an item name does nothing.
  PostMessageA(ui.hwnd(), WM_PW_MENUCOMMAND, 0, 100);
  ui.run([] {});
}

TEST_F(MainWindowTest, DialogRequestsWhileLoggedOutShowTheFormAndWaitForTheLogin) {
  ui.start();
  ui.click(ui.main(), "BtnQuit");
  ASSERT_TRUE(w32subst::waitUntil([&] { return !ui.visible(); }));

  // A request through the local server, from a mail client's connection.
  int port = PW_PostwingServer::instance()->listenPort();
  ASSERT_GT(port, 0);
  bridgetest::RawClient peer(port);
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(peer.send(bridgetest::unit("showAddrDialog", {{"handle", "4242"}, {"to", ""}, {"cc", ""}, {"bcc", ""}})));
  ASSERT_TRUE(w32subst::waitUntil([&] { return ui.pending() == CLoginDialog::PENDING_ADDRESS_BOOK; }));
  EXPECT_TRUE(ui.visible()) << "the login form comes up";
  EXPECT_EQ("4242", PW_PostwingServer::instance()->pendingAddrHandle());

  // A later upload request replaces it.
  ASSERT_TRUE(peer.send(bridgetest::unit("showAttachDialog", {{"handle", "4243"}})));
  ASSERT_TRUE(w32subst::waitUntil([&] { return ui.pending() == CLoginDialog::PENDING_UPLOAD; }));

  PostMessageA(ui.hwnd(), WM_PW_SHOWADDRBOOK, 0, 0);
  ASSERT_TRUE(w32subst::waitUntil([&] { return ui.pending() == CLoginDialog::PENDING_ADDRESS_BOOK; }));
  loginAs(kAlice, kAlicePassword);
#ifdef PW_HAVE_ADDRESSBOOK_DIALOGS
  DuiLib::WindowImplBase* picker = ui.waitWindow("CAddressBookDialog");
  ASSERT_TRUE(picker) << "the waiting request is served right after the login";
  EXPECT_EQ(0, ui.pending());
  // A second request while it is open raises it, and opens no second one.
  PostMessageA(ui.hwnd(), WM_PW_SHOWADDRBOOK, 0, 0);
  ui.run([] {});
  EXPECT_EQ(1, ui.call([&] { return ui.main()->modalDepth(); }));
  picker->Close();
  EXPECT_TRUE(ui.waitGone("CAddressBookDialog"));
#else
  EXPECT_TRUE(w32subst::waitUntil([&] { return ui.pending() == 0; }));
#endif
  // Logged out and in again: nothing is waiting, nothing opens.
  ui.post([&] { ui.main()->onMenuCommand("Logout"); });
  ui.answerBox("SureBtn");
  ASSERT_TRUE(w32subst::waitUntil([&] { return !ui.loggedIn(); }));
  ui.run([&] { A::Find(*ui.main(), "InputPasswordEdt")->SetText(""); });
  ui.typeCredentials("", kAlicePassword);
  ui.clickLogin();
  ASSERT_TRUE(w32subst::waitUntil([&] { return ui.loggedIn(); }));
  ui.run([] {});
  EXPECT_EQ(nullptr, A::FindWindowByClass("CAddressBookDialog"));
}

TEST_F(MainWindowTest, ACloseRequestWhileADialogRunsClosesItFirstAndEndsCleanly) {
  ui.start();
  ui.post([&] { ui.main()->onMenuCommand("about"); });
  ASSERT_TRUE(ui.waitWindow("CAboutDialog"));
  ui.post([&] { ui.main()->onMenuCommand("About"); });  // already open: raised, not doubled
  ui.run([] {});
  EXPECT_EQ(1, ui.call([&] { return ui.main()->modalDepth(); }));

  // The local server's "mailSrvStopped" posts WM_CLOSE.
  IM_LogCapture log;
  PW_PostwingServer::instance()->onServerStopRequested();
  EXPECT_TRUE(w32subst::waitUntil([] { return CLoginDialog::mainWindow() == nullptr; }, 10000));
  EXPECT_EQ(nullptr, A::FindWindowByClass("CAboutDialog"));
  EXPECT_TRUE(log.contains("close requested while 1 dialog(s) run"));
  bool trayLeft = false;
  for (auto& icon : w32subst::notifyIcons()) trayLeft |= icon.hWnd == ui.hwnd();
  EXPECT_FALSE(trayLeft) << "the tray icon went with the window";
}

TEST_F(MainWindowTest, AnAddressBookFetchEndReachesTheWindowOnItsOwnThread) {
  ui.start();
  IM_LogCapture log;
  // As the fetch's job thread would: this thread is not the window's.
  ui.main()->OnAddrbookUpdate(std::vector<Sptr<INode>>(), 3);
  EXPECT_TRUE(w32subst::waitUntil([&] { return log.contains("address book updated, [status = 3]"); }));
}

}  // namespace

namespace {

TEST_F(MainWindowTest, LogoutClosesTheOpenDialogsAndShowsTheForm) {
  ui.start();
  loginAs(kAlice, kAlicePassword);
  ui.post([&] { ui.main()->onMenuCommand("SoftUpdate"); });
  ASSERT_TRUE(ui.waitWindow("CSoftUpdateDialog"));
  ui.post([&] { ui.main()->onMenuCommand("SoftUpdate"); });  // open already: nothing doubles
  ui.run([] {});
  EXPECT_EQ(1, ui.call([&] { return ui.main()->modalDepth(); }));
  // The tray menu is used while the dialog runs.
  ui.post([&] { ui.main()->onMenuCommand("Logout"); });
  ui.answerBox("SureBtn");
  EXPECT_TRUE(ui.waitGone("CSoftUpdateDialog"));
  EXPECT_TRUE(w32subst::waitUntil([&] { return ui.call([&] { return ui.main()->modalDepth(); }) == 0; }));
  EXPECT_FALSE(ui.loggedIn());
  EXPECT_TRUE(ui.visible());
}

// A logout ends what the session still has under way at the single sign-on server (here the
// ticket request of the address-book fetch that the login started, held by a silent server or
// one that stalls after a byte, whose time-out is half a minute) and then sends its own logout
// request, which is not stopped.
TEST_F(MainWindowTest, LogoutEndsTheFetchsHeldTicketRequestAndStillSendsTheLogout) {
  Config::instance()->setValue("SSO", "httpTimeout", "30");
  for (pwtest::FakeSsoServer::Fault fault : {pwtest::FakeSsoServer::STALL, pwtest::FakeSsoServer::STALL_AFTER_BYTE}) {
    SCOPED_TRACE(testing::Message() << "fault " << fault);
    sso.clearRequests();
    // The login itself is answered; the fetch's ticket, the next login request, is held.
    sso.setFault(fault, -1, pwtest::FakeSsoServer::LOGIN_PATH, 1);
    MainWindowDriver w;
    w.start();
    w.typeCredentials(kAlice, kAlicePassword);
    w.clickLogin();
    ASSERT_TRUE(w32subst::waitUntil([&] { return w.loggedIn(); }, 10000));
    auto xcapLogins = [&] {
      size_t n = 0;
      for (const pwtest::HttpRequestRecord& r : sso.requests())
        if (r.path == pwtest::FakeSsoServer::LOGIN_PATH && r.queryParam("service").find("/xcap/") != std::string::npos) ++n;
      return n;
    };
    ASSERT_TRUE(w32subst::waitUntil([&] { return xcapLogins() == 2; }, 10000)) << "the fetch asks for its ticket";
    EXPECT_EQ(1u, LongTimeTask::instance()->runningCount()) << "the fetch's job is held";

    w.post([&] { w.main()->onMenuCommand("Logout"); });
    w.answerBox("SureBtn");
    ASSERT_TRUE(w32subst::waitUntil([&] { return !w.loggedIn(); }));
    EXPECT_TRUE(w32subst::waitUntil([&] { return LongTimeTask::instance()->runningCount() == 0; }, 10000))
        << "the fetch's job ended with its ticket request, long before the time-out";
    EXPECT_TRUE(w32subst::waitUntil([&] {
      for (const pwtest::HttpRequestRecord& r : sso.requests())
        if (r.path == pwtest::FakeSsoServer::LOGOUT_PATH) return true;
      return false;
    }, 10000)) << "the logout went out";
    EXPECT_FALSE(ExchangeRegistry::stopped());
    sso.setFault(pwtest::FakeSsoServer::NONE);
  }
  Config::instance()->setValue("SSO", "httpTimeout", "5");
}

#ifdef PW_HAVE_ADDRESSBOOK_DIALOGS
TEST_F(MainWindowTest, AnAddressBookUpdateAsksToCloseThePickerFirst) {
  ui.start();
  loginAs(kAlice, kAlicePassword);
  PostMessageA(ui.hwnd(), WM_PW_SHOWADDRBOOK, 0, 0);
  ASSERT_TRUE(ui.waitWindow("CAddressBookDialog"));

  ui.post([&] { ui.main()->onMenuCommand("AddressUpdate"); });
  std::string title;
  EXPECT_EQ("更新通讯录前，请先关闭通讯录窗口！", ui.answerBox("CancelBtn", &title));
  EXPECT_EQ("提示信息", title);
  ui.run([] {});
  EXPECT_TRUE(A::FindWindowByClass("CAddressBookDialog")) << "Cancel keeps the picker";
  EXPECT_EQ(nullptr, A::FindWindowByClass("CAddressBookUpdateDialog"));

  IM_LogCapture log;
  ui.post([&] { ui.main()->onMenuCommand("addressupdate"); });
  ui.answerBox("SureBtn");
  EXPECT_TRUE(ui.waitGone("CAddressBookDialog"));
  DuiLib::WindowImplBase* progress = ui.waitWindow("CAddressBookUpdateDialog");
  ASSERT_TRUE(progress);
  // The fetch fails (no XCAP server); its end reaches the dialog through the window's thread.
  EXPECT_TRUE(w32subst::waitUntil([&] { return log.contains("address book updated, [status ="); }, 15000));
  progress->Close();
  EXPECT_TRUE(ui.waitGone("CAddressBookUpdateDialog"));
}

// The picker closed for an update is forgotten at once: a mail client's request that arrives
// while the update dialog runs opens a new picker, after the update dialog.
TEST_F(MainWindowTest, ARequestDuringTheUpdateOpensThePickerAfterTheUpdateDialog) {
  ui.start();
  loginAs(kAlice, kAlicePassword);
  PostMessageA(ui.hwnd(), WM_PW_SHOWADDRBOOK, 0, 0);
  DuiLib::WindowImplBase* first = ui.waitWindow("CAddressBookDialog");
  ASSERT_TRUE(first);
  ui.post([&] { ui.main()->onMenuCommand("AddressUpdate"); });
  ui.answerBox("SureBtn");
  EXPECT_TRUE(ui.waitGone("CAddressBookDialog"));
  DuiLib::WindowImplBase* progress = ui.waitWindow("CAddressBookUpdateDialog");
  ASSERT_TRUE(progress);

  PostMessageA(ui.hwnd(), WM_PW_SHOWADDRBOOK, 0, 0);
  ui.run([] {});
  EXPECT_EQ(nullptr, A::FindWindowByClass("CAddressBookDialog")) << "not above the update dialog";
  progress->Close();
  EXPECT_TRUE(ui.waitGone("CAddressBookUpdateDialog"));
  DuiLib::WindowImplBase* second = ui.waitWindow("CAddressBookDialog");
  ASSERT_TRUE(second) << "the request was not lost";
  second->Close();
  EXPECT_TRUE(ui.waitGone("CAddressBookDialog"));
  EXPECT_TRUE(w32subst::waitUntil([&] { return ui.call([&] { return ui.main()->modalDepth(); }) == 0; }));
}

// The login's fetch tells its end just after the user asked for an update: the notice reaches the
// window once the update dialog runs its own fetch, and must not be shown as that fetch's outcome.
TEST_F(MainWindowTest, AnEarlierFetchsLateEndIsNotShownAsTheRunningUpdates) {
  ui.start();
  loginAs(kAlice, kAlicePassword);
  AddressBookClient* client = AddressBookClient::instance();
  ASSERT_TRUE(w32subst::waitUntil([&] { return client->getState() != AddressBookClient::STATE_UPDATING; }, 15000));
  client->state = AddressBookClient::STATE_UPDATING;  // the update's fetch, still running
  ui.post([&] { ui.main()->onMenuCommand("AddressUpdate"); });
  DuiLib::WindowImplBase* progress = ui.waitWindow("CAddressBookUpdateDialog");
  ASSERT_TRUE(progress);
  auto finished = [&] { return ui.call([&] { return A::Find(*progress, "FinishBtn")->IsVisible(); }); };

  IM_LogCapture log;
  ui.main()->OnAddrbookUpdate(std::vector<Sptr<INode>>(), 0);  // from the login fetch's thread
  ASSERT_TRUE(w32subst::waitUntil([&] { return log.contains("address book updated, [status = 0]"); }));
  EXPECT_FALSE(finished()) << "the running update was shown as done";

  client->state = AddressBookClient::STATE_IDLE;  // the update's own fetch fails
  ui.main()->OnAddrbookUpdate(std::vector<Sptr<INode>>(), 2);
  EXPECT_TRUE(w32subst::waitUntil([&] { return finished(); }));
  EXPECT_EQ("      更新企业通讯录失败！", ui.call([&] { return A::Find(*progress, "UpdatedHint")->GetText().str(); }));
  progress->Close();
  EXPECT_TRUE(ui.waitGone("CAddressBookUpdateDialog"));
}
#endif

#ifdef PW_HAVE_UPLOADER_DIALOG
TEST_F(MainWindowTest, TheUploadRequestOpensTheUploadDialogOnce) {
  ui.start();
  loginAs(kAlice, kAlicePassword);
  // The request comes from a mail client's connection to the local server.
  bridgetest::RawClient peer(PW_PostwingServer::instance()->listenPort());
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(peer.send(bridgetest::unit("showAttachDialog", {{"handle", "5150"}})));
  DuiLib::WindowImplBase* uploader = ui.waitWindow("CFileUploaderDialog");
  ASSERT_TRUE(uploader);
  PostMessageA(ui.hwnd(), WM_PW_SHOWATTACH, 0, 0);
  ui.run([] {});
  int depth = ui.call([&] { return ui.main()->modalDepth(); });
  EXPECT_GE(depth, 1);
  EXPECT_EQ(uploader, ui.waitWindow("CFileUploaderDialog"));
  uploader->Close();
  EXPECT_TRUE(ui.waitGone("CFileUploaderDialog"));
  // Boxes the dialog may have raised about the missing net-disk server go with it.
  for (DuiLib::CWindowWnd* box; (box = A::FindWindowByClass("CHintDialog")) != nullptr;) {
    box->Close();
    ui.run([] {});
  }
}
#endif

}  // namespace

#ifdef PW_HAVE_NETDISK_CLIENT
namespace {

// The end of every listing the net-disk client reports.
class ListingsSeen : public IgnoringListener {
 public:
  int count() {
    std::lock_guard<std::mutex> hold(lock_);
    return listings_;
  }
  void onListFile(const std::vector<NetDiskFileItem>&, int) override {
    std::lock_guard<std::mutex> hold(lock_);
    ++listings_;
  }

 private:
  std::mutex lock_;
  int listings_ = 0;
};

// Logout with the ending session's callers held in their single sign-on logins by a silent
// server: the address-book fetch's ticket, a net-disk listing's login, both, and three block
// senders (the upload's block step, each on a detached thread as the engine starts it; the
// client holds no upload of theirs). The logout request goes out at once, beside whatever the
// callers do as their logins end (their retries included). The request carries the session's
// login cookies, the session is over at the server, no login follows, and the same user then
// logs in again as usual.
TEST_F(MainWindowTest, LogoutWithTheSessionsCallersOutSendsTheCookiesAndNothingLogsInAgain) {
  Config::instance()->setValue("SSO", "httpTimeout", "30");
  Config::instance()->setValue("VASTO", "spaceServer", "127.0.0.1:9");
  pwtest::LoopbackHttpServer xcap([](const pwtest::HttpRequestRecord&) { return pwtest::HttpReply(404); });
  Config::instance()->setValue("XCAP", "server", xcap.hostPort());
  const std::string local = apptest::freshDir("logout") + "/block.bin";  // the process's own folder
  {
    std::ofstream out(local.c_str(), std::ios::binary);
    out << std::string(1000, 'b');
  }
  struct Case {
    const char* name;
    bool fetch, listing;
    int senders;
  } cases[] = {{"the fetch's ticket", true, false, 0},
               {"a listing's login", false, true, 0},
               {"both", true, true, 0},
               {"block senders", false, false, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sso.setFault(pwtest::FakeSsoServer::NONE);
    sso.expireAllTgts();
    sso.clearRequests();
    // The form's login is answered; with the fetch held, its ticket and every later login is
    // held; otherwise the fetch runs to its end (the XCAP server answers 404) first.
    sso.setFault(pwtest::FakeSsoServer::STALL, -1, pwtest::FakeSsoServer::LOGIN_PATH, c.fetch ? 1 : 2);
    MainWindowDriver w;
    w.start();
    w.typeCredentials(kAlice, kAlicePassword);
    w.clickLogin();
    ASSERT_TRUE(w32subst::waitUntil([&] { return w.loggedIn(); }, 10000));
    auto loginsFor = [&](const char* service) {
      size_t n = 0;
      for (const pwtest::HttpRequestRecord& r : sso.requests())
        if (r.path == pwtest::FakeSsoServer::LOGIN_PATH && r.queryParam("service").find(service) != std::string::npos) ++n;
      return n;
    };
    ASSERT_TRUE(w32subst::waitUntil([&] { return loginsFor("/xcap/") == 2; }, 10000)) << "the fetch's ticket";
    if (!c.fetch) {
      ASSERT_TRUE(w32subst::waitUntil([&] { return LongTimeTask::instance()->runningCount() == 0; }, 30000));
    }
    ListingsSeen listings;
    w.run([&] { NetDiskClient::instance()->addListener(&listings); });
    if (c.listing) {
      w.run([] { NetDiskClient::instance()->listFile(); });
      ASSERT_TRUE(w32subst::waitUntil([&] { return loginsFor("/space/") == 1; }, 10000)) << "the listing's login";
    }
    for (int i = 0; i < c.senders; ++i) {
      UploadFileTask* sender = new UploadFileTask("b" + std::to_string(i) + ".bin", local, 0, 0, 1000, 1);
      sender->setExpectedFileLength(1000);
      sender->setUser(kAlice, kAlicePassword);
      ASSERT_EQ(0, NetDiskTaskThread::spawnDetached(sender));
    }
    if (c.senders > 0) {
      ASSERT_TRUE(w32subst::waitUntil([&] { return loginsFor("/space/") == static_cast<size_t>(c.senders); }, 30000));
    }
    const std::list<std::string> cookies = SsoCookieManager::getCookies(SsoCookieManager::SSO_SYSTEM_ID, kAlice);
    ASSERT_FALSE(cookies.empty());
    const size_t loginsBefore = loginsFor("");

    w.post([&] { w.main()->onMenuCommand("Logout"); });
    w.answerBox("SureBtn");
    ASSERT_TRUE(w32subst::waitUntil([&] { return !w.loggedIn(); }));
    EXPECT_TRUE(w32subst::waitUntil([&] { return LongTimeTask::instance()->runningCount() == 0; }, 30000))
        << "the fetch ended with its ticket request, long before the time-out";
    if (c.listing) {
      EXPECT_TRUE(w32subst::waitUntil([&] { return listings.count() == 1; }, 30000));
    }
    NetDiskTaskThread::waitDetached();
    w.run([&] { NetDiskClient::instance()->removeListener(&listings); });
    sso.setFault(pwtest::FakeSsoServer::NONE);

    // The session's request (a session an earlier case left goes beside it).
    EXPECT_TRUE(w32subst::waitUntil([&] {
      for (const pwtest::HttpRequestRecord& r : sso.requests())
        if (r.path == pwtest::FakeSsoServer::LOGOUT_PATH &&
            pwtest::FakeSsoServer::cookiePairs(r) == std::vector<std::string>(cookies.begin(), cookies.end()))
          return true;
      return false;
    }, 30000)) << "the logout went out with the session's cookies";
    EXPECT_TRUE(sso.waitNoLiveTgt(kAlice, 10000)) << "the session ended at the server";
    EXPECT_EQ(loginsBefore, loginsFor("")) << "nothing of the session logged in again";

    // The same user logs in again as usual; its fetch runs to its end before the next case.
    const size_t xcapLogins = loginsFor("/xcap/");
    w.run([&] { A::Find(*w.main(), "InputPasswordEdt")->SetText(""); });
    w.typeCredentials("", kAlicePassword);
    w.clickLogin();
    ASSERT_TRUE(w32subst::waitUntil([&] { return w.loggedIn(); }, 10000));
    EXPECT_TRUE(sso.hasLiveTgt(kAlice));
    EXPECT_TRUE(ExchangeRegistry::sessionOpen(kAlice));
    ASSERT_TRUE(w32subst::waitUntil([&] { return loginsFor("/xcap/") == xcapLogins + 2; }, 30000));
    ASSERT_TRUE(w32subst::waitUntil([&] { return LongTimeTask::instance()->runningCount() == 0; }, 30000));
  }
  std::remove(local.c_str());
  // The senders were no uploads of the client's: what the engine counted of their ends goes.
  NetDiskClient::instance()->shutdown();
  Config::instance()->setValue("SSO", "httpTimeout", "5");
  Config::instance()->setValue("XCAP", "server", "127.0.0.1:9");
}

// A net-disk server on 127.0.0.1 for the roads below: it opens a session for every ticket it is
// shown (the single sign-on server already judged it) and answers every other request with the
// status the test sets (a listing, a block: 200 with an empty object by default; a 302 says
// the net-disk session is lost).
class NetDiskStub {
 public:
  NetDiskStub() : http_([this](const pwtest::HttpRequestRecord& r) { return answer(r); }) {}
  std::string hostPort() const { return http_.hostPort(); }
  void answerWith(int status) { status_ = status; }
  std::vector<pwtest::HttpRequestRecord> requests() const { return http_.requests(); }

 private:
  pwtest::HttpReply answer(const pwtest::HttpRequestRecord& r) {
    if (r.path == "/space/rest/sso/getSession") {
      pwtest::HttpReply reply(200, "{}", "application/json");
      reply.header("Set-Cookie", "JSESSIONID=N-" + std::to_string(++sessions_) + "; Path=/space");
      return reply;
    }
    return pwtest::HttpReply(status_.load(), "{}", "application/json");
  }
  std::atomic<int> status_{200};
  std::atomic<int> sessions_{0};
  pwtest::LoopbackHttpServer http_;  // last: its threads end before the members above go
};

// An XCAP server that answers every request with one status (a 302 to the login page, a 404).
pwtest::HttpReply xcapAnswer(int status) {
  if (status == 302) return pwtest::HttpReply::redirect(302, "http://127.0.0.1/casserver/login");
  return pwtest::HttpReply(status);
}

// Logs the user in through the form of a new main window, waits until the fetch that the login
// starts has ended and told the window, and gives the window.
std::unique_ptr<MainWindowDriver> loginThroughTheForm(const char* user, const char* password) {
  IM_LogCapture log;
  std::unique_ptr<MainWindowDriver> w(new MainWindowDriver);
  w->start();
  w->typeCredentials(user, password);
  w->clickLogin();
  EXPECT_TRUE(w32subst::waitUntil([&] { return w->loggedIn(); }, 10000));
  EXPECT_TRUE(w32subst::waitUntil([&] { return log.contains("address book updated, [status ="); }, 30000))
      << "the login's fetch ended";
  EXPECT_TRUE(w32subst::waitUntil([&] { return LongTimeTask::instance()->runningCount() == 0; }, 30000));
  return w;
}

void logoutThroughTheTray(MainWindowDriver& w) {
  w.post([&] { w.main()->onMenuCommand("Logout"); });
  w.answerBox("SureBtn");
  EXPECT_TRUE(w32subst::waitUntil([&] { return !w.loggedIn(); }));
}

// A run of the program ends with what it queued: the net-disk task thread holds alice's listing in
// its single sign-on login (a silent server) and a link request behind it when the window closes.
// Neither runs in the next run of the program (bob's, at another single sign-on server), whose
// listing the task thread would run after them: the one login that server sees for the net disk
// is bob's listing's. (A listing left by an earlier run once logged in at a later test's server
// first and took the one login that test let through.)
TEST_F(MainWindowTest, WhatARunQueuedForTheNetDiskEndsWithItsWindow) {
  Config::instance()->setValue("VASTO", "spaceServer", "127.0.0.1:9");  // nobody listens there
  pwtest::LoopbackHttpServer xcap([](const pwtest::HttpRequestRecord&) { return pwtest::HttpReply(404); });
  Config::instance()->setValue("XCAP", "server", xcap.hostPort());
  auto spaceLogins = [](const pwtest::FakeSsoServer& server) {
    size_t n = 0;
    for (const pwtest::HttpRequestRecord& r : server.requests())
      if (r.path == pwtest::FakeSsoServer::LOGIN_PATH && r.queryParam("service").find("/space/") != std::string::npos) ++n;
    return n;
  };
  {
    std::unique_ptr<MainWindowDriver> w = loginThroughTheForm(kAlice, kAlicePassword);
    sso.setFault(pwtest::FakeSsoServer::STALL, -1, pwtest::FakeSsoServer::LOGIN_PATH);
    NetDiskPasswordProbe::read(*w);  // the engine has the user
    w->run([] { NetDiskClient::instance()->listFile(); });
    ASSERT_TRUE(w32subst::waitUntil([&] { return spaceLogins(sso) == 1; }, 30000)) << "the listing's login is held";
    w->run([] { NetDiskClient::instance()->getDownloadUrl(std::vector<std::string>{"left.bin"}); });
    EXPECT_EQ(kAlicePassword, NetDiskPasswordProbe::read(*w)) << "the engine queued the link request";
    w->close();
  }
  sso.setFault(pwtest::FakeSsoServer::NONE);

  pwtest::FakeSsoServer next;
  next.addUser(kAlice, kAlicePassword);
  next.addUser(kBob, kBobPassword);
  Config::instance()->setValue("SSO", "server", next.hostPort());
  std::unique_ptr<MainWindowDriver> w = loginThroughTheForm(kBob, kBobPassword);
  ListingsSeen listings;
  w->run([&] { NetDiskClient::instance()->addListener(&listings); });
  w->run([] { NetDiskClient::instance()->listFile(); });
  // The task thread runs its work in order: what an earlier run left there would come first.
  EXPECT_TRUE(w32subst::waitUntil([&] { return listings.count() >= 1 && spaceLogins(next) >= 1; }, 60000))
      << "this run's listing logged in and ended";
  w->run([&] { NetDiskClient::instance()->removeListener(&listings); });
  EXPECT_EQ(1, listings.count()) << "no listing of the earlier run was reported";
  EXPECT_EQ(1u, spaceLogins(next)) << "only bob's listing logged in for the net disk";
  for (const pwtest::HttpRequestRecord& r : next.requests()) EXPECT_NE(kAlice, r.queryParam("username"));
  w->close();
  Config::instance()->removeValue("VASTO", "spaceServer");
  Config::instance()->setValue("XCAP", "server", "127.0.0.1:9");
}

// A failed or refused exchange with the XCAP or the net-disk server drops only that server's
// cookies: the single sign-on session that the form's login made stays the one the client
// holds, every later login of the session uses it (none makes another), and the logout ends it
// at the server.
TEST_F(MainWindowTest, AFailureAtAServerLeavesTheLoginSessionForTheLogoutToEnd) {
  NetDiskStub space;
  Config::instance()->setValue("VASTO", "spaceServer", space.hostPort());
  std::atomic<int> xcapStatus{404};
  pwtest::LoopbackHttpServer xcap([&](const pwtest::HttpRequestRecord&) { return xcapAnswer(xcapStatus.load()); });
  const std::string local = apptest::freshDir("failure") + "/block.bin";
  {
    std::ofstream out(local.c_str(), std::ios::binary);
    out << std::string(1000, 'f');
  }
  struct Road {
    const char* name;
    int xcap;     // 0: nobody listens at the XCAP server (the request is refused)
    int listing;  // the status of a listing, 0: no listing
    int senders;  // block senders after the listing
  } roads[] = {{"a refused XCAP request", 0, 0, 0},
               {"an XCAP 302", 302, 0, 0},
               {"an XCAP 404", 404, 0, 0},
               {"a listing answered 404", 404, 404, 0},
               {"a listing answered 500", 404, 500, 0},
               {"a listing answered 404, then three block senders", 404, 404, 3}};
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    sso.expireAllTgts();
    sso.clearRequests();
    xcapStatus = road.xcap;
    Config::instance()->setValue("XCAP", "server", road.xcap == 0 ? std::string("127.0.0.1:9") : xcap.hostPort());
    space.answerWith(road.listing == 0 ? 200 : road.listing);
    std::unique_ptr<MainWindowDriver> w = loginThroughTheForm(kAlice, kAlicePassword);
    if (road.listing != 0) {
      ListingsSeen listings;
      w->run([&] { NetDiskClient::instance()->addListener(&listings); });
      w->run([] { NetDiskClient::instance()->listFile(); });
      EXPECT_TRUE(w32subst::waitUntil([&] { return listings.count() == 1; }, 30000)) << "the listing ended";
      w->run([&] { NetDiskClient::instance()->removeListener(&listings); });
    }
    for (int i = 0; i < road.senders; ++i) {
      UploadFileTask* sender = new UploadFileTask("f" + std::to_string(i) + ".bin", local, 0, 0, 1000, 1);
      sender->setExpectedFileLength(1000);
      sender->setUser(kAlice, kAlicePassword);
      ASSERT_EQ(0, NetDiskTaskThread::spawnDetached(sender));
    }
    NetDiskTaskThread::waitDetached();
    EXPECT_EQ(1, sso.liveSessions(kAlice)) << "every login after the form's used its session";

    logoutThroughTheTray(*w);
    EXPECT_TRUE(sso.waitLiveSessions(kAlice, 0, 10000)) << "the logout ended the session at the server";
    w.reset();
    NetDiskClient::instance()->shutdown();
  }
  std::remove(local.c_str());
  Config::instance()->removeValue("VASTO", "spaceServer");
  Config::instance()->setValue("XCAP", "server", "127.0.0.1:9");
}

// A login by password still out when the user logs out: the session at the server has
// expired, so the login of the fetch or of a listing by the session's cookies falls back to the
// password, and the server makes a new session when that request comes. Its answer is held
// until the logout has been asked for; when it comes, that session is ended too, and nothing of
// the ended session logs in again.
TEST_F(MainWindowTest, ALoginByPasswordAnsweredAfterTheLogoutHasItsSessionEnded) {
  Config::instance()->setValue("SSO", "httpTimeout", "30");
  NetDiskStub space;
  Config::instance()->setValue("VASTO", "spaceServer", space.hostPort());
  pwtest::LoopbackHttpServer xcap([](const pwtest::HttpRequestRecord&) { return pwtest::HttpReply(404); });
  Config::instance()->setValue("XCAP", "server", xcap.hostPort());
  for (bool byFetch : {true, false}) {
    SCOPED_TRACE(byFetch ? "the fetch's login" : "a listing's login");
    sso.expireAllTgts();
    sso.clearRequests();
    std::unique_ptr<MainWindowDriver> w = loginThroughTheForm(kAlice, kAlicePassword);
    ListingsSeen listings;
    w->run([&] { NetDiskClient::instance()->addListener(&listings); });
    sso.expireAllTgts();  // the session the client holds is over at the server
    sso.holdLoginAnswers(1);
    if (byFetch) {
      w->post([&] { w->main()->onMenuCommand("AddressUpdate"); });  // a fetch, with its dialog
    } else {
      space.answerWith(302);  // the net-disk session is lost as well: the listing logs in again
      w->run([] { NetDiskClient::instance()->listFile(); });
    }
    ASSERT_TRUE(sso.waitHeldLoginAnswers(1, 30000)) << "the login by password is out";
    EXPECT_EQ(1, sso.liveSessions(kAlice)) << "its session exists at the server";
    const size_t requestsBefore = sso.requestCount();

    logoutThroughTheTray(*w);
    sso.releaseLoginAnswers();
    EXPECT_TRUE(sso.waitLiveSessions(kAlice, 0, 10000)) << "the late answer's session was ended";
    if (byFetch) {
      EXPECT_TRUE(w32subst::waitUntil([&] { return LongTimeTask::instance()->runningCount() == 0; }, 30000));
    } else {
      EXPECT_TRUE(w32subst::waitUntil([&] { return listings.count() == 1; }, 30000));
    }
    size_t logins = 0;
    std::vector<pwtest::HttpRequestRecord> requests = sso.requests();
    for (size_t i = requestsBefore; i < requests.size(); ++i)
      if (requests[i].path == pwtest::FakeSsoServer::LOGIN_PATH) ++logins;
    EXPECT_EQ(0u, logins) << "nothing of the ended session logged in again";
    w->run([&] { NetDiskClient::instance()->removeListener(&listings); });
    space.answerWith(200);
    w.reset();
    NetDiskClient::instance()->shutdown();
  }
  Config::instance()->setValue("SSO", "httpTimeout", "5");
  Config::instance()->removeValue("VASTO", "spaceServer");
  Config::instance()->setValue("XCAP", "server", "127.0.0.1:9");
}

// The address-book fetch's login by the session's cookies is answered in a form the client may
// not know as a refusal (a 303 to the form, a 404, a 500 for an unknown session), once a cycle:
// each fetch ends that session by a logout request and logs in by password, so every fetch gets
// its ticket to the XCAP server and one session is left, the one the logout ends.
TEST_F(MainWindowTest, FetchesWhoseLoginByCookieFailsEndThatSessionAndLogInByPassword) {
  pwtest::LoopbackHttpServer xcap([](const pwtest::HttpRequestRecord&) { return pwtest::HttpReply(404); });
  Config::instance()->setValue("XCAP", "server", xcap.hostPort());
  sso.expireAllTgts();
  std::unique_ptr<MainWindowDriver> w = loginThroughTheForm(kAlice, kAlicePassword);
  const std::string form = "http://" + sso.hostPort() + "/casserver/login";
  const pwtest::HttpReply answers[] = {pwtest::HttpReply::redirect(303, form), pwtest::HttpReply(404),
                                       pwtest::HttpReply(500, "no such session", "text/plain")};
  const int kCycles = 12;
  for (int i = 0; i < kCycles; ++i) {
    SCOPED_TRACE(i);
    sso.setCookieLoginReply(answers[i % 3], 1);
    sso.clearRequests();
    const size_t xcapBefore = xcap.requests().size();
    IM_LogCapture log;
    w->run([] { AddressBookClient::instance()->update(); });
    ASSERT_TRUE(w32subst::waitUntil([&] { return log.contains("address book updated, [status ="); }, 30000));
    ASSERT_TRUE(w32subst::waitUntil([&] { return LongTimeTask::instance()->runningCount() == 0; }, 30000));
    std::vector<pwtest::HttpRequestRecord> requests = sso.requests();
    std::string seen;
    for (const pwtest::HttpRequestRecord& r : requests) seen += pwtest::FakeSsoServer::requestLine(r) + "\n";
    ASSERT_EQ(3u, requests.size()) << "the login by cookie, its session's logout, the login by password:\n" << seen;
    EXPECT_FALSE(requests[0].hasQueryParam("password"));
    EXPECT_EQ(pwtest::FakeSsoServer::LOGOUT_PATH, requests[1].path);
    EXPECT_EQ(kAlicePassword, requests[2].queryParam("password"));
    EXPECT_EQ(1, sso.liveSessions(kAlice));
    std::vector<pwtest::HttpRequestRecord> fetched = xcap.requests();
    ASSERT_LT(xcapBefore, fetched.size());
    EXPECT_TRUE(fetched[xcapBefore].hasQueryParam("ticket")) << "the fetch reached the XCAP server with its ticket";
  }

  logoutThroughTheTray(*w);
  EXPECT_TRUE(sso.waitLiveSessions(kAlice, 0, 10000)) << sso.liveSessions(kAlice) << " stayed alive";
  w.reset();
  NetDiskClient::instance()->shutdown();
  Config::instance()->setValue("XCAP", "server", "127.0.0.1:9");
}

// The session dies at the single sign-on server while the fetch, a listing and three block
// senders log in by its cookies together: they wait for one login by password and share its
// session. One password goes out, one session is alive, and the logout ends it.
TEST_F(MainWindowTest, TheSessionsCallersOnADeadSessionShareOneLoginByPassword) {
  NetDiskStub space;
  Config::instance()->setValue("VASTO", "spaceServer", space.hostPort());
  pwtest::LoopbackHttpServer xcap([](const pwtest::HttpRequestRecord&) { return pwtest::HttpReply(404); });
  Config::instance()->setValue("XCAP", "server", xcap.hostPort());
  const std::string local = apptest::freshDir("shared") + "/block.bin";
  {
    std::ofstream out(local.c_str(), std::ios::binary);
    out << std::string(1000, 's');
  }
  sso.expireAllTgts();
  std::unique_ptr<MainWindowDriver> w = loginThroughTheForm(kAlice, kAlicePassword);
  NetDiskPasswordProbe::read(*w);  // the engine has the user
  SsoCookieManager::clearCookie("npmp", kAlice);  // every net-disk caller logs in
  sso.expireAllTgts();  // the session died at the server
  // Each refusal of the dead session comes a moment after its request, so the callers meet it
  // together.
  pwtest::HttpReply refusal(200, "<html><body><form>login</form></body></html>", "text/html");
  refusal.delayMs = 200;
  sso.setCookieLoginReply(refusal, -1, true);
  sso.clearRequests();

  IM_LogCapture log;
  ListingsSeen listings;
  w->run([&] { NetDiskClient::instance()->addListener(&listings); });
  w->run([] {
    AddressBookClient::instance()->update();
    NetDiskClient::instance()->listFile();
  });
  for (int i = 0; i < 3; ++i) {
    UploadFileTask* sender = new UploadFileTask("s" + std::to_string(i) + ".bin", local, 0, 0, 1000, 1);
    sender->setExpectedFileLength(1000);
    sender->setUser(kAlice, kAlicePassword);
    ASSERT_EQ(0, NetDiskTaskThread::spawnDetached(sender));
  }
  EXPECT_TRUE(w32subst::waitUntil([&] { return log.contains("address book updated, [status ="); }, 30000));
  EXPECT_TRUE(w32subst::waitUntil([&] { return listings.count() == 1; }, 30000)) << "the listing ended";
  NetDiskTaskThread::waitDetached();
  EXPECT_TRUE(w32subst::waitUntil([&] { return LongTimeTask::instance()->runningCount() == 0; }, 30000));
  w->run([&] { NetDiskClient::instance()->removeListener(&listings); });
  size_t passwords = 0;
  for (const pwtest::HttpRequestRecord& r : sso.requests())
    if (r.hasQueryParam("password")) ++passwords;
  EXPECT_EQ(1u, passwords);
  EXPECT_EQ(1, sso.liveSessions(kAlice));

  sso.setCookieLoginFault(pwtest::FakeSsoServer::NONE);
  logoutThroughTheTray(*w);
  EXPECT_TRUE(sso.waitLiveSessions(kAlice, 0, 10000)) << sso.liveSessions(kAlice) << " stayed alive";
  w.reset();
  NetDiskClient::instance()->shutdown();
  std::remove(local.c_str());
  Config::instance()->removeValue("VASTO", "spaceServer");
  Config::instance()->setValue("XCAP", "server", "127.0.0.1:9");
}

// A logout leaves nothing of the session in the store: the same user's next login sends none of
// the ended session's XCAP and net-disk cookies. The fetch logs in at the XCAP server anew and
// the listing asks the net-disk server for a new session first.
TEST_F(MainWindowTest, TheNextLoginAfterALogoutSendsNoneOfTheEndedSessionsCookies) {
  NetDiskStub space;
  Config::instance()->setValue("VASTO", "spaceServer", space.hostPort());
  std::atomic<int> xcapSessions{0};
  pwtest::LoopbackHttpServer xcap([&](const pwtest::HttpRequestRecord&) {
    return pwtest::HttpReply(404).header("Set-Cookie", "XS=X-" + std::to_string(++xcapSessions) + "; Path=/xcap");
  });
  Config::instance()->setValue("XCAP", "server", xcap.hostPort());
  sso.expireAllTgts();
  auto cookiesOf = [](const pwtest::HttpRequestRecord& r) {
    std::string all;
    for (const std::string& header : r.headerValues("Cookie")) all += header + ";";
    return all;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the first login" : "the next login after the logout");
    const size_t xcapBefore = xcap.requests().size();
    const size_t spaceBefore = space.requests().size();
    std::unique_ptr<MainWindowDriver> w = loginThroughTheForm(kAlice, kAlicePassword);
    ListingsSeen listings;
    w->run([&] { NetDiskClient::instance()->addListener(&listings); });
    w->run([] { NetDiskClient::instance()->listFile(); });
    EXPECT_TRUE(w32subst::waitUntil([&] { return listings.count() == 1; }, 30000)) << "the listing ended";
    w->run([&] { NetDiskClient::instance()->removeListener(&listings); });

    std::vector<pwtest::HttpRequestRecord> fetched = xcap.requests();
    ASSERT_LT(xcapBefore, fetched.size());
    EXPECT_EQ("", cookiesOf(fetched[xcapBefore])) << "the fetch's first request";
    std::vector<pwtest::HttpRequestRecord> listed = space.requests();
    ASSERT_LT(spaceBefore, listed.size());
    EXPECT_EQ("/space/rest/sso/getSession", listed[spaceBefore].path) << "a new net-disk session first";
    for (size_t i = spaceBefore; i < listed.size(); ++i)
      EXPECT_EQ(std::string::npos, cookiesOf(listed[i]).find(round == 0 ? "N-0" : "N-1;")) << listed[i].path;

    logoutThroughTheTray(*w);
    EXPECT_TRUE(sso.waitLiveSessions(kAlice, 0, 10000));
    for (const char* system : {"xcap", "npmp", "sso"})
      EXPECT_FALSE(SsoCookieManager::hasCookie(system, kAlice)) << system;
    w.reset();
    NetDiskClient::instance()->shutdown();
  }
  Config::instance()->removeValue("VASTO", "spaceServer");
  Config::instance()->setValue("XCAP", "server", "127.0.0.1:9");
}


// The password changed at the single sign-on server while the user's session died there: the
// fetch and the listing send the old password once in all, whatever they are asked to do again,
// and the main window shows itself with the password field empty and says that the password was
// refused. The password the user types then serves every subsystem.
TEST_F(MainWindowTest, APasswordTheServerRefusedIsAskedForAndNotSentAgain) {
  NetDiskStub space;
  Config::instance()->setValue("VASTO", "spaceServer", space.hostPort());
  pwtest::LoopbackHttpServer xcap([](const pwtest::HttpRequestRecord&) { return pwtest::HttpReply(404); });
  Config::instance()->setValue("XCAP", "server", xcap.hostPort());
  sso.expireAllTgts();
  std::unique_ptr<MainWindowDriver> w = loginThroughTheForm(kAlice, kAlicePassword);
  NetDiskPasswordProbe::read(*w);  // the engine has the user
  const char* const kChanged = "changed-at-the-server";
  sso.addUser(kAlice, kChanged);
  sso.expireAllTgts();
  SsoCookieManager::clearCookie("npmp", kAlice);
  sso.clearRequests();
  auto passwordsSent = [&](const char* password) {
    size_t n = 0;
    for (const pwtest::HttpRequestRecord& r : sso.requests())
      if (r.hasQueryParam("password") && r.queryParam("password") == password) ++n;
    return n;
  };
  ListingsSeen listings;
  w->run([&] { NetDiskClient::instance()->addListener(&listings); });
  const int kCycles = 3;
  for (int i = 0; i < kCycles; ++i) {
    SCOPED_TRACE(i);
    IM_LogCapture log;
    const int listed = listings.count();
    w->run([] {
      AddressBookClient::instance()->update();
      NetDiskClient::instance()->listFile();
    });
    EXPECT_TRUE(w32subst::waitUntil([&] { return log.contains("address book updated, [status ="); }, 30000));
    EXPECT_TRUE(w32subst::waitUntil([&] { return listings.count() == listed + 1; }, 30000)) << "the listing ended";
    EXPECT_TRUE(w32subst::waitUntil([&] { return LongTimeTask::instance()->runningCount() == 0; }, 30000));
    if (i == 0) {
      std::string title;
      EXPECT_EQ("登录密码已被拒绝，请重新输入密码！", w->answerBox("SureBtn", &title));
      EXPECT_TRUE(w->visible()) << "the form asks for the password";
      EXPECT_EQ("", w->call([&] {
        DuiLib::CControlUI* edit = A::Find(*w->main(), "InputPasswordEdt");
        return std::string(edit->GetText() == "密码" ? "" : edit->GetText().str());
      }));
    }
  }
  w->run([&] { NetDiskClient::instance()->removeListener(&listings); });
  EXPECT_EQ(1u, passwordsSent(kAlicePassword)) << "the refused password went once in all";
  EXPECT_TRUE(w->loggedIn());

  w->typeCredentials("", kChanged);
  w->clickLogin();
  EXPECT_TRUE(w32subst::waitUntil([&] { return !w->visible(); }, 30000)) << "the typed password was taken";
  EXPECT_EQ(1u, passwordsSent(kChanged));
  EXPECT_EQ(kChanged, NetDiskPasswordProbe::read(*w)) << "the net-disk client has the typed password";
  EXPECT_TRUE(w32subst::waitUntil([&] { return LongTimeTask::instance()->runningCount() == 0; }, 30000));

  logoutThroughTheTray(*w);
  EXPECT_TRUE(sso.waitLiveSessions(kAlice, 0, 30000)) << sso.liveSessions(kAlice) << " stayed alive";
  w.reset();
  NetDiskClient::instance()->shutdown();
  Config::instance()->removeValue("VASTO", "spaceServer");
  Config::instance()->setValue("XCAP", "server", "127.0.0.1:9");
}

}  // namespace
#endif
