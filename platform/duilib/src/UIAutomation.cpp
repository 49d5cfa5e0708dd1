// The automation used by tests.
#include "duilib/UIAutomation.h"

#include "duilib/UICommonControls.h"

#include <cstring>
#include <string>

namespace DuiLib {
namespace Automation {

namespace {
// The answer that modal windows get while a ScopedModalAnswer lives. There is one per thread, and
// it is owned through this pointer: the scope's constructor replaces it and the destructor
// restores it.
thread_local std::function<void(WindowImplBase&)>* t_answer = nullptr;

// The midpoint of the control's position rectangle; for example, {10, 20, 110, 44} gives {60, 32}.
POINT centre(CControlUI* c) {
  RECT rc = c->GetPos();
  return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
}

// Hands the event straight to the control's Event, with no window message and no hit test, so the
// control gets it even where another control covers the point.
void send(CControlUI* c, int type, POINT pt, WPARAM w = 0, LPARAM l = 0, TCHAR key = 0) {
  TEventUI ev;
  ev.Type = type;
  ev.pSender = c;
  ev.ptMouse = pt;
  ev.wParam = w;
  ev.lParam = l;
  ev.chKey = key;
  ev.dwTimestamp = GetTickCount();
  c->Event(ev);
}

// What a user can reach: a visible, enabled control in a window that is visible and enabled
// (a modal dialog disables its owner). A control of a manager without a window has only its
// own state to check.
bool reachable(CControlUI* c) {
  if (!c || !c->IsVisible() || !c->IsEnabled()) return false;
  CPaintManagerUI* pm = c->GetManager();
  HWND h = pm ? pm->GetPaintWindow() : nullptr;
  // A control whose manager has no window has no window state left to check.
  if (!h) return true;
  // Checking the root window means a window disabled by a modal dialog, or hidden, counts as
  // unreachable.
  HWND root = GetAncestor(h, GA_ROOT);
  return IsWindowEnabled(root) && IsWindowVisible(root);
}

bool windowReachable(CWindowWnd& wnd) {
  HWND root = GetAncestor(wnd.GetHWND(), GA_ROOT);
  return root && IsWindowEnabled(root) && IsWindowVisible(root);
}

// A press moves the focus to the control, as the window does for a real click.
void focusForPress(CControlUI* c) {
  if (c->GetManager() && c->IsEnabled() && c->IsVisible()) c->GetManager()->SetFocus(c);
}
}  // namespace

CControlUI* Find(CPaintManagerUI& pm, LPCTSTR name) { return pm.FindControl(name); }

CControlUI* Find(WindowImplBase& wnd, LPCTSTR name) { return wnd.GetPaintManager().FindControl(name); }

CWindowWnd* FindWindowByClass(LPCTSTR className) {
  HWND h = FindWindowA(className, nullptr);
  return h ? CWindowWnd::FromHandle(h) : nullptr;
}

// Focus first, then press and release at the same point, so the control sees a press that ends
// over itself.
bool Click(CControlUI* c) {
  if (!reachable(c)) return false;
  POINT pt = centre(c);
  focusForPress(c);
  send(c, UIEVENT_BUTTONDOWN, pt);
  send(c, UIEVENT_BUTTONUP, pt);
  return true;
}

// The same order Windows uses for a double click: down, up, double click, up.
bool DoubleClick(CControlUI* c) {
  if (!reachable(c)) return false;
  POINT pt = centre(c);
  focusForPress(c);
  send(c, UIEVENT_BUTTONDOWN, pt);
  send(c, UIEVENT_BUTTONUP, pt);
  send(c, UIEVENT_DBLCLICK, pt);
  send(c, UIEVENT_BUTTONUP, pt);
  return true;
}

// Releases 10 pixels right of and below the bottom-right corner, outside the control; for example,
// {0, 0, 100, 20} releases at {110, 30}.
bool PressAndLeave(CControlUI* c) {
  if (!reachable(c)) return false;
  RECT rc = c->GetPos();
  focusForPress(c);
  send(c, UIEVENT_BUTTONDOWN, centre(c));
  send(c, UIEVENT_BUTTONUP, POINT{rc.right + 10, rc.bottom + 10});
  return true;
}

// Unlike Click, the focus does not move, and no button-up follows the press.
bool RightClick(CControlUI* c) {
  if (!reachable(c)) return false;
  POINT pt = centre(c);
  send(c, UIEVENT_RBUTTONDOWN, pt);
  send(c, UIEVENT_CONTEXTMENU, pt);
  return true;
}

bool ContextMenu(CControlUI* c) {
  if (!reachable(c)) return false;
  send(c, UIEVENT_CONTEXTMENU, centre(c));
  return true;
}

bool MouseEnter(CControlUI* c) {
  if (!reachable(c)) return false;
  send(c, UIEVENT_MOUSEENTER, centre(c));
  return true;
}

bool SetCursorOver(CControlUI* c) {
  if (!reachable(c)) return false;
  send(c, UIEVENT_SETCURSOR, centre(c));
  return true;
}

// Each move lands i/steps of the way, with integer division; from {0, 0} to {10, 5} in 3 steps
// gives {3, 1}, {6, 3} and {10, 5}. The button flag is set on the press and the moves, but not on
// the release.
bool Drag(CControlUI* c, POINT from, POINT to, int steps) {
  if (!reachable(c)) return false;
  if (steps < 1) steps = 1;
  send(c, UIEVENT_BUTTONDOWN, from, MK_LBUTTON, MAKELPARAM(from.x, from.y));
  for (int i = 1; i <= steps; ++i) {
    POINT p{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
    send(c, UIEVENT_MOUSEMOVE, p, MK_LBUTTON, MAKELPARAM(p.x, p.y));
  }
  send(c, UIEVENT_BUTTONUP, to, 0, MAKELPARAM(to.x, to.y));
  return true;
}

// Sends one wheel event per notch, and the sign picks the direction: -2 sends two SB_LINEUP
// events, and 0 sends none.
bool Wheel(CControlUI* c, int notches) {
  if (!reachable(c)) return false;
  for (int i = 0; i < (notches < 0 ? -notches : notches); ++i)
    send(c, UIEVENT_SCROLLWHEEL, centre(c), MAKELPARAM(notches < 0 ? SB_LINEUP : SB_LINEDOWN, 0));
  return true;
}

// A real message through the window procedure, handled synchronously, so the window's own hit test
// picks the control under the point.
bool MouseMove(CWindowWnd& wnd, POINT pt) {
  if (!windowReachable(wnd)) return false;
  ::SendMessageA(wnd.GetHWND(), WM_MOUSEMOVE, 0, MAKELPARAM(pt.x, pt.y));
  return true;
}

bool Focus(CControlUI* c) {
  if (!reachable(c) || !c->GetManager()) return false;
  c->GetManager()->SetFocus(c);
  return true;
}

void Blur(CControlUI* c) {
  if (c && c->GetManager() && c->GetManager()->GetFocus() == c) c->GetManager()->SetFocus(nullptr);
}

// Sets the whole text at once rather than typing keys, then sends textchanged. Null, non-edit and
// read-only controls are refused.
bool TypeText(CControlUI* c, LPCTSTR text) {
  auto* e = c ? static_cast<CEditUI*>(c->GetInterface("Edit")) : nullptr;
  if (!e || !reachable(e) || e->IsReadOnly()) return false;
  // The box takes at most maxchar characters of the program's narrow text (bytes; a
  // double-byte character is never split), as the platform's edit limits what is typed.
  std::string typed = text ? text : "";
  int limit = e->GetMaxChar();
  if (limit > 0 && typed.size() > (size_t)limit) {
    size_t n = 0;
    while (n < typed.size()) {
      // A byte with the high bit set starts a two-byte step unless it is the last byte. With limit
      // 3 and bytes a, lead, trail, b: n goes 1, then 3, then the last step would reach 4, so 3
      // bytes stay. With limit 2, only a stays.
      size_t step = ((unsigned char)typed[n] & 0x80) && n + 1 < typed.size() ? 2 : 1;
      if (n + step > (size_t)limit) break;
      n += step;
    }
    typed.resize(n);
  }
  e->SetText(typed.c_str());
  if (e->GetManager()) e->GetManager()->SendNotify(e, DUI_MSGTYPE_TEXTCHANGED);
  return true;
}

bool PressReturn(CControlUI* c) {
  if (!reachable(c)) return false;
  // Only a key-down carrying the Return character; no key-up or char event follows.
  send(c, UIEVENT_KEYDOWN, POINT{0, 0}, VK_RETURN, 0, (TCHAR)VK_RETURN);
  return true;
}

// System keyboard input, so GetKeyState reports the key once Pump has handled the queued message;
// this is how a held Ctrl or Shift reaches the list rows' click handling.
void HoldKey(CWindowWnd& wnd, int vk, bool down) {
  SetForegroundWindow(wnd.GetHWND());
  if (!GetFocus()) ::SetFocus(wnd.GetHWND());
  keybd_event((BYTE)vk, 0, down ? 0 : KEYEVENTF_KEYUP, 0);
  Pump();
}

bool Check(CControlUI* c, bool checked) {
  auto* o = c ? static_cast<COptionUI*>(c->GetInterface("Option")) : nullptr;
  if (!o || !reachable(o)) return false;
  // Clicks only when the state differs, so asking for the current state does nothing and still
  // returns true.
  if (o->IsSelected() != checked) Click(o);
  return true;
}

// List rows select on button-down, so a click selects.
bool Select(CControlUI* item) { return Click(item); }

// Dispatches at most maxMessages messages and returns how many. WM_QUIT is posted again and ends
// the pumping, so an outer loop still sees it.
int Pump(int maxMessages) {
  MSG msg;
  int n = 0;
  while (n < maxMessages && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage((int)msg.wParam);
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    ++n;
  }
  return n;
}

// Keeps a copy of the answer in force, so nested scopes can bring it back.
ScopedModalAnswer::ScopedModalAnswer(std::function<void(WindowImplBase&)> answer) {
  if (t_answer) previous_ = *t_answer;
  delete t_answer;
  t_answer = new std::function<void(WindowImplBase&)>(std::move(answer));
}

// Restores the copied answer, or none; scopes must end in the reverse order they began for the
// outer answer to return.
ScopedModalAnswer::~ScopedModalAnswer() {
  delete t_answer;
  t_answer = previous_ ? new std::function<void(WindowImplBase&)>(previous_) : nullptr;
}

void RunModalAnswer(CWindowWnd* wnd) {
  auto* w = dynamic_cast<WindowImplBase*>(wnd);
  if (!w || !t_answer || !*t_answer) return;
  // The answer may also end its scope, which deletes the stored function while it runs.
  std::function<void(WindowImplBase&)> answer = *t_answer;  // the answer may set another one
  answer(*w);
}

}  // namespace Automation
}  // namespace DuiLib
