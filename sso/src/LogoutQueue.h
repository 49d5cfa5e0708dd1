// The logout requests of every user, each sent on a thread of its own as soon as it may go:
// no logout waits behind another user's requests, nor behind the requests of the same user's
// earlier sessions that a server holds. At most MAX_OUT requests are out at once, and at most
// MAX_KEPT_OUT of one user's kept sessions (the sessions a logout sends beside the live one), so
// a user's live session always finds room while other users' requests are held. A request
// waits in the queue until it may go; none is dropped. Internal to Keyvale.
//
// Thread rule: any thread; put never waits. A request runs on a sender thread of the queue,
// which ends when the request has ended. The queue is never destroyed: a sender may still run
// while the process ends.
#pragma once

#include "util/ThreadSafety.h"

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Log_Msg.h>

#include <list>
#include <map>
#include <string>

class SsoLogoutCommand;

class LogoutQueue {
 public:
  static constexpr int MAX_OUT = 16;
  static constexpr int MAX_KEPT_OUT = 2;

  static LogoutQueue& self();

  // Queues the request (the queue owns it from now on); `live`: it carries the user's session
  // of the logout's time, the first request of a logout.
  void put(SsoLogoutCommand* command, bool live) PW_EXCLUDES(lock_);
  // Waits until no request is queued or out; false when some still are after `timeoutMs`
  // (< 0: no bound).
  bool idle(int timeoutMs = -1) PW_EXCLUDES(lock_);

 private:
  struct Request {
    SsoLogoutCommand* command;
    std::string user;
    bool live;
    ACE_OSTREAM_TYPE* logStream;  // the log stream of the thread that asked for the logout
  };
  LogoutQueue() : changed_(lock_.native()) {}
  // Starts a sender for every request that may go now.
  void dispatchLocked() PW_REQUIRES(lock_);
  void send(const Request& request) PW_EXCLUDES(lock_);

  pw::Mutex lock_;
  ACE_Condition_Thread_Mutex changed_;  // a request ended
  std::list<Request> queued_ PW_GUARDED_BY(lock_);     // in put order
  int out_ PW_GUARDED_BY(lock_) = 0;
  std::map<std::string, int> keptOut_ PW_GUARDED_BY(lock_);  // user -> kept sessions' requests out
};
