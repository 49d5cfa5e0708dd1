// The window manager's state: threads and their simulated processes, classes, windows,
// relations, geometry, focus and activation.
#include "internal.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

namespace w32subst {
namespace detail {

namespace {
// Handle values start at 0x10000 and step by 4, so the first two are 0x10000 and 0x10004. The
// counter is atomic, so newHandle needs no lock and no value is handed out twice.
std::atomic<uintptr_t> g_nextHandle{0x10000};
// The calling OS thread's record. It stays null until self() or adoptThreadInfo sets it.
thread_local ThreadInfo* t_self = nullptr;

// Ends the thread's record when the OS thread ends, unless it ended before (CreateThread).
struct ThreadExit {
  // endThread ignores a null record and one already marked ending. A thread whose record was ended
  // earlier therefore does nothing more here.
  ~ThreadExit() { endThread(t_self); }
};
// A thread_local object is constructed only on threads that use it. adoptThreadInfo takes its
// address so that this destructor runs when each adopting thread exits.
thread_local ThreadExit t_exit;
}  // namespace

// idleCond is built over the same lock that guards every other field. Waiting on it releases and
// retakes that lock.
State::State() : idleCond(lock) {}

namespace {
// Pairs are gathered while the lock is held and reported by countOut only after it is released.
typedef std::vector<std::pair<const void*, DWORD>> LibraryHooks;  // (library, hooked process)

// Takes the hook out of its chain as UnhookWindowsHookEx does; a library's hook is noted in
// `left` to be counted out of its library once the lock is released.
void removeHookLocked(HookRec* r, LibraryHooks* left) {
  // The record stays in s.hooks. The removed flag is what makes later scans, such as endThread and
  // processEnds, skip it.
  r->removed = true;
  auto& chain = r->thread->chains[r->type];
  // Erases every occurrence of r from the chain of its hook type on the hooked thread.
  chain.erase(std::remove(chain.begin(), chain.end(), r), chain.end());
  // Only hooks that belong to a library are noted. The pid recorded is the hooked thread's
  // process, not the setter's.
  if (r->library) left->push_back({r->library, r->thread->pid});
}

// Must run without the lock held. Each pair produces one libraryHookRemoved call, so two hooks
// from one library in one process count out twice.
void countOut(const LibraryHooks& left) {
  for (auto& l : left) libraryHookRemoved(l.first, l.second);
}
}  // namespace

void endThread(ThreadInfo* me) {
  // A null record, for example on a thread that never called self(), has nothing to end.
  if (!me) return;
  State& s = state();
  DWORD pid;
  {
    Guard g(s.lock);
    // The ending flag lets only the first caller tear down. A second call, such as the thread-exit
    // hook after an explicit end, returns here.
    if (me->ending) return;
    me->ending = true;
    // The pid is read under the lock because setCurrentProcessId may change it.
    pid = me->pid;
  }
  // The libraries of the process hear of it first, on this thread, its windows still there.
  notifyThreadDetach(pid);
  // Collected during the second locked phase and counted out once the lock is released.
  LibraryHooks left;
  {
    Guard g(s.lock);
    // Once alive is false, further work for this thread is refused.
    me->alive = false;
    // Each message still waiting to be handled by this thread is completed as failed, and its
    // sender is woken. Otherwise a sender blocked on this thread would wait forever.
    for (auto& item : me->sent) {
      item->done = true;
      item->failed = true;
      if (item->sender) item->sender->cond.broadcast();
    }
    me->sent.clear();
    // A barrier entry has its task dropped before the queue is emptied.
    for (auto& q : me->posted)
      if (q.barrier) q.task = nullptr;
    me->posted.clear();
    me->input.clear();
    me->timers.clear();
    // The hooks on this thread, and those it set on any thread.
    for (auto& kv : s.hooks) {
      HookRec* r = kv.second;
      if (!r->removed && (r->thread == me || r->setter == me)) removeHookLocked(r, &left);
    }
    // The thread's own chains are cleared after the loop. removeHookLocked edits
    // r->thread->chains, which may be this thread's.
    me->chains.clear();
    // The thread's windows are marked dead and detached from their parents without any WM_DESTROY.
    // Their records stay in s.windows, so findLocked treats the handles as invalid from now on.
    for (auto& kv : s.windows) {
      Window* w = kv.second;
      if (!w->alive || w->thread != me) continue;
      w->alive = false;
      // The parent is looked up in s.windows directly rather than through findLocked. A parent
      // already marked dead by this same loop still loses the child from its list.
      if (Window* p = s.windows.count((uintptr_t)w->parent) ? s.windows[(uintptr_t)w->parent] : nullptr) {
        auto& c = p->children;
        c.erase(std::remove(c.begin(), c.end(), w->handle), c.end());
      }
      if (s.foreground == w->handle) s.foreground = nullptr;
      if (s.capture == w->handle) s.capture = nullptr;
    }
    // Wakes every waiter on idleCond so it can re-check state after the thread is gone.
    s.idleCond.broadcast();
  }
  countOut(left);
}

State& state() {
  // Built once, on the first call, by a function-local static whose initialization C++ makes
  // thread-safe. It is never destroyed.
  static State* s = [] {
    State* st = new State();
    // The desktop window: parent of every top-level window, owned by no thread.
    Window* d = new Window();
    d->handle = (HWND)newHandle();
    ClassRec* dc = new ClassRec();
    dc->name = "#32769";
    d->cls = dc;
    d->style = WS_VISIBLE;
    // The desktop starts at the State's default screen size. setScreenSize later resizes it.
    d->rect = RECT{0, 0, st->screenW, st->screenH};
    st->windows[(uintptr_t)d->handle] = d;
    st->desktop = d;
    // System classes use the "0:" key prefix. findClassLocked falls back to it when a process has
    // no class of that name. They share nextAtom with registerClass, so atoms stay unique across
    // processes.
    auto sys = [st](const char* name, WNDPROC proc) {
      ClassRec* c = new ClassRec();
      c->name = name;
      c->proc = proc;
      c->atom = st->nextAtom++;
      st->classes["0:" + lower(name)] = c;
    };
    sys("Button", buttonProc);
    sys("Static", DefWindowProcA);
    sys("Edit", DefWindowProcW);
    sys("#32770", DefWindowProcA);
    return st;
  }();
  return *s;
}

uintptr_t newHandle() { return g_nextHandle.fetch_add(4); }

uint64_t nowMs() {
  using namespace std::chrono;
  return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// tids come from nextTid under the lock. The record stays in s.threads even after endThread, so
// threadLocked can still find an ended thread.
ThreadInfo* newThreadInfo(DWORD pid) {
  State& s = state();
  Guard g(s.lock);
  ThreadInfo* t = new ThreadInfo(s.lock);
  t->tid = s.nextTid++;
  t->pid = pid;
  s.threads[t->tid] = t;
  return t;
}

void adoptThreadInfo(ThreadInfo* info) {
  // Binds an existing record to the calling OS thread.
  t_self = info;
  (void)&t_exit;  // make sure the exit hook exists for this thread
}

ThreadInfo* self() {
  // A thread that never adopted a record gets a fresh one in kDefaultProcessId on first use.
  if (!t_self) adoptThreadInfo(newThreadInfo(kDefaultProcessId));
  return t_self;
}

// The caller must hold the lock. Windows with alive false count as absent, although their records
// remain in the map.
Window* findLocked(HWND h) {
  auto it = state().windows.find((uintptr_t)h);
  if (it == state().windows.end() || !it->second->alive) return nullptr;
  return it->second;
}

ThreadInfo* threadLocked(DWORD tid) {
  auto it = state().threads.find(tid);
  return it == state().threads.end() ? nullptr : it->second;
}

std::string lower(const std::string& s) {
  std::string r = s;
  // The cast to unsigned char keeps bytes of 0x80 and above valid arguments for tolower.
  for (auto& c : r) c = (char)std::tolower((unsigned char)c);
  return r;
}

// Keys are "pid:lowercased-name". The process's own class is tried first, then the system one. For
// example, pid 5 asking for "BUTTON" tries "5:button", then "0:button".
ClassRec* findClassLocked(DWORD pid, const std::string& name) {
  auto& m = state().classes;
  auto it = m.find(std::to_string(pid) + ":" + lower(name));
  if (it != m.end()) return it->second;
  it = m.find("0:" + lower(name));
  return it == m.end() ? nullptr : it->second;
}

HWND rootLocked(Window* w) {
  State& s = state();
  // Climbs parent links until the window's parent is the desktop or null, giving the top-level
  // window. A dead parent stops the climb at the last live window. The desktop itself has no
  // parent, so it is returned as its own root.
  while (w && w->parent && w->parent != s.desktop->handle) {
    Window* p = findLocked(w->parent);
    if (!p) break;
    w = p;
  }
  return w ? w->handle : nullptr;
}

// Child rects are relative to their parent, so this sums rect.left/top over the window and each
// ancestor below the desktop. For a top-level window at (100,100) holding a child at (10,20), the
// child's origin is (110,120).
POINT originLocked(Window* w) {
  POINT p{0, 0};
  State& s = state();
  while (w && w != s.desktop) {
    p.x += w->rect.left;
    p.y += w->rect.top;
    w = findLocked(w->parent);
  }
  return p;
}

bool isChildLocked(HWND parent, HWND h) {
  Window* w = findLocked(h);
  // Only strict ancestors count, and the desktop never counts as a parent. IsChild(desktop, x) is
  // therefore always false.
  while (w && w->parent) {
    if (w->parent == parent && parent != state().desktop->handle) return true;
    w = findLocked(w->parent);
  }
  return false;
}

void wakeLocked(ThreadInfo* t) {
  // A null thread is tolerated so callers need not check first.
  if (t) t->cond.broadcast();
}

UINT registerAtomName(const std::string& name) {
  State& s = state();
  Guard g(s.lock);
  // Names are matched case-insensitively, so "Foo" and "FOO" get the same id. The ids come from
  // nextRegistered, a counter separate from class atoms.
  auto key = lower(name);
  auto it = s.atomNames.find(key);
  if (it != s.atomNames.end()) return it->second;
  UINT id = s.nextRegistered++;
  s.atomNames[key] = id;
  return id;
}

namespace {
bool contains(const RECT& r, POINT pt) {
  // The test is half-open: for {0,0,10,10}, (9,9) is inside but (10,0) is not.
  return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom;
}

// local is relative to w. The first qualifying child in list order wins, and list order has the
// front-most window first. A hidden or disabled child is passed over, so the point falls to w.
Window* deepestAt(Window* w, POINT local) {
  for (HWND ch : w->children) {
    Window* c = findLocked(ch);
    if (!c || !(c->style & WS_VISIBLE) || (c->style & WS_DISABLED)) continue;
    if (contains(c->rect, local)) {
      POINT inner{local.x - c->rect.left, local.y - c->rect.top};
      return deepestAt(c, inner);
    }
  }
  return w;
}
}  // namespace

Window* windowFromPointLocked(POINT pt) {
  State& s = state();
  // Top-level windows are scanned front to back, since creation and activation insert at the
  // list's start. At this level only visibility is checked, not WS_DISABLED.
  for (HWND h : s.desktop->children) {
    Window* w = findLocked(h);
    if (!w || !(w->style & WS_VISIBLE)) continue;
    if (contains(w->rect, pt)) return deepestAt(w, POINT{pt.x - w->rect.left, pt.y - w->rect.top});
  }
  return nullptr;
}

}  // namespace detail

// ---- simulation API -------------------------------------------------------------------------
using namespace detail;

void setCurrentProcessId(DWORD pid) {
  // self() runs before the lock is taken because it may itself lock to create a record. Only this
  // thread's pid changes; windows and classes already created keep the old one.
  ThreadInfo* me = self();
  Guard g(state().lock);
  me->pid = pid;
}

DWORD currentProcessId() {
  ThreadInfo* me = self();
  Guard g(state().lock);
  return me->pid;
}

void processEnds(DWORD pid) {
  LibraryHooks left;
  ThreadInfo* me = self();
  {
    Guard g(state().lock);
    // Every other thread of the process is silenced, but the caller is not. Nothing here ends
    // threads or destroys windows.
    for (auto& kv : state().threads)
      if (kv.second->pid == pid && kv.second != me) kv.second->silenced = true;
    for (auto& kv : state().hooks) {
      HookRec* r = kv.second;
      // Removes every hook set from this process, whichever thread it was placed on.
      if (!r->removed && r->setterPid == pid) removeHookLocked(r, &left);
    }
  }
  countOut(left);
}

DWORD processIdOfThread(DWORD tid) {
  Guard g(state().lock);
  ThreadInfo* t = threadLocked(tid);
  // An unknown tid gives 0.
  return t ? t->pid : 0;
}

std::vector<HWND> windowsOfProcess(DWORD pid) {
  Guard g(state().lock);
  std::vector<HWND> out;
  // Covers every thread of the process; the desktop is excluded.
  for (auto& kv : state().windows)
    if (kv.second->alive && kv.second->pid == pid && kv.second != state().desktop)
      out.push_back(kv.second->handle);
  return out;
}

namespace detail {
std::vector<HWND> windowsWithProcIn(DWORD pid, const void* image) {
  std::vector<std::pair<HWND, WNDPROC>> procs;
  {
    // Handles and procs are copied under the lock. libraryImageOf is then called after the lock is
    // released.
    Guard g(state().lock);
    for (auto& kv : state().windows)
      if (kv.second->alive && kv.second->pid == pid && kv.second != state().desktop)
        procs.push_back({kv.second->handle, kv.second->proc});
  }
  std::vector<HWND> out;
  for (auto& hp : procs)
    if (hp.second && libraryImageOf((const void*)hp.second) == image) out.push_back(hp.first);
  return out;
}
}  // namespace detail

// Only the desktop rect follows the new size; existing windows are not moved or resized.
void setScreenSize(int width, int height) {
  State& s = state();
  Guard g(s.lock);
  s.screenW = width;
  s.screenH = height;
  s.desktop->rect = RECT{0, 0, width, height};
}

}  // namespace w32subst

using namespace w32subst;
using namespace w32subst::detail;

// ---- classes --------------------------------------------------------------------------------
namespace {
// Each process has its own class namespace. Two processes may register the same name, and a
// process class hides a system class of that name. For example, pid 3 registering "Button" stores
// "3:button", which findClassLocked finds before "0:button".
ATOM registerClass(const std::string& name, WNDPROC proc, HINSTANCE inst, UINT style, HBRUSH bg) {
  ThreadInfo* me = self();
  State& s = state();
  Guard g(s.lock);
  std::string key = std::to_string(me->pid) + ":" + lower(name);
  if (s.classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  ClassRec* c = new ClassRec();
  c->name = name;
  c->proc = proc;
  c->pid = me->pid;
  c->instance = inst;
  c->style = style;
  c->background = bg;
  c->atom = s.nextAtom++;
  s.classes[key] = c;
  return c->atom;
}

std::string classNameArg(LPCSTR name) {
  // Values accepted by IS_INTRESOURCE are treated as atoms and searched across every process's
  // classes. An unknown atom gives an empty name. The caller must hold the lock.
  if (IS_INTRESOURCE(name)) {
    ATOM atom = (ATOM)(ULONG_PTR)name;
    for (auto& kv : state().classes)
      if (kv.second->atom == atom) return kv.second->name;
    return std::string();
  }
  return name ? std::string(name) : std::string();
}
}  // namespace

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || !wc->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return registerClass(wc->lpszClassName, wc->lpfnWndProc, wc->hInstance, wc->style,
                       wc->hbrBackground);
}

// Class names are kept in the ANSI code page, so the wide name is converted before registering.
ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || !wc->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return registerClass(utf16ToAcp(wc->lpszClassName), wc->lpfnWndProc, wc->hInstance, wc->style,
                       wc->hbrBackground);
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
  ThreadInfo* me = self();
  Guard g(state().lock);
  // Only the caller's process class is erased; system classes cannot be removed this way. The
  // record is not freed, so windows that point at it keep reading its name.
  auto n = state().classes.erase(std::to_string(me->pid) + ":" + lower(classNameArg(className)));
  return n ? TRUE : FALSE;
}

// ---- creation and destruction ---------------------------------------------------------------
namespace {
// Marks the window dead and detaches it from its parent's list. It clears it as focus or active
// window on every thread, drops its timers, and clears global foreground and capture. The Window
// object itself remains in s.windows.
void unlinkLocked(Window* w) {
  State& s = state();
  w->alive = false;
  auto pit = s.windows.find((uintptr_t)w->parent);
  if (pit != s.windows.end()) {
    auto& c = pit->second->children;
    c.erase(std::remove(c.begin(), c.end(), w->handle), c.end());
  }
  for (auto& kv : s.threads) {
    ThreadInfo* t = kv.second;
    if (t->focus == w->handle) t->focus = nullptr;
    if (t->active == w->handle) t->active = nullptr;
    t->timers.erase(std::remove_if(t->timers.begin(), t->timers.end(),
                                   [w](const TimerRec& r) { return r.hwnd == w->handle; }),
                    t->timers.end());
  }
  if (s.foreground == w->handle) s.foreground = nullptr;
  if (s.capture == w->handle) s.capture = nullptr;
}

HWND createWindow(DWORD exStyle, const std::string& className, const std::u16string& title,
                  DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu,
                  HINSTANCE inst, LPVOID param) {
  ThreadInfo* me = self();
  State& s = state();
  Window* w = new Window();
  {
    Guard g(s.lock);
    // The class lookup uses the creating thread's pid, so the process's own class wins over a
    // system class.
    ClassRec* cls = findClassLocked(me->pid, className);
    if (!cls) {
      delete w;
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    Window* p = nullptr;
    // HWND_MESSAGE is treated as no parent, so a window created with it becomes an ordinary
    // top-level window.
    if (parent && parent != HWND_MESSAGE) {
      p = findLocked(parent);
      if (!p) {
        delete w;
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
    }
    bool child = (style & WS_CHILD) != 0;
    if (child && !p) {
      delete w;
      SetLastError(1406);  // ERROR_TLW_WITH_WSCHILD
      return nullptr;
    }
    w->handle = (HWND)newHandle();
    w->cls = cls;
    w->text = title;
    w->style = style;
    w->exStyle = exStyle;
    w->thread = me;
    w->pid = me->pid;
    w->proc = cls->proc;
    w->instance = inst;
    // The comma expression means CW_USEDEFAULT in x also replaces y, and in width also replaces
    // height. A top-level window with both defaults gets rect {100,100,900,700}; a child gets an
    // empty rect at 0,0.
    if (x == CW_USEDEFAULT) x = child ? 0 : 100, y = child ? 0 : 100;
    if (width == CW_USEDEFAULT) width = child ? 0 : 800, height = child ? 0 : 600;
    w->rect = RECT{x, y, x + width, y + height};
    // A child takes its id from menu and goes to the end of its parent's list. A top-level window
    // is owned by the root of the given parent and goes to the front of the desktop list.
    if (child) {
      w->parent = parent;
      w->id = (LONG_PTR)menu;
      p->children.push_back(w->handle);
    } else {
      w->parent = s.desktop->handle;
      if (p) w->owner = rootLocked(p);
      s.desktop->children.insert(s.desktop->children.begin(), w->handle);
    }
    // The window is entered in the map before hooks and messages run, so they can already address
    // it.
    s.windows[(uintptr_t)w->handle] = w;
  }
  HWND h = w->handle;
  // titleA must outlive cs, which points into it.
  std::string titleA = utf16ToAcp(title);
  CREATESTRUCTA cs{param, inst, menu, parent, height, width, y, x, (LONG)style, titleA.c_str(),
                   className.c_str(), exStyle};
  CBT_CREATEWNDA cbt{&cs, HWND_TOP};
  // A nonzero CBT result cancels creation. The window is unlinked quietly, with no WM_DESTROY.
  if (runHooks(WH_CBT, HCBT_CREATEWND, (WPARAM)h, (LPARAM)&cbt) != 0) {
    Guard g(s.lock);
    unlinkLocked(w);
    return nullptr;
  }
  // A zero from WM_NCCREATE also unlinks quietly. A -1 from WM_CREATE instead goes through the
  // full DestroyWindow sequence.
  if (!SendMessageA(h, WM_NCCREATE, 0, (LPARAM)&cs)) {
    Guard g(s.lock);
    unlinkLocked(w);
    return nullptr;
  }
  if (SendMessageA(h, WM_CREATE, 0, (LPARAM)&cs) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  // The parent gets WM_CREATE in the low word and the child id in the high word.
  if ((style & WS_CHILD) && !(exStyle & WS_EX_NOPARENTNOTIFY))
    SendMessageA(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, (WORD)(LONG_PTR)menu), (LPARAM)h);
  // Checked again because a handler may already have destroyed the window during creation.
  return IsWindow(h) ? h : nullptr;
}
}  // namespace

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE inst,
                     LPVOID param) {
  std::string cls;
  {
    // classNameArg reads the class table, so the lock is held for it. It is released before
    // createWindow, which takes the lock itself.
    Guard g(state().lock);
    cls = classNameArg(className);
  }
  return createWindow(exStyle, cls, title ? acpToUtf16(title) : std::u16string(), style, x, y,
                      width, height, parent, menu, inst, param);
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE inst,
                     LPVOID param) {
  std::string cls;
  {
    Guard g(state().lock);
    // An atom is passed through the ANSI resolver by cast; a string name is converted to the ANSI
    // code page.
    cls = IS_INTRESOURCE(className) ? classNameArg((LPCSTR)className) : utf16ToAcp(className);
  }
  return createWindow(exStyle, cls, title ? std::u16string(title) : std::u16string(), style, x,
                      y, width, height, parent, menu, inst, param);
}

BOOL DestroyWindow(HWND h) {
  ThreadInfo* me = self();
  State& s = state();
  std::vector<HWND> owned;
  {
    Guard g(s.lock);
    Window* w = findLocked(h);
    // The desktop can never be destroyed. Only the thread that owns a window may destroy it.
    if (!w || w == s.desktop) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (w->thread != me) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // destroying makes nested or repeated calls, for example from a WM_DESTROY handler, succeed at
    // once.
    if (w->destroying) return TRUE;
    // Only owned windows of the same thread are destroyed first; those of other threads are left
    // alone.
    for (auto& kv : s.windows)
      if (kv.second->alive && kv.second->owner == h && kv.second->thread == me)
        owned.push_back(kv.second->handle);
  }
  if (runHooks(WH_CBT, HCBT_DESTROYWND, (WPARAM)h, 0) != 0) return FALSE;
  for (HWND o : owned) DestroyWindow(o);
  std::vector<HWND> tree;  // pre-order: the window, then its descendants
  HWND parent = nullptr;
  bool notifyParent = false;
  WORD id = 0;
  {
    Guard g(s.lock);
    Window* w = findLocked(h);
    // Looked up again: the hook or the owned windows' handlers may have destroyed this window
    // meanwhile.
    if (!w || w->destroying) return TRUE;
    // Marks and hides the whole subtree in pre-order, so later calls for any member return early.
    std::function<void(Window*)> walk = [&](Window* x) {
      x->destroying = true;
      x->style &= ~WS_VISIBLE;
      tree.push_back(x->handle);
      for (HWND c : x->children)
        if (Window* cw = findLocked(c)) walk(cw);
    };
    walk(w);
    if ((w->style & WS_CHILD) && !(w->exStyle & WS_EX_NOPARENTNOTIFY)) {
      notifyParent = true;
      parent = w->parent;
      id = (WORD)w->id;
    }
  }
  // For a window A with child B and grandchild C, tree is {A,B,C}. The parent is notified first.
  // WM_DESTROY then goes A,B,C, while WM_NCDESTROY and unlinking go C,B,A.
  if (notifyParent) SendMessageA(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, id), (LPARAM)h);
  for (HWND x : tree) SendMessageA(x, WM_DESTROY, 0, 0);
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) SendMessageA(*it, WM_NCDESTROY, 0, 0);
  {
    Guard g(s.lock);
    for (auto it = tree.rbegin(); it != tree.rend(); ++it)
      if (Window* x = findLocked(*it)) unlinkLocked(x);
  }
  return TRUE;
}

BOOL IsWindow(HWND h) {
  Guard g(state().lock);
  return findLocked(h) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND h) {
  Guard g(state().lock);
  Window* w = findLocked(h);
  if (!w) return FALSE;
  // Every window up to the desktop must carry WS_VISIBLE; the desktop's own flag is not checked. A
  // dead ancestor ends the walk and counts as visible.
  for (; w && w != state().desktop; w = findLocked(w->parent))
    if (!(w->style & WS_VISIBLE)) return FALSE;
  return TRUE;
}

BOOL IsWindowEnabled(HWND h) {
  Guard g(state().lock);
  Window* w = findLocked(h);
  return w && !(w->style & WS_DISABLED);
}

BOOL EnableWindow(HWND h, BOOL enable) {
  Guard g(state().lock);
  Window* w = findLocked(h);
  if (!w) return FALSE;
  // The return value is the previous disabled state, so TRUE means the window was disabled before.
  // No messages are sent.
  BOOL wasDisabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
  if (enable)
    w->style &= ~WS_DISABLED;
  else
    w->style |= WS_DISABLED;
  return wasDisabled;
}

BOOL ShowWindow(HWND h, int cmd) {
  ThreadInfo* me = self();
  bool minmax = false;
  ThreadInfo* owner = nullptr;
  BOOL was;
  {
    Guard g(state().lock);
    Window* w = findLocked(h);
    if (!w) return FALSE;
    owner = w->thread;
    was = (w->style & WS_VISIBLE) ? TRUE : FALSE;
    // Only minimize and maximize commands consult the CBT hook, and only on the owning thread. A
    // cancelled call returns the old visibility unchanged.
    minmax = cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED || cmd == SW_MAXIMIZE ||
             cmd == SW_SHOWMINNOACTIVE;
  }
  if (minmax && owner == me &&
      runHooks(WH_CBT, HCBT_MINMAX, (WPARAM)h, (LPARAM)cmd) != 0)
    return was;
  // The lock was released while the hook ran, so the window is looked up again.
  Guard g(state().lock);
  Window* w = findLocked(h);
  if (!w) return FALSE;
  switch (cmd) {
    case SW_HIDE:
      w->style &= ~WS_VISIBLE;
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
      w->style = (w->style | WS_VISIBLE | WS_MINIMIZE) & ~WS_MAXIMIZE;
      break;
    case SW_MAXIMIZE:
      w->style = (w->style | WS_VISIBLE | WS_MAXIMIZE) & ~WS_MINIMIZE;
      break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
      w->style = (w->style | WS_VISIBLE) & ~(WS_MINIMIZE | WS_MAXIMIZE);
      break;
    // Any other command, such as SW_SHOW, only sets WS_VISIBLE. No activation and no WM_SHOWWINDOW
    // follow.
    default:
      w->style |= WS_VISIBLE;
  }
  return was;
}

BOOL IsIconic(HWND h) {
  Guard g(state().lock);
  Window* w = findLocked(h);
  return w && (w->style & WS_MINIMIZE);
}

BOOL IsZoomed(HWND h) {
  Guard g(state().lock);
  Window* w = findLocked(h);
  return w && (w->style & WS_MAXIMIZE);
}

// No painting is modelled: UpdateWindow checks only the handle. InvalidateRect also accepts null,
// meaning every window.
BOOL UpdateWindow(HWND h) { return IsWindow(h); }
BOOL InvalidateRect(HWND h, const RECT*, BOOL) { return h == nullptr || IsWindow(h); }

// ---- relations ------------------------------------------------------------------------------
HWND GetDesktopWindow(void) { return state().desktop->handle; }

HWND GetParent(HWND h) {
  Guard g(state().lock);
  Window* w = findLocked(h);
  if (!w) return nullptr;
  // A top-level window reports its owner, which may be null, rather than the desktop.
  if (w->style & WS_CHILD) return w->parent;
  return w->owner;
}

HWND SetParent(HWND child, HWND newParent) {
  State& s = state();
  Guard g(s.lock);
  Window* w = findLocked(child);
  // A null new parent means the desktop. An invalid non-null handle fails with no change made.
  Window* p = newParent ? findLocked(newParent) : s.desktop;
  if (!w || !p) return nullptr;
  HWND old = w->parent;
  if (Window* op = findLocked(old)) {
    auto& c = op->children;
    c.erase(std::remove(c.begin(), c.end(), child), c.end());
  }
  w->parent = p->handle;
  // Under the desktop the window goes to the front; under another parent it goes to the end.
  // WS_CHILD is left as it was.
  if (p == s.desktop)
    p->children.insert(p->children.begin(), child);
  else
    p->children.push_back(child);
  // A window that was top-level reports null as its old parent.
  return old == s.desktop->handle ? nullptr : old;
}

HWND GetAncestor(HWND h, UINT flags) {
  State& s = state();
  Guard g(s.lock);
  Window* w = findLocked(h);
  if (!w || w == s.desktop) return nullptr;
  // GA_PARENT returns the raw parent, which is the desktop for a top-level window. Any flag other
  // than GA_PARENT and GA_ROOTOWNER acts as GA_ROOT.
  if (flags == GA_PARENT) return w->parent;
  HWND root = rootLocked(w);
  if (flags == GA_ROOTOWNER) {
    Window* r = findLocked(root);
    while (r && r->owner && findLocked(r->owner)) r = findLocked(r->owner);
    return r ? r->handle : root;
  }
  return root;
}

HWND GetWindow(HWND h, UINT cmd) {
  State& s = state();
  Guard g(s.lock);
  Window* w = findLocked(h);
  if (!w) return nullptr;
  // The first live child is the front-most one.
  if (cmd == GW_CHILD) {
    for (HWND c : w->children)
      if (findLocked(c)) return c;
    return nullptr;
  }
  if (cmd == GW_OWNER) return w->owner;
  // Sibling queries read the parent's child list. The desktop has no parent, so it has no
  // siblings.
  Window* p = findLocked(w->parent);
  if (!p) return nullptr;
  auto& sib = p->children;
  auto it = std::find(sib.begin(), sib.end(), h);
  if (it == sib.end()) return nullptr;
  // An unrecognised command gives null.
  switch (cmd) {
    case GW_HWNDFIRST:
      return sib.front();
    case GW_HWNDLAST:
      return sib.back();
    case GW_HWNDNEXT:
      return (it + 1) == sib.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV:
      return it == sib.begin() ? nullptr : *(it - 1);
  }
  return nullptr;
}

// A null handle means the desktop, giving the front-most top-level window.
HWND GetTopWindow(HWND h) { return GetWindow(h ? h : GetDesktopWindow(), GW_CHILD); }

BOOL IsChild(HWND parent, HWND h) {
  Guard g(state().lock);
  return isChildLocked(parent, h) ? TRUE : FALSE;
}

int GetDlgCtrlID(HWND h) {
  Guard g(state().lock);
  Window* w = findLocked(h);
  // A top-level window's id stays 0 unless set through GWLP_ID.
  return w ? (int)w->id : 0;
}

HWND GetDlgItem(HWND dialog, int id) {
  Guard g(state().lock);
  Window* w = findLocked(dialog);
  if (!w) return nullptr;
  // Only direct children are searched, and the first match in list order is returned.
  for (HWND c : w->children) {
    Window* cw = findLocked(c);
    if (cw && (int)cw->id == id) return c;
  }
  return nullptr;
}

DWORD GetWindowThreadProcessId(HWND h, LPDWORD pid) {
  Guard g(state().lock);
  Window* w = findLocked(h);
  // The desktop has no thread, so it reports tid 0 and pid 0.
  if (!w || !w->thread) {
    if (pid) *pid = 0;
    return 0;
  }
  if (pid) *pid = w->pid;
  return w->thread->tid;
}

// ---- enumeration and search -----------------------------------------------------------------
namespace {
// Handles are copied under the lock so the callback can run unlocked and may create or destroy
// windows. deep lists every descendant in pre-order, front to back.
std::vector<HWND> snapshot(HWND parent, bool deep) {
  State& s = state();
  Guard g(s.lock);
  std::vector<HWND> out;
  Window* p = parent ? findLocked(parent) : s.desktop;
  if (!p) return out;
  std::function<void(Window*)> walk = [&](Window* w) {
    for (HWND c : w->children) {
      Window* cw = findLocked(c);
      if (!cw) continue;
      out.push_back(c);
      if (deep) walk(cw);
    }
  };
  walk(p);
  return out;
}

BOOL enumerate(const std::vector<HWND>& list, WNDENUMPROC proc, LPARAM lp) {
  for (HWND h : list) {
    // A window destroyed after the snapshot is skipped. A callback returning FALSE stops the walk,
    // and the result is FALSE.
    if (!IsWindow(h)) continue;
    if (!proc(h, lp)) return FALSE;
  }
  return TRUE;
}

bool classIs(Window* w, const std::string& cls) { return lower(w->cls->name) == lower(cls); }

HWND findWindow(HWND parent, HWND after, const std::string* cls, const std::u16string* title) {
  State& s = state();
  Guard g(s.lock);
  Window* p = parent ? findLocked(parent) : s.desktop;
  if (!p) return nullptr;
  // Matching begins with the child after `after`. If `after` is not a direct child of the parent,
  // nothing matches.
  bool started = after == nullptr;
  for (HWND c : p->children) {
    if (!started) {
      started = c == after;
      continue;
    }
    Window* w = findLocked(c);
    if (!w) continue;
    // A null class or title matches anything. Class names compare case-insensitively; titles
    // compare exactly.
    if (cls && !classIs(w, *cls)) continue;
    if (title && w->text != *title) continue;
    return c;
  }
  return nullptr;
}
}  // namespace

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lp) { return enumerate(snapshot(nullptr, false), proc, lp); }

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lp) {
  // A null parent lists only the top-level windows, not their descendants.
  return enumerate(snapshot(parent, parent != nullptr), proc, lp);
}

BOOL EnumThreadWindows(DWORD tid, WNDENUMPROC proc, LPARAM lp) {
  std::vector<HWND> list;
  {
    Guard g(state().lock);
    // Only top-level windows are considered.
    for (HWND h : state().desktop->children) {
      Window* w = findLocked(h);
      if (w && w->thread && w->thread->tid == tid) list.push_back(h);
    }
  }
  return enumerate(list, proc, lp);
}

HWND FindWindowExA(HWND parent, HWND after, LPCSTR className, LPCSTR title) {
  // A null pointer is a wildcard, while an empty string must match an empty name or title.
  std::string cls = className ? std::string(className) : std::string();
  std::u16string t = title ? acpToUtf16(title) : std::u16string();
  return findWindow(parent, after, className ? &cls : nullptr, title ? &t : nullptr);
}

HWND FindWindowExW(HWND parent, HWND after, LPCWSTR className, LPCWSTR title) {
  std::string cls = className ? utf16ToAcp(className) : std::string();
  std::u16string t = title ? std::u16string(title) : std::u16string();
  return findWindow(parent, after, className ? &cls : nullptr, title ? &t : nullptr);
}

HWND FindWindowA(LPCSTR className, LPCSTR title) { return FindWindowExA(nullptr, nullptr, className, title); }
HWND FindWindowW(LPCWSTR className, LPCWSTR title) { return FindWindowExW(nullptr, nullptr, className, title); }

// ---- names and text -------------------------------------------------------------------------
namespace {
// Copies at most cap-1 bytes without splitting a double-byte character; returns the count.
int copyAcp(const std::string& s, LPSTR buf, int cap) {
  // A null buffer or non-positive capacity copies nothing, and the result is 0.
  if (!buf || cap <= 0) return 0;
  size_t i = 0;
  while (i < s.size()) {
    // Any high-bit byte with a byte after it counts as the lead of a two-byte character. With cap
    // 4 and "ab" plus one pair, i goes 0, 1, 2, then 2+2 > 3 stops it. "ab" is copied and 2 is
    // returned.
    size_t n = ((unsigned char)s[i] & 0x80) && i + 1 < s.size() ? 2 : 1;
    if (i + n > (size_t)cap - 1) break;
    i += n;
  }
  std::memcpy(buf, s.data(), i);
  buf[i] = 0;
  return (int)i;
}

int copyWide(const std::u16string& s, LPWSTR buf, int cap) {
  if (!buf || cap <= 0) return 0;
  // Counts UTF-16 units, keeping one slot for the terminator. The result excludes the terminator.
  size_t n = std::min(s.size(), (size_t)cap - 1);
  std::copy(s.begin(), s.begin() + n, buf);
  buf[n] = 0;
  return (int)n;
}
}  // namespace

int GetClassNameA(HWND h, LPSTR buf, int cap) {
  std::string name;
  {
    Guard g(state().lock);
    Window* w = findLocked(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // The name is copied out under the lock and written to the caller's buffer afterwards.
    name = w->cls->name;
  }
  return copyAcp(name, buf, cap);
}

int GetClassNameW(HWND h, LPWSTR buf, int cap) {
  std::string name;
  {
    Guard g(state().lock);
    Window* w = findLocked(h);
    if (!w) return 0;
    name = w->cls->name;
  }
  return copyWide(acpToUtf16(name.c_str()), buf, cap);
}

namespace w32subst {
namespace detail {
// Reads the caption kept in the record directly, without sending a message.
bool storedText(HWND h, std::u16string* out) {
  Guard g(state().lock);
  Window* w = findLocked(h);
  if (!w) return false;
  *out = w->text;
  return true;
}

bool setStoredText(HWND h, const std::u16string& text) {
  Guard g(state().lock);
  Window* w = findLocked(h);
  if (!w) return false;
  w->text = text;
  return true;
}
}  // namespace detail
}  // namespace w32subst

namespace {
// How the platform reaches a window's text: within the caller's process by a message to the
// window (sent to its owner thread, which the caller waits for); a window of another process
// has its stored caption read without sending anything. The stand-in's text messages always
// carry text in the ANSI code page.
enum class TextRoute { Gone, Message, Stored };
TextRoute textRoute(HWND h) {
  ThreadInfo* me = self();
  Guard g(state().lock);
  Window* w = findLocked(h);
  if (!w) return TextRoute::Gone;
  // The same process is reached by message; another process gets its stored caption read directly.
  return w->pid == me->pid ? TextRoute::Message : TextRoute::Stored;
}

// The window's text in the ANSI code page, asked of the window itself.
std::string askText(HWND h) {
  // The length is asked first and the buffer sized one byte larger. The reply is clamped to 0..n,
  // so a handler claiming more than it wrote cannot widen the copy. A length of 5 gives a 6-byte
  // buffer.
  int n = (int)SendMessageA(h, WM_GETTEXTLENGTH, 0, 0);
  if (n <= 0) return std::string();
  std::vector<char> buf((size_t)n + 1, 0);
  int got = (int)SendMessageA(h, WM_GETTEXT, (WPARAM)buf.size(), (LPARAM)buf.data());
  if (got < 0) got = 0;
  if (got > n) got = n;
  return std::string(buf.data(), (size_t)got);
}
}  // namespace

int GetWindowTextA(HWND h, LPSTR buf, int cap) {
  switch (textRoute(h)) {
    case TextRoute::Message:
      // The buffer is terminated first, so a handler that writes nothing still leaves an empty
      // string. This route writes straight into the caller's buffer.
      if (!buf || cap <= 0) return 0;
      buf[0] = 0;
      return (int)SendMessageA(h, WM_GETTEXT, (WPARAM)cap, (LPARAM)buf);
    case TextRoute::Stored: {
      std::u16string t;
      if (storedText(h, &t)) return copyAcp(utf16ToAcp(t), buf, cap);
      break;
    }
    case TextRoute::Gone:
      break;
  }
  // A gone window, or one that vanished between route and read, yields an empty string and 0.
  if (buf && cap > 0) buf[0] = 0;
  return 0;
}

int GetWindowTextW(HWND h, LPWSTR buf, int cap) {
  std::u16string t;
  switch (textRoute(h)) {
    case TextRoute::Message:
      // Text on this route arrives in the ANSI code page and is converted to UTF-16 here.
      t = acpToUtf16(askText(h).c_str());
      break;
    case TextRoute::Stored:
      storedText(h, &t);
      break;
    case TextRoute::Gone:
      break;
  }
  return copyWide(t, buf, cap);
}

int GetWindowTextLengthA(HWND h) {
  switch (textRoute(h)) {
    case TextRoute::Message:
      return (int)SendMessageA(h, WM_GETTEXTLENGTH, 0, 0);
    case TextRoute::Stored: {
      std::u16string t;
      // The stored route measures the ANSI conversion in bytes, not UTF-16 units.
      return storedText(h, &t) ? (int)utf16ToAcp(t).size() : 0;
    }
    case TextRoute::Gone:
      break;
  }
  return 0;
}

int GetWindowTextLengthW(HWND h) {
  switch (textRoute(h)) {
    case TextRoute::Message:
      // Counting UTF-16 units requires fetching the whole text through askText.
      return (int)acpToUtf16(askText(h).c_str()).size();
    case TextRoute::Stored: {
      std::u16string t;
      return storedText(h, &t) ? (int)t.size() : 0;
    }
    case TextRoute::Gone:
      break;
  }
  return 0;
}

BOOL SetWindowTextA(HWND h, LPCSTR text) {
  switch (textRoute(h)) {
    case TextRoute::Message:
      // A null text is sent as an empty string.
      return SendMessageA(h, WM_SETTEXT, 0, (LPARAM)(text ? text : "")) ? TRUE : FALSE;
    case TextRoute::Stored:
      // Another process's window: its caption changes only where it is a top-level window.
      if (GetWindowLongPtrA(h, GWL_STYLE) & WS_CHILD) return FALSE;
      return SendMessageA(h, WM_SETTEXT, 0, (LPARAM)(text ? text : "")) ? TRUE : FALSE;
    case TextRoute::Gone:
      break;
  }
  return FALSE;
}

BOOL SetWindowTextW(HWND h, LPCWSTR text) {
  // The wide text is converted to the ANSI code page, with null becoming empty, and sent through
  // the ANSI path.
  std::string a = text ? utf16ToAcp(text) : std::string();
  return SetWindowTextA(h, a.c_str());
}

// ---- window fields --------------------------------------------------------------------------
LONG_PTR GetWindowLongPtrA(HWND h, int index) {
  Guard g(state().lock);
  Window* w = findLocked(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC:
      return (LONG_PTR)w->proc;
    case GWLP_HINSTANCE:
      return (LONG_PTR)w->instance;
    case GWLP_HWNDPARENT:
      // Reports the parent for a child window and the owner otherwise, matching GetParent.
      return (LONG_PTR)((w->style & WS_CHILD) ? w->parent : w->owner);
    case GWL_STYLE:
      // Styles are cast through LONG, so high bits sign-extend into LONG_PTR.
      return (LONG_PTR)(LONG)w->style;
    case GWL_EXSTYLE:
      return (LONG_PTR)(LONG)w->exStyle;
    case GWLP_USERDATA:
      return w->userData;
    case GWLP_ID:
      return w->id;
  }
  // An unknown index returns 0 with ERROR_INVALID_PARAMETER set.
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

LONG_PTR SetWindowLongPtrA(HWND h, int index, LONG_PTR value) {
  ThreadInfo* me = self();
  Guard g(state().lock);
  Window* w = findLocked(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      // Another process's window procedure cannot be replaced, as on the real platform.
      if (w->pid != me->pid) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
      }
      old = (LONG_PTR)w->proc;
      w->proc = (WNDPROC)value;
      break;
    case GWL_STYLE:
      old = (LONG)w->style;
      // The style is stored as given. Toggling WS_CHILD here does not move the window between
      // parent lists.
      w->style = (DWORD)value;
      break;
    case GWL_EXSTYLE:
      old = (LONG)w->exStyle;
      w->exStyle = (DWORD)value;
      break;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      break;
    case GWLP_ID:
      old = w->id;
      w->id = value;
      break;
    case GWLP_HWNDPARENT:
      old = (LONG_PTR)w->owner;
      // This always writes the owner field, even on a child window, whose GWLP_HWNDPARENT read
      // returns the parent instead.
      w->owner = (HWND)value;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
  // Clearing the last error lets a caller tell a genuine old value of 0 from a failure.
  SetLastError(0);
  return old;
}

// Every A/W and Long/LongPtr variant shares one pointer-sized implementation. None of these fields
// holds a string.
LONG_PTR GetWindowLongPtrW(HWND h, int index) { return GetWindowLongPtrA(h, index); }
LONG_PTR SetWindowLongPtrW(HWND h, int index, LONG_PTR v) { return SetWindowLongPtrA(h, index, v); }
LONG_PTR GetWindowLongA(HWND h, int index) { return GetWindowLongPtrA(h, index); }
LONG_PTR SetWindowLongA(HWND h, int index, LONG_PTR v) { return SetWindowLongPtrA(h, index, v); }
LONG_PTR GetWindowLongW(HWND h, int index) { return GetWindowLongPtrA(h, index); }
LONG_PTR SetWindowLongW(HWND h, int index, LONG_PTR v) { return SetWindowLongPtrA(h, index, v); }

BOOL SetPropA(HWND h, LPCSTR name, HANDLE data) {
  Guard g(state().lock);
  Window* w = findLocked(h);
  if (!w || !name) return FALSE;
  // Setting an existing name replaces its value. A null name fails.
  w->props[name] = data;
  return TRUE;
}

HANDLE GetPropA(HWND h, LPCSTR name) {
  Guard g(state().lock);
  Window* w = findLocked(h);
  if (!w || !name) return nullptr;
  auto it = w->props.find(name);
  return it == w->props.end() ? nullptr : it->second;
}

HANDLE RemovePropA(HWND h, LPCSTR name) {
  Guard g(state().lock);
  Window* w = findLocked(h);
  if (!w || !name) return nullptr;
  auto it = w->props.find(name);
  if (it == w->props.end()) return nullptr;
  // The stored value is handed back as the prop is removed.
  HANDLE d = it->second;
  w->props.erase(it);
  return d;
}

// ---- geometry -------------------------------------------------------------------------------
BOOL GetWindowRect(HWND h, LPRECT r) {
  Guard g(state().lock);
  Window* w = findLocked(h);
  if (!w || !r) return FALSE;
  // The origin plus the size gives screen coordinates. A child {10,20,60,70} inside a top-level
  // window at (100,100) yields {110,120,160,170}.
  POINT o = originLocked(w);
  *r = RECT{o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
  return TRUE;
}

BOOL GetClientRect(HWND h, LPRECT r) {
  Guard g(state().lock);
  Window* w = findLocked(h);
  if (!w || !r) return FALSE;
  *r = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL ClientToScreen(HWND h, LPPOINT pt) {
  Guard g(state().lock);
  Window* w = findLocked(h);
  if (!w || !pt) return FALSE;
  // The client origin equals the window origin, since there is no frame.
  POINT o = originLocked(w);
  pt->x += o.x;
  pt->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND h, LPPOINT pt) {
  Guard g(state().lock);
  Window* w = findLocked(h);
  if (!w || !pt) return FALSE;
  POINT o = originLocked(w);
  pt->x -= o.x;
  pt->y -= o.y;
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT pts, UINT count) {
  Guard g(state().lock);
  // A null window stands for the screen, whose origin is (0,0).
  POINT a{0, 0}, b{0, 0};
  if (from) {
    Window* w = findLocked(from);
    if (!w) return 0;
    a = originLocked(w);
  }
  if (to) {
    Window* w = findLocked(to);
    if (!w) return 0;
    b = originLocked(w);
  }
  // With from at origin (110,120) and to at (100,100), dx is 10 and dy is 20. Each point shifts by
  // that amount, and the return packs 10 in the low word and 20 in the high word.
  LONG dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; i < count; ++i) {
    pts[i].x += dx;
    pts[i].y += dy;
  }
  // Each offset is truncated to 16 bits for the packed return value.
  return MAKELONG((WORD)(short)dx, (WORD)(short)dy);
}

namespace {
// Runs fn where the platform moves a window: on the window's own thread. A caller on another
// thread (of any process) waits for that thread to take it, as for a sent message, and
// handles messages sent to itself meanwhile.
BOOL onOwnerThread(HWND h, const std::function<BOOL()>& fn) {
  ThreadInfo* me = self();
  DWORD tid = 0;
  {
    Guard g(state().lock);
    Window* w = findLocked(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // A window with no thread, such as the desktop, runs fn inline, as does one owned by the
    // caller.
    if (w->thread && w->thread != me) tid = w->thread->tid;
  }
  if (!tid) return fn();
  BOOL r = FALSE;
  // r is written by fn on the other thread and read only after runOnThread returns.
  if (!runOnThread(tid, [&] { r = fn(); })) return FALSE;
  return r;
}

BOOL moveHere(HWND h, int x, int y, int width, int height) {
  Guard g(state().lock);
  Window* w = findLocked(h);
  if (!w) return FALSE;
  // Coordinates are parent-relative. No messages are sent.
  w->rect = RECT{x, y, x + width, y + height};
  return TRUE;
}

BOOL setPosHere(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  State& s = state();
  Guard g(s.lock);
  Window* w = findLocked(h);
  if (!w) return FALSE;
  RECT& r = w->rect;
  // A move keeps the current size, and a resize keeps the left/top that may just have been set.
  // {10,10,110,60} with x=0, y=0, cx=50, cy=50 becomes {0,0,100,50} after the move, then
  // {0,0,50,50}.
  if (!(flags & SWP_NOMOVE)) {
    LONG wd = r.right - r.left, ht = r.bottom - r.top;
    r = RECT{x, y, x + wd, y + ht};
  }
  if (!(flags & SWP_NOSIZE)) {
    r.right = r.left + cx;
    r.bottom = r.top + cy;
  }
  if (flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
  if (flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
  if (!(flags & SWP_NOZORDER)) {
    if (after == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
    if (after == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
    if (Window* p = findLocked(w->parent)) {
      auto& c = p->children;
      c.erase(std::remove(c.begin(), c.end(), h), c.end());
      // HWND_BOTTOM goes to the end of the list. Any other insert-after value, including a
      // specific window, brings the window to the front.
      if (after == HWND_BOTTOM)
        c.push_back(h);
      else
        c.insert(c.begin(), h);
    }
  }
  return TRUE;
}

}  // namespace

BOOL MoveWindow(HWND h, int x, int y, int width, int height, BOOL) {
  // The repaint flag is ignored.
  return onOwnerThread(h, [=] { return moveHere(h, x, y, width, height); });
}

BOOL SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  return onOwnerThread(h, [=] { return setPosHere(h, after, x, y, cx, cy, flags); });
}

HWND WindowFromPoint(POINT pt) {
  Guard g(state().lock);
  Window* w = windowFromPointLocked(pt);
  return w ? w->handle : nullptr;
}

HWND ChildWindowFromPoint(HWND parent, POINT pt) {
  // pt is in the parent's client coordinates, the same frame as its children's rects. A point
  // outside the client gives null.
  Guard g(state().lock);
  Window* p = findLocked(parent);
  if (!p) return nullptr;
  RECT client{0, 0, p->rect.right - p->rect.left, p->rect.bottom - p->rect.top};
  if (!PtInRect(&client, pt)) return nullptr;
  // Unlike WindowFromPoint, hidden and disabled children are also hit. If no child contains the
  // point, the parent itself is returned.
  for (HWND c : p->children) {
    Window* cw = findLocked(c);
    if (cw && PtInRect(&cw->rect, pt)) return c;
  }
  return parent;
}

BOOL PtInRect(const RECT* r, POINT pt) {
  // Half-open like contains. A null rect gives FALSE.
  return r && pt.x >= r->left && pt.x < r->right && pt.y >= r->top && pt.y < r->bottom;
}

BOOL SetRect(LPRECT r, int l, int t, int rt, int b) {
  if (!r) return FALSE;
  *r = RECT{l, t, rt, b};
  return TRUE;
}

BOOL OffsetRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}

// A null or inverted rect also counts as empty.
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }

int GetSystemMetrics(int index) {
  Guard g(state().lock);
  if (index == SM_CXSCREEN) return state().screenW;
  if (index == SM_CYSCREEN) return state().screenH;
  // Only the screen size is modelled; every other index gives 0.
  return 0;
}

// ---- focus and activation -------------------------------------------------------------------
namespace w32subst {
namespace detail {
void activate(HWND root, int how) {
  ThreadInfo* me = self();
  HWND old;
  {
    Guard g(state().lock);
    Window* w = findLocked(root);
    // Activation runs only on the root's own thread; other callers return silently.
    // SetForegroundWindow therefore posts it to that thread.
    if (!w || w->thread != me) return;
    old = me->active;
    // Re-activating the active window only refreshes foreground. No hook runs and no message is
    // sent.
    if (old == root) {
      state().foreground = root;
      return;
    }
  }
  // fMouse is true only for WA_CLICKACTIVE. The previous active window is passed to the hook.
  CBTACTIVATESTRUCT cas{how == WA_CLICKACTIVE, old};
  if (runHooks(WH_CBT, HCBT_ACTIVATE, (WPARAM)root, (LPARAM)&cas) != 0) return;
  {
    State& s = state();
    Guard g(s.lock);
    // Checked again because the hook ran without the lock.
    if (!findLocked(root)) return;
    me->active = root;
    s.foreground = root;
    // The activated root moves to the front of the desktop list, which is the order hit-testing
    // and enumeration follow.
    auto& c = s.desktop->children;
    c.erase(std::remove(c.begin(), c.end(), root), c.end());
    c.insert(c.begin(), root);
  }
  // The old window is told first, with the new root in lParam; then the new root gets `how` with
  // the old window.
  if (old && IsWindow(old)) SendMessageA(old, WM_ACTIVATE, WA_INACTIVE, (LPARAM)root);
  SendMessageA(root, WM_ACTIVATE, (WPARAM)how, (LPARAM)old);
}
}  // namespace detail
}  // namespace w32subst

HWND SetFocus(HWND h) {
  ThreadInfo* me = self();
  HWND old;
  HWND root = nullptr;
  {
    Guard g(state().lock);
    // Focus is per thread. A window of another thread cannot receive it, and the call gives null.
    old = me->focus;
    if (h) {
      Window* w = findLocked(h);
      if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      if (w->thread != me) return nullptr;
      root = rootLocked(w);
    }
    if (old == h) return old;
  }
  // A null h clears focus without consulting the hook.
  if (h && runHooks(WH_CBT, HCBT_SETFOCUS, (WPARAM)h, (LPARAM)old) != 0) return nullptr;
  if (root) {
    bool inactive;
    {
      Guard g(state().lock);
      inactive = me->active != root;
    }
    // The root is activated before focus moves, so WM_ACTIVATE precedes WM_SETFOCUS.
    if (inactive) activate(root, WA_ACTIVE);
  }
  {
    Guard g(state().lock);
    // Read again, because an activation handler may already have moved focus.
    old = me->focus;
    if (old == h) return old;
    if (h && !findLocked(h)) return nullptr;
    me->focus = h;
  }
  // The old window learns the new one, then the new one learns the old one. The return value is
  // the focus before this final switch.
  if (old && IsWindow(old)) SendMessageA(old, WM_KILLFOCUS, (WPARAM)h, 0);
  if (h) SendMessageA(h, WM_SETFOCUS, (WPARAM)old, 0);
  return old;
}

HWND GetFocus(void) {
  ThreadInfo* me = self();
  Guard g(state().lock);
  return me->focus;
}

HWND GetActiveWindow(void) {
  ThreadInfo* me = self();
  Guard g(state().lock);
  return me->active;
}

HWND SetActiveWindow(HWND h) {
  // The old active window is returned even if activation is refused by thread mismatch or the
  // hook.
  HWND old = GetActiveWindow();
  // The root of h is activated, not h itself.
  HWND root = GetAncestor(h, GA_ROOT);
  if (!root) return nullptr;
  activate(root, WA_ACTIVE);
  return old;
}

HWND GetForegroundWindow(void) {
  Guard g(state().lock);
  // Foreground is global across all threads.
  return state().foreground;
}

BOOL SetForegroundWindow(HWND h) {
  ThreadInfo* me = self();
  HWND root = GetAncestor(h, GA_ROOT);
  if (!root) return FALSE;
  DWORD tid = 0;
  {
    State& s = state();
    Guard g(s.lock);
    Window* w = findLocked(root);
    // The desktop and any window without a thread are refused.
    if (!w || !w->thread) return FALSE;
    // Foreground and z-order change at once, even for another thread's window. Activation happens
    // later on that thread, so TRUE does not mean it has already run.
    s.foreground = root;
    auto& c = s.desktop->children;
    c.erase(std::remove(c.begin(), c.end(), root), c.end());
    c.insert(c.begin(), root);
    if (w->thread != me) tid = w->thread->tid;
  }
  // Activation (HCBT_ACTIVATE, WM_ACTIVATE) runs on the window's own thread.
  if (tid)
    postToThread(tid, [root] { activate(root, WA_ACTIVE); });
  else
    activate(root, WA_ACTIVE);
  return TRUE;
}

void SwitchToThisWindow(HWND h, BOOL) {
  {
    Guard g(state().lock);
    Window* w = findLocked(h);
    if (!w) return;
    // Only the minimized flag is cleared. Visibility is not touched.
    if (w->style & WS_MINIMIZE) w->style &= ~WS_MINIMIZE;
  }
  SetForegroundWindow(h);
}

// Behaves exactly like SetForegroundWindow.
BOOL BringWindowToTop(HWND h) { return SetForegroundWindow(h); }

HWND SetCapture(HWND h) {
  Guard g(state().lock);
  HWND old = state().capture;
  // An invalid handle releases capture. There is no thread check, and the previous capture is
  // returned.
  state().capture = findLocked(h) ? h : nullptr;
  return old;
}

BOOL ReleaseCapture(void) {
  Guard g(state().lock);
  // Always succeeds, even when nothing was captured.
  state().capture = nullptr;
  return TRUE;
}

HWND GetCapture(void) {
  Guard g(state().lock);
  // Capture is one global value, not per thread.
  return state().capture;
}
