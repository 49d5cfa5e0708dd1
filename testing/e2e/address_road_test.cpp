// Picking recipients, the whole road: the address-book button of a Foxmail 7 compose window
// asks the desktop program over loopback; its main window opens the recipient picker over the
// address book that login fetched from the XCAP server; the user's picks come back and are
// typed into the compose window's To, Cc and Bcc fields.
#include "E2eSupport.h"

#include "../../desktop/addressbook/model/tests/AddressBookTestSupport.h"
#include "addressbook/AddressBookClient.h"
#include "addressbook/AddressBookDialog.h"
#include "addressbook/AddressBookUpdateDialog.h"
#include "addressbook/CheckTreeView.h"
#include "addressbook/MutilSelectList.h"
#include "db/LocalDb.h"
#include "hook/PostwingUiAgent.h"
#include "sso/SsoCookieManager.h"
#include "testing/Progress.h"
#include "ui/UIMenu.h"

#include <algorithm>
#include <atomic>
#include <filesystem>

using namespace e2e;
using DuiLib::CControlUI;

namespace {

// ---- the picker as the user sees it (main window's thread only) ----
CCheckTreeView* tree(CAddressBookDialog& d) { return dynamic_cast<CCheckTreeView*>(A::Find(d, "addressbooklst")); }
CControlUI* sub(CAddressBookDialog& d, CControlUI* row, const char* name) {
  return d.GetPaintManager().FindSubControlByName(row, name);
}
CControlUI* row(CAddressBookDialog& d, const std::string& text) {
  CCheckTreeView* t = tree(d);
  for (int i = 0; t && i < t->GetCount(); ++i)
    if (CControlUI* label = sub(d, t->GetItemAt(i), "DisplayNameLbl"))
      if (label->GetText().str() == text) return t->GetItemAt(i);
  return nullptr;
}
// Each refused when the row cannot be reached (a collapsed group hides its rows).
void expand(CAddressBookDialog& d, const std::string& text) {
  EXPECT_TRUE(A::Click(sub(d, row(d, text), "DisplayNameLbl"))) << "expand " << text;
}
void check(CAddressBookDialog& d, const std::string& text) {
  EXPECT_TRUE(A::Click(sub(d, row(d, text), "SelectedBtn"))) << "check " << text;
}
std::vector<std::string> entries(CAddressBookDialog& d, const char* list) {
  std::vector<std::string> out;
  auto* l = dynamic_cast<CMutilSelectList*>(A::Find(d, list));
  for (int i = 0; l && i < l->GetCount(); ++i) out.push_back(sub(d, l->GetItemAt(i), "listitem")->GetText().str());
  return out;
}

std::vector<std::string> rowTexts(CAddressBookDialog& d) {
  std::vector<std::string> out;
  CCheckTreeView* t = tree(d);
  for (int i = 0; t && i < t->GetCount(); ++i)
    if (CControlUI* label = sub(d, t->GetItemAt(i), "DisplayNameLbl")) out.push_back(label->GetText().str());
  return out;
}

class PickRecipients : public Road {
 protected:
  // Waits for the picker and for the fetched address book in its tree.
  CAddressBookDialog* waitPicker() {
    auto* d = waitWindow<CAddressBookDialog>("CAddressBookDialog");
    if (!d) return nullptr;
    EXPECT_TRUE(waitUi([d] { return row(*d, "示例公司") != nullptr; })) << "the fetched address book in the tree";
    return d;
  }
  // Checks 张三 in the picker, moves him into To and confirms: the picker closes.
  void pickZhangsanIntoTo(CAddressBookDialog* picker) {
    onUi([&] {
      CAddressBookDialog& d = *picker;
      expand(d, "示例公司");
      expand(d, "研发部");
      check(d, "张三");
      A::MouseMove(d);
      A::Click(A::Find(d, "reRightbtn"));
    });
    postUi([picker] { A::Click(A::Find(*picker, "okbtn")); });
    EXPECT_TRUE(waitGone("CAddressBookDialog"));
  }
};

TEST_F(PickRecipients, TwoIntoToAndOneIntoCcAreTypedIntoTheComposeWindow) {
  startProgram();
  ASSERT_TRUE(login(kAlice, kAlicePassword));
  EXPECT_FALSE(mainVisible()) << "the login form hides after login";

  pwtest::ComposeWindow w = openFoxmail7();
  PostwingWind::Controls c = controlsOf(w);
  ASSERT_NE(c.button1, nullptr);
  w32subst::click(c.button1, 5, 5);
  ASSERT_TRUE(w32subst::waitUntil([&] { return server()->pendingAddrHandle() == std::to_string((long)(intptr_t)w.root); }));

  CAddressBookDialog* picker = waitPicker();
  ASSERT_NE(picker, nullptr);
  std::vector<std::string> to, cc;
  std::string title;
  onUi([&] {
    CAddressBookDialog& d = *picker;
    title = A::Find(d, "titallabel")->GetText().str();
    expand(d, "示例公司");
    expand(d, "研发部");
    check(d, "张三");
    check(d, "李四");
    A::MouseMove(d);  // the add buttons follow the check marks as the pointer moves
    A::Click(A::Find(d, "reRightbtn"));
    check(d, "王五");
    A::MouseMove(d);
    A::Click(A::Find(d, "ccRightbtn"));
    to = entries(d, "reselectlist");
    cc = entries(d, "ccselectlist");
  });
  EXPECT_EQ(title, std::string("Postwing( ") + kAlice + " )");
  // The list keeps the tree's order (李四 before 张三), whatever the order of the clicks.
  EXPECT_EQ(to, (std::vector<std::string>{"李四<lisi@corp.example>", "张三<zhangsan@corp.example>"}));
  EXPECT_EQ(cc, (std::vector<std::string>{"王五<王五@corp.example>"}));
  postUi([picker] { A::Click(A::Find(*picker, "okbtn")); });
  EXPECT_TRUE(waitGone("CAddressBookDialog"));

  // The fields get the addresses, each followed by ";", Chinese characters intact.
  EXPECT_TRUE(w32subst::waitUntil([&] { return mail_->text(w.cc) == u"王五@corp.example;"; }, 10000))
      << "cc: " << mail_->text(w.cc).size() << " characters";
  EXPECT_EQ(mail_->text(w.to), u"lisi@corp.example;zhangsan@corp.example;");
  EXPECT_EQ(mail_->text(w.bcc), u"");
  EXPECT_EQ(mail_->count(w.bcc, WM_IME_CHAR), 0);
  // The XCAP document was fetched with the ticket of that login.
  EXPECT_EQ(xcap_.countRequests("GET", std::string("/xcap/resource-lists/myusers/") + kAlice + "/buddys"), 1u);
}

TEST_F(PickRecipients, ARequestWhileNobodyIsLoggedInWaitsForTheLogin) {
  startProgram();
  // The user closed the login form: the program lives on in the tray.
  ASSERT_TRUE(mainVisible());
  postUi([this] { A::Click(A::Find(*main(), "CloseWndBtn")); });
  ASSERT_TRUE(w32subst::waitUntil([&] { return !mainVisible(); }));

  pwtest::ComposeWindow w = openFoxmail7();
  PostwingWind::Controls c = controlsOf(w);
  ASSERT_NE(c.button1, nullptr);
  w32subst::click(c.button1, 5, 5);
  ASSERT_TRUE(w32subst::waitUntil([&] { return mainVisible(); }, 10000)) << "the login form shows again";
  EXPECT_EQ(pending(), (int)CLoginDialog::PENDING_ADDRESS_BOOK);
  EXPECT_EQ(A::FindWindowByClass("CAddressBookDialog"), nullptr);
  EXPECT_EQ(sso_.requestCount(), 0u);

  ASSERT_TRUE(login(kAlice, kAlicePassword));
  CAddressBookDialog* picker = waitPicker();
  ASSERT_NE(picker, nullptr) << "the picker opens for the waiting request after login";
  EXPECT_EQ(pending(), (int)CLoginDialog::PENDING_NONE);
  EXPECT_FALSE(mainVisible());
  onUi([&] {
    CAddressBookDialog& d = *picker;
    expand(d, "示例公司");
    expand(d, "未分配组");  // Erin, outside any department, is in the unassigned group
    check(d, "Erin");
    A::MouseMove(d);
    A::Click(A::Find(d, "bcRightbtn"));
  });
  postUi([picker] { A::Click(A::Find(*picker, "okbtn")); });
  EXPECT_TRUE(waitGone("CAddressBookDialog"));
  EXPECT_TRUE(w32subst::waitUntil([&] { return mail_->text(w.bcc) == u"erin@corp.example;"; }, 10000));
  EXPECT_EQ(mail_->text(w.to), u"");
  EXPECT_EQ(mail_->text(w.cc), u"");
}

TEST_F(PickRecipients, OutlooksToButtonAsksThroughItsMenuAndTheNewestRequesterGetsThePicks) {
  startProgram();
  ASSERT_TRUE(login(kAlice, kAlicePassword));
  // The menu of Outlook's To, Cc and Bcc buttons: the user takes the enterprise address book.
  w32subst::setMenuDriver([](const w32subst::MenuShown& m) { return m.resourceId == 102 ? 40003u : 0u; });

  pwtest::ComposeWindow outlook = openCompose(pwtest::MailKind::Outlook);
  ASSERT_EQ(outlook.outlookButtons.size(), 4u);
  w32subst::click(outlook.outlookButtons[0], 5, 5);
  CAddressBookDialog* picker = waitPicker();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(server()->pendingAddrHandle(), std::to_string((long)(intptr_t)outlook.root));

  // While the picker is open, a Foxmail compose window asks too: the one picker stays, and
  // the newer request is the one it answers.
  pwtest::ComposeOptions right;
  right.x = 900;  // beside the Outlook window's buttons, so that they stay under the pointer
  pwtest::ComposeWindow fox = openCompose(pwtest::MailKind::Foxmail7, right);
  w32subst::click(controlsOf(fox).button1, 5, 5);
  ASSERT_TRUE(w32subst::waitUntil([&] { return server()->pendingAddrHandle() == std::to_string((long)(intptr_t)fox.root); }));
  ASSERT_TRUE(mail_->waitIdle());
  EXPECT_EQ(waitWindow<CAddressBookDialog>("CAddressBookDialog"), picker);
  pickZhangsanIntoTo(picker);
  EXPECT_TRUE(w32subst::waitUntil([&] { return mail_->text(fox.to) == u"zhangsan@corp.example;"; }, 10000));
  EXPECT_EQ(mail_->text(outlook.to), u"");

  // Outlook's own turn, from its Cc button: the picks land in the Outlook window.
  w32subst::click(outlook.outlookButtons[1], 5, 5);
  picker = waitPicker();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(server()->pendingAddrHandle(), std::to_string((long)(intptr_t)outlook.root));
  onUi([&] {
    CAddressBookDialog& d = *picker;
    expand(d, "示例公司");
    expand(d, "未分配组");  // Erin, outside any department, is in the unassigned group
    check(d, "Erin");
    A::MouseMove(d);
    A::Click(A::Find(d, "ccRightbtn"));
  });
  postUi([picker] { A::Click(A::Find(*picker, "okbtn")); });
  EXPECT_TRUE(waitGone("CAddressBookDialog"));
  EXPECT_TRUE(w32subst::waitUntil([&] { return mail_->text(outlook.cc) == u"erin@corp.example;"; }, 10000));
  EXPECT_EQ(mail_->text(outlook.to), u"");
  EXPECT_EQ(mail_->text(fox.cc), u"");
  EXPECT_EQ(mail_->text(fox.to), u"zhangsan@corp.example;");
  EXPECT_TRUE(mail_->events().empty()) << "the mail client's own address book never opened";
}

TEST_F(PickRecipients, AfterLogoutFromTheTrayMenuTheNextUsersBookServesTheWaitingRequest) {
  const char* const bob = "bob@corp.example";
  sso_.addUser(bob, "hunter2");
  xcap_.putDocument(std::string("resource-lists/myusers/") + bob + "/buddys", u8R"(<?xml version="1.0" encoding="UTF-8"?>
<resource-lists xmlns="urn:ietf:params:xml:ns:resource-lists">
  <list name="organization">
    <display-name>市场部</display-name>
    <entry uri="zhaoliu@corp.example"><display-name>赵六</display-name></entry>
  </list>
</resource-lists>
)");
  startProgram();
  ASSERT_TRUE(login(kAlice, kAlicePassword));

  // Logout through the tray icon's menu, confirmed in the box it asks.
  std::vector<w32subst::NotifyIcon> icons = w32subst::notifyIcons();
  ASSERT_EQ(icons.size(), 1u);
  ASSERT_TRUE(w32subst::clickNotifyIcon(icons[0].hWnd, icons[0].id, WM_RBUTTONUP));
  auto* menu = waitWindow<DuiLib::CMenuWnd>("MenuWnd");
  ASSERT_NE(menu, nullptr);
  postUi([menu] {
    auto* list = static_cast<DuiLib::CMenuUI*>(menu->GetPaintManager().GetRoot()->GetInterface("Menu"));
    for (int i = 0; list && i < list->GetCount(); ++i)
      if (list->GetItemAt(i)->GetName() == "Logout") A::Click(list->GetItemAt(i));
  });
  auto* box = waitWindow<DuiLib::WindowImplBase>("CHintDialog");
  ASSERT_NE(box, nullptr);
  postUi([box] { A::Click(A::Find(*box, "SureBtn")); });
  ASSERT_TRUE(w32subst::waitUntil([&] { return !loggedIn(); }, 10000));
  EXPECT_TRUE(mainVisible()) << "the login form shows again";
  // The single sign-on logout runs on its worker.
  EXPECT_TRUE(w32subst::waitUntil([&] {
    for (auto& r : sso_.requests())
      if (r.path.rfind(pwtest::FakeSsoServer::LOGOUT_PATH, 0) == 0) return true;
    return false;
  }, 10000)) << "Alice was logged out at the single sign-on server";

  // A compose window asks while nobody is logged in; Bob logs in.
  pwtest::ComposeWindow w = openFoxmail7();
  w32subst::click(controlsOf(w).button1, 5, 5);
  ASSERT_TRUE(w32subst::waitUntil([&] { return pending() == (int)CLoginDialog::PENDING_ADDRESS_BOOK; }, 10000));
  EXPECT_EQ(A::FindWindowByClass("CAddressBookDialog"), nullptr);
  ASSERT_TRUE(login(bob, "hunter2"));

  CAddressBookDialog* picker = waitWindow<CAddressBookDialog>("CAddressBookDialog");
  ASSERT_NE(picker, nullptr);
  ASSERT_TRUE(waitUi([picker] { return row(*picker, "市场部") != nullptr; })) << "Bob's own address book";
  std::string title;
  bool alicesGroup = true;
  onUi([&] {
    CAddressBookDialog& d = *picker;
    title = A::Find(d, "titallabel")->GetText().str();
    alicesGroup = row(d, "示例公司") != nullptr;
    expand(d, "市场部");
    expand(d, "未分配组");
    check(d, "赵六");
    A::MouseMove(d);
    A::Click(A::Find(d, "reRightbtn"));
  });
  EXPECT_EQ(title, std::string("Postwing( ") + bob + " )");
  EXPECT_FALSE(alicesGroup) << "nothing of Alice's book is left";
  postUi([picker] { A::Click(A::Find(*picker, "okbtn")); });
  EXPECT_TRUE(waitGone("CAddressBookDialog"));
  EXPECT_TRUE(w32subst::waitUntil([&] { return mail_->text(w.to) == u"zhaoliu@corp.example;"; }, 10000));
  SsoCookieManager::clearCookie(bob);
}

// ---- a book fetched but not stored ----------------------------------------------------------
// The contact table could not take the book: the update is reported failed, but the book was
// fetched, and the picker shows its tree with a usable keyword box; a pick from it reaches the
// compose window.
// Compose windows shown in one go or one apart from the other (each hooked before the next is
// shown), with the program running or started after them; none is touched before all are
// hooked, as when the user opens several replies in a row or the mail client restores its
// drafts.
struct SeveralWindows {
  const char* what;
  bool programAfter;  // the program starts once the windows are open
  bool apart;
  std::vector<pwtest::MailKind> kinds;  // in the order they are shown
  std::vector<int> clients;             // the mail-client process of each window (an index)
};

std::atomic<DWORD> g_severalPid{5000};  // apart from the fixture's own mail clients

// Every window gets its controls, asks through them with its own handle, and its picks are
// typed into it and into no other.
TEST_F(PickRecipients, EveryComposeWindowShownAtOnceAsksWithItsOwnHandleAndGetsItsOwnPicks) {
  using pwtest::MailKind;
  const MailKind F7 = MailKind::Foxmail7, F70 = MailKind::Foxmail70, OL = MailKind::Outlook;
  const SeveralWindows cases[] = {
      {"three Foxmail 7 windows shown together in one client", false, false, {F7, F7, F7}, {0, 0, 0}},
      {"Foxmail 7.0 and Outlook windows shown apart in two clients", false, true, {F70, OL, F70, OL}, {0, 1, 0, 1}},
      {"the program started after windows of each kind in three clients", true, false, {F7, OL, F7, F70}, {0, 1, 0, 2}},
  };
  // The menus of Foxmail 7.0's recipient button and Outlook's To button: the enterprise book.
  w32subst::setMenuDriver([](const w32subst::MenuShown& m) { return m.resourceId == 102 ? 40003u : 40001u; });
  const std::u16string zhangsan = u"zhangsan@corp.example;";
  const int kDeadline = 15000;
  std::vector<std::unique_ptr<pwtest::FakeMailClient>> clients;
  auto run = [&](const SeveralWindows& sc, DWORD base) {
    const size_t n = sc.kinds.size();
    for (int c = 0; c <= *std::max_element(sc.clients.begin(), sc.clients.end()); ++c)
      clients.emplace_back(new pwtest::FakeMailClient(base + (DWORD)c));
    auto clientOf = [&](size_t i) -> pwtest::FakeMailClient& { return *clients[(size_t)sc.clients[i]]; };
    auto objectOf = [&](size_t i, HWND root) {
      return registryOf(base + (DWORD)sc.clients[i]).find((long)(intptr_t)root);
    };
    auto hooked = [&](HWND root) { return registryOf(kDesktop).find((long)(intptr_t)root) != nullptr; };
    if (!sc.programAfter) {
      startProgram();
      ASSERT_TRUE(login(kAlice, kAlicePassword));
    }
    // Every form is built first, then shown: no event reaches a window's thread once it is hooked.
    std::vector<pwtest::ComposeWindow> w;
    for (size_t i = 0; i < n; ++i) {
      pwtest::ComposeOptions o;
      o.visible = false;
      o.x = 600 + 60 * (int)i;  // clear of the program's windows
      o.y = 10 + 20 * (int)i;
      w.push_back(clientOf(i).openCompose(sc.kinds[i], o));
    }
    for (size_t i = 0; i < n; ++i) {
      clientOf(i).show(w[i].root);
      HWND root = w[i].root;
      if (sc.apart) {
        ASSERT_TRUE(w32subst::waitUntil([&] { return hooked(root); }, kDeadline));
      }
    }
    if (sc.programAfter) {
      startProgram();
      ASSERT_TRUE(login(kAlice, kAlicePassword));
    }
    auto hookedSoFar = [&] {
      long long count = 0;
      for (auto& cw : w) count += hooked(cw.root);
      return count;
    };
    ASSERT_TRUE(pwtest::waitWhileMoving([&] { return hookedSoFar() == (long long)n; }, hookedSoFar, kDeadline))
        << "the desktop's poll hooks every compose window";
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
      auto wind = objectOf(i, w[i].root);
      ASSERT_NE(wind, nullptr) << "no buttons or menus in the window shown " << i + 1 << ". of " << n;
      if (sc.kinds[i] == F7) {
        EXPECT_NE(wind->controls().button1, nullptr);
      }
      if (sc.kinds[i] == F70) {
        EXPECT_NE(wind->controls().button2, nullptr);
      }
    }

    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      front(i);
      if (sc.kinds[i] == F7) {
        w32subst::click(objectOf(i, w[i].root)->controls().button1, 5, 5);
      } else if (sc.kinds[i] == F70) {
        w32subst::click(w[i].recipientButton, 5, 5);
      } else {
        w32subst::click(w[i].outlookButtons[0], 5, 5);
      }
      CAddressBookDialog* picker = waitPicker();
      ASSERT_NE(picker, nullptr);
      EXPECT_EQ(server()->pendingAddrHandle(), std::to_string((long)(intptr_t)w[i].root));
      pickZhangsanIntoTo(picker);
      EXPECT_TRUE(w32subst::waitUntil([&] { return clientOf(i).text(w[i].to) == zhangsan; }, kDeadline));
      // The windows that asked before keep one copy; those that have not asked got nothing.
      for (size_t j = 0; j < n; ++j) {
        ASSERT_TRUE(clientOf(j).waitIdle());
        EXPECT_EQ(clientOf(j).text(w[j].to), j <= i ? zhangsan : u"") << j;
      }
    }
    for (auto& client : clients) EXPECT_TRUE(client->events().empty()) << "the mail client's own address book never opened";
  };
  for (const SeveralWindows& sc : cases) {
    SCOPED_TRACE(sc.what);
    const DWORD base = g_severalPid.fetch_add(10);
    run(sc, base);
    // As the fixture ends a test: the program, then the mail clients, then what the program
    // never stops, so that the next case starts afresh.
    closeProgram();
    clients.clear();
    for (int c = 0; c < 10; ++c) w32subst::ProcessLocal<PostwingUiAgent>::getFor(base + (DWORD)c).shutdown();
    registryOf(kDesktop).dropDeadRoots();
    shutdownServices();
  }
}

namespace {
enum class ProgramEnd { MailSrvStopped, Killed };

size_t buttonsIn(HWND parent) {
  size_t n = 0;
  for (HWND b = FindWindowExA(parent, nullptr, "Button", nullptr); b; b = FindWindowExA(parent, b, "Button", nullptr)) ++n;
  return n;
}
struct ProgramEndCase {
  const char* what;
  ProgramEnd end;
};
}  // namespace

// Whatever ends the program while compose windows of each kind are open, one of them having
// asked for the picker while it is open for another, nothing of the hook library runs in the
// mail client once it may be unmapped there: the user types on, reaches for the address book
// (the client's own after the program's orderly end; after a kill the library's menu, whose
// enterprise item does nothing) and closes the windows at last. At the program's next start
// every window still open gets its buttons once and its picks come back.
TEST_F(PickRecipients, WhateverEndsTheProgramTheOpenComposeWindowsWorkOnAndAreServedAgainAtItsNextStart) {
  using pwtest::MailKind;
  const ProgramEndCase cases[] = {
      {"mailSrvStopped: the program's orderly end", ProgramEnd::MailSrvStopped},
      {"a crash or a kill: its hooks go with its process", ProgramEnd::Killed},
  };
  w32subst::setMenuDriver([](const w32subst::MenuShown& m) { return m.resourceId == 102 ? 40003u : 40001u; });
  const int kDeadline = 15000;
  for (const ProgramEndCase& ec : cases) {
    SCOPED_TRACE(ec.what);
    if (ec.end != cases[0].end) {
      // A mail client of its own for each road.
      w32subst::ProcessLocal<PostwingUiAgent>::getFor(mailPid_).shutdown();
      mailPid_ += 5;
      mail_.reset(new pwtest::FakeMailClient(mailPid_));
    }
    auto front = [this](const pwtest::ComposeWindow& w) {
      HWND root = w.root;
      mail_->run([root] { SetForegroundWindow(root); });
    };
    auto handleOf = [](const pwtest::ComposeWindow& w) { return std::to_string((long)(intptr_t)w.root); };
    startProgram();
    ASSERT_TRUE(login(kAlice, kAlicePassword));
    pwtest::ComposeWindow fox = openCompose(MailKind::Foxmail7);
    pwtest::ComposeOptions right, below;
    right.x = 700;
    below.y = 300;
    pwtest::ComposeWindow fox70 = openCompose(MailKind::Foxmail70, right);
    pwtest::ComposeWindow outlook = openCompose(MailKind::Outlook, below);
    const std::vector<pwtest::ComposeWindow> windows = {fox, fox70, outlook};

    // The picker opens for the Foxmail 7 window; then the Outlook window asks too.
    front(fox);
    w32subst::click(controlsOf(fox).button1, 5, 5);
    ASSERT_NE(waitPicker(), nullptr);
    front(outlook);
    w32subst::click(outlook.outlookButtons[0], 5, 5);
    ASSERT_TRUE(w32subst::waitUntil([&] { return server()->pendingAddrHandle() == handleOf(outlook); }, kDeadline));

    if (ec.end == ProgramEnd::Killed) {
      w32subst::processEnds(kDesktop);
      closeProgram();  // its windows, its server and its connections go too
    } else {
      RawPeer peer(server()->listenPort());
      PW_Message stop;
      stop.setCommand("mailSrvStopped");
      ASSERT_TRUE(peer.send(stop));
      ASSERT_TRUE(w32subst::waitUntil([&] { return programEnded(); }, kDeadline));
      closeProgram();
    }
    shutdownServices();
    EXPECT_EQ(w32subst::hookCount(mail_->threadId(), WH_CBT), 0);
    EXPECT_EQ(w32subst::hookCount(mail_->threadId(), WH_CALLWNDPROC), 0);
    if (ec.end == ProgramEnd::Killed) {
      EXPECT_EQ(registryOf(mailPid_).size(), 3);
      EXPECT_TRUE(w32subst::hookLibraryMapped(mailPid_)) << "the library keeps itself where its procedures are";
    } else {
      EXPECT_EQ(registryOf(mailPid_).size(), 0) << "every window was asked to be the client's own again";
      EXPECT_TRUE(w32subst::waitUntil([&] { return !w32subst::hookLibraryMapped(mailPid_); }, kDeadline));
    }

    // The user goes on writing, and reaches for the address book in the Outlook window.
    mail_->clearLog();
    for (const pwtest::ComposeWindow& w : windows) {
      front(w);
      w32subst::click(w.to, 10, 10);
      keybd_event('B', 0, 0, 0);
      keybd_event('B', 0, KEYEVENTF_KEYUP, 0);
      ASSERT_TRUE(mail_->waitIdle());
      EXPECT_GE(mail_->count(w.to, WM_KEYDOWN), 1);
    }
    front(outlook);
    w32subst::click(outlook.outlookButtons[0], 5, 5);
    ASSERT_TRUE(mail_->waitIdle()) << "the mail client's thread goes on";
    EXPECT_EQ(mail_->events(), ec.end == ProgramEnd::Killed ? std::vector<std::string>()
                                                          : std::vector<std::string>{"ownAddressBook(to)"});
    EXPECT_EQ(w32subst::libraryFaults(), std::vector<std::string>());

    // The next start: each window gets its buttons once; the picks come back to the window.
    startProgram();
    ASSERT_TRUE(login(kAlice, kAlicePassword));
    for (const pwtest::ComposeWindow& w : windows) ASSERT_TRUE(awaitHooked(w));
    EXPECT_EQ(buttonsIn(fox.toolbarPanel), 2u);
    EXPECT_EQ(buttonsIn(fox70.toolbar), 1u);
    front(fox);
    w32subst::click(controlsOf(fox).button1, 5, 5);
    ASSERT_TRUE(w32subst::waitUntil([&] { return server()->pendingAddrHandle() == handleOf(fox); }, kDeadline));
    CAddressBookDialog* picker = waitPicker();
    ASSERT_NE(picker, nullptr);
    pickZhangsanIntoTo(picker);
    EXPECT_TRUE(w32subst::waitUntil([&] { return mail_->text(fox.to) == u"zhangsan@corp.example;"; }, kDeadline));

    for (const pwtest::ComposeWindow& w : windows) mail_->close(w.root);
    EXPECT_TRUE(w32subst::waitUntil([&] {
      return registryOf(mailPid_).size() == 0 && w32subst::hookCount(mail_->threadId(), WH_CBT) == 0 &&
             w32subst::runningThreads(mailPid_) == 0 && !w32subst::hookLibraryMapped(mailPid_);
    }, kDeadline)) << "nothing of the library is left in the mail client";
    EXPECT_EQ(w32subst::libraryFaults(), std::vector<std::string>());
    closeProgram();
    shutdownServices();
    if (HasFailure()) break;
  }
}

class UnstoredBook : public PickRecipients {
 protected:
  // The compose window asks; the picker shows the tree; 张三 goes to To and OK sends it.
  void pickZhangsan(const pwtest::ComposeWindow& w) {
    w32subst::click(controlsOf(w).button1, 5, 5);
    CAddressBookDialog* picker = waitPicker();
    ASSERT_NE(picker, nullptr);
    std::vector<std::string> rows;
    bool failedView = true, editable = false;
    onUi([&] {
      CAddressBookDialog& d = *picker;
      failedView = A::Find(d, "LoadingResultSti")->IsVisible();
      CControlUI* edit = A::Find(d, "keywordedit");
      editable = A::TypeText(edit, "zhang") && A::TypeText(edit, "");
      expand(d, "示例公司");
      expand(d, "研发部");
      rows = rowTexts(d);  // the rows made so far: 未分配组 was never opened
      check(d, "张三");
      A::MouseMove(d);
      A::Click(A::Find(d, "reRightbtn"));
    });
    EXPECT_EQ(rows, (std::vector<std::string>{"示例公司", "研发部", "李四", "王五", "张三", "未分配组"}));
    EXPECT_FALSE(failedView);
    EXPECT_TRUE(editable) << "the keyword box takes a keyword";
    postUi([picker] { A::Click(A::Find(*picker, "okbtn")); });
    EXPECT_TRUE(waitGone("CAddressBookDialog"));
    EXPECT_TRUE(w32subst::waitUntil([&] { return mail_->text(w.to) == u"zhangsan@corp.example;"; }, 10000));
  }
  // The tray menu's "AddressUpdate"; the text its dialog ends with.
  std::string updateFromTheTrayMenu() {
    std::vector<w32subst::NotifyIcon> icons = w32subst::notifyIcons();
    EXPECT_EQ(icons.size(), 1u);
    if (icons.size() != 1) return std::string();
    EXPECT_TRUE(w32subst::clickNotifyIcon(icons[0].hWnd, icons[0].id, WM_RBUTTONUP));
    auto* menu = waitWindow<DuiLib::CMenuWnd>("MenuWnd");
    EXPECT_NE(menu, nullptr);
    if (!menu) return std::string();
    postUi([menu] {
      auto* list = static_cast<DuiLib::CMenuUI*>(menu->GetPaintManager().GetRoot()->GetInterface("Menu"));
      for (int i = 0; list && i < list->GetCount(); ++i)
        if (list->GetItemAt(i)->GetName() == "AddressUpdate") A::Click(list->GetItemAt(i));
    });
    auto* dialog = waitWindow<CAddressBookUpdateDialog>("CAddressBookUpdateDialog");
    EXPECT_NE(dialog, nullptr);
    if (!dialog) return std::string();
    std::string hint;
    EXPECT_TRUE(waitUi([&] {
      if (!A::Find(*dialog, "FinishBtn")->IsVisible()) return false;
      hint = A::Find(*dialog, "UpdatedHint")->GetText().str();
      return true;
    }));
    postUi([dialog] { A::Click(A::Find(*dialog, "FinishBtn")); });
    EXPECT_TRUE(waitGone("CAddressBookUpdateDialog"));
    return hint;
  }
};

const char* const kUpdateFailure = "      更新企业通讯录失败！";

// Another program holds the user's file when the user logs in.
TEST_F(UnstoredBook, TheUsersFileHeldAtLoginStillLetsThePickerPickFromTheFetchedTree) {
  const std::string folder = LocalDb::getDocumentsPath() + "/Postwing/" + kAlice;
  std::filesystem::create_directories(folder);
  abtest::HeldFile held(folder + "/Postwing.db");
  ASSERT_TRUE(held.ok());
  startProgram();
  ASSERT_TRUE(login(kAlice, kAlicePassword));
  pwtest::ComposeWindow w = openFoxmail7();
  pickZhangsan(w);
  // The update from the tray menu cannot store the book either, and says so.
  EXPECT_EQ(updateFromTheTrayMenu(), kUpdateFailure);
}

// The book was stored at login; a later update's table refuses its rows (the file takes no more
// writes, as a documents folder turned read-only).
TEST_F(UnstoredBook, ALaterUpdateThatCannotStoreKeepsTheTreeToPickFrom) {
  startProgram();
  ASSERT_TRUE(login(kAlice, kAlicePassword));
  ASSERT_TRUE(w32subst::waitUntil(
      [] { return AddressBookClient::instance()->getState() == AddressBookClient::STATE_UPDATED; }, 10000));
  ASSERT_TRUE(LocalDb::instance()->execDML("PRAGMA query_only=1;"));
  EXPECT_EQ(updateFromTheTrayMenu(), kUpdateFailure);
  pwtest::ComposeWindow w = openFoxmail7();
  pickZhangsan(w);
}

}  // namespace
