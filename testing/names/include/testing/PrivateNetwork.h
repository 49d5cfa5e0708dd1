// A private network namespace (its own loopback) with a name server of the test's own on
// 127.0.0.1:53: it answers the host names the test gives with 127.0.0.1 and holds every other
// lookup, never answering it, as a name server behind a dead link does. Code that runs inside
// (run) sees that name server in its /etc/resolv.conf; what it opens, starts or spawns there
// stays there, and nothing it sends leaves the namespace.
// Making the namespace needs the rights of root; without them available() is false and why()
// says what the system refused.
// Thread rule: any thread; run blocks its caller until fn has returned.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace pwtest {

class PrivateNetwork {
 public:
  PrivateNetwork();
  ~PrivateNetwork();
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  bool available() const { return why_.empty(); }
  const std::string& why() const { return why_; }

  // Runs fn on a thread of its own inside the namespace: its sockets, the threads it starts and
  // the programs it spawns are there, and their name lookups go to this name server.
  // False when the thread could not enter the namespace (fn did not run).
  bool run(const std::function<void()>& fn);

  // The name server answers `name` for its first `answers` lookups (each for its address, the
  // IPv4 query) and holds every later one; answers < 0: always. A name never given is held.
  void answer(const std::string& name, int answers = -1);
  // The lookups of `name` so far (answered and held).
  int lookups(const std::string& name) const;
  // True once `name` has had at least `count` lookups; false at the deadline.
  bool waitLookups(const std::string& name, int count, int timeoutMs) const;

 private:
  struct Name {
    int answers = 0;
    int lookups = 0;
  };
  void setUp();
  void serve();
  bool handle(const unsigned char* query, size_t length, std::string& reply);

  std::string why_;
  std::string folder_;  // resolv.conf and nsswitch.conf of the namespace
  int netFd_ = -1, mntFd_ = -1, dnsFd_ = -1, wakeFd_ = -1;
  mutable std::mutex mutex_;
  mutable std::condition_variable looked_;
  std::map<std::string, Name> names_;
  std::atomic<bool> stopping_{false};
  std::thread server_;
};

}  // namespace pwtest
