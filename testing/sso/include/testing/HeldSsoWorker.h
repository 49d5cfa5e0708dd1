// Keeps a worker of the single sign-on client busy, for tests that must order what the worker
// sends (a queued logout) after what other threads do: hold() queues a validation whose handler
// waits on the worker until release() (or the destructor, or 60 s). With one worker (the
// default SSO/ssoTaskNumber) every queued command waits behind it.
//
// Thread rule: hold, release and the destructor on the test's thread.
#pragma once

#include "sso/SsoClient.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace pwtest {

class HeldSsoWorker {
 public:
  HeldSsoWorker() : handler_(new Handler), held_(static_cast<Handler*>(handler_.get())) {}
  ~HeldSsoWorker() { release(); }

  // True once the worker waits (its validation went to the server and was answered).
  bool hold(SsoClient* client, int timeoutMs = 30000) {
    if (client->validate("http://127.0.0.1:9/held", "ST-held", handler_) != 0) return false;
    std::unique_lock<std::mutex> lock(held_->m);
    return held_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return held_->waiting; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(held_->m);
    held_->released = true;
    held_->cv.notify_all();
  }

 private:
  struct Handler : ISsoValidateHandler {
    void onValidateSuccess(const std::string&, const std::string&, std::map<std::string, std::string>&) override {
      wait();
    }
    void onValidateFailure(const std::string&, int) override { wait(); }
    void wait() {
      std::unique_lock<std::mutex> lock(m);
      waiting = true;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    }
    std::mutex m;
    std::condition_variable cv;
    bool waiting = false;
    bool released = false;
  };
  HeldSsoWorker(const HeldSsoWorker&) = delete;
  HeldSsoWorker& operator=(const HeldSsoWorker&) = delete;

  Sptr<ISsoValidateHandler> handler_;  // the command keeps its own reference too
  Handler* held_;
};

}  // namespace pwtest
