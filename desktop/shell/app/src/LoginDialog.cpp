// The main window.
#include "app/LoginDialog.h"

#include "addressbook/AddressBookClient.h"
#include "app/AboutDialog.h"
#include "app/AppMessages.h"
#include "app/AppPlatform.h"
#include "app/SoftUpdateDialog.h"
#include "bridge/PW_PostwingServer.h"
#include "db/LocalDb.h"
#include "log/IM_LogManager.h"
#include "log/IM_Trace.h"
#include "settings/UserSettings.h"
#include "sso/SsoClient.h"
#include "ui/HintDialog.h"
#include "ui/UIMenu.h"
#include "ui/UIStatic.h"
#include "util/Config.h"

#ifdef PW_HAVE_ADDRESSBOOK_DIALOGS
#include "addressbook/AddressBookDialog.h"
#include "addressbook/AddressBookUpdateDialog.h"
#endif
#ifdef PW_HAVE_NETDISK_CLIENT
#include "client/NetDiskClient.h"
#include "protocol/SyncProtocolClient.h"
#endif
#ifdef PW_HAVE_UPLOADER_DIALOG
#include "dialog/FileUploaderDialog.h"
#endif

#include <ace/Init_ACE.h>

#include <cstdio>
#include <strings.h>

using namespace DuiLib;

namespace {
// Every dialog the main window creates without a parent gets this text as its window title: the
// about, update, picker and uploader windows.
const char* const kProductName = "Postwing";
// The hint also serves as the empty marker: login() and the focus handlers compare the field's
// text with it, so a user id that reads exactly like the hint counts as no user id.
const char* const kUserHint = "请输入企业邮箱";
// Unlike the user hint, the text alone does not mark the field as empty. It counts as empty only
// while the edit is out of password mode, so a typed password equal to this word, shown masked, is
// kept.
const char* const kPasswordHint = "密码";
// Where the single sign-on server sends a browser after a failed login; nothing here reads it.
const char* const kErrorReturnUrl = "http://127.0.0.1/postwing/loginerror";

// Null when no control has the name or the control is not an edit; every caller checks before use.
CEditUI* editOf(CPaintManagerUI& pm, LPCTSTR name) {
  CControlUI* c = pm.FindControl(name);
  return c ? static_cast<CEditUI*>(c->GetInterface(_T("Edit"))) : nullptr;
}
// Null when the control is missing or is not an option (checkbox or radio).
COptionUI* optionOf(CPaintManagerUI& pm, LPCTSTR name) {
  CControlUI* c = pm.FindControl(name);
  return c ? static_cast<COptionUI*>(c->GetInterface(_T("Option"))) : nullptr;
}
// A missing option reads as unselected.
bool isSelected(CPaintManagerUI& pm, LPCTSTR name) {
  COptionUI* o = optionOf(pm, name);
  return o && o->IsSelected();
}
// Calls Selected only when the state differs; a missing option is skipped.
void select(CPaintManagerUI& pm, LPCTSTR name, bool on) {
  if (COptionUI* o = optionOf(pm, name))
    if (o->IsSelected() != on) o->Selected(on);
}

// The single sign-on client's word of a refused password, handed to the main window's thread.
class PasswordRefusedNotice : public ISsoPasswordHandler {
 public:
  // Runs on whatever thread the single sign-on client reports from. The user name goes to the heap
  // and the message owns it: the UI thread's WM_PW_PASSWORDREFUSED case deletes it, and if the
  // post fails nobody will, so it is freed here. Without a main window (none yet, or already
  // destroyed) the notice is dropped.
  void onPasswordRefused(const std::string& user) override {
    HWND h = CLoginDialog::mainWindowHandle();
    if (!h) return;
    std::string* copy = new std::string(user);
    if (!::PostMessageA(h, WM_PW_PASSWORDREFUSED, (WPARAM)copy, 0)) delete copy;
  }
};
}  // namespace

// Atomic because other threads read it through mainWindowHandle (the password notice) while the UI
// thread sets and clears it.
std::atomic<CLoginDialog*> CLoginDialog::instance_{nullptr};

CLoginDialog* CLoginDialog::mainWindow() { return instance_.load(); }

// Null both when no dialog exists and when its window is not yet created or already gone:
// InitWindow sets hwnd_ and OnFinalMessage clears it.
HWND CLoginDialog::mainWindowHandle() {
  CLoginDialog* w = instance_.load();
  return w ? w->hwnd_.load() : nullptr;
}

// The dialog registers itself as the main window before the handler is installed. A refused
// password reported before InitWindow still finds no handle and is dropped.
CLoginDialog::CLoginDialog() {
  ACE::init();  // counted; the process's end finalises it
  instance_.store(this);
  pending_ = PENDING_NONE;
  PW_PostwingServer::instance()->start();
  AddressBookClient::instance()->addListener(this);
  SsoClient::setPasswordHandler(Sptr<ISsoPasswordHandler>(new PasswordRefusedNotice()));
  pwapp::CoInitialize(nullptr);
}

// Undoes the constructor's registrations. The compare-exchange clears instance_ only while it
// still points here, so a dialog that registered later stays registered.
CLoginDialog::~CLoginDialog() {
  PW_PostwingServer::instance()->stop();
  PW_PostwingServer::instance()->setMainWindow(nullptr);
  AddressBookClient::instance()->removeListener(this);  // no notification reaches us after this
  SsoClient::setPasswordHandler(Sptr<ISsoPasswordHandler>());
  // Drops the main window's reference only; the update dialog may live on through its own
  // references while a download runs.
  softUpdate_ = Sptr<CSoftUpdateDialog>();
  pwapp::CoUninitialize();
  CLoginDialog* self = this;
  instance_.compare_exchange_strong(self, nullptr);
  // ACE stays initialised: a finalisation here would tear down every ACE singleton of the
  // process (the job runner, the net-disk threads) under their running threads.
}

CControlUI* CLoginDialog::CreateControl(LPCTSTR pstrClass) { return CreateSharedControl(pstrClass); }

void CLoginDialog::InitWindow() {
  // Published before the server learns the window, so the posts from other threads (address-book
  // notices, password notices) have a target from here on.
  hwnd_.store(m_hWnd);
  PW_PostwingServer* server = PW_PostwingServer::instance();
  server->setMainWindow(m_hWnd);
  // A request that came before the window existed had nowhere to go: serve it now.
  if (!server->pendingAddrHandle().empty()) PostMessage(WM_PW_SHOWADDRBOOK);
  if (!server->pendingAttachHandle().empty()) PostMessage(WM_PW_SHOWATTACH);
}

// After the base handling, hwnd_ is cleared so other threads stop posting here. The quit message
// ends the message loop, and the object deletes itself: nothing may use it afterwards.
void CLoginDialog::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  hwnd_.store(nullptr);
  PostQuitMessage(0);
  delete this;
}

LRESULT CLoginDialog::OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  // Example: the update dialog runs a hint box, so modalDepth_ is 2. Both get WM_CLOSE, each
  // runModal return calls modalEnded, and the second one reposts WM_CLOSE, which then reaches the
  // branch below.
  if (modalDepth_ > 0) {
    // A modal loop of ours is on the stack: close its windows and come back when it returned.
    IM_LOG_INFO("CLoginDialog, close requested while %d dialog(s) run: closing them first", modalDepth_);
    closeRequested_ = true;
    closeOpenWindows();
    bHandled = TRUE;
    return 0;
  }
  // The tray icon is removed before the default handling destroys the window.
  tray_.remove();
  bHandled = FALSE;  // the default handling destroys the window
  return 0;
}

// Pairs with each ++modalDepth_. The close is posted, not run here, so the modal call that just
// returned unwinds off the stack first.
void CLoginDialog::modalEnded() {
  --modalDepth_;
  if (modalDepth_ == 0 && closeRequested_) {
    closeRequested_ = false;
    PostMessage(WM_CLOSE);
  }
}

void CLoginDialog::closeOpenWindows() {
  struct Ctx {
    HWND self;
    HWND tray;
  } ctx{m_hWnd, tray_.hiddenWindow()};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND h, LPARAM lp) -> BOOL {
        auto* c = reinterpret_cast<Ctx*>(lp);
        // Only windows of this thread that have a window object get the close: the main window and
        // the tray's hidden window are skipped. The close is posted, so each window closes in a
        // later turn of its own loop.
        if (h != c->self && h != c->tray && CWindowWnd::FromHandle(h)) ::PostMessageA(h, WM_CLOSE, 0, 0);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&ctx));
}

// ---- messages -------------------------------------------------------------------------------
LRESULT CLoginDialog::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  // Set for every case up front; only the default case gives the message back.
  bHandled = TRUE;
  switch (uMsg) {
    case WM_PW_TRAYICON:
      return tray_.onTrayNotification(wParam, lParam);
    case WM_PW_SHOWADDRBOOK:
      // Before login the request waits in pending_, which holds one request, so a later upload
      // request replaces an address-book one. The form is shown so the user can log in; login()
      // serves the request after a success.
      if (loggedIn_) {
        openAddressBook();
      } else {
        pending_ = PENDING_ADDRESS_BOOK;
        showAndRaise();
      }
      return 0;
    case WM_PW_SHOWATTACH:
      if (loggedIn_) {
        openUploader();
      } else {
        pending_ = PENDING_UPLOAD;
        showAndRaise();
      }
      return 0;
    case WM_PW_MENUCOMMAND:
      if (wParam) {
        // The sender allocated the command name and hands ownership over with the message. It is
        // copied and freed before onMenuCommand, which may run modal loops for a long time.
        CDuiString* name = reinterpret_cast<CDuiString*>(wParam);
        std::string command = name->str();
        delete name;
        onMenuCommand(command);
      }
      return 0;
    case WM_PW_TRAYMENU:
      // The tray passes the popup position in wParam and lParam.
      popTrayMenu((int)wParam, (int)lParam);
      return 0;
    case WM_PW_ADDRBOOKUPDATED:
      onAddrbookUpdated((int)wParam);
      return 0;
    case WM_PW_PASSWORDREFUSED:
      if (wParam) {
        // Same ownership as the post in PasswordRefusedNotice: copied, then freed, before the
        // handler runs its box.
        std::string* user = reinterpret_cast<std::string*>(wParam);
        const std::string refused = *user;
        delete user;
        onPasswordRefused(refused);
      }
      return 0;
    default:
      bHandled = FALSE;
      return 0;
  }
}

// Runs on the address-book client's thread. Only the status is posted; the nodes are ignored, and
// the picker fetches the groups again on the UI thread.
void CLoginDialog::OnAddrbookUpdate(const std::vector<Sptr<INode>>&, int status) {
  HWND h = hwnd_.load();
  if (h) ::PostMessageA(h, WM_PW_ADDRBOOKUPDATED, (WPARAM)status, 0);
}

void CLoginDialog::onAddrbookUpdated(int status) {
  IM_LOG_INFO("CLoginDialog, address book updated, [status = %d]", status);
#ifdef PW_HAVE_ADDRESSBOOK_DIALOGS
  // While a fetch runs this notice is an earlier fetch's (the login's, ended just as the user
  // asked for an update): the update dialog waits for its own fetch's end.
  if (addressBookUpdate_ && AddressBookClient::instance()->getState() != AddressBookClient::STATE_UPDATING)
    addressBookUpdate_->showUpdateResult(status);
  // The picker receives the client's current root groups, fetched here on the UI thread.
  if (picker_) {
    std::vector<Sptr<INode>> groups = AddressBookClient::instance()->getRootGroups();
    picker_->onAddressBookUpdated(groups, 0);
  }
#endif
}

void CLoginDialog::onPasswordRefused(const std::string& user) {
  IM_LOG_WARN("CLoginDialog, the password was refused, [user = %s]", user.c_str());
  // Another user's word (a login of a session that has ended), or the question is open already.
  if (!loggedIn_ || user != currentUserId_ || passwordBox_) return;
  // The field goes back to its unmasked hint, so the refused password no longer sits in the form.
  CEditUI* passwordEdit = editOf(m_PaintManager, _T("InputPasswordEdt"));
  if (passwordEdit) {
    passwordEdit->SetText(kPasswordHint);
    passwordEdit->SetPasswordMode(false);
  }
  showAndRaise();
  // passwordBox_ is the slot, which together with the guard above keeps one question open. The box
  // runs a modal loop, during which a logout or a close may happen, so focus is set afterwards
  // only if the session and the window remain.
  runOwnBox(passwordBox_, "提示信息", "登录密码已被拒绝，请重新输入密码！", false);
  if (passwordEdit && loggedIn_ && !closeRequested_) m_PaintManager.SetFocus(passwordEdit);
}

// ---- the form -------------------------------------------------------------------------------
void CLoginDialog::Notify(TNotifyUI& msg) {
  CPaintManagerUI& pm = m_PaintManager;
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
    UserSettings* settings = UserSettings::instance();
    // Settings are opened and loaded before any getter runs; the remembered user and the password
    // choices fill the form.
    settings->open();
    settings->load();
    currentUserId_ = settings->getUserId();
    CEditUI* user = editOf(pm, _T("InputUseridEdt"));
    CEditUI* password = editOf(pm, _T("InputPasswordEdt"));
    if (user) user->SetText(currentUserId_.empty() ? kUserHint : currentUserId_.c_str());
    std::string stored;
    // Auto-login implies a remembered password, so both options are ticked. A stored password is
    // shown only when one of the two settings is on.
    if (settings->getAutoLogin(currentUserId_)) {
      stored = settings->getPassword(currentUserId_);
      select(pm, _T("AutoLoginChk"), true);
      select(pm, _T("RememberPwdChk"), true);
    } else if (settings->getRememberPassword(currentUserId_)) {
      stored = settings->getPassword(currentUserId_);
      select(pm, _T("RememberPwdChk"), true);
    }
    if (password && !stored.empty()) {
      password->SetText(stored.c_str());
      password->SetPasswordMode(true);
      password->SetPasswordChar('*');
    }
    IM_LOG_INFO("CLoginDialog, login window shown, [user = %s]", currentUserId_.c_str());
    // With auto-login the login runs at once, inside this notification, and waits for the server's
    // answer there.
    if (settings->getAutoLogin(currentUserId_)) login();
    return;
  }
  if (!msg.pSender) return;
  CDuiString name = msg.pSender->GetName();

  if (msg.sType == DUI_MSGTYPE_KILLFOCUS || msg.sType == DUI_MSGTYPE_SETFOCUS) {
    bool gained = msg.sType == DUI_MSGTYPE_SETFOCUS;
    // The user-id field shows its hint while empty and unfocused. Focus clears the hint, and
    // losing focus with nothing typed puts it back.
    if (name == _T("InputUseridEdt")) {
      if (!gained && msg.pSender->GetText().IsEmpty()) msg.pSender->SetText(kUserHint);
      if (gained && msg.pSender->GetText() == kUserHint) msg.pSender->SetText("");
    } else if (name == _T("InputPasswordEdt")) {
      CEditUI* edit = static_cast<CEditUI*>(msg.pSender->GetInterface(_T("Edit")));
      if (!edit) return;
      if (!gained && edit->GetText().IsEmpty()) {
        edit->SetText(kPasswordHint);
        edit->SetPasswordMode(false);
      }
      // Only the unmasked hint is cleared on focus, so a masked password that happens to equal the
      // hint word stays.
      if (gained && edit->GetText() == kPasswordHint && !edit->IsPasswordMode()) {
        edit->SetText("");
        edit->SetPasswordMode(true);
        edit->SetPasswordChar('*');
      }
    }
    return;
  }
  if (msg.sType == DUI_MSGTYPE_TEXTCHANGED) {
    // Any edit of the password field switches it to masked display, including text that arrives
    // while the hint is shown.
    if (name == _T("InputPasswordEdt"))
      if (CEditUI* edit = static_cast<CEditUI*>(msg.pSender->GetInterface(_T("Edit")))) {
        edit->SetPasswordMode(true);
        edit->SetPasswordChar('*');
      }
    return;
  }
  if (msg.sType == DUI_MSGTYPE_SELECTCHANGED) {
    // Automatic login needs the remembered password; forgetting the password ends it.
    if (name == _T("AutoLoginChk") && isSelected(pm, _T("AutoLoginChk"))) select(pm, _T("RememberPwdChk"), true);
    if (name == _T("RememberPwdChk") && !isSelected(pm, _T("RememberPwdChk"))) select(pm, _T("AutoLoginChk"), false);
    return;
  }
  if (msg.sType == DUI_MSGTYPE_RETURN) {
    if (name == _T("InputPasswordEdt")) login();
    return;
  }
  if (msg.sType != DUI_MSGTYPE_CLICK) return;
  if (name == _T("LoginBtn")) {
    login();
  } else if (name == _T("CloseWndBtn") || name == _T("BtnQuit")) {
    // Hides only; the window and the message loop stay, and the program ends only through
    // WM_CLOSE.
    ShowWindow(false);  // the program keeps running in the tray
  } else if (name == _T("MinimizeWndBtn")) {
    SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  }
}

void CLoginDialog::login() {
  IM_TRACE("CLoginDialog::login");
  CPaintManagerUI& pm = m_PaintManager;
  Config* config = Config::instance();
  // Missing keys give empty server names, which go into setServer and the service URL unchanged.
  std::string ssoServer = config->getStrValue("SSO", "server", "");
  std::string xcapServer = config->getStrValue("XCAP", "server", "");

  CEditUI* userEdit = editOf(pm, _T("InputUseridEdt"));
  CEditUI* passwordEdit = editOf(pm, _T("InputPasswordEdt"));
  // A field that shows its hint holds nothing the user typed.
  std::string user = userEdit ? userEdit->GetText().str() : std::string();
  if (user == kUserHint) user.clear();
  std::string password = passwordEdit ? passwordEdit->GetText().str() : std::string();
  if (passwordEdit && password == kPasswordHint && !passwordEdit->IsPasswordMode()) password.clear();

  if (user.empty()) {
    // Each box is counted in modalDepth_ like runModal does, so a close that arrives while the box
    // is open waits for it (see OnClose).
    ++modalDepth_;
    ShowHintDialog(this, "用户名称不能为空！", nullptr, "提示信息", "msghint.png", false);
    modalEnded();
    if (userEdit) pm.SetFocus(userEdit);
    return;
  }
  if (password.empty()) {
    ++modalDepth_;
    ShowHintDialog(this, "用户密码不能为空！", nullptr, "提示信息", "msghint.png", false);
    modalEnded();
    if (passwordEdit) pm.SetFocus(passwordEdit);
    return;
  }

  // The service is the user's buddy list on the XCAP server; snprintf cuts the URL to 1023
  // characters.
  char service[1024];
  std::snprintf(service, sizeof(service), "http://%s/xcap/resource-lists/myusers/%s/buddys", xcapServer.c_str(),
                user.c_str());
  SsoClient* sso = SsoClient::instance();
  sso->setServer(ssoServer);
  std::string ticket, location;
  // The password in the form is the user's word: the server must accept it, even while
  // the user's login cookies would let any password through. Only an accepted password
  // is remembered and handed to the other subsystems.
  bool stopped = false;
  int result = sso->authenticateWithPassword(user, password, service, kErrorReturnUrl, "xcap", ticket, location, "",
                                             stopped);
  // stopped reports that PostwingStopForClose ended the exchange; a failure with it set means
  // closing, not a wrong password.
  if (result != 0 && stopped) {
    // The program is closing: the login was ended unanswered, and nobody is there to read a box.
    IM_LOG_WARN("CLoginDialog, login stopped, [user = %s]", user.c_str());
    return;
  }
  if (result != 0) {
    IM_LOG_WARN("CLoginDialog, login failed, [user = %s] [result = %d]", user.c_str(), result);
    ++modalDepth_;
    ShowHintDialog(this, "登录失败，请检查用户名称或者密码是否有误！", nullptr, "错误提示", "msgerror.png", false);
    modalEnded();
    return;
  }
  IM_LOG_INFO("CLoginDialog, login succeeded, [user = %s]", user.c_str());

  UserSettings* settings = UserSettings::instance();
  settings->userId = user;
  currentUserId_ = user;
  // Three cases: auto-login also ticks and stores the remembered password; remember alone stores
  // it with auto-login off; neither clears both flags and stores an empty password.
  if (isSelected(pm, _T("AutoLoginChk"))) {
    select(pm, _T("RememberPwdChk"), true);
    settings->setRememberPassword(true);
    settings->setAutoLogin(true);
    settings->setPassword(password);
  } else if (isSelected(pm, _T("RememberPwdChk"))) {
    settings->setAutoLogin(false);
    settings->setRememberPassword(true);
    settings->setPassword(password);
  } else {
    settings->setRememberPassword(false);
    settings->setAutoLogin(false);
    settings->setPassword("");
  }
  settings->saveUserId();

  // A database that fails to open is only logged; the login goes on.
  if (LocalDb::instance()->open(user) != 0) IM_LOG_ERROR("CLoginDialog, the user's database cannot be opened");
  ShowWindow(false);
  // The address book and net disk get the password the server has just accepted.
  AddressBookClient::instance()->init(user, password);
#ifdef PW_HAVE_NETDISK_CLIENT
  NetDiskClient::instance()->init(user, password);
#endif
  // loggedIn_ is set before the fetch and the pending request, so requests arriving from now on
  // open their dialogs directly.
  loggedIn_ = true;
  AddressBookClient::instance()->update();

  // Copied and cleared before the dialog opens: the dialog's modal loop may run long, and pending_
  // is then free for the next login.
  int pending = pending_;
  pending_ = PENDING_NONE;
  if (pending == PENDING_ADDRESS_BOOK) openAddressBook();
  if (pending == PENDING_UPLOAD) openUploader();
}

// ---- windows --------------------------------------------------------------------------------
void CLoginDialog::raise(HWND hWnd) {
  // Becoming topmost and then dropping it brings the window to the top of the z-order without
  // leaving it always on top.
  SetWindowPos(hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CLoginDialog::showAndRaise() {
  ShowWindow(true, true);
  raise(m_hWnd);
}

// Every modal run is counted in modalDepth_; it returns the dialog's ShowModal result.
UINT CLoginDialog::runModal(CWindowWnd* dlg, bool raiseIt) {
  dlg->CenterWindow();
  if (raiseIt) raise(dlg->GetHWND());
  dlg->SetIcon(PW_APP_ICON_MAIN);
  ++modalDepth_;
  UINT r = dlg->ShowModal();
  modalEnded();
  return r;
}

void CLoginDialog::openAbout() {
  // about_ marks a run in progress: a second request raises the open window. The dialog is deleted
  // once its modal loop has returned.
  if (about_) {
    raise(about_->GetHWND());
    return;
  }
  about_ = new CAboutDialog();
  if (about_->Create(nullptr, kProductName, PW_APP_DIALOG_STYLE, 0)) runModal(about_, true);
  delete about_;
  about_ = nullptr;
}

void CLoginDialog::openSoftUpdate() {
  if (softUpdate_) {
    raise(softUpdate_->GetHWND());
    return;
  }
  softUpdate_ = Sptr<CSoftUpdateDialog>(new CSoftUpdateDialog());
  Sptr<CSoftUpdateDialog> dlg = softUpdate_;  // the dialog may be closed (and dropped) by logout
  if (dlg->Create(nullptr, kProductName, PW_APP_DIALOG_STYLE, 0, 0, 0, 0, 0)) {
    // The self reference is handed over only after Create succeeds; a dialog whose window failed
    // holds no reference to itself.
    dlg->setSelfReference(dlg);
    runModal(dlg.get(), true);
  }
  softUpdate_ = Sptr<CSoftUpdateDialog>();
}

void CLoginDialog::openAddressBook() {
#ifdef PW_HAVE_ADDRESSBOOK_DIALOGS
  // pickerClosing_ is set by logout and by AddressUpdate when they close the picker. A request
  // during that close is remembered in pickerRequested_ and served once the run returns, by
  // calling this function again.
  if (picker_) {
    if (pickerClosing_)
      pickerRequested_ = true;  // opened when the closing picker's run has returned
    else
      raise(picker_->GetHWND());
    return;
  }
  picker_ = new CAddressBookDialog();
  if (picker_->Create(nullptr, kProductName, PW_APP_DIALOG_STYLE, 0)) runModal(picker_, true);
  delete picker_;
  picker_ = nullptr;
  pickerClosing_ = false;
  bool again = pickerRequested_;
  pickerRequested_ = false;
  if (again) {
    if (loggedIn_) {
      openAddressBook();
    } else {
      pending_ = PENDING_ADDRESS_BOOK;  // logged out meanwhile: after the next login
      showAndRaise();
    }
  }
#else
  IM_LOG_WARN("CLoginDialog, the recipient picker is not part of this program");
#endif
}

void CLoginDialog::openAddressBookUpdate() {
#ifdef PW_HAVE_ADDRESSBOOK_DIALOGS
  // Only one update dialog: a second request is ignored, not raised, and the dialog is run without
  // raising.
  if (addressBookUpdate_) return;
  addressBookUpdate_ = new CAddressBookUpdateDialog();
  if (addressBookUpdate_->Create(nullptr, "更新企业通讯录", PW_APP_DIALOG_STYLE, 0)) runModal(addressBookUpdate_, false);
  delete addressBookUpdate_;
  addressBookUpdate_ = nullptr;
#else
  IM_LOG_WARN("CLoginDialog, the address-book update dialog is not part of this program");
#endif
}

void CLoginDialog::openUploader() {
#ifdef PW_HAVE_UPLOADER_DIALOG
  if (uploader_) {
    raise(uploader_->GetHWND());
    return;
  }
  uploader_ = new CFileUploaderDialog(this, currentUserId_);
  if (uploader_->Create(nullptr, kProductName, PW_APP_DIALOG_STYLE, 0)) runModal(uploader_, true);
  delete uploader_;
  uploader_ = nullptr;
#else
  IM_LOG_WARN("CLoginDialog, the upload dialog is not part of this program");
#endif
}

int CLoginDialog::runOwnBox(CHintDialog*& slot, const char* title, const std::string& message, bool showCancel) {
  // Returns 0 when the slot's box is already open or cannot be created, otherwise the box's
  // result. Callers take 1 as the user's confirmation.
  if (slot) return 0;
  slot = new CHintDialog("msghint.png", title, message.c_str(), showCancel);
  int result = 0;
  if (slot->Create(m_hWnd, "提示信息", PW_APP_DIALOG_STYLE, 0)) {
    runModal(slot, false);
    result = slot->GetResult();
  }
  delete slot;
  slot = nullptr;
  return result;
}

// ---- tray menu ------------------------------------------------------------------------------
void CLoginDialog::popTrayMenu(int x, int y) {
  // The popup offsets differ because the logged-in menu is taller.
  CMenuWnd* menu = new CMenuWnd(m_hWnd);  // deletes itself when it closes
  if (loggedIn_)
    menu->Popup(nullptr, _T("TrayMainMenu.xml"), _T("xml"), POINT{x - 20, y - 140});
  else
    menu->Popup(nullptr, _T("TrayMenu.xml"), _T("xml"), POINT{x - 20, y - 82});
}

void CLoginDialog::onMenuCommand(const std::string& name) {
  IM_LOG_INFO("CLoginDialog, menu command, [name = %s]", name.c_str());
  // Names match without regard to case; an unknown name is only logged.
  auto is = [&](const char* n) { return strcasecmp(name.c_str(), n) == 0; };
  if (is("ShowLoginView")) {
    ShowWindow(true, true);
    BringWindowToTop(m_hWnd);
  } else if (is("Logout")) {
    char message[512];
    std::snprintf(message, sizeof(message), "您确定要注销%s账户吗？", currentUserId_.c_str());
    // Logs out only on a result of 1; an open logout box or a cancel leaves the session as it is.
    if (runOwnBox(logoutBox_, "注销", message) == 1) logout();
  } else if (is("AddressUpdate")) {
    // With the picker open the user must first confirm; declining ends the command. The pointer is
    // checked again because the box's modal loop may have let the picker close meanwhile.
    if (picker_) {
      if (runOwnBox(refusalBox_, "提示信息", "更新通讯录前，请先关闭通讯录窗口！") != 1) return;
#ifdef PW_HAVE_ADDRESSBOOK_DIALOGS
      if (picker_) {
        pickerClosing_ = true;
        picker_->Close();
      }
#endif
    }
    // The fetch starts before the update dialog opens; onAddrbookUpdated ignores notices while the
    // fetch runs, so the dialog shows only this fetch's end.
    AddressBookClient::instance()->update();
    openAddressBookUpdate();
  } else if (is("Upload")) {
    openUploader();
  } else if (is("SoftUpdate")) {
    openSoftUpdate();
  } else if (is("About")) {
    openAbout();
  }
}

void CLoginDialog::logout() {
  IM_LOG_INFO("CLoginDialog, logout, [user = %s]", currentUserId_.c_str());
#ifdef PW_HAVE_ADDRESSBOOK_DIALOGS
  // Close only ends each dialog's modal loop; the open functions delete each dialog once their
  // runModal returns, after logout has returned.
  if (picker_) {
    pickerClosing_ = true;
    picker_->Close();
  }
  if (addressBookUpdate_) addressBookUpdate_->Close();
#endif
#ifdef PW_HAVE_UPLOADER_DIALOG
  if (uploader_) uploader_->Close();
#endif
  if (softUpdate_) softUpdate_->Close();
  if (refusalBox_) refusalBox_->Close();
  if (passwordBox_) passwordBox_->Close();
  // Nothing of the ending session logs in again or sends a request from here on: the fetch
  // under way is cancelled (its XCAP client sends nothing more), and the logout ends the user's
  // session (ExchangeRegistry), taking every single sign-on session the client holds for the
  // user to end it at the server: the session's net-disk requests and their logins end, and a
  // login by password still out has its session ended when its answer comes.
  AddressBookClient::instance()->clear();
  SsoClient::instance()->logout(currentUserId_, "", "");
#ifdef PW_HAVE_NETDISK_CLIENT
  CSyncProtocolUpLoadClient::dropIdleConnections();  // the user's kept net-disk connections go too
#endif
  // The form reappears for the next login; pending_ is left as it is.
  loggedIn_ = false;
  ShowWindow(true, true);
}
