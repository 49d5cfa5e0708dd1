// The per-process window registry and the polling loop of the desktop process.
#include "hook/PostwingWindRegistry.h"

#include "DebugLine.h"
#include "HookProcs.h"
#include "LibraryHold.h"

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Guard_T.h>
#include <ace/OS_NS_sys_time.h>

#include <cstdio>
#include <vector>

using pwhook::debugf;

BOOL CALLBACK discoverComposeWindow(HWND hWnd, LPARAM lParam);  // HookEntry.cpp

namespace {
std::atomic<int> g_pollPeriodMs{500};
std::atomic<uint64_t> g_pollRounds{0};

// The poll's end waits at most this long, in all, for the compose windows to restore their
// procedures: a mail client that does not answer meanwhile keeps the library (it holds itself
// there), puts its windows back when its thread next runs, and holds the program's end no
// longer.
std::atomic<int> g_restoreWaitMs{300};

// Wakes the polling loop when it is stopped. Guarded by pollLock().
ACE_Thread_Mutex& pollLock() {
  static ACE_Thread_Mutex* m = new ACE_Thread_Mutex();
  return *m;
}
ACE_Condition_Thread_Mutex& pollCond() {
  static ACE_Condition_Thread_Mutex* c = new ACE_Condition_Thread_Mutex(pollLock());
  return *c;
}
}  // namespace

PostwingWindRegistry::PostwingWindRegistry() {}

PostwingWindRegistry& PostwingWindRegistry::instance() {
  return w32subst::ProcessLocal<PostwingWindRegistry>::get();
}

HINSTANCE PostwingWindRegistry::moduleHandle() { return w32subst::registerModule("PostwingHook"); }

void PostwingWindRegistry::setPollPeriodMs(int ms) { g_pollPeriodMs = ms > 0 ? ms : 500; }
int PostwingWindRegistry::pollPeriodMs() { return g_pollPeriodMs; }
uint64_t PostwingWindRegistry::pollRounds() { return g_pollRounds; }
void PostwingWindRegistry::setRestoreWaitMs(int ms) { g_restoreWaitMs = ms > 0 ? ms : 300; }

int PostwingWindRegistry::addWind(const std::shared_ptr<PostwingWind>& wind, bool withAgent) {
  long root = (long)(uintptr_t)wind->root();
  // Inside the mail client its procedures are about to be installed: the library holds itself
  // in the process first. The hold takes the loader's lock, which the library's entry point runs
  // under while it takes this registry's mutex: it is never taken with the mutex held.
  if (withAgent) LibraryHold::instance().objectAdded();
  bool added = false, revived = false;
  {
    pw::RecursiveMutexGuard g(mutex_);
    auto left = leaving_.find(root);
    if (winds_.count(root)) {
      debugf("addWind Error. hRoot=%ld,winds size=%d.", root, (int)winds_.size());
    } else if (withAgent && left != leaving_.end()) {
      // The window's earlier object is still in a control's chain (another procedure was
      // installed over it): it serves the window again, its subclassing as it stands.
      std::shared_ptr<PostwingWind> earlier = left->second;
      leaving_.erase(left);
      earlier->setLeaving(false);
      earlier->attachAgent();
      agentUsed_ = true;
      winds_[root] = earlier;
      revived = true;
      debugf("addWind Success. hRoot=%ld,winds size=%d.", root, (int)winds_.size());
    } else {
      if (withAgent) {
        wind->attachAgent();
        agentUsed_ = true;
        wind->holdsLibrary_ = true;
      }
      winds_[root] = wind;
      added = true;
      debugf("addWind Success. hRoot=%ld,winds size=%d.", root, (int)winds_.size());
    }
  }
  // Not kept (a duplicate, or the earlier object came back, which holds the library already).
  if (withAgent && !added) LibraryHold::instance().objectGone();
  return added || revived ? 0 : -1;
}

void PostwingWindRegistry::retryLeaving(const std::shared_ptr<PostwingWind>& wind) {
  if (!wind->leaving() || !wind->restoreWndProc()) return;
  {
    pw::RecursiveMutexGuard g(mutex_);
    auto it = leaving_.find((long)(uintptr_t)wind->root());
    if (it == leaving_.end() || it->second != wind) return;  // finished by another call
    leaving_.erase(it);
  }
  debugf("restoreWind. hRoot=%ld, the chain is the client's again", (long)(uintptr_t)wind->root());
  wind->setLeaving(false);
  if (wind->holdsLibrary_) LibraryHold::instance().objectGone();
}

std::shared_ptr<PostwingWind> PostwingWindRegistry::take(long root) {
  pw::RecursiveMutexGuard g(mutex_);
  auto it = winds_.find(root);
  if (it == winds_.end()) return nullptr;
  std::shared_ptr<PostwingWind> wind = it->second;
  winds_.erase(it);
  closing_++;
  debugf("removeWind. hRoot=%ld,winds size=%d", root, (int)winds_.size());
  return wind;
}

int PostwingWindRegistry::removeWind(long root) {
  std::shared_ptr<PostwingWind> wind = take(root);
  if (!wind) return 0;
  // Inside the mail client: a compose window that closed while the program was away, and had
  // nothing subclassed, was seen by no procedure of the library; its object goes now too, so
  // that the process's last window still ends the agent.
  std::vector<long> unseen;
  {
    pw::RecursiveMutexGuard g(mutex_);
    for (auto& kv : winds_)
      if (kv.second->holdsLibrary_ && !IsWindow(kv.second->root())) unseen.push_back(kv.first);
  }
  // The desktop answers "mailWindowsClosed" by removing the window's hooks, and with the last
  // ones the library may leave the mail client: whatever of it the window holds is let go before
  // the close is told, its subclassing first.
  wind->restoreWndProc();
  finishRemoval(wind, true);
  for (long other : unseen) removeWind(other);
  return 0;
}

void PostwingWindRegistry::restoreWind(long root) {
  std::shared_ptr<PostwingWind> wind = take(root);
  if (!wind) return;
  debugf("restoreWind. hRoot=%ld", root);
  wind->restoreWndProc();
  wind->destroyButtons();  // the program's next start adds them again
  finishRemoval(wind, false);
}

void PostwingWindRegistry::threadEnds(DWORD threadId) {
  std::vector<std::shared_ptr<PostwingWind>> gone, left;
  {
    pw::RecursiveMutexGuard g(mutex_);
    for (auto it = winds_.begin(); it != winds_.end();) {
      if (GetWindowThreadProcessId(it->second->root(), nullptr) != threadId) {
        ++it;
        continue;
      }
      debugf("threadEnds. hRoot=%ld,winds size=%d", it->first, (int)winds_.size() - 1);
      gone.push_back(it->second);
      it = winds_.erase(it);
      closing_++;
    }
    // Objects kept in a chain whose windows go with the thread: nothing is left to put back.
    for (auto it = leaving_.begin(); it != leaving_.end();) {
      if (GetWindowThreadProcessId(it->second->root(), nullptr) != threadId) {
        ++it;
        continue;
      }
      left.push_back(it->second);
      it = leaving_.erase(it);
    }
  }
  for (auto& wind : left) {
    wind->setLeaving(false);
    LibraryHold::instance().objectGone();
  }
  if (gone.empty()) return;
  // Its windows go with it, but not before: their procedures are put back on it now (where
  // another procedure holds a chain, nothing is left to put back once the windows have gone).
  for (auto& wind : gone)
    if (!wind->restoreWndProc()) wind->windowGone();
  auto finish = [this, gone] {
    for (auto& wind : gone) finishRemoval(wind, true);
  };
  if (!LibraryHold::instance().startThread(finish)) finish();
}

void PostwingWindRegistry::finishRemoval(const std::shared_ptr<PostwingWind>& wind, bool tell) {
  bool lastWindow;
  {
    pw::RecursiveMutexGuard g(mutex_);
    lastWindow = winds_.empty() && agentUsed_;
  }
  // With no other window left, the agent's receive thread ends first (a close goes out on a
  // connection without one).
  if (lastWindow) PostwingWind::stopProcessAgentReading();
  if (tell) {
    wind->closeDialog();
    wind->unHook();
  } else {
    wind->leaveAgent(false);
  }
  bool last;
  {
    // "Last" counts the closes still running on other threads too: a close that uses the
    // process's agent must be over before the agent ends.
    pw::RecursiveMutexGuard g(mutex_);
    closing_--;
    last = winds_.empty() && closing_ == 0 && agentUsed_;
    if (last) agentUsed_ = false;
  }
  if (last) {
    PostwingWind::endProcessAgent();
    // A window that took the agent while it was ending must still be able to say it closed.
    pw::RecursiveMutexGuard g(mutex_);
    if (agentUsed_) PostwingWind::reopenProcessAgent();
  }
  if (!wind->holdsLibrary_) return;
  if (wind->subclassesLeft()) {
    // The library stays in a control's chain, and so in the process, until that chain comes
    // back to its own procedure or the control goes.
    pw::RecursiveMutexGuard g(mutex_);
    wind->setLeaving(true);
    leaving_[(long)(uintptr_t)wind->root()] = wind;
    debugf("restoreWind. hRoot=%ld, kept in a chain another procedure holds", (long)(uintptr_t)wind->root());
    return;
  }
  LibraryHold::instance().objectGone();
}

std::shared_ptr<PostwingWind> PostwingWindRegistry::find(long root) const {
  pw::RecursiveMutexGuard g(mutex_);
  auto it = winds_.find(root);
  return it == winds_.end() ? nullptr : it->second;
}

std::shared_ptr<PostwingWind> PostwingWindRegistry::findByChild(HWND window) const {
  // The objects are asked after the registry's mutex is released: a UI thread may hold an
  // object's list mutex while the mail client's procedure it calls comes back here.
  std::vector<std::shared_ptr<PostwingWind>> winds;
  {
    pw::RecursiveMutexGuard g(mutex_);
    winds.reserve(winds_.size() + leaving_.size());
    for (auto& kv : winds_) winds.push_back(kv.second);
    for (auto& kv : leaving_) winds.push_back(kv.second);  // their procedures still pass on
  }
  for (auto& wind : winds)
    if (wind->root() == window || wind->hasChild(window)) return wind;
  return nullptr;
}

long PostwingWindRegistry::findRoot(HWND window) const {
  auto wind = findByChild(window);
  return wind ? (long)(uintptr_t)wind->root() : 0;
}

int PostwingWindRegistry::deliverAddresses(long root, const std::string& to,
                                           const std::string& cc, const std::string& bcc) {
  auto wind = find(root);
  if (!wind) return -1;
  if (!to.empty()) wind->fillTo(to);
  if (!cc.empty()) wind->fillCc(cc);
  if (!bcc.empty()) wind->fillBcc(bcc);
  return 0;
}

int PostwingWindRegistry::size() const {
  pw::RecursiveMutexGuard g(mutex_);
  return (int)winds_.size();
}

void PostwingWindRegistry::dropDeadRoots() {
  std::vector<long> dead;
  {
    pw::RecursiveMutexGuard g(mutex_);
    for (auto& kv : winds_)
      if (!IsWindow(kv.second->root())) dead.push_back(kv.first);
  }
  for (long root : dead) removeWind(root);
}

int PostwingWindRegistry::runPoll() {
  OutputDebugStringA("startHook");
  running_ = true;
  HWND desktop = GetDesktopWindow();
  while (running_) {
    dropDeadRoots();
    EnumChildWindows(desktop, discoverComposeWindow, 0);
    g_pollRounds++;
    ACE_Guard<ACE_Thread_Mutex> g(pollLock());
    ACE_Time_Value period;
    period.msec((long)g_pollPeriodMs.load());
    ACE_Time_Value until = ACE_OS::gettimeofday() + period;
    while (running_ && ACE_OS::gettimeofday() < until) pollCond().wait(&until);
  }
  // Every hook of the library was set on this thread: they go when it ends.
  letGoOfWindows();
  return 0;
}

namespace {
BOOL CALLBACK askControl(HWND control, LPARAM message) {
  SendNotifyMessageA(control, (UINT)message, 0, 0);
  return TRUE;
}
}  // namespace

void PostwingWindRegistry::letGoOfWindows() {
  std::vector<long> roots;
  {
    pw::RecursiveMutexGuard g(mutex_);
    for (auto& kv : winds_) roots.push_back(kv.first);
  }
  // Every compose window is asked at once, its controls with it: the library's hook on the
  // window's thread sees the request while the hooks last, the library's subclassed procedures
  // see it whenever the thread next takes its messages (a thread busy now puts its window back
  // later; the library holds itself there meanwhile).
  const UINT restore = restoreMessage();
  for (long root : roots) {
    HWND window = (HWND)(intptr_t)root;
    SendNotifyMessageA(window, restore, 0, 0);
    EnumChildWindows(window, askControl, (LPARAM)restore);
  }
  // Then the end gives them, all together, one short wait: a thread handles what was sent to
  // it in order, so one that answers this has handled the request.
  const uint64_t deadline = GetTickCount64() + (uint64_t)g_restoreWaitMs.load();
  for (long root : roots) {
    const uint64_t now = GetTickCount64();
    const UINT left = now < deadline ? (UINT)(deadline - now) : 1;
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA((HWND)(intptr_t)root, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, left, &result))
      debugf("letGoOfWindows. no answer yet. hRoot=%ld", root);
  }
  for (long root : roots) removeWind(root);
}

void PostwingWindRegistry::stopPoll() {
  ACE_Guard<ACE_Thread_Mutex> g(pollLock());
  running_ = false;
  pollCond().broadcast();
}
