// The per-process registry of compose-window objects, keyed by the compose window's root
// handle. It exists in the desktop process (objects made by the poll, which own the hooks) and
// in each mail-client process (objects made by the hook procedures).
#pragma once

#include "hook/PostwingWind.h"

#include "util/ThreadSafety.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

class PostwingWindRegistry {
 public:
  // The registry of the calling (simulated) process, made on first use, never destroyed.
  static PostwingWindRegistry& instance();
  // The library's module handle (hmod of its hooks, source of its resources).
  static HINSTANCE moduleHandle();

  // Objects are shared: the map owns them, and a caller that looked one up keeps it alive
  // until it is done, even when the window is removed meanwhile. Every operation is callable
  // from any thread and takes mutex_ for its map work only; none calls into an object while
  // holding it except addWind (the new object's agent, which never waits for a request of
  // another window). findRoot/findByChild take the objects out under mutex_ and ask them for
  // their known children without it.

  // 0, or -1 when an object for the same root is registered already (the new one is not kept).
  // An object with the agent is one inside a mail client: the library holds itself in the
  // process while it lives (LibraryHold). There an object of the same root kept in a control's
  // chain (leaving) serves the window again instead of the new one (0).
  int addWind(const std::shared_ptr<PostwingWind>& wind, bool withAgent);
  // Erases the root's object, then restores its procedures, closes its dialog and unhooks:
  // the desktop answers the close by removing the window's hooks, so the object lets go of the
  // window first. When no other object is left in a process whose objects used the process's
  // agent, the agent's receive thread ends before the close goes out; when no other removal of
  // the process is still closing either, the agent is ended (its connection closed), and the
  // library gives up its hold on the process: once the hooks are gone no thread of the library
  // is left. Inside the mail client the objects of windows that closed unseen go with it.
  int removeWind(long root);
  // Inside the mail client, on the root's thread: the desktop program ends and asks the window
  // to be the client's own again. Its object goes as removeWind's does, but the window stays
  // open: the library's buttons go with it and no close is told. Where another procedure was
  // installed over the library's, removeWind and restoreWind keep the object (leaving) and the
  // library's hold until retryLeaving finds the chain the library's own again.
  void restoreWind(long root);
  // Inside the mail client, on a UI thread that ends (the library's entry point): the objects of
  // its compose windows go with it, their procedures put back on it; their closes are told and
  // the agent ended on a thread of the library's own, as the thread ending may wait for none.
  void threadEnds(DWORD threadId);
  // The desktop's poll ends, and with its thread the hooks it set: every compose window it
  // hooked, and each of its controls, is asked at once to restore its procedures (restoreWind,
  // through the window's hook or a subclassed procedure of the library); the answers are waited
  // for together, within one short bound (setRestoreWaitMs), then the objects go. A window whose
  // thread does not answer meanwhile restores itself when that thread next takes its messages.
  void letGoOfWindows();
  // Inside the mail client, on the window's thread: an object kept in a chain (leaving) puts
  // the client's procedures back once the chain has come back to the library's own, or its
  // controls have gone; then the library's hold counts it out.
  void retryLeaving(const std::shared_ptr<PostwingWind>& wind);
  std::shared_ptr<PostwingWind> find(long root) const;
  // The root of the first object (in root order) whose root is the window or whose known
  // children include it; 0 when none.
  long findRoot(HWND window) const;
  std::shared_ptr<PostwingWind> findByChild(HWND window) const;
  // -1 when no object has that root; else 0 after handing each non-empty list to
  // fillTo, fillCc, fillBcc in that order, outside the registry's mutex.
  int deliverAddresses(long root, const std::string& to, const std::string& cc,
                       const std::string& bcc);
  int size() const;

  // The polling loop (desktop process).
  int runPoll();
  void stopPoll();
  // Objects whose root is no longer a window are removed (their compose window went away
  // without a "mailWindowsClosed").
  void dropDeadRoots();

  // Test seam: the polling period (500 ms unless changed). Any thread.
  static void setPollPeriodMs(int ms);
  static int pollPeriodMs();
  // How long, in all, the poll's end waits for the compose windows to answer its request to
  // restore them (300 ms unless changed). Any thread.
  static void setRestoreWaitMs(int ms);
  // Test seam: how many polling rounds (of any process) have ended so far.
  static uint64_t pollRounds();

  PostwingWindRegistry();  // use instance()

 private:
  // Takes the root's object out of the map, counted as closing; none when it has none.
  std::shared_ptr<PostwingWind> take(long root);
  // What follows once the object is out of the map and its procedures are put back: the agent
  // let go (telling the close when `tell`), its hooks removed when `tell`, and when it was the
  // process's last, the agent ended; then the library's hold counts it out.
  void finishRemoval(const std::shared_ptr<PostwingWind>& wind, bool tell);

  // Taken for the map work only; the library's entry point takes it (threadEnds) under the
  // loader's lock, so no loader function is called with it held.
  mutable pw::RecursiveMutex mutex_;
  std::map<long, std::shared_ptr<PostwingWind>> winds_ PW_GUARDED_BY(mutex_);
  // Objects that have let go of their windows but are still in a control's chain, another
  // procedure installed over the library's: found by the procedures, which pass on, until the
  // chain comes back to the library's own or the control goes.
  std::map<long, std::shared_ptr<PostwingWind>> leaving_ PW_GUARDED_BY(mutex_);
  int closing_ PW_GUARDED_BY(mutex_) = 0;  // removals still closing
  bool agentUsed_ PW_GUARDED_BY(mutex_) = false;
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> stopGeneration_{0};
};
