#include "LogoutQueue.h"

#include "log/IM_LogManager.h"
#include "sso/SsoCommand.h"

#include <ace/OS_NS_sys_time.h>

#include <system_error>
#include <thread>

LogoutQueue& LogoutQueue::self() {
  static LogoutQueue* queue = new LogoutQueue();
  return *queue;
}

void LogoutQueue::put(SsoLogoutCommand* command, bool live) {
  pw::MutexGuard guard(lock_);
  queued_.push_back(Request{command, command->key(), live, ACE_LOG_MSG->msg_ostream()});
  dispatchLocked();
}

void LogoutQueue::dispatchLocked() {
  for (std::list<Request>::iterator it = queued_.begin(); it != queued_.end() && out_ < MAX_OUT;) {
    // A user's live session goes first; a kept one only while the user has room for it, and never
    // into the last free places, which stay for the live sessions of every user.
    std::map<std::string, int>::const_iterator kept = keptOut_.find(it->user);
    const int userKeptOut = kept == keptOut_.end() ? 0 : kept->second;
    const bool mayGo = it->live || (userKeptOut < MAX_KEPT_OUT && out_ < MAX_OUT - MAX_KEPT_OUT);
    if (!mayGo) {
      ++it;
      continue;
    }
    const Request request = *it;
    try {
      std::thread([this, request] { send(request); }).detach();
    } catch (const std::system_error&) {
      // It stays queued and goes when a request out ends.
      IM_LOG_WARN("SsoClient, [user = %s, status = no thread for a logout request, it waits]", request.user.c_str());
      return;
    }
    ++out_;
    if (!request.live) ++keptOut_[request.user];
    it = queued_.erase(it);
  }
}

void LogoutQueue::send(const Request& request) {
  if (request.logStream) ACE_LOG_MSG->msg_ostream(request.logStream);
  request.command->execute();
  request.command->release();
  pw::MutexGuard guard(lock_);
  --out_;
  if (!request.live && --keptOut_[request.user] == 0) keptOut_.erase(request.user);
  dispatchLocked();
  changed_.broadcast();
}

bool LogoutQueue::idle(int timeoutMs) {
  pw::MutexGuard guard(lock_);
  const ACE_Time_Value deadline = ACE_OS::gettimeofday() + ACE_Time_Value(0, timeoutMs < 0 ? 0 : timeoutMs * 1000);
  while (out_ != 0 || !queued_.empty()) {
    if (timeoutMs < 0) changed_.wait();
    else if (changed_.wait(&deadline) == -1 && (out_ != 0 || !queued_.empty())) return false;
  }
  return true;
}
