// Internal state of the Win32 stand-in, shared by its .cpp files only.
// All state below is guarded by State::lock (the window manager's one lock) unless noted;
// that lock is never held while user code (procedures, hooks, callbacks) runs.
#pragma once

#include "win32/windows.h"

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace w32subst {
namespace detail {

typedef ACE_Guard<ACE_Thread_Mutex> Guard;

struct ThreadInfo;

// A message sent to another thread (or a task run there), waiting for its answer.
struct SentItem {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::function<void()> task;  // set: run this instead of delivering a message
  LRESULT result = 0;
  bool done = false;
  bool failed = false;  // the target thread ended first
  ThreadInfo* sender = nullptr;
};

// An entry of a posted or input queue.
struct QueuedMsg {
  MSG msg{};
  uint64_t seq = 0;
  std::function<void()> task;  // set: a task or idle barrier run inside Get/PeekMessage
  bool barrier = false;        // runs only once nothing queued before it is left
  bool keyboard = false;       // input: resolved to the focus window when taken
};

struct TimerRec {
  HWND hwnd;
  UINT_PTR id;
  UINT interval;
  uint64_t due;
  TIMERPROC proc;
};

struct HookRec {
  HHOOK handle;
  int type;
  HOOKPROC proc;
  ThreadInfo* thread;             // the hooked thread
  ThreadInfo* setter = nullptr;   // the thread that set it: the hook goes with it
  DWORD setterPid = 0;            // its process then: the hook goes with that process too
  bool removed = false;
  const void* library = nullptr;  // set: the library this hook maps into the thread's process
};

struct HookFrame {  // touched by the owning thread only
  std::vector<HookRec*> chain;
  size_t index;
};

struct ThreadInfo {
  explicit ThreadInfo(ACE_Thread_Mutex& lock) : cond(lock) {}
  DWORD tid = 0;
  DWORD pid = kDefaultProcessId;
  bool alive = true;
  ACE_Condition_Thread_Mutex cond;  // signalled when a queue of this thread changes
  std::deque<std::shared_ptr<SentItem>> sent;
  std::deque<QueuedMsg> posted;
  std::deque<QueuedMsg> input;
  bool quit = false;
  int quitCode = 0;
  HWND focus = nullptr;
  HWND active = nullptr;
  BYTE keys[256] = {};
  std::map<int, std::vector<HookRec*>> chains;  // head first
  std::vector<TimerRec> timers;
  POINT lastPos{0, 0};
  DWORD lastTime = 0;
  std::vector<HookFrame> frames;  // owning thread only, no lock
  int inSend = 0;                 // owning thread only
  bool ending = false;            // endThread has begun for it
  // Its process ended (processEnds) while it ran: it runs none of the process's code any more,
  // and what it still sends or posts to another process's windows reaches nobody.
  bool silenced = false;
};

struct ClassRec {
  std::string name;  // registered spelling
  WNDPROC proc = nullptr;
  DWORD pid = 0;  // 0: a system class, seen by every process
  HINSTANCE instance = nullptr;
  UINT style = 0;
  ATOM atom = 0;
  HBRUSH background = nullptr;
};

struct Window {
  HWND handle = nullptr;
  ClassRec* cls = nullptr;
  std::u16string text;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR id = 0;
  HWND parent = nullptr;  // the desktop for top-level windows
  HWND owner = nullptr;
  std::vector<HWND> children;  // z-order, top first (creation order)
  ThreadInfo* thread = nullptr;
  DWORD pid = 0;
  WNDPROC proc = nullptr;
  RECT rect{0, 0, 0, 0};  // in the parent's client coordinates (screen for top-level)
  LONG_PTR userData = 0;
  HINSTANCE instance = nullptr;
  std::map<std::string, HANDLE> props;
  LONG_PTR image = 0;  // Button: BM_SETIMAGE
  int check = 0;
  bool pressed = false;
  bool alive = true;
  bool destroying = false;
};

struct State {
  State();
  ACE_Thread_Mutex lock;
  ACE_Condition_Thread_Mutex idleCond;  // signalled when an idle barrier completes
  std::map<uintptr_t, Window*> windows;  // records are kept (dead) so handles never return
  Window* desktop = nullptr;
  std::map<DWORD, ThreadInfo*> threads;
  std::map<std::string, ClassRec*> classes;  // key: pid + ":" + lower-case name
  std::map<uintptr_t, HookRec*> hooks;
  std::map<int, int> failHook;
  DWORD nextTid = 1000;
  ATOM nextAtom = 1;
  uint64_t seq = 0;
  HWND foreground = nullptr;
  HWND capture = nullptr;
  POINT cursor{0, 0};
  bool clipped = false;
  RECT clip{0, 0, 0, 0};
  int screenW = 1920;
  int screenH = 1080;
  BYTE asyncKeys[256] = {};
  std::vector<InputEvent> inputLog;
  std::map<std::string, UINT> atomNames;  // registered messages and clipboard formats
  UINT nextRegistered = 0xC000;
};

State& state();
uintptr_t newHandle();
uint64_t nowMs();
ThreadInfo* self();                         // the calling thread's record (made on first use)
ThreadInfo* newThreadInfo(DWORD pid);       // for CreateThread: made by the creator
void adoptThreadInfo(ThreadInfo* info);     // called first on the new thread
// The thread's end, on the thread, once (lock not held): the libraries mapped into its process
// hear of it, then its windows and the hooks on it and set by it go and its waiting senders are
// answered. CreateThread threads end so before their handle is signalled; every other thread
// when the operating-system thread ends.
void endThread(ThreadInfo* me);
Window* findLocked(HWND h);                 // alive windows only
ThreadInfo* threadLocked(DWORD tid);
ClassRec* findClassLocked(DWORD pid, const std::string& name);
HWND rootLocked(Window* w);
POINT originLocked(Window* w);  // screen position of the client origin
Window* windowFromPointLocked(POINT pt);
bool isChildLocked(HWND parent, HWND h);
void wakeLocked(ThreadInfo* t);
std::string lower(const std::string& s);
UINT registerAtomName(const std::string& name);

// Messages and hooks (message.cpp, hook.cpp).
LRESULT callProc(HWND h, UINT msg, WPARAM w, LPARAM l);
LRESULT deliverSent(HWND h, UINT msg, WPARAM w, LPARAM l, bool fromSameThread);
LRESULT runHooks(int type, int code, WPARAM w, LPARAM l);
void activate(HWND root, int how);  // on root's thread
LRESULT CALLBACK buttonProc(HWND h, UINT msg, WPARAM w, LPARAM l);

// Hook libraries mapped into other processes (module.cpp). Only libraryImageOf and
// libraryHookSet may be called with State::lock held (they take leaf locks of their own).
// The shared library holding the code; null for the main program or unknown code.
const void* libraryImageOf(const void* code);
// A hook of the library set on a thread of pid from another process, or removed.
void libraryHookSet(const void* image, DWORD pid);
void libraryHookRemoved(const void* image, DWORD pid);
// The module handle is the library whose code lies in the image (registerModule with an entry
// point, a hook's module handle); entry may be null. Leaf lock of its own.
void associateModule(HINSTANCE module, const void* image, DllEntry entry);
// The libraries mapped into pid as hook libraries hear of the end of the calling thread.
void notifyThreadDetach(DWORD pid);
// A thread of pid starts at start (CreateThread): a fault when that code is unmapped there.
void libraryThreadStarts(const void* start, DWORD pid);
// Around a call of a hook, entry or window procedure on a thread of pid: a hook or entry
// procedure keeps the library mapped while it runs; a call into a library already unmapped
// there is a fault.
// A caller that checks afterwards whether the procedure is still to be called (a hook not
// removed meanwhile, a window procedure not replaced) enters first with `faultIfGone` false and
// reports with fault() only when it does call: the check and the count are then one step, as
// the platform's are.
// A window procedure's call (holds false) keeps nothing mapped: unmapping the library while it
// runs is a fault.
class LibraryCall {
 public:
  LibraryCall(const void* proc, DWORD pid, bool faultIfGone = true, bool holds = true);
  ~LibraryCall();
  LibraryCall(const LibraryCall&) = delete;
  LibraryCall& operator=(const LibraryCall&) = delete;

  bool gone() const { return gone_; }  // its library was unmapped from the process
  void fault() const;                  // records the call into the unmapped library

 private:
  const void* image_ = nullptr;  // set when counted
  const void* goneImage_ = nullptr;
  DWORD pid_;
  bool holds_;
  bool gone_ = false;
};
// CreateThread threads of pid whose start routine lies in the image and has not returned
// (kernel.cpp); live windows of pid whose window procedure lies in the image (core.cpp).
int runningThreadsIn(DWORD pid, const void* image);
std::vector<HWND> windowsWithProcIn(DWORD pid, const void* image);

// A window's stored text (its caption), as the default procedure keeps it (core.cpp).
bool storedText(HWND h, std::u16string* out);
bool setStoredText(HWND h, const std::u16string& text);

// Text (codepage.cpp).
std::u16string acpToUtf16(const char* s, int len = -1);
std::string utf16ToAcp(const std::u16string& s);
std::u16string utf8ToUtf16(const std::string& s);

}  // namespace detail
}  // namespace w32subst
