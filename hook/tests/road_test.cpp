// The whole road through the simulated mail clients: the desktop's local server (with its
// hook-manager thread polling) in simulated process 100, a mail client in a process of its
// own. Clicks on the controls the library added or intercepted become requests on a real
// loopback connection; the server's replies are typed into the recipient fields or pasted
// into the body; closing the compose window tells the desktop.
#include "bridge/PW_PostwingServer.h"
#include "hook/PostwingHook.h"
#include "hook/PostwingUiAgent.h"
#include "hook/PostwingWindRegistry.h"
#include "testing/FakeMailClient.h"
#include "testing/Progress.h"
#include "util/Config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <chrono>
#include <thread>

using namespace pwtest;
using w32subst::waitUntil;

namespace {
const DWORD kDesktop = 100;
std::atomic<DWORD> g_nextPid{400};

PW_PostwingServer* server() { return PW_PostwingServer::instance(); }
PostwingWindRegistry& registryOf(DWORD pid) { return w32subst::ProcessLocal<PostwingWindRegistry>::getFor(pid); }
long num(HWND h) { return (long)(intptr_t)h; }

std::atomic<int> g_addrPosts{0}, g_attachPosts{0};
LRESULT CALLBACK mainProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_PW_SHOWADDRBOOK) g_addrPosts++;
  if (m == WM_PW_SHOWATTACH) g_attachPosts++;
  return DefWindowProcA(h, m, w, l);
}

// The menu the user sees: the next pick (0 dismisses).
std::atomic<UINT> g_pick{0};

class Road : public ::testing::Test {
 protected:
  DWORD pid_ = g_nextPid.fetch_add(10);

  void SetUp() override {
    w32subst::setScreenSize(1920, 1080);
    w32subst::clearDebugLines();
    w32subst::clearLibraryFaults();
    PostwingWindRegistry::setPollPeriodMs(50);
    // Every client here answers the end's request: the end's wait is over as soon as they have.
    PostwingWindRegistry::setRestoreWaitMs(20000);
    Config::instance()->setValue("COMMON", "listenPort", "0");
    desktop_.reset(new w32subst::UiThread(kDesktop));
    main_ = desktop_->call([] {
      WNDCLASSEXA wc = {};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = mainProc;
      wc.lpszClassName = "PwRoadMain";
      RegisterClassExA(&wc);
      return CreateWindowExA(0, "PwRoadMain", "main", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                             nullptr, nullptr);
    });
    g_addrPosts = 0;
    g_attachPosts = 0;
    g_pick = 0;
    w32subst::setMenuDriver([](const w32subst::MenuShown&) { return g_pick.load(); });
    w32subst::clearShownMenus();
    server()->setMainWindow(main_);
    ASSERT_EQ(server()->start(), 0);
    PostwingUiAgent::setPortOverride(server()->listenPort());
    taskbar_.reset(new FakeTaskbar());
    mail_.reset(new FakeMailClient(pid_));
  }

  void TearDown() override {
    mail_.reset();  // its compose windows close while the server still listens
    // Nothing of the library ran in the mail client after it was unmapped there.
    EXPECT_EQ(w32subst::libraryFaults(), std::vector<std::string>());
    w32subst::ProcessLocal<PostwingUiAgent>::getFor(pid_).shutdown();
    server()->stop();
    server()->setMainWindow(nullptr);
    w32subst::setCurrentProcessId(kDesktop);
    registryOf(kDesktop).dropDeadRoots();
    taskbar_.reset();
    desktop_->run([this] { DestroyWindow(main_); });
    desktop_.reset();
    w32subst::setMenuDriver(nullptr);
    w32subst::resetClipboard();
    PostwingUiAgent::setPortOverride(0);
    PostwingWindRegistry::setPollPeriodMs(500);
    PostwingWindRegistry::setRestoreWaitMs(300);
    Config::instance()->removeValue("COMMON", "listenPort");
  }

  // The desktop program (again, after an end in the test), its agents pointed at its port.
  bool startServer() {
    if (server()->listenPort()) return true;
    if (server()->start() != 0) return false;
    PostwingUiAgent::setPortOverride(server()->listenPort());
    return true;
  }

  // Opens a compose window, waits until the desktop's poll has hooked it, then makes the
  // first CBT event on the mail client's thread, which builds the in-process object.
  std::shared_ptr<PostwingWind> open(MailKind kind, ComposeWindow* w, ComposeOptions o = ComposeOptions()) {
    return openIn(*mail_, kind, w, o);
  }
  std::shared_ptr<PostwingWind> openIn(FakeMailClient& client, MailKind kind, ComposeWindow* w,
                                       ComposeOptions o = ComposeOptions()) {
    *w = client.openCompose(kind, o);
    HWND root = w->root;
    auto shared = [kind] { return kind == MailKind::Outlook ? g_hOutlookHwnd.load() : g_hFoxmailHwnd.load(); };
    bool hooked = waitUntil([&] {
      return registryOf(kDesktop).find(num(root)) != nullptr && shared() == (uint32_t)(uintptr_t)root;
    });
    EXPECT_TRUE(hooked);
    HWND editor = w->editor;
    client.run([editor] { SetFocus(editor); });
    return registryOf(client.pid()).find(num(root));
  }

  // A Foxmail 7 and an Outlook compose window of the client, side by side, each hooked and
  // with its in-process object.
  bool openFoxmailAndOutlook(FakeMailClient& client, ComposeWindow* fox, ComposeWindow* outlook) {
    if (!openIn(client, MailKind::Foxmail7, fox)) return false;
    ComposeOptions o;
    o.x = 400;
    return openIn(client, MailKind::Outlook, outlook, o) != nullptr;
  }

  std::unique_ptr<w32subst::UiThread> desktop_;
  std::unique_ptr<FakeTaskbar> taskbar_;
  std::unique_ptr<FakeMailClient> mail_;
  HWND main_ = nullptr;
};

std::vector<HWND> buttonsIn(HWND parent) {
  std::vector<HWND> out;
  for (HWND b = FindWindowExA(parent, nullptr, "Button", nullptr); b; b = FindWindowExA(parent, b, "Button", nullptr))
    out.push_back(b);
  return out;
}

// The mail client's own address-book control of a compose window: Foxmail 7's "To" label,
// Foxmail 7.0's recipient button, Outlook's "To..." button.
void clickOwnAddressBookControl(const ComposeWindow& w) {
  if (w.kind == MailKind::Foxmail7)
    w32subst::click(w.container, 37, 24);
  else if (w.kind == MailKind::Foxmail70)
    w32subst::click(w.recipientButton, 5, 5);
  else
    w32subst::click(w.outlookButtons[0], 5, 5);
}

UINT bitmapOf(HWND button) {
  w32subst::BitmapInfo info;
  HBITMAP image = (HBITMAP)SendMessageA(button, BM_GETIMAGE, IMAGE_BITMAP, 0);
  return w32subst::bitmapInfo(image, &info) ? info.resourceId : 0;
}
}  // namespace

TEST_F(Road, Foxmail7ButtonsAskForBothDialogsAndTheRepliesLandInTheComposeWindow) {
  ComposeWindow w;
  auto wind = open(MailKind::Foxmail7, &w);
  ASSERT_NE(wind, nullptr);
  EXPECT_TRUE(wind->hasAgent());
  // The controls it learned and the buttons it added to the toolbar's panel.
  PostwingWind::Controls c = wind->controls();
  EXPECT_EQ(c.container, w.container);
  EXPECT_NE(c.containerPrev, nullptr);
  EXPECT_EQ(c.to, w.to);
  EXPECT_EQ(c.cc, w.cc);
  EXPECT_EQ(c.bcc, w.bcc);
  EXPECT_EQ(c.editor, w.editor);
  std::vector<HWND> buttons = buttonsIn(w.toolbarPanel);
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0], c.button1);
  EXPECT_EQ(buttons[1], c.button2);
  EXPECT_EQ(GetDlgCtrlID(c.button1), 12345);
  EXPECT_EQ(GetDlgCtrlID(c.button2), 123567);
  EXPECT_EQ((DWORD)GetWindowLongA(c.button1, GWL_STYLE), 0x50008080u);
  RECT r;
  GetWindowRect(c.button2, &r);
  EXPECT_EQ(r.left - 200, 27);
  EXPECT_EQ(r.right - r.left, 22);
  EXPECT_EQ(bitmapOf(c.button1), 104u);
  EXPECT_EQ(bitmapOf(c.button2), 105u);

  // Address book: the first button.
  w32subst::click(c.button1, 5, 5);
  ASSERT_TRUE(waitUntil([] { return g_addrPosts == 1; }));
  EXPECT_EQ(server()->pendingAddrHandle(), std::to_string(num(w.root)));
  ASSERT_TRUE(server()->sendSelectedAddr({"张三 <zs@corp>", "li@corp"}, {}, {"boss@corp"}));
  ASSERT_TRUE(waitUntil([&] { return mail_->text(w.bcc) == u"boss@corp;"; }));
  EXPECT_EQ(mail_->text(w.to), u"张三 <zs@corp>;li@corp;");
  EXPECT_EQ(mail_->text(w.cc), u"");
  EXPECT_EQ(mail_->count(w.cc, WM_IME_CHAR), 0);
  EXPECT_TRUE(waitUntil([&] { return mail_->count(w.root, WM_PAINT) == 2; }));
  EXPECT_EQ(g_attachPosts, 0);

  // Attachments: the second button (its id does not fit in WM_COMMAND; its handle tells).
  w32subst::click(c.button2, 5, 5);
  ASSERT_TRUE(waitUntil([] { return g_attachPosts == 1; }));
  EXPECT_EQ(g_addrPosts, 1);
  ASSERT_TRUE(mail_->waitIdle());
  w32subst::clearInputLog();
  ASSERT_TRUE(server()->sendAttachment({{"a.zip?12.30MB", "http://h/a"}}, main_));
  ASSERT_TRUE(waitUntil([&] { return mail_->body(w.editor).find(u"href=\"http://h/a\"") != std::u16string::npos; }));
  std::u16string body = mail_->body(w.editor);
  EXPECT_EQ(body.find(u"<p>draft</p>"), 0u);  // pasted at the end (Ctrl+End ran)
  EXPECT_NE(body.find(u"a.zip&nbsp;&nbsp;(12.30MB)"), std::u16string::npos);
  // The synthesised input: a click near the editor's bottom right, Ctrl+End, Page Down, the
  // context menu and its paste item; the cursor is free again afterwards.
  ASSERT_TRUE(waitUntil([] { return w32subst::inputLog().size() >= 12; }));
  std::vector<w32subst::InputEvent> in = w32subst::inputLog();
  ASSERT_EQ(in.size(), 12u);
  EXPECT_EQ(in[0].flags, (DWORD)MOUSEEVENTF_LEFTDOWN);
  EXPECT_EQ(in[0].pt.x, 1200 - 60);
  EXPECT_EQ(in[0].pt.y, 880 - 10);
  EXPECT_EQ(in[0].target, w.editor);
  std::vector<std::pair<WORD, DWORD>> keys;
  for (auto& e : in)
    if (e.kind == w32subst::InputEvent::Key) keys.push_back({e.vk, e.flags});
  EXPECT_EQ(keys, (std::vector<std::pair<WORD, DWORD>>{{VK_CONTROL, 0},
                                                        {VK_END, 0},
                                                        {VK_END, KEYEVENTF_KEYUP},
                                                        {VK_CONTROL, KEYEVENTF_KEYUP},
                                                        {VK_NEXT, 0},
                                                        {VK_NEXT, KEYEVENTF_KEYUP},
                                                        {'P', 0},
                                                        {'P', KEYEVENTF_KEYUP}}));
  EXPECT_EQ(in[8].flags, (DWORD)MOUSEEVENTF_RIGHTDOWN);
  EXPECT_TRUE(waitUntil([] {
    RECT clip;
    GetClipCursor(&clip);
    return clip.left == 0 && clip.top == 0 && clip.right == 1920 && clip.bottom == 1080;
  }));

  // Closing: the desktop hears of it and unhooks; nothing touches the removed object.
  int liveBitmaps = w32subst::liveBitmapCount();
  std::weak_ptr<PostwingWind> gone = wind;
  wind.reset();
  const int closes = server()->closedWindowCount();
  mail_->close(w.root);
  EXPECT_EQ(mail_->count(w.container, WM_DESTROY), 1);  // passed on to the layout manager's own
  for (HWND edit : {w.to, w.cc, w.bcc}) EXPECT_EQ(mail_->count(edit, WM_DESTROY), 1);  // their own again
  EXPECT_TRUE(w32subst::debugContains("WindowOldWndProc_TO. WM_DESTROY"));
  EXPECT_TRUE(w32subst::debugContains("WindowOldWndProc_BCC. WM_DESTROY"));
  EXPECT_EQ(registryOf(pid_).size(), 0);
  // The receive thread may still hold it for the last steps of the paste: it goes after.
  EXPECT_TRUE(waitUntil([&] { return gone.expired(); }));
  EXPECT_EQ(w32subst::liveBitmapCount(), liveBitmaps - 2);
  // The desktop's answer to "mailWindowsClosed". The poll, finding the window gone, may have
  // taken the desktop's object first: its removal unhooks, maybe a moment after the answer.
  ASSERT_TRUE(waitUntil([&] { return server()->closedWindowCount() > closes; }));
  EXPECT_EQ(registryOf(kDesktop).find(num(w.root)), nullptr);
  EXPECT_TRUE(waitUntil([&] {
    return w32subst::hookCount(mail_->threadId(), WH_CBT) == 0 && w32subst::hookCount(mail_->threadId(), WH_CALLWNDPROC) == 0;
  }));
  EXPECT_EQ(server()->pendingAddrHandle(), "");
  EXPECT_FALSE(server()->sendSelectedAddr({"late@corp"}, {}, {}));
}

TEST_F(Road, Foxmail70AddsItsAttachButtonAndIgnoresAClickWithinTwoSecondsOfTheLast) {
  ComposeWindow w;
  auto fox70 = std::dynamic_pointer_cast<FoxMail70Wind>(open(MailKind::Foxmail70, &w));
  ASSERT_NE(fox70, nullptr);
  PostwingWind::Controls c = fox70->controls();
  EXPECT_EQ(c.container, w.container);
  EXPECT_EQ(c.to, w.to);
  EXPECT_EQ(c.cc, w.cc);
  EXPECT_EQ(c.bcc, w.bcc);
  EXPECT_EQ(c.editor, w.editor);
  EXPECT_EQ(c.button1, nullptr);
  // Its rich edits are filled, not subclassed.
  EXPECT_EQ(GetWindowLongPtrA(w.to, GWLP_WNDPROC), GetWindowLongPtrA(w.editor, GWLP_WNDPROC));
  EXPECT_EQ(GetWindowLongPtrA(w.bcc, GWLP_WNDPROC), GetWindowLongPtrA(w.editor, GWLP_WNDPROC));
  EXPECT_NE(GetWindowLongPtrA(w.container, GWLP_WNDPROC), GetWindowLongPtrA(w.editor, GWLP_WNDPROC));
  std::vector<HWND> buttons = buttonsIn(w.toolbar);
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0], c.button2);
  EXPECT_EQ(GetDlgCtrlID(c.button2), 12345);
  EXPECT_EQ(bitmapOf(c.button2), 104u);

  w32subst::click(c.button2, 5, 5);  // right after the window was found: ignored
  ASSERT_TRUE(mail_->waitIdle());
  fox70->setLastAttachClick(FoxMail70Wind::now() - ACE_Time_Value(3));
  w32subst::click(c.button2, 5, 5);
  ASSERT_TRUE(waitUntil([] { return g_attachPosts == 1; }));
  EXPECT_EQ(server()->pendingAttachHandle(), std::to_string(num(w.root)));
  w32subst::click(c.button2, 5, 5);  // again at once: ignored
  ASSERT_TRUE(mail_->waitIdle());
  fox70->setLastAttachClick(FoxMail70Wind::now() - ACE_Time_Value(2, 900000));  // 2 whole seconds
  w32subst::click(c.button2, 5, 5);
  ASSERT_TRUE(mail_->waitIdle());
  // A request on the same connection after them all: once it has arrived, so has anything
  // the ignored clicks could have sent.
  mail_->run([&] { fox70->showAddrDialog(); });
  ASSERT_TRUE(waitUntil([] { return g_addrPosts == 1; }));
  ASSERT_TRUE(desktop_->waitIdle());
  EXPECT_EQ(g_attachPosts, 1);
  EXPECT_TRUE(mail_->events().empty());  // the toolbar button is not the client's own
}

TEST_F(Road, ClosingAWindowWhosePrivateAgentWaitsForTheWindowsThreadDoesNotDeadlock) {
  // A Foxmail 7.0 object without the process's agent makes a private one for the attachment
  // dialog. Its window lies partly under the bottom taskbar, so the paste moves it up, which
  // the receive thread asks of the window's own thread. Hidden: the poll leaves it alone.
  ComposeOptions o;
  o.y = 400;
  o.visible = false;
  ComposeWindow w = mail_->openCompose(MailKind::Foxmail70, o);
  auto wind = std::make_shared<FoxMail70Wind>(w.root);
  wind->editor_ = w.editor;
  mail_->run([&] { PostwingWindRegistry::instance().addWind(wind, false); });
  wind->setLastAttachClick(FoxMail70Wind::now() - ACE_Time_Value(3));
  mail_->run([&] { EXPECT_EQ(wind->showAttachDialog(), 0); });
  ASSERT_TRUE(waitUntil([] { return g_attachPosts == 1; }));

  // The mail client's thread is busy when the reply arrives; once the receive thread works on
  // it, the window closes on that thread.
  // Released on every way out of the test; the window closes on its thread after the release.
  HWND root = w.root;
  w32subst::Hold hold;
  ASSERT_TRUE(hold.post(mail_->threadId(), [root] {
    PostwingWindRegistry::instance().removeWind(num(root));
    DestroyWindow(root);
  }));
  ASSERT_TRUE(hold.waitHeld());
  w32subst::clearDebugLines();
  ASSERT_TRUE(server()->sendAttachment({{"a.zip?1.00MB", "http://h/a"}}, main_));
  ASSERT_TRUE(waitUntil([] { return w32subst::debugContains("PostwingUiAgent::onAttachSelected"); }));
  hold.release();
  // Closing never waits for a receive thread that waits for this thread.
  ASSERT_TRUE(mail_->waitIdle());
  EXPECT_FALSE(IsWindow(root));
  EXPECT_FALSE(wind->hasAgent());
  EXPECT_TRUE(waitUntil([] { return w32subst::debugContains("PostwingUiAgent::~PostwingUiAgent"); }));
}

// The library is unmapped from a mail client once its hooks are gone: by then no thread it
// started there may run. Closing the last compose window ends the process's agent (a window
// that used it) or the window's private agent (Foxmail 7.0's attach button), receive threads
// joined, before the close returns; the thread that gives the library's hold on the process up
// ends by itself right after.
TEST_F(Road, NoThreadOfTheLibraryOutlivesTheLastComposeWindowOfItsProcess) {
  // The private agent's round first: its window is not hooked, so the library is in the
  // process only while the other round's window is.
  for (bool privateAgent : {true, false}) {
    SCOPED_TRACE(privateAgent ? "a window's private agent" : "the process's agent");
    int asked = g_addrPosts + g_attachPosts;
    ComposeWindow w;
    std::shared_ptr<PostwingWind> wind;
    if (privateAgent) {
      ComposeOptions o;
      o.visible = false;  // the poll leaves it alone
      w = mail_->openCompose(MailKind::Foxmail70, o);
      auto fox70 = std::make_shared<FoxMail70Wind>(w.root);
      mail_->run([&] { PostwingWindRegistry::instance().addWind(fox70, false); });
      fox70->setLastAttachClick(FoxMail70Wind::now() - ACE_Time_Value(3));
      mail_->run([&] { EXPECT_EQ(fox70->showAttachDialog(), 0); });
      wind = fox70;
    } else {
      wind = open(MailKind::Foxmail7, &w);
      ASSERT_NE(wind, nullptr);
      mail_->run([&] { wind->showAddrDialog(); });
    }
    ASSERT_TRUE(waitUntil([&] { return g_addrPosts + g_attachPosts == asked + 1; }));
    EXPECT_GE(w32subst::runningThreads(pid_), 1);  // the receive thread
    HWND root = w.root;
    mail_->run([root] {
      PostwingWindRegistry::instance().removeWind(num(root));
      DestroyWindow(root);
    });
    EXPECT_EQ(registryOf(pid_).size(), 0);
    // The window's hooks are the desktop program's poll's: a round that looked between the
    // removal and the window's end hooks it again, and the next round drops the dead window
    // with its hooks.
    EXPECT_TRUE(waitUntil([&] {
      return w32subst::hookCount(mail_->threadId(), WH_CBT) == 0 && registryOf(kDesktop).find(num(root)) == nullptr;
    }));
    EXPECT_FALSE(w32subst::ProcessLocal<PostwingUiAgent>::getFor(pid_).receiving());
    EXPECT_TRUE(waitUntil([&] { return w32subst::runningThreads(pid_) == 0; }));
  }
}

// Two compose windows of one process close on two UI threads, the process's agent used by
// both and connected by one's request. Whichever close comes last ends the agent, and only once
// the other's close is over: afterwards the process runs no thread of the library and holds no
// connection, whether the closes run at the same moment or one wholly before the other.
TEST_F(Road, TwoWindowsOfOneProcessClosingTogetherLeaveNoThreadAndNoConnection) {
  FakeMailClient second(pid_);  // a second UI thread of the same process
  PostwingUiAgent& agent = w32subst::ProcessLocal<PostwingUiAgent>::getFor(pid_);
  ComposeOptions hidden;
  hidden.visible = false;  // the poll leaves them alone: the objects are made here
  const int kRounds = 300;
  for (bool together : {true, false}) {
    SCOPED_TRACE(together ? "closes released together" : "one close wholly before the other");
    int connectionsLeft = 0, threadsLeft = 0;
    for (int round = 0; round < (together ? kRounds : 20); ++round) {
      int asked = g_addrPosts;
      ComposeWindow wa = mail_->openCompose(MailKind::Foxmail7, hidden);
      ComposeWindow wb = second.openCompose(MailKind::Foxmail7, hidden);
      auto a = std::make_shared<FoxMail7Wind>(wa.root);
      auto b = std::make_shared<FoxMail7Wind>(wb.root);
      mail_->run([&] { PostwingWindRegistry::instance().addWind(a, true); });
      second.run([&] { PostwingWindRegistry::instance().addWind(b, true); });
      std::shared_ptr<PostwingWind> requester = round % 2 ? b : a;
      (round % 2 ? static_cast<FakeMailClient&>(second) : *mail_).run([&] { requester->showAddrDialog(); });
      ASSERT_TRUE(waitUntil([&] { return g_addrPosts == asked + 1; }));

      auto closeOn = [](FakeMailClient& client, HWND root, std::function<void()> before) {
        client.run([&] {
          before();
          PostwingWindRegistry::instance().removeWind(num(root));
          DestroyWindow(root);
        });
      };
      if (together) {
        std::mutex m;
        std::condition_variable cv;
        int arrived = 0;
        auto barrier = [&] {
          std::unique_lock<std::mutex> lock(m);
          if (++arrived == 2) cv.notify_all();
          cv.wait(lock, [&] { return arrived == 2; });
        };
        std::thread other([&] { closeOn(second, wb.root, barrier); });
        closeOn(*mail_, wa.root, barrier);
        other.join();
      } else {
        closeOn(*mail_, wa.root, [] {});
        EXPECT_TRUE(agent.connected());  // the other window still uses it
        closeOn(second, wb.root, [] {});
      }
      ASSERT_EQ(registryOf(pid_).size(), 0);
      if (agent.connected() || agent.get_handle() != ACE_INVALID_HANDLE || agent.receiving()) connectionsLeft++;
      // The thread that gives the library's hold up ends by itself.
      if (!waitUntil([&] { return w32subst::runningThreads(pid_) == 0; })) threadsLeft++;
      agent.shutdown();  // the next round starts clean whatever this one left
    }
    EXPECT_EQ(connectionsLeft, 0);
    EXPECT_EQ(threadsLeft, 0);
  }
}

namespace {
struct MenuCase {
  MailKind kind;
  UINT resource, enterprise, own;
  std::string ownEvent;
  std::string ownText;
};
}  // namespace

TEST_F(Road, TheInterceptedAddressBookControlsOfferBothBooksAndTheClientsOwnGetsTheClickBack) {
  const MenuCase cases[] = {
      {MailKind::Foxmail7, 101, 40001, 40002, "ownAddressBook(to)", "Foxmail通讯录"},
      {MailKind::Foxmail70, 101, 40001, 40002, "ownAddressBook", "Foxmail通讯录"},
      {MailKind::Outlook, 102, 40003, 40004, "ownAddressBook(to)", "Outlook通讯录"},
  };
  int menus = w32subst::liveMenuCount();
  for (const MenuCase& mc : cases) {
    SCOPED_TRACE((int)mc.kind);
    ComposeWindow w;
    auto wind = open(mc.kind, &w);
    ASSERT_NE(wind, nullptr);
    auto clickOwnControl = [&] {
      clickOwnAddressBookControl(w);
      ASSERT_TRUE(mail_->waitIdle());
    };
    mail_->clearLog();
    w32subst::clearShownMenus();

    // The client's own book: the intercepted click reaches the client once.
    g_pick = mc.own;
    clickOwnControl();
    std::vector<w32subst::MenuShown> shown = w32subst::shownMenus();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].resourceId, mc.resource);
    EXPECT_EQ(shown[0].owner, w.container);
    EXPECT_EQ(shown[0].flags, (UINT)(TPM_NOANIMATION | TPM_RIGHTBUTTON));
    ASSERT_EQ(shown[0].items.size(), 2u);
    EXPECT_EQ(shown[0].items[0].id, mc.enterprise);
    EXPECT_EQ(shown[0].items[0].text, "企业通讯录");
    EXPECT_EQ(shown[0].items[1].id, mc.own);
    EXPECT_EQ(shown[0].items[1].text, mc.ownText);
    // The pick is answered inside the menu's loop, which may run the idle check first: wait for
    // the replay itself, then for anything it left queued.
    ASSERT_TRUE(waitUntil([&] { return !mail_->events().empty(); }));
    ASSERT_TRUE(mail_->waitIdle());
    EXPECT_EQ(mail_->events(), (std::vector<std::string>{mc.ownEvent}));
    EXPECT_TRUE(wind->recordedMessages().empty());
    wind->sendMessageByParam(wind->controls().containerPrev);  // a second replay has nothing left
    EXPECT_EQ(mail_->events().size(), 1u);

    // The enterprise book: a request to the desktop; the client sees nothing.
    mail_->clearLog();
    g_pick = mc.enterprise;
    int before = g_addrPosts;
    clickOwnControl();
    ASSERT_TRUE(waitUntil([&] { return g_addrPosts == before + 1; }));
    EXPECT_EQ(server()->pendingAddrHandle(), std::to_string(num(w.root)));
    EXPECT_TRUE(mail_->events().empty());

    // Dismissed: nothing at all.
    g_pick = 0;
    clickOwnControl();
    EXPECT_TRUE(mail_->events().empty());
    EXPECT_EQ(g_addrPosts, before + 1);
    mail_->close(w.root);
  }
  // Every menu loaded was destroyed: the last, dismissed one once its loop has ended, which may
  // come after the idle check that its loop ran.
  EXPECT_TRUE(waitUntil([&] { return w32subst::liveMenuCount() == menus; })) << w32subst::liveMenuCount();
}

TEST_F(Road, ClicksElsewhereReachTheMailClientUntouched) {
  ComposeWindow w;
  auto wind = open(MailKind::Foxmail7, &w);
  ASSERT_NE(wind, nullptr);
  g_pick = 40002;
  mail_->clearLog();
  w32subst::clearShownMenus();
  // Foxmail 7: right of the 58-pixel column of the layout manager.
  w32subst::click(w.container, 300, 5);
  ASSERT_TRUE(mail_->waitIdle());
  EXPECT_EQ(mail_->count(w.container, WM_LBUTTONDOWN), 1);
  EXPECT_EQ(mail_->count(w.container, WM_LBUTTONUP), 1);
  EXPECT_TRUE(w32subst::shownMenus().empty());
  mail_->close(w.root);

  // Outlook: a button other than To, Cc and Bcc.
  ComposeWindow o;
  open(MailKind::Outlook, &o);
  mail_->clearLog();
  w32subst::click(o.outlookButtons[3], 5, 5);
  ASSERT_TRUE(mail_->waitIdle());
  EXPECT_EQ(mail_->count(o.container, WM_COMMAND), 1);
  EXPECT_TRUE(w32subst::shownMenus().empty());
}

TEST_F(Road, Foxmail7RecipientEditsOpenTheEditMenuFromTheirRightStripOnlyWhenFocused) {
  ComposeWindow w;
  auto wind = open(MailKind::Foxmail7, &w);
  ASSERT_NE(wind, nullptr);
  EXPECT_NE(wind->controls().toPrev, nullptr);
  // The fourth rich edit (the subject) stays the client's own.
  EXPECT_FALSE(wind->controls().to == w.subject || wind->controls().cc == w.subject ||
               wind->controls().bcc == w.subject);
  g_pick = 40002;
  mail_->clearLog();
  w32subst::clearShownMenus();
  // The To edit is 940 wide: its strip is x 880 and right of it. Unfocused: the client gets it.
  w32subst::click(w.to, 900, 10);
  ASSERT_TRUE(mail_->waitIdle());
  EXPECT_EQ(mail_->count(w.to, WM_LBUTTONDOWN), 1);
  EXPECT_TRUE(w32subst::shownMenus().empty());
  HWND focus = nullptr;
  mail_->run([&] { focus = GetFocus(); });
  EXPECT_EQ(focus, w.to);
  // Focused, left of the strip: the client's.
  w32subst::click(w.to, 870, 10);
  ASSERT_TRUE(mail_->waitIdle());
  EXPECT_EQ(mail_->count(w.to, WM_LBUTTONDOWN), 2);
  EXPECT_TRUE(w32subst::shownMenus().empty());
  // Focused, in the strip: the edit menu at the cursor; the client's own book gets the click
  // on the "To" label.
  w32subst::click(w.to, 900, 10);
  ASSERT_TRUE(mail_->waitIdle());
  ASSERT_TRUE(mail_->waitIdle());
  EXPECT_EQ(mail_->count(w.to, WM_LBUTTONDOWN), 2);
  std::vector<w32subst::MenuShown> shown = w32subst::shownMenus();
  ASSERT_EQ(shown.size(), 1u);
  POINT cursor;
  GetCursorPos(&cursor);
  EXPECT_EQ(shown[0].pt.x, cursor.x);
  EXPECT_EQ(shown[0].pt.y, cursor.y);
  EXPECT_EQ(shown[0].resourceId, 101u);
  ASSERT_TRUE(waitUntil([&] { return !mail_->events().empty(); }));  // the pick, as above
  ASSERT_TRUE(mail_->waitIdle());
  EXPECT_EQ(mail_->events(), (std::vector<std::string>{"ownAddressBook(to)"}));
}

TEST_F(Road, LongListsAreTypedWholeAndAFullControlIsLeftAlone) {
  ComposeWindow w;
  auto wind = open(MailKind::Outlook, &w);
  ASSERT_NE(wind, nullptr);
  mail_->run([&] { SetFocus(w.to); });
  std::vector<std::string> many;
  for (int i = 0; i < 50; ++i) {
    std::string name = "收件人" + std::to_string(i) + " <" + std::string(60, 'a' + i % 26) + "@corp.example>";
    many.push_back(name);
  }
  w32subst::click(w.outlookButtons[0], 5, 5);  // dismissed menu: nothing
  ASSERT_TRUE(mail_->waitIdle());
  g_pick = 40003;
  w32subst::click(w.outlookButtons[1], 5, 5);
  ASSERT_TRUE(waitUntil([] { return g_addrPosts == 1; }));
  ASSERT_TRUE(server()->sendSelectedAddr(many, many, {}));
  std::string joined;
  for (auto& a : many) joined += a + ";";
  int n = MultiByteToWideChar(CP_ACP, 0, joined.data(), (int)joined.size(), nullptr, 0);
  std::u16string expected((size_t)n, u'\0');
  MultiByteToWideChar(CP_ACP, 0, joined.data(), (int)joined.size(), &expected[0], n);
  // Some 8,000 characters, each posted to the control on its own: a sanitizer build on a busy
  // machine may take any time over them, so the wait lasts while the typing goes on.
  auto typedSoFar = [&] { return (long long)(mail_->text(w.cc).size() + mail_->text(w.to).size()); };
  ASSERT_TRUE(pwtest::waitWhileMoving([&] { return mail_->text(w.cc) == expected; }, typedSoFar));
  ASSERT_TRUE(pwtest::waitWhileMoving([&] { return mail_->text(w.to) == expected; }, typedSoFar));
  std::u16string cc = mail_->text(w.cc);
  EXPECT_GT(cc.size(), 2047u);  // longer than any fixed 2048-character buffer

  // The To control now holds more than 2048 characters: nothing more is typed into it.
  int toChars = GetWindowTextLengthA(w.to);
  ASSERT_GT(toChars, 2048);
  ASSERT_TRUE(server()->sendSelectedAddr({"x@corp"}, {}, {"y@corp"}));
  ASSERT_TRUE(waitUntil([&] { return mail_->text(w.bcc) == u"y@corp;"; }, 20000));
  ASSERT_TRUE(mail_->waitIdle(20000));
  EXPECT_EQ(GetWindowTextLengthA(w.to), toChars);
}

TEST_F(Road, TheEnterpriseItemDoesNothingVisibleWithoutTheDesktopProgram) {
  ComposeWindow w;
  auto wind = open(MailKind::Outlook, &w);
  ASSERT_NE(wind, nullptr);
  // The program is killed: its hooks go with it, while the library's menu stays in the window
  // (after the program's orderly end the window would be the client's own again).
  w32subst::processEnds(kDesktop);
  server()->stop();
  g_pick = 40003;
  mail_->clearLog();
  w32subst::click(w.outlookButtons[0], 5, 5);
  ASSERT_TRUE(mail_->waitIdle());
  ASSERT_TRUE(mail_->waitIdle());
  EXPECT_TRUE(mail_->events().empty());
  EXPECT_EQ(g_addrPosts, 0);
  EXPECT_EQ(w32subst::shownMenus().size(), 1u);
}

namespace {
// A call-window-procedure hook of another module, installed on the mail client's thread
// before the library's, so it comes after the library's in the chain.
struct LaterHook {
  std::mutex m;
  std::vector<std::pair<UINT, LPARAM>> seen;  // message, lParam
  int count(UINT msg, LPARAM l) {
    std::lock_guard<std::mutex> g(m);
    return (int)std::count(seen.begin(), seen.end(), std::make_pair(msg, l));
  }
  int count(UINT msg) {
    std::lock_guard<std::mutex> g(m);
    return (int)std::count_if(seen.begin(), seen.end(), [&](const std::pair<UINT, LPARAM>& s) { return s.first == msg; });
  }
} g_laterHook;

LRESULT CALLBACK laterCallWndProc(int code, WPARAM w, LPARAM l) {
  if (code >= 0 && l) {
    const CWPSTRUCT* cwp = (const CWPSTRUCT*)l;
    std::lock_guard<std::mutex> g(g_laterHook.m);
    g_laterHook.seen.push_back({cwp->message, cwp->lParam});
  }
  return CallNextHookEx(nullptr, code, w, l);
}
}  // namespace

TEST_F(Road, Foxmail7ButtonCommandsEndAtTheLibrarysHookWhileEverythingElseGoesOnDownTheChain) {
  HHOOK later = SetWindowsHookExA(WH_CALLWNDPROC, laterCallWndProc, w32subst::registerModule("other"),
                                  mail_->threadId());
  ASSERT_NE(later, nullptr);
  ComposeWindow w;
  auto wind = open(MailKind::Foxmail7, &w);
  ASSERT_NE(wind, nullptr);
  PostwingWind::Controls c = wind->controls();
  ASSERT_NE(c.button1, nullptr);
  ASSERT_NE(c.button2, nullptr);

  w32subst::click(c.button1, 5, 5);
  ASSERT_TRUE(waitUntil([] { return g_addrPosts == 1; }));
  w32subst::click(c.button2, 5, 5);
  ASSERT_TRUE(waitUntil([] { return g_attachPosts == 1; }));
  // Another control's command in the same window, and ordinary messages, go on.
  mail_->run([&] {
    SendMessageA(w.toolbarPanel, WM_COMMAND, MAKEWPARAM(7, BN_CLICKED), (LPARAM)w.subject);
    SetFocus(w.to);
  });
  ASSERT_TRUE(mail_->waitIdle());
  EXPECT_EQ(g_laterHook.count(WM_COMMAND, (LPARAM)c.button1), 0);
  EXPECT_EQ(g_laterHook.count(WM_COMMAND, (LPARAM)c.button2), 0);
  EXPECT_EQ(g_laterHook.count(WM_COMMAND, (LPARAM)w.subject), 1);
  EXPECT_GE(g_laterHook.count(WM_SETFOCUS), 1);
  // The window procedure still gets the buttons' commands: the hook ends only the chain.
  EXPECT_EQ(mail_->count(w.toolbarPanel, WM_COMMAND), 3);
  EXPECT_EQ(g_addrPosts, 1);
  EXPECT_EQ(g_attachPosts, 1);
  EXPECT_TRUE(w32subst::debugContains("hwnd:" + std::to_string((int)num(w.toolbarPanel)) + ",wParam:"));
  UnhookWindowsHookEx(later);
}

namespace {
struct EarlyCase {
  MailKind kind;
  bool buttons;
};
}  // namespace

TEST_F(Road, AComposeWindowShownBeforeItsControlsExistIsLearnedWholeAtALaterEvent) {
  for (EarlyCase ec : {EarlyCase{MailKind::Foxmail7, true}, EarlyCase{MailKind::Foxmail70, true},
                       EarlyCase{MailKind::Outlook, false}}) {
    SCOPED_TRACE((int)ec.kind);
    DWORD pid = pid_;
    ComposeOptions o;
    // Shown at once: the poll hooks it and its first CBT event makes the object while the
    // window has no controls yet. Then each control, once made, takes the focus: every step
    // of the way an event names a window the object does not know yet.
    o.whileBuilding = [pid, ec](HWND root, HWND made) {
      if (made == root) {
        auto shared = [ec] { return ec.kind == MailKind::Outlook ? g_hOutlookHwnd.load() : g_hFoxmailHwnd.load(); };
        EXPECT_TRUE(waitUntil([&] {
          return registryOf(kDesktop).find(num(root)) != nullptr && shared() == (uint32_t)(uintptr_t)root;
        }));
        SetFocus(root);
        EXPECT_NE(registryOf(pid).find(num(root)), nullptr);
      } else {
        SetFocus(made);
      }
    };
    ComposeWindow w;
    auto wind = open(ec.kind, &w, o);
    ASSERT_NE(wind, nullptr);
    PostwingWind::Controls c = wind->controls();
    EXPECT_EQ(c.container, w.container);
    EXPECT_NE(c.containerPrev, nullptr);
    EXPECT_EQ(c.to, w.to);
    EXPECT_EQ(c.cc, w.cc);
    EXPECT_EQ(c.bcc, w.bcc);
    EXPECT_EQ(c.editor, w.editor);
    EXPECT_EQ(c.button2 != nullptr, ec.buttons);
    // Later events enumerate nothing more: no second set of buttons, no edit subclassed twice.
    mail_->run([&] { SetFocus(w.to); });
    mail_->run([&] { SetFocus(w.cc); });
    HWND buttonParent = ec.kind == MailKind::Foxmail7 ? w.toolbarPanel : w.toolbar;
    if (ec.buttons) {
      EXPECT_EQ(buttonsIn(buttonParent).size(), ec.kind == MailKind::Foxmail7 ? 2u : 1u);
    }
    if (ec.kind == MailKind::Foxmail7) {
      c = wind->controls();
      LONG_PTR own = GetWindowLongPtrA(w.subject, GWLP_WNDPROC);  // the client's, never subclassed
      EXPECT_EQ((LONG_PTR)c.toPrev, own);
      EXPECT_EQ((LONG_PTR)c.ccPrev, own);
      EXPECT_EQ((LONG_PTR)c.bccPrev, own);
    }
    // And the road works: the enterprise book from the client's intercepted control.
    int before = g_addrPosts;
    g_pick = ec.kind == MailKind::Outlook ? 40003 : 40001;
    if (ec.kind == MailKind::Foxmail7)
      w32subst::click(w.container, 37, 24);
    else if (ec.kind == MailKind::Foxmail70)
      w32subst::click(w.recipientButton, 5, 5);
    else
      w32subst::click(w.outlookButtons[0], 5, 5);
    ASSERT_TRUE(waitUntil([&] { return g_addrPosts == before + 1; }));
    mail_->close(w.root);
    EXPECT_EQ(registryOf(pid_).size(), 0);
  }
}

namespace {
// A compose window whose form the library never learns: shown and activated before its
// controls exist and closed while the client still builds it, or a window of a compose class
// that never has a form (shown whole, activated or not, closed).
struct UnlearnedCase {
  const char* what;
  MailKind kind;
  int controls;    // made before it closes (none learned)
  bool early;      // shown and activated before its controls exist
  bool activated;  // else its closing is the first event of it once it is hooked
};
}  // namespace

// Whatever state a compose window closes in, its object goes with it; once the process's last
// compose window has closed, nothing of the library is left in it: no object, hook, thread or
// connection, and the library is unmapped there with nothing of it still running. A
// neighbour that asked for the picker before the other closed is still served.
TEST_F(Road, AWindowClosedBeforeItsFormWasLearnedLeavesNothingOfTheLibraryBehind) {
  const UnlearnedCase cases[] = {
      {"Foxmail 7 closed with its toolbar only", MailKind::Foxmail7, 3, true, true},
      {"Foxmail 7 without a form", MailKind::Foxmail7, 0, false, true},
      {"Foxmail 7.0 closed with its toolbar only", MailKind::Foxmail70, 2, true, true},
      {"Foxmail 7.0 without a form", MailKind::Foxmail70, 0, false, true},
      {"Outlook closed with part of its recipient pane", MailKind::Outlook, 2, true, true},
      {"Outlook without a form", MailKind::Outlook, 0, false, true},
      {"Foxmail 7 without a form, closed once hooked", MailKind::Foxmail7, 0, false, false},
      {"Outlook without a form, closed once hooked", MailKind::Outlook, 0, false, false},
  };
  PostwingUiAgent& agent = w32subst::ProcessLocal<PostwingUiAgent>::getFor(pid_);
  for (const UnlearnedCase& uc : cases) {
    SCOPED_TRACE(uc.what);
    auto hooked = [kind = uc.kind](HWND root) {
      uint32_t shared = kind == MailKind::Outlook ? g_hOutlookHwnd.load() : g_hFoxmailHwnd.load();
      return registryOf(kDesktop).find(num(root)) != nullptr && shared == (uint32_t)(uintptr_t)root;
    };
    ComposeWindow n;
    auto neighbour = open(uc.kind, &n);
    ASSERT_NE(neighbour, nullptr);
    int asked = g_addrPosts;
    mail_->run([&] { neighbour->showAddrDialog(); });
    ASSERT_TRUE(waitUntil([&] { return g_addrPosts == asked + 1; }));

    ComposeOptions o;
    o.x = 300;
    o.controls = uc.controls;
    if (uc.early)
      o.whileBuilding = [&hooked, this](HWND root, HWND made) {
        if (made != root) return;
        EXPECT_TRUE(waitUntil([&] { return hooked(root); }));
        // The poll's greeting, taken now: the object is made, knowing nothing of the form yet.
        EXPECT_TRUE(waitUntil([&] {
          MSG m;
          PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
          return registryOf(pid_).find(num(root)) != nullptr;
        }));
        SetFocus(root);  // activated
      };
    ComposeWindow w = mail_->openCompose(uc.kind, o);
    if (!uc.early) {
      ASSERT_TRUE(waitUntil([&] { return hooked(w.root); }));
      // The poll's greeting makes the in-process object without any event.
      ASSERT_TRUE(waitUntil([&] { return registryOf(pid_).find(num(w.root)) != nullptr; }));
    }
    if (uc.activated) {
      if (!uc.early) mail_->run([&] { SetFocus(w.root); });
      ASSERT_NE(registryOf(pid_).find(num(w.root)), nullptr);
      EXPECT_EQ(registryOf(pid_).find(num(w.root))->controls().container, nullptr);
    }
    mail_->close(w.root);
    EXPECT_EQ(registryOf(pid_).find(num(w.root)), nullptr) << "its object outlived it";
    // Objects made for it: the desktop's, and the mail client's (at the poll's greeting); none
    // is made while it is destroyed.
    std::string added = "addWind Success. hRoot=" + std::to_string(num(w.root)) + ",";
    std::vector<std::string> lines = w32subst::debugLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(added) != std::string::npos; }),
              2);
    EXPECT_EQ(registryOf(pid_).size(), 1);

    // The neighbour keeps its request, its connection and its receive thread.
    ASSERT_TRUE(server()->sendSelectedAddr({"a@corp"}, {}, {}));
    ASSERT_TRUE(waitUntil([&] { return mail_->text(n.to) == u"a@corp;"; }));
    mail_->close(n.root);
    ASSERT_TRUE(waitUntil([&] {
      return registryOf(kDesktop).find(num(n.root)) == nullptr && registryOf(kDesktop).find(num(w.root)) == nullptr &&
             w32subst::hookCount(mail_->threadId(), WH_CBT) == 0 &&
             w32subst::hookCount(mail_->threadId(), WH_CALLWNDPROC) == 0;
    }, 30000));
    EXPECT_EQ(registryOf(pid_).size(), 0);
    EXPECT_TRUE(waitUntil([&] { return w32subst::runningThreads(pid_) == 0; }));  // the hold's thread ends by itself
    EXPECT_FALSE(agent.connected());
    EXPECT_EQ(agent.get_handle(), ACE_INVALID_HANDLE);
    EXPECT_FALSE(w32subst::hookLibraryMapped(pid_));
    EXPECT_EQ(w32subst::libraryFaults(), std::vector<std::string>());
    if (HasFailure()) break;
  }
}

namespace {
// Compose windows shown in one go, or one apart from the other (each hooked before the next is
// shown); none is touched until all are hooked.
struct SeveralCase {
  const char* what;
  bool apart;
  std::vector<MailKind> kinds;  // the windows, in the order they are shown
  std::vector<int> clients;     // the mail-client process of each window (an index)
};
}  // namespace

// Every compose window asks the desktop with its own handle, through its own controls, and the
// answer lands in it and in no other. Closing one takes only its own object and hooks: the
// process's connection stays for the others.
TEST_F(Road, EachOfSeveralComposeWindowsAsksWithItsOwnHandleAndClosesAlone) {
  const MailKind F7 = MailKind::Foxmail7, F70 = MailKind::Foxmail70, OL = MailKind::Outlook;
  const SeveralCase cases[] = {
      {"three Foxmail 7 windows shown together in one client", false, {F7, F7, F7}, {0, 0, 0}},
      {"both Foxmail kinds shown apart in two clients", true, {F7, F70, F7, F70}, {0, 1, 0, 1}},
      {"three Outlook windows shown together in two clients", false, {OL, OL, OL}, {0, 1, 0}},
  };
  const int kDeadline = 20000;
  auto run = [&](const SeveralCase& sc, DWORD base) {
    const size_t n = sc.kinds.size();
    std::vector<std::unique_ptr<FakeMailClient>> clients;
    for (int c = 0; c <= *std::max_element(sc.clients.begin(), sc.clients.end()); ++c)
      clients.emplace_back(new FakeMailClient(base + (DWORD)c));
    auto clientOf = [&](size_t i) -> FakeMailClient& { return *clients[(size_t)sc.clients[i]]; };
    auto objectOf = [&](size_t i, HWND root) { return registryOf(base + (DWORD)sc.clients[i]).find(num(root)); };
    // Every form is built first, then shown: no event reaches a window's thread once it is hooked.
    std::vector<ComposeWindow> w;
    for (size_t i = 0; i < n; ++i) {
      ComposeOptions o;
      o.visible = false;
      o.x = 20 + 60 * (int)i;
      o.y = 10 + 20 * (int)i;
      w.push_back(clientOf(i).openCompose(sc.kinds[i], o));
    }
    for (size_t i = 0; i < n; ++i) {
      clientOf(i).show(w[i].root);
      HWND root = w[i].root;
      if (sc.apart) {
        ASSERT_TRUE(waitUntil([&] { return registryOf(kDesktop).find(num(root)) != nullptr; }, kDeadline));
      }
    }
    auto hookedSoFar = [&] {
      long long hooked = 0;
      for (auto& cw : w) hooked += registryOf(kDesktop).find(num(cw.root)) != nullptr;
      return hooked;
    };
    ASSERT_TRUE(pwtest::waitWhileMoving([&] { return hookedSoFar() == (long long)n; }, hookedSoFar, kDeadline));
    // The first event on each window's thread: the user puts the caret in its body.
    auto touch = [&](size_t i) {
      HWND editor = w[i].editor;
      clientOf(i).run([editor] { SetFocus(editor); });
    };
    // The user brings the window to the front, over the others, before clicking into it.
    auto front = [&](size_t i) {
      HWND root = w[i].root;
      clientOf(i).run([root] { SetForegroundWindow(root); });
    };
    for (size_t i = 0; i < n; ++i) {
      touch(i);
      ASSERT_NE(objectOf(i, w[i].root), nullptr) << "no object for the window shown " << i + 1 << ". of " << n;
    }

    // The enterprise address book from each window's own control: the request carries its
    // handle, the picks are typed into it alone.
    auto askForAddresses = [&](size_t i) {
      int before = g_addrPosts;
      front(i);
      if (sc.kinds[i] == F7) {
        w32subst::click(objectOf(i, w[i].root)->controls().button1, 5, 5);
      } else if (sc.kinds[i] == F70) {
        g_pick = 40001;
        w32subst::click(w[i].recipientButton, 5, 5);
      } else {
        g_pick = 40003;
        w32subst::click(w[i].outlookButtons[0], 5, 5);
      }
      EXPECT_TRUE(waitUntil([&] { return g_addrPosts == before + 1; }, kDeadline));
      EXPECT_EQ(server()->pendingAddrHandle(), std::to_string(num(w[i].root)));
    };
    auto addressOf = [](size_t i) { return "w" + std::to_string(i) + "@corp"; };
    auto typed = [&](size_t i) {
      std::string a = addressOf(i) + ";";
      return std::u16string(a.begin(), a.end());
    };
    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      askForAddresses(i);
      ASSERT_TRUE(server()->sendSelectedAddr({addressOf(i)}, {}, {}));
      ASSERT_TRUE(waitUntil([&] { return clientOf(i).text(w[i].to) == typed(i); }, kDeadline));
    }
    for (size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(clientOf(i).waitIdle());
      EXPECT_EQ(clientOf(i).text(w[i].to), typed(i)) << i;
    }
    // The upload dialog from each Foxmail window's attach button.
    for (size_t i = 0; i < n; ++i) {
      if (sc.kinds[i] == OL) continue;
      auto wind = objectOf(i, w[i].root);
      if (auto fox70 = std::dynamic_pointer_cast<FoxMail70Wind>(wind))
        fox70->setLastAttachClick(FoxMail70Wind::now() - ACE_Time_Value(3));
      int before = g_attachPosts;
      front(i);
      w32subst::click(wind->controls().button2, 5, 5);
      EXPECT_TRUE(waitUntil([&] { return g_attachPosts == before + 1; }, kDeadline)) << i;
      EXPECT_EQ(server()->pendingAttachHandle(), std::to_string(num(w[i].root))) << i;
    }

    // The first window closes: the desktop hears of it and lets go of its object and hooks
    // only; a window of the same process still asks over the same connection.
    size_t c0 = (size_t)sc.clients[0];
    int onThread = (int)std::count(sc.clients.begin(), sc.clients.end(), sc.clients[0]);
    clientOf(0).close(w[0].root);
    EXPECT_EQ(objectOf(0, w[0].root), nullptr);
    // The desktop's object unhooks once it is out of the registry: wait for both.
    ASSERT_TRUE(waitUntil([&] {
      return registryOf(kDesktop).find(num(w[0].root)) == nullptr &&
             w32subst::hookCount(clients[c0]->threadId(), WH_CBT) == onThread - 1 &&
             w32subst::hookCount(clients[c0]->threadId(), WH_CALLWNDPROC) == onThread - 1;
    }, kDeadline));
    for (size_t i = 1; i < n; ++i) {
      EXPECT_NE(registryOf(kDesktop).find(num(w[i].root)), nullptr) << i;
      EXPECT_NE(objectOf(i, w[i].root), nullptr) << i;
    }
    EXPECT_TRUE(w32subst::ProcessLocal<PostwingUiAgent>::getFor(base + (DWORD)c0).connected());
    size_t sibling = (size_t)(std::find(sc.clients.begin() + 1, sc.clients.end(), sc.clients[0]) - sc.clients.begin());
    ASSERT_LT(sibling, n);
    askForAddresses(sibling);
    ASSERT_TRUE(server()->sendSelectedAddr({"late@corp"}, {}, {}));
    ASSERT_TRUE(waitUntil([&] { return clientOf(sibling).text(w[sibling].to) == typed(sibling) + u"late@corp;"; }, kDeadline));
  };
  for (const SeveralCase& sc : cases) {
    SCOPED_TRACE(sc.what);
    const DWORD base = g_nextPid.fetch_add(10);
    run(sc, base);  // its mail clients end with it, their windows closing
    for (int c = 0; c < 10; ++c) w32subst::ProcessLocal<PostwingUiAgent>::getFor(base + (DWORD)c).shutdown();
  }
}

namespace {
enum class ProgramEnd { Orderly, Killed };
struct ProgramEndCase {
  const char* what;
  ProgramEnd end;
};

UINT enterpriseItemOf(MailKind kind) { return kind == MailKind::Outlook ? 40003 : 40001; }
}  // namespace

// Whatever ends the desktop program, the compose windows open in a mail client keep working
// as plain windows of their mail client: nothing calls into the hook library once it may be
// unmapped there. After its orderly end each window has been asked to put its procedures back
// and is the client's own again; after a crash or a kill (its hooks go with its process and
// nothing of it runs) the library keeps itself in the mail client while its procedures are
// installed, and its controls do nothing there. The user types on, uses the address-book
// controls and closes two windows meanwhile, one without a form. When the program starts again,
// every window still open gets its buttons exactly once and its picks; once the last has
// closed, nothing of the library is left in the mail client.
TEST_F(Road, WhateverEndsTheProgramTheComposeWindowsKeepWorkingAndComeBackOnceAtItsNextStart) {
  const ProgramEndCase cases[] = {
      {"the orderly end (the user quits, mailSrvStopped, a signal, the update's restart)", ProgramEnd::Orderly},
      {"a crash or a kill", ProgramEnd::Killed},
  };
  const MailKind kinds[] = {MailKind::Foxmail7, MailKind::Foxmail70, MailKind::Outlook, MailKind::Foxmail7};
  const size_t kClosedMeanwhile = 1;  // the Foxmail 7.0 window closes while the program is away
  const int kDeadline = 20000;
  for (const ProgramEndCase& ec : cases) {
    SCOPED_TRACE(ec.what);
    ASSERT_TRUE(startServer());
    const DWORD pid = g_nextPid.fetch_add(10);
    FakeMailClient client(pid);
    std::vector<ComposeWindow> w(std::size(kinds));
    for (size_t i = 0; i < w.size(); ++i) {
      ComposeOptions o;
      o.x = 20 + 60 * (int)i;
      ASSERT_NE(openIn(client, kinds[i], &w[i], o), nullptr) << i;
    }
    // And a window of a compose class that never has a form: nothing of it is subclassed, so
    // only the library's hooks see it close.
    ComposeOptions formless;
    formless.controls = 0;
    formless.x = 500;
    ComposeWindow bare = client.openCompose(MailKind::Foxmail7, formless);
    ASSERT_TRUE(waitUntil([&] {
      return registryOf(kDesktop).find(num(bare.root)) != nullptr && g_hFoxmailHwnd.load() == (uint32_t)(uintptr_t)bare.root;
    }, kDeadline));
    client.run([&] { SetFocus(bare.root); });
    ASSERT_NE(registryOf(pid).find(num(bare.root)), nullptr);
    LONG_PTR clientsOwn = GetWindowLongPtrA(w[0].editor, GWLP_WNDPROC);  // never subclassed
    // The Outlook window has asked for the picker.
    int asked = g_addrPosts;
    g_pick = 40003;
    clickOwnAddressBookControl(w[2]);
    ASSERT_TRUE(waitUntil([&] { return g_addrPosts == asked + 1; }, kDeadline));
    ASSERT_TRUE(client.waitIdle());

    if (ec.end == ProgramEnd::Killed) w32subst::processEnds(kDesktop);
    server()->stop();  // and its connections close
    EXPECT_EQ(w32subst::hookCount(client.threadId(), WH_CBT), 0);
    EXPECT_EQ(w32subst::hookCount(client.threadId(), WH_CALLWNDPROC), 0);
    EXPECT_EQ(w32subst::libraryFaults(), std::vector<std::string>());
    if (ec.end == ProgramEnd::Orderly) {
      EXPECT_EQ(registryOf(pid).size(), 0);
      for (const ComposeWindow& cw : w) EXPECT_EQ(GetWindowLongPtrA(cw.container, GWLP_WNDPROC), clientsOwn);
      EXPECT_TRUE(buttonsIn(w[0].toolbarPanel).empty());
      EXPECT_TRUE(buttonsIn(w[1].toolbar).empty());
      EXPECT_TRUE(waitUntil([&] { return !w32subst::hookLibraryMapped(pid); }, kDeadline)) << "the library left";
    } else {
      EXPECT_EQ(registryOf(pid).size(), (int)w.size() + 1);
      EXPECT_TRUE(w32subst::hookLibraryMapped(pid)) << "the library keeps itself where its procedures are";
    }

    // The user types on and reaches for the address book in each window.
    client.clearLog();
    w32subst::clearShownMenus();
    asked = g_addrPosts;
    for (size_t i = 0; i < w.size(); ++i) {
      HWND root = w[i].root;
      client.run([root] { SetForegroundWindow(root); });
      w32subst::click(w[i].to, 10, 10);
      keybd_event('A', 0, 0, 0);
      keybd_event('A', 0, KEYEVENTF_KEYUP, 0);
      g_pick = enterpriseItemOf(kinds[i]);
      clickOwnAddressBookControl(w[i]);
      ASSERT_TRUE(client.waitIdle()) << "the mail client's thread goes on";
      EXPECT_GE(client.count(w[i].to, WM_KEYDOWN), 1) << i;
    }
    if (ec.end == ProgramEnd::Killed) {
      // The library's buttons and menus are still there and do nothing.
      HWND root = w[0].root;
      client.run([root] { SetForegroundWindow(root); });
      w32subst::click(registryOf(pid).find(num(root))->controls().button1, 5, 5);
      ASSERT_TRUE(client.waitIdle());
      EXPECT_EQ(w32subst::shownMenus().size(), w.size());
      EXPECT_TRUE(client.events().empty());
    } else {
      EXPECT_TRUE(w32subst::shownMenus().empty());
      EXPECT_EQ(client.events(), (std::vector<std::string>{"ownAddressBook(to)", "ownAddressBook", "ownAddressBook(to)",
                                                            "ownAddressBook(to)"}));
    }
    client.close(w[kClosedMeanwhile].root);
    client.close(bare.root);
    EXPECT_EQ(g_addrPosts, asked);
    EXPECT_EQ(w32subst::libraryFaults(), std::vector<std::string>());

    // The program starts again: the windows still open are hooked anew and each gets its
    // buttons once and its picks.
    w32subst::clearShownMenus();
    ASSERT_TRUE(startServer());
    for (size_t i = 0; i < w.size(); ++i) {
      if (i == kClosedMeanwhile) continue;
      HWND root = w[i].root;
      ASSERT_TRUE(waitUntil([&] { return registryOf(kDesktop).find(num(root)) != nullptr; }, kDeadline)) << i;
    }
    for (size_t i = 0; i < w.size(); ++i) {
      if (i == kClosedMeanwhile) continue;
      SCOPED_TRACE(i);
      HWND root = w[i].root;
      // At once, with no event of its own (the user has not touched the window since).
      ASSERT_TRUE(waitUntil([&] { return registryOf(pid).find(num(root)) != nullptr; }, kDeadline));
      auto wind = registryOf(pid).find(num(root));
      ASSERT_NE(wind, nullptr);
      if (kinds[i] == MailKind::Foxmail7) {
        EXPECT_TRUE(waitUntil([&] { return buttonsIn(w[i].toolbarPanel).size() == 2u; }, kDeadline));
      }
      client.run([root] { SetForegroundWindow(root); });
      int before = g_addrPosts;
      if (kinds[i] == MailKind::Foxmail7) {
        w32subst::click(wind->controls().button1, 5, 5);
      } else {
        g_pick = enterpriseItemOf(kinds[i]);
        clickOwnAddressBookControl(w[i]);
      }
      ASSERT_TRUE(waitUntil([&] { return g_addrPosts == before + 1; }, kDeadline));
      EXPECT_EQ(server()->pendingAddrHandle(), std::to_string(num(root)));
      std::string address = "r" + std::to_string(i) + "@corp";
      ASSERT_TRUE(server()->sendSelectedAddr({address}, {}, {}));
      std::u16string typed(address.begin(), address.end());
      EXPECT_TRUE(waitUntil([&] { return client.text(w[i].to) == typed + u";"; }, kDeadline));
    }

    for (size_t i = 0; i < w.size(); ++i)
      if (i != kClosedMeanwhile) client.close(w[i].root);
    PostwingUiAgent& agent = w32subst::ProcessLocal<PostwingUiAgent>::getFor(pid);
    EXPECT_EQ(registryOf(pid).size(), 0);
    EXPECT_TRUE(waitUntil([&] {
      return w32subst::hookCount(client.threadId(), WH_CBT) == 0 && w32subst::runningThreads(pid) == 0 &&
             !w32subst::hookLibraryMapped(pid);
    }, kDeadline)) << "nothing of the library is left in the mail client";
    EXPECT_FALSE(agent.connected());
    EXPECT_EQ(w32subst::libraryFaults(), std::vector<std::string>());
    agent.shutdown();
    if (HasFailure()) break;
  }
}

// A mail client's UI thread ends with compose windows of it open: their objects go with it, their
// procedures put back, and the desktop hears that they closed. The process's other UI thread
// goes on with its own window, and when that one closes the agent ends and its connection too.
TEST_F(Road, AUiThreadEndingWithComposeWindowsOpenTakesTheirObjectsAndTheLastWindowEndsTheAgent) {
  ComposeWindow a;
  ASSERT_NE(open(MailKind::Foxmail7, &a), nullptr);
  std::unique_ptr<FakeMailClient> second(new FakeMailClient(pid_));  // another UI thread of the process
  ComposeWindow b, c;
  ASSERT_NE(openIn(*second, MailKind::Outlook, &b), nullptr);
  ComposeOptions o;
  o.x = 400;
  ASSERT_NE(openIn(*second, MailKind::Foxmail70, &c, o), nullptr);
  ASSERT_EQ(registryOf(pid_).size(), 3);
  // The Outlook window has asked for the picker: the agent is connected and reads replies.
  g_pick = 40003;
  clickOwnAddressBookControl(b);
  ASSERT_TRUE(waitUntil([] { return g_addrPosts == 1; }));
  PostwingUiAgent& agent = w32subst::ProcessLocal<PostwingUiAgent>::getFor(pid_);
  ASSERT_TRUE(agent.connected());

  second->endThread();
  EXPECT_EQ(registryOf(pid_).size(), 1) << "the objects of the ended thread's windows went with it";
  EXPECT_TRUE(waitUntil([&] {
    return server()->pendingAddrHandle().empty() && registryOf(kDesktop).find(num(b.root)) == nullptr &&
           registryOf(kDesktop).find(num(c.root)) == nullptr;
  })) << "the desktop heard that they closed";
  EXPECT_TRUE(agent.connected()) << "the other thread's window still uses it";

  mail_->close(a.root);
  EXPECT_EQ(registryOf(pid_).size(), 0);
  EXPECT_FALSE(agent.connected());
  EXPECT_EQ(agent.get_handle(), ACE_INVALID_HANDLE);
  EXPECT_TRUE(waitUntil([&] { return w32subst::runningThreads(pid_) == 0 && !w32subst::hookLibraryMapped(pid_); }))
      << "nothing of the library is left in the mail client";
  EXPECT_EQ(w32subst::libraryFaults(), std::vector<std::string>());
  second.reset();
}

// One mail-client process, two hooked UI threads, each replaying the intercepted click to the
// client: the client's own address book opens a window and moves the focus, CBT events that
// look windows up across every object of the process while the replaying thread holds its
// object. Neither thread may wait for the other.
TEST_F(Road, TwoHookedUiThreadsOfOneClientReplayAndLookUpWithoutWaitingForEachOther) {
  ComposeWindow a;
  auto fox = open(MailKind::Foxmail7, &a);
  ASSERT_NE(fox, nullptr);
  FakeMailClient second(pid_);  // a second UI thread of the same process
  ComposeWindow b = second.openCompose(MailKind::Outlook);
  ASSERT_TRUE(waitUntil([&] {
    return registryOf(kDesktop).find(num(b.root)) != nullptr && g_hOutlookHwnd.load() == (uint32_t)(uintptr_t)b.root;
  }));
  second.run([&] { SetFocus(b.editor); });
  auto outlook = registryOf(pid_).find(num(b.root));
  ASSERT_NE(outlook, nullptr);
  ASSERT_EQ(registryOf(pid_).size(), 2);

  mail_->clearLog();
  second.clearLog();
  const int kRounds = 3000;
  const int kStalledMs = 15000;
  std::atomic<int> replays{0}, lookups{0};
  std::atomic<bool> replayDone{false}, lookupDone{false};
  WNDPROC prev = fox->controls().containerPrev;
  ASSERT_NE(prev, nullptr);
  std::thread replayer([&] {
    mail_->run([&] {
      for (int i = 0; i < kRounds; ++i) {
        fox->recordMessage(WM_LBUTTONDOWN, a.container, 0, 1572901);
        fox->recordMessage(WM_LBUTTONUP, a.container, 0, 1572901);
        fox->sendMessageByParam(prev);  // the client's own book puts the focus in To
        SetFocus(a.editor);
        replays++;
      }
    });
    replayDone = true;
  });
  WNDPROC outlookPrev = outlook->controls().containerPrev;
  ASSERT_NE(outlookPrev, nullptr);
  std::thread looker([&] {
    second.run([&] {
      for (int i = 0; i < kRounds; ++i) {
        HWND button = b.outlookButtons[(size_t)(i % 3)];
        outlook->recordMessage(WM_COMMAND, b.container, MAKEWPARAM(4353 + i % 3, 0), (LPARAM)button);
        outlook->sendMessageByParam(outlookPrev);  // the client's own book, then the focus in a field
        SetFocus(b.editor);
        lookups++;
      }
    });
    lookupDone = true;
  });
  // A deadlock is progress that stops: no round on either thread for a long while. A slow run
  // (a sanitizer on a busy machine) keeps moving, however long it takes in all.
  bool finished = pwtest::waitWhileMoving([&] { return replayDone && lookupDone; },
                                          [&] { return (long long)replays + lookups; }, kStalledMs);
  if (!finished) {
    // Both threads wait for each other for good: nothing can be torn down.
    ADD_FAILURE() << "deadlock: no round for " << kStalledMs / 1000 << " s, after " << replays << " replays, "
                  << lookups << " lookups";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  replayer.join();
  looker.join();
  EXPECT_EQ(replays, kRounds);
  EXPECT_EQ(lookups, kRounds);
  EXPECT_EQ((int)mail_->events().size(), kRounds);  // every replay reached the client once
  EXPECT_EQ((int)second.events().size(), kRounds);
  second.close(b.root);
}

namespace {
struct StalledEndCase {
  const char* what;
  int stalled;        // mail clients whose UI thread takes no message at the program's end
  int busyForMs;      // > 0: they go on by themselves after that long; else only after the end
};

// Code of a mail client that subclasses a control after the library, and lets go later.
std::mutex g_otherLock;
std::map<HWND, WNDPROC> g_otherPrev;
std::atomic<int> g_otherCalls{0};
LRESULT CALLBACK otherProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  g_otherCalls++;
  WNDPROC prev;
  {
    std::lock_guard<std::mutex> g(g_otherLock);
    prev = g_otherPrev[h];
  }
  return CallWindowProcA(prev, h, m, w, l);
}
void subclassAfterTheLibrary(HWND h) {
  WNDPROC prev = (WNDPROC)SetWindowLongPtrA(h, GWLP_WNDPROC, (LONG_PTR)&otherProc);
  std::lock_guard<std::mutex> g(g_otherLock);
  g_otherPrev[h] = prev;
}
void letGoOfTheSubclassing(HWND h) {
  std::lock_guard<std::mutex> g(g_otherLock);
  SetWindowLongPtrA(h, GWLP_WNDPROC, (LONG_PTR)g_otherPrev[h]);
}
}  // namespace

// The program ends while mail clients are busy or hung: every compose window is asked at once,
// the end waits on none of them beyond its short bound, the windows of the clients that answer
// are theirs again at once, and a window whose thread did not answer keeps the library's
// subclassing (the library held there) until its thread runs again, when it puts itself back.
TEST_F(Road, TheProgramsEndWaitsOnNoBusyOrHungMailClientAndTheirWindowsPutThemselvesBackLater) {
  const StalledEndCase cases[] = {
      {"one client busy for 3 s", 1, 3000},
      {"one client hung", 1, 0},
      {"three clients hung", 3, 0},
  };
  PostwingWindRegistry::setRestoreWaitMs(300);
  const int kDeadline = 20000;
  for (const StalledEndCase& sc : cases) {
    SCOPED_TRACE(sc.what);
    ASSERT_TRUE(startServer());
    // The stalled clients' windows come first in handle order.
    std::vector<std::unique_ptr<FakeMailClient>> stalled;
    std::vector<ComposeWindow> stalledWindows;
    for (int i = 0; i < sc.stalled; ++i) {
      stalled.emplace_back(new FakeMailClient(g_nextPid.fetch_add(10)));
      ComposeWindow cw;
      ComposeOptions o;
      o.x = 20 + 60 * i;
      ASSERT_NE(openIn(*stalled.back(), MailKind::Foxmail7, &cw, o), nullptr);
      stalledWindows.push_back(cw);
    }
    FakeMailClient healthy(g_nextPid.fetch_add(10));
    ComposeWindow fox, outlook;
    ASSERT_TRUE(openFoxmailAndOutlook(healthy, &fox, &outlook));
    LONG_PTR clientsOwn = GetWindowLongPtrA(fox.editor, GWLP_WNDPROC);  // never subclassed
    LONG_PTR library = GetWindowLongPtrA(stalledWindows[0].container, GWLP_WNDPROC);
    ASSERT_NE(library, clientsOwn);

    std::vector<std::unique_ptr<w32subst::Hold>> holds;
    for (auto& client : stalled) {
      holds.emplace_back(new w32subst::Hold(60000));
      ASSERT_TRUE(holds.back()->post(client->threadId()));
      ASSERT_TRUE(holds.back()->waitHeld());
    }
    std::atomic<bool> wentOn{false};
    std::thread busy;
    if (sc.busyForMs > 0)
      busy = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(sc.busyForMs));
        wentOn = true;
        for (auto& h : holds) h->release();
      });

    server()->stop();
    EXPECT_FALSE(wentOn) << "the end waited for a busy mail client";
    // The clients that answer: every window theirs again, whatever its place in handle order.
    EXPECT_TRUE(waitUntil([&] {
      return registryOf(healthy.pid()).size() == 0 && GetWindowLongPtrA(fox.container, GWLP_WNDPROC) == clientsOwn &&
             GetWindowLongPtrA(outlook.container, GWLP_WNDPROC) == clientsOwn && buttonsIn(fox.toolbarPanel).empty() &&
             !w32subst::hookLibraryMapped(healthy.pid());
    }, kDeadline)) << "a window of a client that answers was left subclassed";
    if (sc.busyForMs <= 0) {
      for (size_t i = 0; i < stalled.size(); ++i) {
        EXPECT_EQ(GetWindowLongPtrA(stalledWindows[i].container, GWLP_WNDPROC), library) << i;
        EXPECT_TRUE(w32subst::hookLibraryMapped(stalled[i]->pid())) << "the library holds itself where it is in use";
      }
      for (auto& h : holds) h->release();
    }
    if (busy.joinable()) busy.join();
    // Their threads run again: each window puts itself back.
    for (size_t i = 0; i < stalled.size(); ++i) {
      SCOPED_TRACE(i);
      FakeMailClient& client = *stalled[i];
      const ComposeWindow& cw = stalledWindows[i];
      EXPECT_TRUE(waitUntil([&] {
        return registryOf(client.pid()).size() == 0 && GetWindowLongPtrA(cw.container, GWLP_WNDPROC) == clientsOwn &&
               buttonsIn(cw.toolbarPanel).empty();
      }, kDeadline));
      EXPECT_TRUE(waitUntil([&] { return !w32subst::hookLibraryMapped(client.pid()); }, kDeadline));
      // A plain window of its client: its own address book answers the click.
      client.clearLog();
      w32subst::clearShownMenus();
      HWND root = cw.root;
      client.run([root] { SetForegroundWindow(root); });
      clickOwnAddressBookControl(cw);
      ASSERT_TRUE(client.waitIdle());
      EXPECT_TRUE(w32subst::shownMenus().empty());
      EXPECT_EQ(client.events(), std::vector<std::string>{"ownAddressBook(to)"});
    }
    EXPECT_EQ(w32subst::libraryFaults(), std::vector<std::string>());
    for (auto& client : stalled)
      for (const ComposeWindow& cw : stalledWindows)
        if (GetWindowThreadProcessId(cw.root, nullptr) == client->threadId()) client->close(cw.root);
    healthy.close(fox.root);
    healthy.close(outlook.root);
    for (auto& client : stalled) w32subst::ProcessLocal<PostwingUiAgent>::getFor(client->pid()).shutdown();
    w32subst::ProcessLocal<PostwingUiAgent>::getFor(healthy.pid()).shutdown();
    if (HasFailure()) break;
  }
  ASSERT_TRUE(startServer());  // for the fixture's end
}

namespace {
enum class LetGo { ProgramEnds, WindowCloses, ThreadEnds };
struct OverSubclassCase {
  const char* what;
  LetGo how;  // what makes the library let go while the other code is still over it
};
}  // namespace

// Code of the mail client subclasses the library's container after the library. Whatever the
// library lets go of meanwhile, that code stays in the chain, and the library stays mapped
// under it; once the code puts back what it found (the library's procedure), the library puts
// the client's own back and leaves the process; nothing calls into it once unmapped.
TEST_F(Road, AnotherProcedureSubclassedOverTheLibrarysStaysInTheChainAndTheLibraryLeavesAfterIt) {
  const OverSubclassCase cases[] = {
      {"the program ends", LetGo::ProgramEnds},
      {"the compose window closes", LetGo::WindowCloses},
      {"the mail client's UI thread ends with the window open", LetGo::ThreadEnds},
  };
  const int kDeadline = 20000;
  for (const OverSubclassCase& oc : cases) {
    SCOPED_TRACE(oc.what);
    ASSERT_TRUE(startServer());
    FakeMailClient client(g_nextPid.fetch_add(10));
    ComposeWindow fox, outlook;
    ASSERT_TRUE(openFoxmailAndOutlook(client, &fox, &outlook));
    LONG_PTR clientsOwn = GetWindowLongPtrA(fox.editor, GWLP_WNDPROC);
    const HWND containers[] = {fox.container, outlook.container};
    client.run([&] {
      for (HWND c : containers) subclassAfterTheLibrary(c);
    });

    if (oc.how == LetGo::ProgramEnds) {
      server()->stop();
      for (HWND c : containers) EXPECT_EQ(GetWindowLongPtrA(c, GWLP_WNDPROC), (LONG_PTR)&otherProc);
      EXPECT_TRUE(w32subst::hookLibraryMapped(client.pid())) << "the library stays where it is in a chain";
      EXPECT_TRUE(buttonsIn(fox.toolbarPanel).empty());
      // The windows work as the client's own meanwhile: the click reaches the client, no menu.
      client.clearLog();
      w32subst::clearShownMenus();
      int calls = g_otherCalls;
      HWND root = outlook.root;
      client.run([root] { SetForegroundWindow(root); });
      clickOwnAddressBookControl(outlook);
      ASSERT_TRUE(client.waitIdle());
      EXPECT_GT(g_otherCalls, calls);
      EXPECT_TRUE(w32subst::shownMenus().empty());
      EXPECT_EQ(client.events(), std::vector<std::string>{"ownAddressBook(to)"});
      // The other code lets go, putting back what it found: the library's procedure. Its next
      // message puts the client's own back.
      client.run([&] {
        for (HWND c : containers) {
          letGoOfTheSubclassing(c);
          SendMessageA(c, WM_NULL, 0, 0);
        }
      });
      for (HWND c : containers) EXPECT_EQ(GetWindowLongPtrA(c, GWLP_WNDPROC), clientsOwn);
      client.clearLog();
      clickOwnAddressBookControl(outlook);
      ASSERT_TRUE(client.waitIdle());
      EXPECT_EQ(client.events(), std::vector<std::string>{"ownAddressBook(to)"});
      client.close(fox.root);
      client.close(outlook.root);
    } else if (oc.how == LetGo::WindowCloses) {
      client.close(fox.root);
      client.close(outlook.root);
      EXPECT_EQ(client.count(fox.container, WM_DESTROY), 1) << "passed on through the chain";
    } else {
      client.endThread();
    }
    EXPECT_EQ(registryOf(client.pid()).size(), 0);
    EXPECT_TRUE(waitUntil([&] { return !w32subst::hookLibraryMapped(client.pid()); }, kDeadline));
    EXPECT_EQ(w32subst::libraryFaults(), std::vector<std::string>());
    w32subst::ProcessLocal<PostwingUiAgent>::getFor(client.pid()).shutdown();
    if (HasFailure()) break;
  }
}
