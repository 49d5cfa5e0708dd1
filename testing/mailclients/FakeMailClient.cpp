// Simulated mail-client compose windows.
#include "testing/FakeMailClient.h"

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace pwtest {

namespace {
// Picked once per window at creation and carried in its Tag; proc switches on it, and Plain or
// Root windows fall through to DefWindowProcW.
enum class Role { Plain, Root, Edit, Editor, LayoutManager, PanelF70, OutlookDialog };

// Kept per Edit and Editor window, and made on first use by state[h] for the layout manager; caret
// is a UTF-16 index into text where IME characters and pastes are inserted.
struct EditState {
  std::u16string text;
  size_t caret = 0;
  bool menuOpen = false;
  // Cleared on every button release, so the address book opens only when both press and release
  // land inside the label.
  bool pendingDown = false;  // Foxmail 7 layout manager: a press inside its label
};

// Declared ahead so registerClass can name it as the class procedure.
LRESULT CALLBACK fakeProc(HWND h, UINT m, WPARAM w, LPARAM l);

// Every editor starts with this body and its caret at the end, index 12.
const char16_t* kDraft = u"<p>draft</p>";
}  // namespace

// Holds every simulated window's state. Each window reaches it through the Tag pointer that
// fakeProc stores in the window's GWLP_USERDATA, and proc then acts on the tag's Role.
struct FakeMailClient::Impl {
  // One per created window. It is owned by tags through unique_ptr, so the pointer held by the
  // window stays valid while the vector grows.
  struct Tag {
    Impl* impl;
    Role role;
  };
  DWORD pid = 0;
  std::unique_ptr<w32subst::UiThread> ui;
  mutable ACE_Thread_Mutex mutex;  // guards everything below
  std::map<HWND, EditState> state;
  std::map<HWND, Role> roles;
  std::map<HWND, HWND> toFieldOf;  // Foxmail 7 layout manager -> its To edit
  // Behaviour strings in the order they happened, read back through events().
  std::vector<std::string> events;
  // Every message that reached proc, in arrival order, read back through messages().
  std::vector<RecordedMessage> log;
  // Top-level windows the destructor destroys.
  std::vector<HWND> roots;
  std::vector<std::unique_ptr<Tag>> tags;

  // UI thread only.
  HWND create(Role role, const char* cls, const std::u16string& title, DWORD style, int x, int y,
              int width, int height, HWND parent, int id = 0) {
    // The tag must exist before CreateWindowExW, because WM_NCCREATE arrives during that call and
    // fakeProc reads the tag from it.
    Tag* tag;
    {
      ACE_Guard<ACE_Thread_Mutex> g(mutex);
      tags.push_back(std::unique_ptr<Tag>(new Tag{this, role}));
      tag = tags.back().get();
    }
    registerClass(cls);
    std::u16string wcls;
    // Widens the ASCII class name one byte at a time to a UTF-16 string.
    for (const char* p = cls; *p; ++p) wcls.push_back((char16_t)(unsigned char)*p);
    // The tag goes in as the creation parameter; fakeProc picks it up on WM_NCCREATE.
    HWND h = CreateWindowExW(0, wcls.c_str(), title.c_str(), style, x, y, width, height, parent,
                             (HMENU)(intptr_t)id, nullptr, tag);
    // Roles and state are recorded only after creation returns. Setting state here replaces any
    // entry that messages sent during creation made through operator[].
    ACE_Guard<ACE_Thread_Mutex> g(mutex);
    roles[h] = role;
    if (role == Role::Edit) state[h] = EditState();
    if (role == Role::Editor) {
      EditState s;
      s.text = kDraft;
      s.caret = s.text.size();
      state[h] = s;
    }
    return h;
  }

  void registerClass(const char* cls) {
    // Buttons keep the system procedure, so their own messages are never logged; only their
    // notifications to the parent reach proc.
    if (std::strcmp(cls, "Button") == 0) return;  // the system's
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = fakeProc;
    wc.lpszClassName = cls;
    RegisterClassExA(&wc);  // once per simulated process; later calls fail harmlessly
  }

  void event(const std::string& e) {
    ACE_Guard<ACE_Thread_Mutex> g(mutex);
    events.push_back(e);
  }

  // Takes a left, top, right, bottom rectangle in the parent's client coordinates. With
  // controlsLeft at 0 nothing is made and nullptr is returned; a positive count is used up one
  // control at a time, and a negative count never limits. Example: controls = 2 for Foxmail7 makes
  // only the dock and toolbar, and every later handle stays null.
  HWND child(Role role, const char* cls, int x, int y, int r, int b, HWND parent, int id = 0,
             const std::u16string& title = u"") {
    if (controlsLeft == 0) return nullptr;
    if (controlsLeft > 0) controlsLeft--;
    HWND h = create(role, cls, title, WS_CHILD | WS_VISIBLE, x, y, r - x, b - y, parent, id);
    if (madeHook) madeHook(h);
    return h;
  }
  std::function<void(HWND)> madeHook;  // UI thread only: ComposeOptions::whileBuilding during build
  int controlsLeft = -1;               // UI thread only: ComposeOptions::controls during build

  // The form is built hidden and shown once whole, unless the options ask for a window that
  // is shown before its controls exist.
  ComposeWindow build(MailKind kind, const ComposeOptions& o) {
    ComposeWindow c;
    c.kind = kind;
    // A whileBuilding callback is what marks the early-shown form.
    bool early = (bool)o.whileBuilding;
    controlsLeft = o.controls;
    // Only an early form is created visible; the rest are shown at the end of build.
    DWORD style = WS_OVERLAPPEDWINDOW | (o.visible && early ? WS_VISIBLE : 0);
    const char* rootClass = kind == MailKind::Foxmail7    ? "TFoxComposeForm.UnicodeClass"
                            : kind == MailKind::Foxmail70 ? "TF_compose.UnicodeClass"
                                                          : "OpusApp";
    const char16_t* untitled = kind == MailKind::Foxmail7    ? u"写邮件"
                               : kind == MailKind::Foxmail70 ? u"未命名 - 写邮件"
                                                             : u"未命名的邮件";
    c.root = create(Role::Root, rootClass, o.title.empty() ? untitled : o.title, style, o.x, o.y, o.width,
                    o.height, nullptr);
    {
      ACE_Guard<ACE_Thread_Mutex> g(mutex);
      // The root is recorded before its controls, so the destructor also destroys a partly built
      // form.
      roots.push_back(c.root);
    }
    if (early) {
      HWND root = c.root;
      // Captures the options by reference, so it is valid only during this build; it is cleared
      // below. It first runs with the root as both arguments.
      madeHook = [&o, root](HWND made) { o.whileBuilding(root, made); };
      madeHook(root);
    }
    if (kind == MailKind::Foxmail7) {
      c.dock = child(Role::Plain, "TTBXDock", 0, 0, 1000, 40, c.root);
      c.toolbar = child(Role::Plain, "TTBXToolbar", 0, 0, 1000, 40, c.dock);
      c.toolbarPanel = child(Role::Plain, "TXPanel", 0, 0, 200, 40, c.toolbar);
      c.container = child(Role::LayoutManager, "TLayoutManager", 0, 40, 1000, 160, c.root);
      c.bcc = child(Role::Edit, "TFMZRichEdit.UnicodeClass", 60, 88, 1000, 112, c.container);
      c.cc = child(Role::Edit, "TFMZRichEdit.UnicodeClass", 60, 52, 1000, 76, c.container);
      // Creation order is bcc, cc, to, so under a controls limit the To edit is the last of the
      // three made.
      c.to = child(Role::Edit, "TFMZRichEdit.UnicodeClass", 60, 16, 1000, 40, c.container);
      {
        ACE_Guard<ACE_Thread_Mutex> g(mutex);
        // Lets a label click find the To edit. When the limit left To unmade, this stores null and
        // the click opens nothing.
        toFieldOf[c.container] = c.to;
      }
      c.subject = child(Role::Edit, "TFMZRichEdit", 0, 160, 1000, 184, c.root);
      c.editor = child(Role::Editor, "Chrome_RenderWidgetHostHWND", 0, 200, 1000, 780, c.root);
    } else if (kind == MailKind::Foxmail70) {
      c.dock = child(Role::Plain, "TTBXDock", 0, 0, 1000, 40, c.root);
      c.toolbar = child(Role::Plain, "TTBXToolbar", 0, 0, 1000, 40, c.dock);
      c.container = child(Role::PanelF70, "TXPanel", 0, 40, 1000, 160, c.root);
      // Spans x 2 to 80 in the panel, which matches the x range PanelF70 checks in proc.
      c.recipientButton = child(Role::Plain, "TTBXButton", 2, 16, 80, 40, c.container, 0, u"收件人");
      c.bcc = child(Role::Edit, "TZRichEdit", 82, 88, 1000, 112, c.container);
      c.cc = child(Role::Edit, "TZRichEdit", 82, 52, 1000, 76, c.container);
      c.to = child(Role::Edit, "TZRichEdit", 82, 16, 1000, 40, c.container);
      c.editor = child(Role::Editor, "Internet Explorer_Server", 0, 200, 1000, 780, c.root);
    } else {
      c.container = child(Role::OutlookDialog, "#32770", 0, 0, 1000, 200, c.root);
      const char16_t* labels[] = {u"收件人...", u"抄送...", u"密件抄送...", u"发送"};
      for (int i = 0; i < 4; ++i)
        c.outlookButtons.push_back(
            child(Role::Plain, "Button", 0, 10 + 30 * i, 80, 34 + 30 * i, c.container, 4353 + i, labels[i]));
      // Edit ids 4097, 4098 and 4100 match the fields table in proc.
      c.to = child(Role::Edit, "RichEdit20WPT", 90, 10, 1000, 34, c.container, 4097);
      c.cc = child(Role::Edit, "RichEdit20WPT", 90, 40, 1000, 64, c.container, 4098);
      c.bcc = child(Role::Edit, "RichEdit20WPT", 90, 70, 1000, 94, c.container, 4100);
      c.editor = child(Role::Editor, "_WwG", 0, 200, 1000, 780, c.root);
    }
    // Reset so windows made after build, such as the address book, neither run the hook nor count
    // against a limit.
    madeHook = nullptr;
    controlsLeft = -1;
    if (o.visible && !early) ShowWindow(c.root, SW_SHOW);
    return c;
  }

  // The client's own address book for a recipient field: its window opens (and, here, is
  // closed at once by the user), then the caret goes to the field.
  void ownAddressBook(HWND field) {
    // A top-level popup that is not in roots; it is destroyed as soon as it is made.
    HWND book = create(Role::Plain, "TClientAddressBook", u"地址簿", WS_POPUP, 300, 200, 400, 300, nullptr);
    if (book) DestroyWindow(book);
    if (field) SetFocus(field);
  }

  // Reads "HTML Format" from the clipboard, where StartFragment and EndFragment give byte offsets
  // into the whole text. For example, 105 and 117 take the 12 bytes from offset 105. The UTF-8
  // fragment is widened and inserted at the caret, which then moves past it.
  void paste(HWND h) {
    if (!OpenClipboard(nullptr)) {
      // A clipboard that cannot be opened logs only this event, with no "paste".
      event("pasteFailed");
      return;
    }
    std::string fragment;
    UINT fmt = RegisterClipboardFormatA("HTML Format");
    HANDLE mem = GetClipboardData(fmt);
    if (const char* text = mem ? (const char*)GlobalLock(mem) : nullptr) {
      // The length is bounded by the block size, so data without a terminator is not read past its
      // block.
      std::string all(text, strnlen(text, GlobalSize(mem)));
      GlobalUnlock(mem);
      auto number = [&](const char* name) -> long {
        auto p = all.find(name);
        // atol reads the digits after the name; a missing header gives -1 and an empty fragment.
        return p == std::string::npos ? -1 : std::atol(all.c_str() + p + std::strlen(name));
      };
      long start = number("StartFragment:"), end = number("EndFragment:");
      // Bad or out-of-range offsets leave the fragment empty; the "paste" event is still logged
      // and the text is unchanged.
      if (start >= 0 && end >= start && (size_t)end <= all.size())
        fragment = all.substr((size_t)start, (size_t)(end - start));
    }
    CloseClipboard();
    std::u16string units;
    int n = fragment.empty() ? 0 : MultiByteToWideChar(CP_UTF8, 0, fragment.data(), (int)fragment.size(), nullptr, 0);
    if (n > 0) {
      units.resize((size_t)n);
      MultiByteToWideChar(CP_UTF8, 0, fragment.data(), (int)fragment.size(), &units[0], n);
    }
    ACE_Guard<ACE_Thread_Mutex> g(mutex);
    EditState& s = state[h];
    s.text.insert(s.caret, units);
    s.caret += units.size();
    events.push_back("paste");
  }

  LRESULT proc(HWND h, UINT m, WPARAM w, LPARAM l, Role role) {
    {
      ACE_Guard<ACE_Thread_Mutex> g(mutex);
      // The lock is held only for this push, so handlers below lock again on their own.
      log.push_back(RecordedMessage{h, m, w, l});
    }
    // Client coordinates, meaningful only for mouse messages and WM_PARENTNOTIFY.
    POINT pt{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
    switch (role) {
      case Role::Edit:
        if (m == WM_IME_CHAR) {
          std::u16string text;
          {
            ACE_Guard<ACE_Thread_Mutex> g(mutex);
            EditState& s = state[h];
            // wParam is one UTF-16 unit, inserted at the caret.
            s.text.insert(s.text.begin() + (long)s.caret, (char16_t)w);
            s.caret++;
            text = s.text;
          }
          // Runs outside the lock; the window text mirrors the state, and the WM_SETTEXT it sends
          // reaches proc and is logged.
          SetWindowTextW(h, text.c_str());
          return 0;
        }
        if (m == WM_LBUTTONDOWN) {
          SetFocus(h);
          return 0;
        }
        break;
      case Role::Editor:
        if (m == WM_LBUTTONDOWN) {
          SetFocus(h);
          ACE_Guard<ACE_Thread_Mutex> g(mutex);
          // A paste after a plain click therefore lands before the draft unless Ctrl+End moves the
          // caret first.
          state[h].caret = 0;  // deliberately not at the end
          return 0;
        }
        if (m == WM_RBUTTONUP) {
          ACE_Guard<ACE_Thread_Mutex> g(mutex);
          state[h].menuOpen = true;
          // Logs the release point, e.g. "contextMenu(40,60)".
          events.push_back("contextMenu(" + std::to_string(pt.x) + "," + std::to_string(pt.y) + ")");
          return 0;
        }
        // Any key closes an open menu; then only 'P' pastes, and other keys are swallowed.
        if (m == WM_KEYDOWN) {
          bool menuOpen;
          {
            ACE_Guard<ACE_Thread_Mutex> g(mutex);
            menuOpen = state[h].menuOpen;
            state[h].menuOpen = false;
          }
          if (menuOpen) {
            if (w == 'P') paste(h);
            return 0;
          }
          ACE_Guard<ACE_Thread_Mutex> g(mutex);
          // Ctrl+End moves the caret to the end of the text, 12 for an untouched draft;
          // GetKeyState reports the key state seen by this thread.
          if (w == VK_END && GetKeyState(VK_CONTROL) < 0) state[h].caret = state[h].text.size();
          if (w == VK_NEXT) events.push_back("nextPage");
          return 0;
        }
        break;
      case Role::LayoutManager: {
        // The label rectangle is x 0 to 57 and y 16 to 39 (PtInRect excludes the right and bottom
        // edges), just left of the To edit at x 60.
        RECT label{0, 16, 58, 40};
        if (m == WM_LBUTTONDOWN) {
          ACE_Guard<ACE_Thread_Mutex> g(mutex);
          state[h].pendingDown = PtInRect(&label, pt) != FALSE;
          return 0;
        }
        if (m == WM_LBUTTONUP) {
          HWND field = nullptr;
          {
            ACE_Guard<ACE_Thread_Mutex> g(mutex);
            if (state[h].pendingDown && PtInRect(&label, pt)) {
              events.push_back("ownAddressBook(to)");
              field = toFieldOf[h];
            }
            state[h].pendingDown = false;
          }
          // Runs after the lock is released, since it creates windows and moves focus.
          if (field) ownAddressBook(field);
          return 0;
        }
        break;
      }
      case Role::PanelF70:
        // A press on a child reaches the panel as WM_PARENTNOTIFY, with the point in the panel's
        // coordinates. Here it only logs the event; no address book opens and focus stays.
        if (m == WM_PARENTNOTIFY && LOWORD(w) == WM_LBUTTONDOWN && pt.x >= 2 && pt.x <= 79) {
          event("ownAddressBook");
          return 0;
        }
        break;
      case Role::OutlookDialog:
        // HIWORD 0 is a button click. Example: id 4354 gives index 1, so "ownAddressBook(cc)" is
        // logged and focus then goes to edit 4098.
        if (m == WM_COMMAND && HIWORD(w) == 0 && LOWORD(w) >= 4353 && LOWORD(w) <= 4355) {
          const char* which[] = {"to", "cc", "bcc"};
          const int fields[] = {4097, 4098, 4100};
          event(std::string("ownAddressBook(") + which[LOWORD(w) - 4353] + ")");
          ownAddressBook(GetDlgItem(h, fields[LOWORD(w) - 4353]));
          return 0;
        }
        break;
      default:
        break;
    }
    return DefWindowProcW(h, m, w, l);
  }
};

namespace {
LRESULT CALLBACK fakeProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // WM_NCCREATE carries the tag in lpCreateParams. Earlier messages find no tag and get the
  // default procedure without being logged.
  if (m == WM_NCCREATE) SetWindowLongPtrW(h, GWLP_USERDATA, (LONG_PTR)((CREATESTRUCTA*)l)->lpCreateParams);
  auto* tag = (FakeMailClient::Impl::Tag*)GetWindowLongPtrW(h, GWLP_USERDATA);
  if (!tag) return DefWindowProcW(h, m, w, l);
  return tag->impl->proc(h, m, w, l, tag->role);
}
}  // namespace

FakeMailClient::FakeMailClient(DWORD pid) : impl_(new Impl()) {
  impl_->pid = pid;
  // Every window operation below runs on this thread.
  impl_->ui.reset(new w32subst::UiThread(pid));
}

FakeMailClient::~FakeMailClient() {
  std::vector<HWND> roots;
  {
    ACE_Guard<ACE_Thread_Mutex> g(impl_->mutex);
    // Roots are copied under the lock and destroyed on the UI thread. IsWindow skips roots already
    // closed, and child windows go with their root.
    roots = impl_->roots;
  }
  impl_->ui->run([&] {
    for (HWND r : roots)
      if (IsWindow(r)) DestroyWindow(r);
  });
  impl_->ui->stop();
}

DWORD FakeMailClient::pid() const { return impl_->pid; }
DWORD FakeMailClient::threadId() const { return impl_->ui->threadId(); }
void FakeMailClient::run(const std::function<void()>& fn) { impl_->ui->run(fn); }
bool FakeMailClient::waitIdle(int timeoutMs) { return impl_->ui->waitIdle(timeoutMs); }

ComposeWindow FakeMailClient::openCompose(MailKind kind, const ComposeOptions& options) {
  ComposeWindow c;
  // run waits, so c is filled when it returns, and the options outlive the hook that refers to
  // them.
  impl_->ui->run([&] { c = impl_->build(kind, options); });
  return c;
}

HWND FakeMailClient::openWindow(const char* className, const std::u16string& title, bool visible) {
  HWND h = nullptr;
  impl_->ui->run([&] {
    h = impl_->create(Role::Root, className, title, WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0),
                      100, 100, 600, 400, nullptr);
    ACE_Guard<ACE_Thread_Mutex> g(impl_->mutex);
    // Decoys are destroyed with the client like compose roots.
    impl_->roots.push_back(h);
  });
  return h;
}

void FakeMailClient::show(HWND h) {
  impl_->ui->run([h] { ShowWindow(h, SW_SHOW); });
}

void FakeMailClient::close(HWND root) {
  // The root stays in roots; the destructor's IsWindow check skips it.
  impl_->ui->run([root] { DestroyWindow(root); });
}

void FakeMailClient::endThread() { impl_->ui->stop(); }

// Read from the recorded state, not the window text; an unknown handle gives an empty string.
std::u16string FakeMailClient::text(HWND edit) const {
  ACE_Guard<ACE_Thread_Mutex> g(impl_->mutex);
  auto it = impl_->state.find(edit);
  return it == impl_->state.end() ? std::u16string() : it->second.text;
}

// Editors keep their body in the same state map as edits.
std::u16string FakeMailClient::body(HWND editor) const { return text(editor); }

size_t FakeMailClient::caret(HWND h) const {
  ACE_Guard<ACE_Thread_Mutex> g(impl_->mutex);
  auto it = impl_->state.find(h);
  return it == impl_->state.end() ? 0 : it->second.caret;
}

bool FakeMailClient::contextMenuOpen(HWND editor) const {
  ACE_Guard<ACE_Thread_Mutex> g(impl_->mutex);
  auto it = impl_->state.find(editor);
  return it != impl_->state.end() && it->second.menuOpen;
}

std::vector<std::string> FakeMailClient::events() const {
  ACE_Guard<ACE_Thread_Mutex> g(impl_->mutex);
  return impl_->events;
}

// msg 0 selects every message logged for the window.
std::vector<RecordedMessage> FakeMailClient::messages(HWND h, UINT msg) const {
  ACE_Guard<ACE_Thread_Mutex> g(impl_->mutex);
  std::vector<RecordedMessage> out;
  for (auto& r : impl_->log)
    if (r.hwnd == h && (msg == 0 || r.msg == msg)) out.push_back(r);
  return out;
}

// Clears messages and events but leaves texts, carets and menus as they are.
void FakeMailClient::clearLog() {
  ACE_Guard<ACE_Thread_Mutex> g(impl_->mutex);
  impl_->log.clear();
  impl_->events.clear();
}

// ---- taskbar --------------------------------------------------------------------------------
namespace {
// The taskbar only has to exist, so it answers every message by default.
LRESULT CALLBACK taskbarProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }
}  // namespace

// The class is registered and the window created on the taskbar's own thread, so the window
// belongs to simulated process 50.
FakeTaskbar::FakeTaskbar(RECT r) : ui_(new w32subst::UiThread(50)) {
  ui_->run([&] {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = taskbarProc;
    wc.lpszClassName = "Shell_TrayWnd";
    RegisterClassExA(&wc);
    hwnd_ = CreateWindowExA(WS_EX_TOOLWINDOW, "Shell_TrayWnd", "", WS_POPUP | WS_VISIBLE, r.left,
                            r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr,
                            nullptr);
  });
}

FakeTaskbar::~FakeTaskbar() {
  // The window is destroyed on the thread that owns it before that thread stops.
  ui_->run([this] { DestroyWindow(hwnd_); });
  ui_->stop();
}

}  // namespace pwtest
