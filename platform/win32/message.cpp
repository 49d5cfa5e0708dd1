// Message queues: sent, posted and input messages, the message loop calls, timers, the default
// window procedure and the system Button class.
#include "internal.h"

#include <ace/OS_NS_sys_time.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace w32subst {
namespace detail {

namespace {
WNDPROC procOf(HWND h) {
  Guard g(state().lock);
  // Null for a destroyed or unknown window, which makes callProc return 0 without calling
  // anything.
  Window* win = findLocked(h);
  return win ? win->proc : nullptr;
}
}  // namespace

LRESULT callProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  WNDPROC proc = procOf(h);
  while (proc) {
    // Counted as inside its library before the procedure is read again: one replaced meanwhile
    // (a subclassing undone, its library perhaps unmapped) is not called.
    LibraryCall call((const void*)proc, self()->pid, false, false);
    WNDPROC now = procOf(h);
    if (now != proc) {
      proc = now;
      continue;
    }
    // Reported only now that proc is certain to be called, so a procedure replaced meanwhile never
    // counts as a call into its library.
    call.fault();
    return proc(h, msg, w, l);
  }
  return 0;
}

LRESULT deliverSent(HWND h, UINT msg, WPARAM w, LPARAM l, bool fromSameThread) {
  CWPSTRUCT cwp{l, w, msg, h};
  // The hook runs before the procedure and its result is ignored: it sees the call but cannot stop
  // it. Its wParam is 1 when the sender is this same thread.
  runHooks(WH_CALLWNDPROC, HC_ACTION, fromSameThread ? 1 : 0, (LPARAM)&cwp);
  ThreadInfo* me = self();
  // Raised for same-thread sends as well, so InSendMessage is TRUE inside any procedure reached by
  // a send, nested sends included.
  ++me->inSend;
  LRESULT r = callProc(h, msg, w, l);
  --me->inSend;
  return r;
}

namespace {
// Handles one message sent by another thread (lock not held).
void processSent(const std::shared_ptr<SentItem>& item) {
  // Runs on the target thread with the lock released; a task (runOnThread) answers 0.
  LRESULT r = 0;
  if (item->task)
    item->task();
  else
    r = deliverSent(item->hwnd, item->msg, item->wParam, item->lParam, false);
  Guard g(state().lock);
  item->result = r;
  item->done = true;
  // Only the sender is woken; a sender that gave up has set sender to null, so the answer is
  // stored and nobody reads it.
  if (item->sender) item->sender->cond.broadcast();
}

ACE_Time_Value absoluteIn(uint64_t ms) {
  // ACE condition waits take an absolute wall-clock time; this turns a relative delay into one.
  ACE_Time_Value tv;
  tv.msec((long)ms);
  return ACE_OS::gettimeofday() + tv;
}

// Queues item on target and waits for its answer, handling messages sent to this thread
// meanwhile. Lock held on entry and on return. timeoutMs < 0: no limit.
bool waitForAnswer(Guard& g, ThreadInfo* me, ThreadInfo* target,
                   const std::shared_ptr<SentItem>& item, int timeoutMs) {
  // Set before queueing so processSent knows whom to wake.
  item->sender = me;
  target->sent.push_back(item);
  wakeLocked(target);
  uint64_t deadline = timeoutMs < 0 ? 0 : nowMs() + (uint64_t)timeoutMs;
  while (!item->done) {
    // Handling sends to this thread while waiting keeps two threads that send to each other from
    // deadlocking: A waits on B, B sends to A, and A answers from this loop.
    if (!me->sent.empty()) {
      auto in = me->sent.front();
      me->sent.pop_front();
      g.release();
      processSent(in);
      g.acquire();
      continue;
    }
    if (timeoutMs < 0) {
      me->cond.wait();
    } else {
      uint64_t now = nowMs();
      if (now >= deadline) {
        // The sender gives up; the message stays queued: the target still handles it when it
        // next takes its messages, and nobody hears the answer.
        item->sender = nullptr;
        return false;
      }
      ACE_Time_Value until = absoluteIn(deadline - now);
      me->cond.wait(&until);
    }
  }
  // failed is set when the target thread ended before answering; the caller then gets false and
  // does not use result.
  return !item->failed;
}

LRESULT sendImpl(HWND h, UINT msg, WPARAM w, LPARAM l, int timeoutMs, bool* ok) {
  ThreadInfo* me = self();
  State& s = state();
  Guard g(s.lock);
  Window* win = findLocked(h);
  if (ok) *ok = false;
  if (!win || !win->thread) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  ThreadInfo* target = win->thread;
  // A send to the caller's own thread skips the queues and calls the procedure directly.
  if (target == me) {
    g.release();
    if (ok) *ok = true;
    return deliverSent(h, msg, w, l, true);
  }
  // A dead target, or a silenced thread sending to another process's window, returns 0 with ok
  // still false and the last error untouched.
  if (!target->alive || (me->silenced && win->pid != me->pid)) return 0;
  auto item = std::make_shared<SentItem>();
  item->hwnd = h;
  item->msg = msg;
  item->wParam = w;
  item->lParam = l;
  bool answered = waitForAnswer(g, me, target, item, timeoutMs);
  if (ok) *ok = answered;
  // Any unanswered timed send sets ERROR_TIMEOUT, whether it timed out or its target ended first.
  if (!answered && timeoutMs >= 0) SetLastError(ERROR_TIMEOUT);
  return answered ? item->result : 0;
}

// A sent message nobody waits for: handled at once on the window's own thread, else queued
// there as sent messages are, and the caller goes on.
bool notifyImpl(HWND h, UINT msg, WPARAM w, LPARAM l) {
  ThreadInfo* me = self();
  Guard g(state().lock);
  Window* win = findLocked(h);
  if (!win || !win->thread) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  ThreadInfo* target = win->thread;
  if (target == me) {
    g.release();
    deliverSent(h, msg, w, l, true);
    return true;
  }
  if (!target->alive || (me->silenced && win->pid != me->pid)) return false;
  auto item = std::make_shared<SentItem>();
  item->hwnd = h;
  item->msg = msg;
  item->wParam = w;
  item->lParam = l;
  // No sender is set, so when the target handles it processSent wakes nobody and the result is
  // dropped.
  target->sent.push_back(item);
  wakeLocked(target);
  return true;
}

bool postImpl(ThreadInfo* t, HWND h, UINT msg, WPARAM w, LPARAM l) {
  State& s = state();
  if (!t || !t->alive) return false;
  QueuedMsg q;
  // Caller holds the lock. The message gets the current tick and the global cursor position at
  // post time; seq orders it against input entries for idle barriers.
  q.msg = MSG{h, msg, w, l, (DWORD)nowMs(), s.cursor};
  q.seq = ++s.seq;
  t->posted.push_back(q);
  wakeLocked(t);
  return true;
}

bool matches(const MSG& m, HWND filter, UINT lo, UINT hi) {
  // A filter of -1 takes only thread messages (null hwnd); a window filter takes that window and
  // windows isChildLocked counts under it. lo and hi both 0 mean any message, else the range is
  // inclusive.
  if (filter == (HWND)(LONG_PTR)-1) {
    if (m.hwnd) return false;
  } else if (filter && m.hwnd != filter && !isChildLocked(filter, m.hwnd)) {
    return false;
  }
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

bool anyBefore(const std::deque<QueuedMsg>& q, uint64_t seq) {
  // True when any entry was queued before seq; an idle barrier uses it to wait until earlier input
  // is taken.
  for (auto& e : q)
    if (e.seq < seq) return true;
  return false;
}

bool isButtonDown(UINT m) { return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN; }

// What the platform does on the target thread when it takes a mouse message from the input
// queue: mouse activation, the cursor query and the parent notifications. False: eaten.
bool mouseSideEffects(ThreadInfo* me, const MSG& m) {
  HWND root = GetAncestor(m.hwnd, GA_ROOT);
  bool eat = false;
  // Activation happens only on a button-down into a root this thread does not have active.
  // MA_ACTIVATE, MA_ACTIVATEANDEAT or 0 activate the root with WA_CLICKACTIVE; the two EAT answers
  // drop the click, so MA_NOACTIVATEANDEAT neither activates nor delivers.
  if (isButtonDown(m.message)) {
    bool inactive;
    {
      Guard g(state().lock);
      inactive = me->active != root;
    }
    if (inactive) {
      LRESULT r = SendMessageA(m.hwnd, WM_MOUSEACTIVATE, (WPARAM)root, MAKELPARAM(HTCLIENT, m.message));
      if (r == MA_ACTIVATE || r == MA_ACTIVATEANDEAT || r == 0) activate(root, WA_CLICKACTIVE);
      eat = r == MA_ACTIVATEANDEAT || r == MA_NOACTIVATEANDEAT;
    }
  }
  // Sent for every mouse message, an eaten click included.
  SendMessageA(m.hwnd, WM_SETCURSOR, (WPARAM)m.hwnd, MAKELPARAM(HTCLIENT, m.message));
  if (!eat && isButtonDown(m.message)) {
    // Walks upward: each WS_CHILD window's parent gets WM_PARENTNOTIFY with the point in its own
    // client coordinates, stopping at a top-level window or one with WS_EX_NOPARENTNOTIFY. The
    // lock is taken per step only, since each send runs user code.
    HWND child = m.hwnd;
    while (true) {
      HWND parent;
      DWORD ex;
      {
        Guard g(state().lock);
        Window* w = findLocked(child);
        if (!w || !(w->style & WS_CHILD)) break;
        ex = w->exStyle;
        parent = w->parent;
      }
      if (ex & WS_EX_NOPARENTNOTIFY) break;
      POINT pt = m.pt;
      ScreenToClient(parent, &pt);
      SendMessageA(parent, WM_PARENTNOTIFY, MAKEWPARAM(m.message, 0), MAKELPARAM(pt.x, pt.y));
      child = parent;
    }
  }
  return !eat;
}

// The heart of GetMessage/PeekMessage. Returns false when wait is off and nothing is there.
bool takeMessage(MSG* out, HWND filter, UINT lo, UINT hi, bool remove, bool wait) {
  // Order of service: sent messages first, then posted messages and tasks, input, WM_QUIT, timers;
  // only then does it wait. Every task or sent message restarts the scan from the top.
  ThreadInfo* me = self();
  State& s = state();
  Guard g(s.lock);
  while (true) {
    if (!me->sent.empty()) {
      auto item = me->sent.front();
      me->sent.pop_front();
      g.release();
      processSent(item);
      g.acquire();
      continue;
    }
    // Posted messages (and tasks).
    bool again = false;
    for (auto it = me->posted.begin(); it != me->posted.end(); ++it) {
      if (it->task) {
        // A peek that does not remove skips tasks, so a task runs only when taken by a removing
        // call.
        if (!remove) continue;
        QueuedMsg q = *it;
        me->posted.erase(it);
        // A barrier with input queued before it moves to the end of the input queue, so it runs
        // only after that input has been taken.
        if (q.barrier && anyBefore(me->input, q.seq)) {
          me->input.push_back(q);
        } else {
          g.release();
          q.task();
          g.acquire();
        }
        // The task may have changed any queue and the iterator is no longer valid, so the scan
        // starts again.
        again = true;
        break;
      }
      if (!matches(it->msg, filter, lo, hi)) continue;
      *out = it->msg;
      // The first matching posted message in queue order is taken; earlier ones that do not match
      // stay queued.
      if (remove) {
        me->posted.erase(it);
        // The position and time behind GetMessagePos and GetMessageTime change only when a message
        // is removed.
        me->lastPos = out->pt;
        me->lastTime = out->time;
      }
      return true;
    }
    if (again) continue;
    // Input messages.
    for (auto it = me->input.begin(); it != me->input.end(); ++it) {
      if (it->task) {
        if (!remove) continue;
        QueuedMsg q = *it;
        me->input.erase(it);
        g.release();
        q.task();
        g.acquire();
        again = true;
        break;
      }
      MSG m = it->msg;
      if (it->keyboard) {
        // Keyboard input goes to the focus window when taken, else the active window; with
        // neither, a removing call discards it and a peek skips it.
        m.hwnd = me->focus ? me->focus : me->active;
        if (!m.hwnd) {
          if (remove) {
            me->input.erase(it);
            again = true;
            break;
          }
          continue;
        }
      }
      if (!matches(m, filter, lo, hi)) continue;
      if (!remove) {
        *out = m;
        return true;
      }
      bool keyboard = it->keyboard;
      me->input.erase(it);
      me->lastPos = m.pt;
      me->lastTime = m.time;
      if (keyboard) {
        BYTE vk = (BYTE)m.wParam;
        if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) {
          // Bit 0x80 is set while the key is down; bit 0x01 flips only on a press that finds the
          // key up, so repeated downs do not flip it again. Example: down, repeated down, up flips
          // the low bit once.
          if (!(me->keys[vk] & 0x80)) me->keys[vk] ^= 0x01;
          me->keys[vk] |= 0x80;
        } else {
          me->keys[vk] &= ~0x80;
        }
        *out = m;
        return true;
      }
      // The mouse side effects send messages, so they run unlocked, and only when the message is
      // removed; a peek returns it without them.
      g.release();
      bool deliver = mouseSideEffects(me, m);
      g.acquire();
      // The message is returned only if it was not eaten and its window survived the side effects;
      // otherwise it is dropped and the scan restarts.
      if (deliver && findLocked(m.hwnd)) {
        *out = m;
        return true;
      }
      again = true;
      break;
    }
    if (again) continue;
    // WM_QUIT comes only after no posted or input message matches, and only for no filter or the
    // -1 filter; a peek without removal leaves quit set.
    if (me->quit && (filter == nullptr || filter == (HWND)(LONG_PTR)-1)) {
      *out = MSG{nullptr, WM_QUIT, (WPARAM)me->quitCode, 0, (DWORD)nowMs(), s.cursor};
      if (remove) me->quit = false;
      return true;
    }
    // Timers.
    uint64_t now = nowMs();
    uint64_t nextDue = 0;
    // Timer messages are made when due, not queued. Taking one sets the next due time from now, so
    // missed intervals collapse: interval 10, due at 10 and polled at 35 give one WM_TIMER, next
    // due at 45.
    for (auto& t : me->timers) {
      MSG m{t.hwnd, WM_TIMER, t.id, (LPARAM)t.proc, (DWORD)now, s.cursor};
      if (!matches(m, filter, lo, hi)) continue;
      if (t.due <= now) {
        if (remove) t.due = now + t.interval;
        *out = m;
        return true;
      }
      if (!nextDue || t.due < nextDue) nextDue = t.due;
    }
    if (!wait) return false;
    // Sleeps until the earliest matching timer is due or the thread is woken by a queue change.
    if (nextDue) {
      ACE_Time_Value until = absoluteIn(nextDue - now);
      me->cond.wait(&until);
    } else {
      me->cond.wait();
    }
  }
}
}  // namespace

LRESULT CALLBACK buttonProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  // BN_CLICKED goes to the parent with the low word of the control id and the button's handle; a
  // button without a parent notifies nobody.
  auto notify = [h] {
    HWND parent = GetParent(h);
    int id = GetDlgCtrlID(h);
    if (parent) SendMessageA(parent, WM_COMMAND, MAKEWPARAM(id & 0xFFFF, BN_CLICKED), (LPARAM)h);
  };
  switch (msg) {
    case BM_SETIMAGE:
    case BM_GETIMAGE:
    case BM_SETCHECK:
    case BM_GETCHECK: {
      Guard g(state().lock);
      Window* win = findLocked(h);
      if (!win) return 0;
      // The previous value is returned for both the set and the get messages.
      LRESULT old = msg == BM_SETIMAGE || msg == BM_GETIMAGE ? win->image : win->check;
      if (msg == BM_SETIMAGE) win->image = l;
      if (msg == BM_SETCHECK) win->check = (int)w;
      return old;
    }
    case WM_LBUTTONDOWN: {
      {
        Guard g(state().lock);
        if (Window* win = findLocked(h)) win->pressed = true;
      }
      // Capture keeps the button-up coming to this button when the mouse is released outside it.
      SetCapture(h);
      return 0;
    }
    case WM_LBUTTONUP: {
      bool was = false;
      RECT r{0, 0, 0, 0};
      {
        Guard g(state().lock);
        if (Window* win = findLocked(h)) {
          was = win->pressed;
          win->pressed = false;
          // The client rectangle is taken from the window's size. Example: an 80 by 24 button
          // released at (90, 5) is outside it, so no BN_CLICKED is sent.
          r = RECT{0, 0, win->rect.right - win->rect.left, win->rect.bottom - win->rect.top};
        }
      }
      if (GetCapture() == h) ReleaseCapture();
      POINT pt{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      // A click counts only when the press began on this button and the release lies inside it.
      if (was && PtInRect(&r, pt)) notify();
      return 0;
    }
    case BM_CLICK:
      // BM_CLICK notifies at once, whatever the press state.
      notify();
      return 0;
  }
  return DefWindowProcA(h, msg, w, l);
}

}  // namespace detail

using namespace detail;

bool runOnThread(DWORD tid, const std::function<void()>& fn) {
  ThreadInfo* me = self();
  // On its own thread fn runs at once; otherwise it is queued as a sent item and waited for
  // without limit while handling sends to this thread, and false means the target ended first.
  if (me->tid == tid) {
    fn();
    return true;
  }
  State& s = state();
  Guard g(s.lock);
  ThreadInfo* t = threadLocked(tid);
  if (!t || !t->alive) return false;
  auto item = std::make_shared<SentItem>();
  item->task = fn;
  return waitForAnswer(g, me, t, item, -1);
}

// fn runs on the target's next removing GetMessage or PeekMessage, in order with its posted
// messages; the caller does not wait.
bool postToThread(DWORD tid, const std::function<void()>& fn) {
  State& s = state();
  Guard g(s.lock);
  ThreadInfo* t = threadLocked(tid);
  if (!t || !t->alive) return false;
  QueuedMsg q;
  q.task = fn;
  q.seq = ++s.seq;
  t->posted.push_back(q);
  wakeLocked(t);
  return true;
}

int sentWaiting(DWORD tid) {
  Guard g(state().lock);
  ThreadInfo* t = threadLocked(tid);
  return t ? (int)t->sent.size() : 0;
}

// The barrier runs only after the input queued before it is taken. done is per call, so broadcasts
// from other barriers just lead to a recheck. After a timeout or the target's end the barrier may
// still run later and set a flag nobody reads; the shared_ptr keeps that flag alive.
bool waitIdle(DWORD tid, int timeoutMs) {
  State& s = state();
  auto done = std::make_shared<bool>(false);
  Guard g(s.lock);
  ThreadInfo* t = threadLocked(tid);
  if (!t || !t->alive) return false;
  QueuedMsg q;
  q.barrier = true;
  q.seq = ++s.seq;
  q.task = [done] {
    Guard g2(state().lock);
    *done = true;
    state().idleCond.broadcast();
  };
  t->posted.push_back(q);
  wakeLocked(t);
  uint64_t deadline = nowMs() + (uint64_t)timeoutMs;
  while (!*done) {
    if (!t->alive) return false;
    uint64_t now = nowMs();
    if (now >= deadline) return false;
    ACE_Time_Value until = absoluteIn(deadline - now);
    s.idleCond.wait(&until);
  }
  return true;
}

// Polls every 2 ms without any lock; pred is checked at least once, even with a timeout of 0.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
  uint64_t deadline = nowMs() + (uint64_t)timeoutMs;
  while (true) {
    if (pred()) return true;
    if (nowMs() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace w32subst

using namespace w32subst;
using namespace w32subst::detail;

LRESULT SendMessageA(HWND h, UINT msg, WPARAM w, LPARAM l) { return sendImpl(h, msg, w, l, -1, nullptr); }
LRESULT SendMessageW(HWND h, UINT msg, WPARAM w, LPARAM l) { return sendImpl(h, msg, w, l, -1, nullptr); }

LRESULT SendMessageTimeoutA(HWND h, UINT msg, WPARAM w, LPARAM l, UINT, UINT timeoutMs,
                            DWORD_PTR* result) {
  bool ok = false;
  LRESULT r = sendImpl(h, msg, w, l, (int)timeoutMs, &ok);
  // result is written even when the send failed; it then holds 0.
  if (result) *result = (DWORD_PTR)r;
  return ok ? 1 : 0;
}

BOOL SendNotifyMessageA(HWND h, UINT msg, WPARAM w, LPARAM l) { return notifyImpl(h, msg, w, l) ? TRUE : FALSE; }

BOOL PostMessageA(HWND h, UINT msg, WPARAM w, LPARAM l) {
  ThreadInfo* me = self();
  Guard g(state().lock);
  // A null window posts a thread message to the caller's own queue.
  if (!h) return postImpl(me, nullptr, msg, w, l);
  Window* win = findLocked(h);
  if (!win) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A silenced thread posting to another process's window gets FALSE without a last error.
  if (me->silenced && win->pid != me->pid) return FALSE;
  return postImpl(win->thread, h, msg, w, l) ? TRUE : FALSE;
}

BOOL PostMessageW(HWND h, UINT msg, WPARAM w, LPARAM l) { return PostMessageA(h, msg, w, l); }

BOOL PostThreadMessageA(DWORD tid, UINT msg, WPARAM w, LPARAM l) {
  Guard g(state().lock);
  ThreadInfo* t = threadLocked(tid);
  if (!t || !t->alive) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return postImpl(t, nullptr, msg, w, l) ? TRUE : FALSE;
}

BOOL PostThreadMessageW(DWORD tid, UINT msg, WPARAM w, LPARAM l) { return PostThreadMessageA(tid, msg, w, l); }

void PostQuitMessage(int code) {
  ThreadInfo* me = self();
  Guard g(state().lock);
  // Quit is a flag, not a queue entry: WM_QUIT arrives after other matching messages, and two
  // calls leave one quit carrying the later code.
  me->quit = true;
  me->quitCode = code;
  wakeLocked(me);
}

BOOL GetMessageA(LPMSG msg, HWND h, UINT lo, UINT hi) {
  // With waiting on, takeMessage returns only with a message, so msg is set; FALSE means exactly
  // WM_QUIT.
  takeMessage(msg, h, lo, hi, true, true);
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL GetMessageW(LPMSG msg, HWND h, UINT lo, UINT hi) { return GetMessageA(msg, h, lo, hi); }

BOOL PeekMessageA(LPMSG msg, HWND h, UINT lo, UINT hi, UINT flags) {
  return takeMessage(msg, h, lo, hi, (flags & PM_REMOVE) != 0, false) ? TRUE : FALSE;
}

BOOL PeekMessageW(LPMSG msg, HWND h, UINT lo, UINT hi, UINT flags) { return PeekMessageA(msg, h, lo, hi, flags); }

BOOL WaitMessage(void) {
  ThreadInfo* me = self();
  Guard g(state().lock);
  // Returns at once while any queue holds an entry, even one a filtered GetMessage would skip;
  // otherwise sleeps until woken or the earliest timer is due, and returns at once for an overdue
  // timer.
  if (!me->sent.empty() || !me->posted.empty() || !me->input.empty() || me->quit) return TRUE;
  uint64_t nextDue = 0;
  for (auto& t : me->timers)
    if (!nextDue || t.due < nextDue) nextDue = t.due;
  if (!nextDue) {
    me->cond.wait();
  } else if (nextDue > nowMs()) {
    ACE_Time_Value until = absoluteIn(nextDue - nowMs());
    me->cond.wait(&until);
  }
  return TRUE;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  UINT vk = (UINT)msg->wParam;
  bool shift = GetKeyState(VK_SHIFT) < 0;
  bool ctrl = GetKeyState(VK_CONTROL) < 0;
  int ch = -1;
  // Letters give lower case unless Shift is down; Ctrl with a letter gives its control code,
  // Ctrl+C giving 3; digits, space, enter, backspace, tab and escape give their key code. The
  // character is posted, so it arrives after the current message.
  if (vk >= 'A' && vk <= 'Z')
    ch = ctrl ? (int)(vk - 'A' + 1) : (shift ? (int)vk : (int)(vk - 'A' + 'a'));
  else if (vk >= '0' && vk <= '9')
    ch = (int)vk;
  else if (vk == VK_SPACE || vk == VK_RETURN || vk == VK_BACK || vk == VK_TAB || vk == VK_ESCAPE)
    ch = (int)vk;
  if (ch < 0) return FALSE;
  PostMessageA(msg->hwnd, msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, (WPARAM)ch, msg->lParam);
  return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  // A timer with a procedure goes to that procedure instead of the window; takeMessage put the
  // procedure in lParam.
  if (msg->message == WM_TIMER && msg->lParam) {
    ((TIMERPROC)msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  return callProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT DispatchMessageW(const MSG* msg) { return DispatchMessageA(msg); }
BOOL IsDialogMessageA(HWND, LPMSG) { return FALSE; }

DWORD GetMessagePos(void) {
  ThreadInfo* me = self();
  Guard g(state().lock);
  // Packed as two signed 16-bit halves, x low and y high.
  return (DWORD)MAKELONG((WORD)(short)me->lastPos.x, (WORD)(short)me->lastPos.y);
}

LONG GetMessageTime(void) {
  ThreadInfo* me = self();
  Guard g(state().lock);
  return (LONG)me->lastTime;
}

BOOL InSendMessage(void) { return self()->inSend > 0; }

UINT_PTR SetTimer(HWND h, UINT_PTR id, UINT ms, TIMERPROC proc) {
  ThreadInfo* me = self();
  State& s = state();
  Guard g(s.lock);
  ThreadInfo* t = me;
  // A window's timer lives on the window's thread; a timer without a window gets a fresh id from
  // newHandle(), ignoring the one passed, so each such call adds a new timer.
  if (h) {
    Window* w = findLocked(h);
    if (!w) return 0;
    t = w->thread;
  } else {
    id = (UINT_PTR)newHandle();
  }
  // Intervals under 10 ms are raised to 10.
  if (ms < 10) ms = 10;
  // Same window and id replace the existing timer's interval, due time and procedure instead of
  // adding another.
  for (auto& r : t->timers)
    if (r.hwnd == h && r.id == id) {
      r.interval = ms;
      r.due = nowMs() + ms;
      r.proc = proc;
      wakeLocked(t);
      return h ? id : r.id;
    }
  t->timers.push_back(TimerRec{h, id, ms, nowMs() + ms, proc});
  wakeLocked(t);
  return id ? id : 1;
}

BOOL KillTimer(HWND h, UINT_PTR id) {
  State& s = state();
  Guard g(s.lock);
  // Searches every thread's timers, so any thread may kill a timer; only the first match is
  // removed.
  for (auto& kv : s.threads) {
    auto& v = kv.second->timers;
    auto it = std::find_if(v.begin(), v.end(), [&](const TimerRec& r) { return r.hwnd == h && r.id == id; });
    if (it != v.end()) {
      v.erase(it);
      return TRUE;
    }
  }
  return FALSE;
}

UINT RegisterWindowMessageA(LPCSTR name) { return name ? registerAtomName(name) : 0; }

// ---- default procedure ----------------------------------------------------------------------
namespace {
LRESULT defProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(h);
      return 0;
    // The stand-in's text messages carry ANSI text whichever form of the procedure runs.
    case WM_SETTEXT:
      // Text handled by the stored-text functions; a null lParam sets an empty caption.
      return setStoredText(h, l ? acpToUtf16((LPCSTR)l) : std::u16string()) ? TRUE : FALSE;
    case WM_GETTEXT: {
      std::u16string t;
      if (!l || w == 0) return 0;
      ((LPSTR)l)[0] = 0;
      if (!storedText(h, &t)) return 0;
      std::string a = utf16ToAcp(t);
      size_t n = 0;  // never splits a double-byte character
      while (n < a.size()) {
        // A byte with its high bit set starts a two-byte character. Example: w 3 and text "a" plus
        // one two-byte character copy only "a" and return 1, since the character and the
        // terminator would not fit.
        size_t step = ((unsigned char)a[n] & 0x80) && n + 1 < a.size() ? 2 : 1;
        if (n + step > (size_t)w - 1) break;
        n += step;
      }
      std::memcpy((LPSTR)l, a.data(), n);
      ((LPSTR)l)[n] = 0;
      return (LRESULT)n;
    }
    case WM_GETTEXTLENGTH: {
      std::u16string t;
      // The length is in ANSI bytes, not UTF-16 units.
      return storedText(h, &t) ? (LRESULT)utf16ToAcp(t).size() : 0;
    }
    case WM_MOUSEACTIVATE:
    case WM_SETCURSOR: {
      HWND parent = nullptr;
      {
        Guard g(state().lock);
        Window* win = findLocked(h);
        if (win && (win->style & WS_CHILD)) parent = win->parent;
      }
      // A child asks its parent first and a nonzero parent answer wins; otherwise MA_ACTIVATE or
      // FALSE.
      if (parent) {
        LRESULT r = SendMessageA(parent, msg, w, l);
        if (r) return r;
      }
      return msg == WM_MOUSEACTIVATE ? MA_ACTIVATE : FALSE;
    }
    case WM_ACTIVATE:
      if (LOWORD(w) != WA_INACTIVE) {
        HWND focus = GetFocus();
        // Activation moves focus to the window itself unless focus is already inside it.
        if (!focus || GetAncestor(focus, GA_ROOT) != h) SetFocus(h);
      }
      return 0;
    case WM_ERASEBKGND:
      return 1;
  }
  // Every message not handled above returns 0.
  return 0;
}
}  // namespace

LRESULT DefWindowProcA(HWND h, UINT msg, WPARAM w, LPARAM l) { return defProc(h, msg, w, l); }
LRESULT DefWindowProcW(HWND h, UINT msg, WPARAM w, LPARAM l) { return defProc(h, msg, w, l); }

LRESULT CallWindowProcA(WNDPROC prev, HWND h, UINT msg, WPARAM w, LPARAM l) {
  // Calls prev directly, without the library counting that callProc does.
  return prev ? prev(h, msg, w, l) : 0;
}

LRESULT CallWindowProcW(WNDPROC prev, HWND h, UINT msg, WPARAM w, LPARAM l) {
  return prev ? prev(h, msg, w, l) : 0;
}
