// CPaintManagerUI.
#include "duilib/UIManager.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace DuiLib {

namespace {
// Holds the process-wide module handle and resource path, shared by every manager.
struct Globals {
  std::mutex lock;  // guards every field
  // Set by SetInstance and read by GetInstance; it stays null until set.
  HINSTANCE instance = nullptr;
  // Stored with a trailing '/', or empty; an empty value makes GetResourcePath fall back to the
  // executable's folder.
  CDuiString resourcePath;
};
// Built on first use, so every caller on any thread gets the same instance.
Globals& globals() {
  static Globals* g = new Globals();  // never destroyed: windows may outlive static destructors
  return *g;
}

// True only for a regular file; a directory of that name or a failed stat gives false.
bool fileExists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True only for a directory; MapPath and FindSkinFile use both checks to decide whether a path
// exists as written.
bool dirExists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of dir whose name equals name without regard to ASCII case, or "".
std::string findNoCase(const std::string& dir, const std::string& name) {
  // An empty dir means the working directory. With several entries that differ only in case, the
  // first one readdir returns wins, so the result follows the directory's order.
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return "";
  std::string found;
  while (dirent* e = readdir(d)) {
    if (CDuiString(e->d_name).CompareNoCase(name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

// Returns the control when its name equals the text that data points to, else null.
CControlUI* CALLBACK findByName(CControlUI* c, LPVOID data) {
  return c->GetName() == static_cast<LPCTSTR>(data) ? c : nullptr;
}
// Returns every control it is offered, so the choice rests on the flags FindControl(POINT) passes
// (visible, hit test, top first) and on the point passed as data.
CControlUI* CALLBACK findHit(CControlUI* c, LPVOID) { return c; }
// Always returns null, so it never yields a match; each control it is offered loses its name
// entry.
CControlUI* CALLBACK forgetName(CControlUI* c, LPVOID pm) {
  static_cast<CPaintManagerUI*>(pm)->ForgetName(c);
  return nullptr;
}

// Caps the events one AdvanceTimers call fires; a timer with interval 0 counts as 1 ms, so
// advancing 100 ms fires it 100 times.
const UINT kMaxTimerEventsPerAdvance = 100000;
}  // namespace

CPaintManagerUI::CPaintManagerUI() = default;

// Notifiers and filters are dropped before the tree is deleted, so any SendNotify made during the
// deletion reaches none of them; m_pRoot is cleared before the delete so code run during it finds
// no root.
CPaintManagerUI::~CPaintManagerUI() {
  m_aNotifiers.clear();
  m_aMessageFilters.clear();
  CControlUI* root = m_pRoot;
  m_pRoot = nullptr;
  delete root;
  m_aTimers.clear();
  // Named controls that outlive the window (taken out, not destroyed) forget this manager.
  for (auto& name : m_mNameHash)
    for (CControlUI* c : name.second.controls)
      if (c) {
        // A zero key also makes a later ForgetName on this control return at once.
        c->m_nNameKey = 0;
        c->m_pManager = nullptr;
      }
}

// Guarded by the shared lock, like every read and write of Globals.
void CPaintManagerUI::SetInstance(HINSTANCE hInst) {
  std::lock_guard<std::mutex> g(globals().lock);
  globals().instance = hInst;
}

HINSTANCE CPaintManagerUI::GetInstance() {
  std::lock_guard<std::mutex> g(globals().lock);
  return globals().instance;
}

// readlink adds no terminating zero, so only its n bytes are used. The result keeps the trailing
// '/': an executable at /opt/app/bin/tool gives /opt/app/bin/. A failed read or a path without '/'
// gives ./.
CDuiString CPaintManagerUI::GetInstancePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return CDuiString("./");
  std::string p(buf, (size_t)n);
  size_t slash = p.rfind('/');
  return CDuiString(slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1));
}

// Falls back to . when getcwd fails, including when the path is longer than the 4096-byte buffer.
CDuiString CPaintManagerUI::GetCurrentPath() {
  char buf[4096];
  if (!getcwd(buf, sizeof(buf))) return CDuiString(".");
  return CDuiString(buf);
}

// The path goes through MapPath first, so separators and letter case are settled before the
// trailing '/' is added; an empty path stays empty.
void CPaintManagerUI::SetResourcePath(LPCTSTR pStrPath) {
  std::string p = MapPath(pStrPath).str();
  if (!p.empty() && p.back() != '/') p += '/';
  std::lock_guard<std::mutex> g(globals().lock);
  globals().resourcePath = p;
}

// Returns a reference to a per-thread copy refreshed on every call, so the reference stays valid
// after the lock is released but is overwritten by the same thread's next call.
const CDuiString& CPaintManagerUI::GetResourcePath() {
  static thread_local CDuiString copy;
  {
    std::lock_guard<std::mutex> g(globals().lock);
    copy = globals().resourcePath;
  }
  // An unset path falls back to the executable's folder on each call; the fallback is never stored
  // in Globals.
  if (copy.IsEmpty()) copy = GetInstancePath();
  return copy;
}

// Runs until GetMessageA returns 0 for a quit message or a negative value for an error.
void CPaintManagerUI::MessageLoop() {
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Settles separators and letter case. Example: with skins/Row.xml on disk, skins\ROW.XML becomes
// skins/ROW.XML; skins exists as written, ROW.XML does not, and findNoCase supplies Row.xml,
// giving skins/Row.xml.
CDuiString CPaintManagerUI::MapPath(LPCTSTR path) {
  std::string p(path ? path : "");
  std::replace(p.begin(), p.end(), '\\', '/');
  // Collapse doubled separators (a folder ending in '/' joined with one starting with it).
  std::string out;
  for (char c : p) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  // A path that exists as written is returned without reading any directory.
  if (out.empty() || fileExists(out) || dirExists(out)) return CDuiString(out);
  // Walk the components, fixing the case of those that do not exist as written.
  std::string built = out[0] == '/' ? "/" : "";
  size_t pos = out[0] == '/' ? 1 : 0;
  // pos runs one past the end after the last component, which ends the loop; a trailing '/' yields
  // an empty last part that is skipped, and built keeps the '/' added before it.
  while (pos <= out.size()) {
    size_t next = out.find('/', pos);
    std::string part = out.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    pos = next == std::string::npos ? out.size() + 1 : next + 1;
    if (part.empty()) continue;
    std::string candidate = built + part;
    // '.' and '..' are kept as written and never looked up.
    if (part != "." && part != ".." && !fileExists(candidate) && !dirExists(candidate)) {
      std::string fixed = findNoCase(built.empty() ? "." : built, part);
      if (fixed.empty()) return CDuiString(out);  // missing: give the path as written
      candidate = built + fixed;
    }
    built = candidate;
    if (next != std::string::npos) built += '/';
  }
  return CDuiString(built);
}

// Marks the first layout as pending, so the next Paint sends windowinit.
void CPaintManagerUI::Init(HWND hWnd) {
  m_hWndPaint = hWnd;
  m_bFirstLayoutDone = false;
  m_bUpdateNeeded = true;
}

HDC CPaintManagerUI::GetPaintDC() const { return reinterpret_cast<HDC>(const_cast<CPaintManagerUI*>(this)); }

// Stores the size even without a window; GetClientSize then uses it until a window reports its own
// client area.
void CPaintManagerUI::SetInitSize(int cx, int cy) {
  m_szInitWindowSize = SIZE{cx, cy};
  if (m_hWndPaint && IsWindow(m_hWndPaint)) {
    SetWindowPos(m_hWndPaint, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  NeedUpdate();
}

// Order: the window's client rectangle, then a stored initial size with both sides positive, then
// 800 by 600. A stored 0 by 300 is not positive, so it gives 800 by 600.
SIZE CPaintManagerUI::GetClientSize() const {
  RECT rc{0, 0, 0, 0};
  if (m_hWndPaint && GetClientRect(m_hWndPaint, &rc)) return SIZE{rc.right - rc.left, rc.bottom - rc.top};
  if (m_szInitWindowSize.cx > 0 && m_szInitWindowSize.cy > 0) return m_szInitWindowSize;
  return SIZE{800, 600};
}

// An absolute name is only checked as is. A relative one is tried under each skin folder from this
// manager up its m_pParentResourcePM chain, then the resource path, then its skin/xml/ folder; the
// first existing file wins, each candidate passing through MapPath for case. Nothing found gives
// an empty string.
CDuiString CPaintManagerUI::FindSkinFile(LPCTSTR file) const {
  if (!file || !*file) return CDuiString();
  std::string f = MapPath(file).str();
  if (!f.empty() && f[0] == '/') return fileExists(f) ? CDuiString(f) : CDuiString();
  std::string res = GetResourcePath().str();
  std::vector<std::string> folders;
  for (const CPaintManagerUI* pm = this; pm; pm = pm->m_pParentResourcePM) {
    if (pm->m_sSkinFolder.IsEmpty()) continue;
    std::string folder = MapPath(pm->m_sSkinFolder).str();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    // A relative skin folder is taken under the resource path.
    folders.push_back(folder[0] == '/' ? folder : res + folder);
    // A manager that is its own parent would otherwise loop forever.
    if (pm == pm->m_pParentResourcePM) break;
  }
  folders.push_back(res);
  folders.push_back(res + "skin/xml/");
  for (const auto& d : folders) {
    CDuiString p = MapPath((d + f).c_str());
    if (fileExists(p.str())) return p;
  }
  return CDuiString();
}

// A null list is stored as an empty string; a repeated name replaces the earlier list.
void CPaintManagerUI::AddDefaultAttributeList(LPCTSTR name, LPCTSTR list) {
  if (!name) return;
  m_DefaultAttrHash[name] = list ? list : "";
}

LPCTSTR CPaintManagerUI::GetDefaultAttributeList(LPCTSTR name) const {
  if (!name) return nullptr;
  auto it = m_DefaultAttrHash.find(name);
  if (it != m_DefaultAttrHash.end()) return it->second.c_str();
  // Missing names are looked up in the parent resource manager, recursively; a manager set as its
  // own parent is not asked again.
  if (m_pParentResourcePM && m_pParentResourcePM != this) return m_pParentResourcePM->GetDefaultAttributeList(name);
  return nullptr;
}

// Attaching a different root deletes the old tree; focus, hover and click pointers are cleared
// first so none is left pointing into it. Attaching the same root again only re-runs InitControls.
bool CPaintManagerUI::AttachDialog(CControlUI* pControl) {
  if (!pControl) return false;
  if (m_pRoot && m_pRoot != pControl) {
    CControlUI* old = m_pRoot;
    m_pRoot = nullptr;
    m_pFocus = m_pEventHover = m_pEventClick = nullptr;
    delete old;
  }
  m_pRoot = pControl;
  InitControls(pControl, nullptr);
  m_bUpdateNeeded = true;
  return true;
}

bool CPaintManagerUI::InitControls(CControlUI* pControl, CControlUI* pParent) {
  if (!pControl) return false;
  // Without an explicit parent the control keeps its current one.
  pControl->SetManager(this, pParent ? pParent : pControl->GetParent(), true);
  return true;
}

// Drops every reference this manager holds to a control: the focus, hover, click and root
// pointers, its timers and its name entry.
void CPaintManagerUI::ReapObjects(CControlUI* pControl) {
  if (m_pFocus == pControl) m_pFocus = nullptr;
  if (m_pEventHover == pControl) m_pEventHover = nullptr;
  if (m_pEventClick == pControl) m_pEventClick = nullptr;
  if (m_pRoot == pControl) m_pRoot = nullptr;
  KillTimer(pControl);
  ForgetName(pControl);
}

// Each name maps to a slot whose controls vector keeps registration order; m_nNameKey is the
// control's 1-based place in it and 0 means unregistered. A control already keyed or without a
// name is skipped, so it is never entered twice. Example: two controls named rowlabel get keys 1
// and 2.
void CPaintManagerUI::RememberName(CControlUI* pControl) {
  if (!pControl || pControl->m_nNameKey != 0 || pControl->m_sName.IsEmpty()) return;
  NameSlot& slot = m_mNameHash[pControl->m_sName.str()];
  slot.controls.push_back(pControl);
  ++slot.live;
  pControl->m_nNameKey = slot.controls.size();
}

void CPaintManagerUI::ForgetName(CControlUI* pControl) {
  // The key is cleared before the checks, so a key that no longer matches its slot is dropped
  // without touching the table.
  if (!pControl || pControl->m_nNameKey == 0) return;
  auto it = m_mNameHash.find(pControl->m_sName.str());
  size_t at = (size_t)pControl->m_nNameKey - 1;
  pControl->m_nNameKey = 0;
  if (it == m_mNameHash.end() || at >= it->second.controls.size() || it->second.controls[at] != pControl) return;
  NameSlot& slot = it->second;
  // The place becomes a hole rather than being erased, so later controls keep valid keys; live
  // counts the non-null entries.
  slot.controls[at] = nullptr;
  if (--slot.live == 0) {
    m_mNameHash.erase(it);
    return;
  }
  // Example: 64 places with 15 live is under 64 / 4 = 16, so the 15 are packed into places 0 to 14
  // and given keys 1 to 15.
  if (slot.controls.size() >= 64 && slot.live < slot.controls.size() / 4) {
    // Mostly holes: close them (the order stays).
    size_t out = 0;
    for (CControlUI* c : slot.controls) {
      if (!c) continue;
      slot.controls[out++] = c;
      c->m_nNameKey = out;
    }
    slot.controls.resize(out);
    // head is reset because the holes it skipped are gone.
    slot.head = 0;
  }
}

// Walks the whole subtree with forgetName, so every control in it loses its name entry.
void CPaintManagerUI::ForgetNames(CControlUI* pSubtree) {
  if (pSubtree) pSubtree->FindControl(forgetName, this, UIFIND_ALL);
}

// Duplicate names resolve to the earliest registered control that lies under the root; controls
// registered but not yet in the tree are passed over.
CControlUI* CPaintManagerUI::FindControl(LPCTSTR pstrName) const {
  if (!m_pRoot || !pstrName) return nullptr;
  auto it = m_mNameHash.find(pstrName);
  if (it != m_mNameHash.end()) {
    // Leading holes are skipped by moving head forward, so later lookups start past them.
    NameSlot& slot = it->second;
    while (slot.head < slot.controls.size() && !slot.controls[slot.head]) ++slot.head;
    for (size_t i = slot.head; i < slot.controls.size(); ++i) {
      CControlUI* found = slot.controls[i];
      if (!found) continue;
      // Only a control of the window's tree (a row built but not yet added is not).
      for (CControlUI* c = found; c; c = c->GetParent())
        if (c == m_pRoot) return found;
    }
  }
  // Not kept here: a control of this tree that another manager has taken over for a while
  // (the items a sub-menu window shows) is still this tree's.
  return m_pRoot->FindControl(findByName, (LPVOID)pstrName, UIFIND_ALL | UIFIND_ME_FIRST);
}

// Lays the tree out first when needed, so the hit test uses current positions.
CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
  if (!m_pRoot) return nullptr;
  const_cast<CPaintManagerUI*>(this)->UpdateLayout();
  return m_pRoot->FindControl(findHit, &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

// A null parent searches from the root; the parent itself is tested before its children.
CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* pParent, LPCTSTR pstrName) const {
  if (!pParent) pParent = m_pRoot;
  if (!pParent || !pstrName) return nullptr;
  return pParent->FindControl(findByName, (LPVOID)pstrName, UIFIND_ALL | UIFIND_ME_FIRST);
}

// A null or already added notifier is refused with false, so each is called at most once per
// notification.
bool CPaintManagerUI::AddNotifier(INotifyUI* p) {
  if (!p || std::find(m_aNotifiers.begin(), m_aNotifiers.end(), p) != m_aNotifiers.end()) return false;
  m_aNotifiers.push_back(p);
  return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* p) {
  auto it = std::find(m_aNotifiers.begin(), m_aNotifiers.end(), p);
  if (it == m_aNotifiers.end()) return false;
  m_aNotifiers.erase(it);
  return true;
}

void CPaintManagerUI::SendNotify(CControlUI* pControl, LPCTSTR pstrMessage, WPARAM wParam, LPARAM lParam,
                                 bool bAsync) {
  TNotifyUI msg;
  msg.pSender = pControl;
  msg.sType = pstrMessage;
  msg.wParam = wParam;
  msg.lParam = lParam;
  SendNotify(msg, bAsync);
}

// Delivery is synchronous whatever bAsync says; the timestamp set here overwrites any in Msg.
void CPaintManagerUI::SendNotify(TNotifyUI& Msg, bool) {
  Msg.dwTimestamp = GetTickCount();
  // A notifier may remove notifiers (a window closing): walk the list as it was, skipping the
  // ones removed meanwhile.
  std::vector<INotifyUI*> now = m_aNotifiers;
  // Notifiers added during the walk are not called for this message.
  for (INotifyUI* n : now) {
    if (std::find(m_aNotifiers.begin(), m_aNotifiers.end(), n) == m_aNotifiers.end()) continue;
    n->Notify(Msg);
  }
}

bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* p) {
  if (!p || std::find(m_aMessageFilters.begin(), m_aMessageFilters.end(), p) != m_aMessageFilters.end())
    return false;
  m_aMessageFilters.push_back(p);
  return true;
}

bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* p) {
  auto it = std::find(m_aMessageFilters.begin(), m_aMessageFilters.end(), p);
  if (it == m_aMessageFilters.end()) return false;
  m_aMessageFilters.erase(it);
  return true;
}

// Returns true only when a filter handled the message or for WM_PAINT; every other case returns
// false so the window's own handling continues.
bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  if (!m_hWndPaint) return false;
  // Same snapshot-and-recheck walk as SendNotify: a filter removed by an earlier one is skipped.
  // The first filter that sets handled ends processing with its result.
  std::vector<IMessageFilterUI*> filters = m_aMessageFilters;
  for (IMessageFilterUI* f : filters) {
    if (std::find(m_aMessageFilters.begin(), m_aMessageFilters.end(), f) == m_aMessageFilters.end()) continue;
    bool handled = false;
    LRESULT r = f->MessageHandler(uMsg, wParam, lParam, handled);
    if (handled) {
      lRes = r;
      return true;
    }
  }
  // Client coordinates for mouse messages; WM_CONTEXTMENU and WM_MOUSEWHEEL carry screen
  // coordinates and convert them below.
  POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  auto send = [&](CControlUI* c, int type) {
    if (!c) return;
    TEventUI ev;
    ev.Type = type;
    ev.pSender = c;
    ev.ptMouse = pt;
    ev.wParam = wParam;
    ev.lParam = lParam;
    ev.wKeyState = (WORD)wParam;
    ev.dwTimestamp = GetTickCount();
    c->Event(ev);
  };
  switch (uMsg) {
    case WM_PAINT:
      Paint();
      lRes = 0;
      return true;
    case WM_SIZE:
      // Only marks the layout as stale; it is redone on the next paint or hit test.
      NeedUpdate();
      return false;
    case WM_TIMER: {
      for (const auto& t : m_aTimers) {
        // Key 0 marks a manual-clock timer, which never matches a WM_TIMER.
        if (!t.key || t.key != (UINT_PTR)wParam) continue;
        TEventUI ev;
        ev.Type = UIEVENT_TIMER;
        ev.pSender = t.control;
        ev.wParam = t.id;
        ev.dwTimestamp = GetTickCount();
        CControlUI* c = t.control;  // the handler may change the timer list
        c->Event(ev);
        // Returning right after the handler means the loop never continues over a list the handler
        // may have changed.
        lRes = 0;
        return true;
      }
      return false;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      CControlUI* c = FindControl(pt);
      if (!c || !c->IsEnabled()) return false;
      // The pressed control is remembered so the release and the moves during the press go to it,
      // even after the pointer has left it.
      m_pEventClick = c;
      c->SetFocus();
      send(m_pEventClick, uMsg == WM_LBUTTONDOWN ? UIEVENT_BUTTONDOWN : UIEVENT_DBLCLICK);
      return false;
    }
    case WM_LBUTTONUP: {
      CControlUI* c = m_pEventClick;
      // Cleared before sending, so a release is delivered once, and a release with no recorded
      // press sends nothing.
      m_pEventClick = nullptr;
      send(c, UIEVENT_BUTTONUP);
      return false;
    }
    case WM_RBUTTONDOWN: {
      CControlUI* c = FindControl(pt);
      if (!c || !c->IsEnabled()) return false;
      c->SetFocus();
      send(c, UIEVENT_RBUTTONDOWN);
      return false;
    }
    case WM_CONTEXTMENU: {
      POINT cp = pt;
      ScreenToClient(m_hWndPaint, &cp);
      CControlUI* c = FindControl(cp);
      // The event's ptMouse uses the converted client point.
      pt = cp;
      send(c, UIEVENT_CONTEXTMENU);
      return false;
    }
    case WM_MOUSEMOVE: {
      CControlUI* c = FindControl(pt);
      // Leave goes to the old control before enter to the new; either may be null and is then
      // skipped.
      if (c != m_pEventHover) {
        CControlUI* old = m_pEventHover;
        m_pEventHover = c;
        send(old, UIEVENT_MOUSELEAVE);
        send(c, UIEVENT_MOUSEENTER);
      }
      // While a press is held, moves go to the pressed control, not the one under the pointer.
      send(m_pEventClick ? m_pEventClick : c, UIEVENT_MOUSEMOVE);
      return false;
    }
    case WM_MOUSEWHEEL: {
      POINT cp = pt;  // screen coordinates, as the system sends them
      ScreenToClient(m_hWndPaint, &cp);
      pt = cp;
      CControlUI* c = FindControl(cp);
      if (!c) return false;
      TEventUI ev;
      ev.Type = UIEVENT_SCROLLWHEEL;
      ev.pSender = c;
      ev.ptMouse = cp;
      // Only the direction is passed: a positive delta gives SB_LINEUP, any other, including 0,
      // SB_LINEDOWN.
      ev.wParam = MAKELPARAM(GET_WHEEL_DELTA_WPARAM(wParam) > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
      ev.lParam = lParam;
      ev.dwTimestamp = GetTickCount();
      c->Event(ev);
      return false;
    }
    case WM_KEYDOWN: {
      // Keys go only to the focused control; without one nothing is sent.
      if (!m_pFocus) return false;
      TEventUI ev;
      ev.Type = UIEVENT_KEYDOWN;
      ev.pSender = m_pFocus;
      ev.chKey = (TCHAR)wParam;
      ev.wParam = wParam;
      ev.lParam = lParam;
      m_pFocus->Event(ev);
      return false;
    }
    default:
      return false;
  }
}

void CPaintManagerUI::SetFocus(CControlUI* pControl) {
  // Focusing the current control again does nothing.
  if (pControl == m_pFocus) return;
  if (m_hWndPaint && IsWindow(m_hWndPaint) && ::GetFocus() != m_hWndPaint) ::SetFocus(m_hWndPaint);
  CControlUI* old = m_pFocus;
  // m_pFocus is cleared before the kill-focus event, so its handlers see no focused control; that
  // event's pSender is the newly focused control, which may be null.
  m_pFocus = nullptr;
  if (old) {
    TEventUI ev;
    ev.Type = UIEVENT_KILLFOCUS;
    ev.pSender = pControl;
    old->Event(ev);
    SendNotify(old, DUI_MSGTYPE_KILLFOCUS);
  }
  // Only a visible, enabled control of this manager takes focus; any other request leaves no
  // control focused.
  if (pControl && pControl->GetManager() == this && pControl->IsVisible() && pControl->IsEnabled()) {
    m_pFocus = pControl;
    TEventUI ev;
    ev.Type = UIEVENT_SETFOCUS;
    ev.pSender = pControl;
    pControl->Event(ev);
    SendNotify(pControl, DUI_MSGTYPE_SETFOCUS);
  }
}

void CPaintManagerUI::SetCapture() {
  if (m_hWndPaint) ::SetCapture(m_hWndPaint);
}

void CPaintManagerUI::ReleaseCapture() {
  if (IsCaptured()) ::ReleaseCapture();
}

bool CPaintManagerUI::IsCaptured() const { return m_hWndPaint && ::GetCapture() == m_hWndPaint; }

void CPaintManagerUI::UpdateLayout() {
  // m_bInLayout stops a nested call during SetPos. m_bUpdateNeeded is cleared before the layout,
  // so a NeedUpdate made while laying out is kept for the next call.
  if (!m_bUpdateNeeded || !m_pRoot || m_bInLayout) return;
  m_bInLayout = true;
  m_bUpdateNeeded = false;
  SIZE sz = GetClientSize();
  m_pRoot->SetPos(RECT{0, 0, sz.cx, sz.cy});
  m_bInLayout = false;
}

// Counts every request, even when there is no window to invalidate.
void CPaintManagerUI::Invalidate(RECT& rcItem) {
  ++m_nInvalidates;
  if (m_hWndPaint && IsWindow(m_hWndPaint)) ::InvalidateRect(m_hWndPaint, &rcItem, FALSE);
}

// The first paint lays out, sends windowinit from the root and lays out again, which takes effect
// only if a handler asked for an update; a handler that removes the root ends the paint.
void CPaintManagerUI::Paint() {
  if (!m_pRoot) return;
  UpdateLayout();
  if (!m_bFirstLayoutDone) {
    m_bFirstLayoutDone = true;
    SendNotify(m_pRoot, DUI_MSGTYPE_WINDOWINIT);
    UpdateLayout();
    if (!m_pRoot) return;
  }
  SIZE sz = GetClientSize();
  RECT rc{0, 0, sz.cx, sz.cy};
  if (m_pRoot->IsVisible()) m_pRoot->DoPaint(GetPaintDC(), rc);
}

namespace {
// Process-wide: it affects every manager.
std::atomic<bool> g_manualTimerClock{false};
}

void CPaintManagerUI::UseManualTimerClock(bool manual) { g_manualTimerClock = manual; }
bool CPaintManagerUI::IsManualTimerClock() { return g_manualTimerClock; }

// Read when a timer is created: a timer made while the manual clock is on never gets a Win32
// timer, even after the clock is switched back off.
bool CPaintManagerUI::RunsWin32Timers() const { return m_hWndPaint && !g_manualTimerClock; }

// Setting an existing control and id pair again changes its interval and restarts it from the
// current manual clock. A new timer gets a Win32 timer only when RunsWin32Timers; if ::SetTimer
// fails nothing is added and false is returned.
bool CPaintManagerUI::SetTimer(CControlUI* pControl, UINT nTimerID, UINT uElapse, LPCTSTR, void*) {
  if (!pControl) return false;
  for (auto& t : m_aTimers) {
    if (t.control == pControl && t.id == nTimerID) {
      t.interval = uElapse;
      // An interval of 0 counts as 1 ms on the manual clock.
      t.due = m_clock + std::max<UINT>(uElapse, 1);
      if (t.key) ::SetTimer(m_hWndPaint, t.key, uElapse, nullptr);
      return true;
    }
  }
  UINT_PTR key = 0;
  if (RunsWin32Timers()) {
    key = m_nextTimerKey++;
    if (!::SetTimer(m_hWndPaint, key, uElapse, nullptr)) return false;
  }
  m_aTimers.push_back(Timer{pControl, nTimerID, uElapse, m_clock + std::max<UINT>(uElapse, 1), key});
  return true;
}

// Returns false when no timer has that control and id.
bool CPaintManagerUI::KillTimer(CControlUI* pControl, UINT nTimerID, bool) {
  for (auto it = m_aTimers.begin(); it != m_aTimers.end(); ++it) {
    if (it->control == pControl && it->id == nTimerID) {
      if (it->key) ::KillTimer(m_hWndPaint, it->key);
      m_aTimers.erase(it);
      return true;
    }
  }
  return false;
}

void CPaintManagerUI::KillTimer(CControlUI* pControl) {
  for (const auto& t : m_aTimers)
    if (t.control == pControl && t.key) ::KillTimer(m_hWndPaint, t.key);
  m_aTimers.erase(std::remove_if(m_aTimers.begin(), m_aTimers.end(),
                                 [&](const Timer& t) { return t.control == pControl; }),
                  m_aTimers.end());
}

void CPaintManagerUI::RemoveAllTimers() {
  for (const auto& t : m_aTimers)
    if (t.key) ::KillTimer(m_hWndPaint, t.key);
  m_aTimers.clear();
}

// Returns -1 when the pair has no timer.
int CPaintManagerUI::GetTimerInterval(CControlUI* pControl, UINT nTimerID) const {
  for (const auto& t : m_aTimers)
    if (t.control == pControl && t.id == nTimerID) return (int)t.interval;
  return -1;
}

// Fires every timer due up to m_clock + ms, earliest first, equal due times in list order; each
// fire moves m_clock to that due time. Example: intervals 30 (id 1) and 50 (id 2) from 0, advance
// 100: fires at 30, 50, 60, 90, 100 as ids 1, 2, 1, 1, 2. Win32-keyed timers fire here too.
void CPaintManagerUI::AdvanceTimers(UINT ms) {
  uint64_t target = m_clock + ms;
  for (UINT n = 0; n < kMaxTimerEventsPerAdvance; ++n) {
    Timer* next = nullptr;
    for (auto& t : m_aTimers)
      if (t.due <= target && (!next || t.due < next->due)) next = &t;
    if (!next) break;
    m_clock = next->due;
    // The due time is advanced before the handler runs, since the handler may remove the timer and
    // with it the entry next points to.
    next->due += std::max<UINT>(next->interval, 1);
    TEventUI ev;
    ev.Type = UIEVENT_TIMER;
    ev.pSender = next->control;
    ev.wParam = next->id;
    ev.dwTimestamp = (DWORD)m_clock;
    CControlUI* c = next->control;  // the handler may change the timer list
    c->Event(ev);
  }
  // The clock ends at the target even when the cap stopped early or nothing fired.
  m_clock = target;
}

}  // namespace DuiLib
