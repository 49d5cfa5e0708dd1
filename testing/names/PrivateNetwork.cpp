#include "testing/PrivateNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace pwtest {

namespace {

std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

bool bindOver(const std::string& file, const char* target) {
  if (access(target, F_OK) != 0) return true;  // nothing to hide
  return mount(file.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace

PrivateNetwork::PrivateNetwork() {
  setUp();
  if (!available()) return;
  server_ = std::thread([this] { serve(); });
}

PrivateNetwork::~PrivateNetwork() {
  if (server_.joinable()) {
    stopping_ = true;
    uint64_t one = 1;
    if (write(wakeFd_, &one, sizeof(one)) < 0) std::perror("PrivateNetwork wake");
    server_.join();
  }
  for (int fd : {netFd_, mntFd_, dnsFd_, wakeFd_})
    if (fd >= 0) close(fd);
  if (!folder_.empty()) {
    unlink((folder_ + "/resolv.conf").c_str());
    unlink((folder_ + "/nsswitch.conf").c_str());
    rmdir(folder_.c_str());
  }
}

void PrivateNetwork::setUp() {
  char folder[] = "/tmp/pw-names-XXXXXX";
  if (!mkdtemp(folder)) {
    why_ = failed("mkdtemp");
    return;
  }
  folder_ = folder;
  // One name server, waited for as long as glibc lets a try last (30 s): beyond the deadline
  // of any test that a held lookup must not reach, yet short enough for the program's own end.
  std::ofstream(folder_ + "/resolv.conf") << "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
  std::ofstream(folder_ + "/nsswitch.conf") << "passwd: files\ngroup: files\nshadow: files\nhosts: files dns\n";
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    why_ = failed("eventfd");
    return;
  }

  // The namespaces are made by a thread of their own, which leaves them behind in the
  // descriptors and the name server's socket when it ends; the test's threads stay outside.
  std::thread maker([this] {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
      why_ = failed("unshare(CLONE_NEWNET | CLONE_NEWNS)");
      return;
    }
    // Nothing mounted here reaches the machine's own mount namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = failed("mount --make-rprivate /");
      return;
    }
    if (!bindOver(folder_ + "/resolv.conf", "/etc/resolv.conf") ||
        !bindOver(folder_ + "/nsswitch.conf", "/etc/nsswitch.conf")) {
      why_ = failed("mount --bind over /etc");
      return;
    }
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo;
    std::memset(&lo, 0, sizeof(lo));
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &lo) == 0;
    lo.ifr_flags |= IFF_UP;
    up = up && ioctl(s, SIOCSIFFLAGS, &lo) == 0;
    if (s >= 0) close(s);
    if (!up) {
      why_ = failed("bringing lo up");
      return;
    }
    dnsFd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in at;
    std::memset(&at, 0, sizeof(at));
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (dnsFd_ < 0 || bind(dnsFd_, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) {
      why_ = failed("binding 127.0.0.1:53");
      return;
    }
    netFd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    mntFd_ = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (netFd_ < 0 || mntFd_ < 0) why_ = failed("opening /proc/thread-self/ns");
  });
  maker.join();
}

bool PrivateNetwork::run(const std::function<void()>& fn) {
  if (!available()) return false;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof(cwd))) return false;
  bool entered = false;
  std::thread inside([&] {
    // A mount namespace is entered by a thread whose folders are its own.
    entered = unshare(CLONE_FS) == 0 && setns(mntFd_, CLONE_NEWNS) == 0 && setns(netFd_, CLONE_NEWNET) == 0 &&
              chdir(cwd) == 0;
    if (entered) fn();
  });
  inside.join();
  return entered;
}

void PrivateNetwork::answer(const std::string& name, int answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  names_[name].answers = answers;
}

int PrivateNetwork::lookups(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = names_.find(name);
  return it == names_.end() ? 0 : it->second.lookups;
}

bool PrivateNetwork::waitLookups(const std::string& name, int count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return looked_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    auto it = names_.find(name);
    return it != names_.end() && it->second.lookups >= count;
  });
}

void PrivateNetwork::serve() {
  unsigned char query[1500];
  for (;;) {
    pollfd fds[2] = {{dnsFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (stopping_) return;
    sockaddr_in from;
    socklen_t fromLength = sizeof(from);
    ssize_t n = recvfrom(dnsFd_, query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n <= 0) continue;
    std::string reply;
    if (handle(query, static_cast<size_t>(n), reply))
      sendto(dnsFd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
  }
}

// One question of class IN: an IPv4 query is answered with 127.0.0.1 while the name's answers
// last and held after; every other query is answered with no address, so that only the IPv4
// query decides. Anything that is no such query is dropped.
bool PrivateNetwork::handle(const unsigned char* q, size_t length, std::string& reply) {
  if (length < 12 || (q[2] & 0x80) || (q[2] & 0x78) || q[4] != 0 || q[5] != 1) return false;
  size_t at = 12;
  std::string name;
  for (;;) {
    if (at >= length) return false;
    size_t label = q[at++];
    if (label == 0) break;
    if (label > 63 || at + label > length || name.size() + label + 1 > 255) return false;
    if (!name.empty()) name += '.';
    for (size_t i = 0; i < label; ++i) name += static_cast<char>(std::tolower(q[at + i]));
    at += label;
  }
  if (at + 4 > length || q[at + 2] != 0 || q[at + 3] != 1) return false;
  const bool ipv4 = q[at] == 0 && q[at + 1] == 1;
  at += 4;
  bool give = !ipv4;
  if (ipv4) {
    std::lock_guard<std::mutex> lock(mutex_);
    Name& n = names_[name];
    ++n.lookups;
    give = n.answers < 0 || n.lookups <= n.answers;
    looked_.notify_all();
  }
  if (!give) return false;
  const bool address = ipv4;
  reply.assign(reinterpret_cast<const char*>(q), at);
  reply[2] = static_cast<char>(0x80 | (q[2] & 0x01));  // an answer; recursion as asked
  reply[3] = static_cast<char>(0x80);                  // recursion available, no error
  reply[6] = 0;
  reply[7] = address ? 1 : 0;
  for (int i = 8; i < 12; ++i) reply[i] = 0;
  if (address) {
    static const unsigned char record[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4, 127, 0, 0, 1};
    reply.append(reinterpret_cast<const char*>(record), sizeof(record));
  }
  return true;
}

}  // namespace pwtest
