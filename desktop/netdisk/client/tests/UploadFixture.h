// The fixture of the upload tests: one step thread (so the steps come in a known order), and
// the helpers they share: waiting for an upload's end, Start and Delete with their reports, the
// upload's task row, a local file rewritten, resized or given a modification time (a whole
// second among them, as a FAT volume keeps it), rows of an earlier run planted, the order of
// the steps the server got and the counts of what it was asked.
#pragma once

#include "ClientFixture.h"
#include "client/NetDiskUploadTask.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <functional>
#include <thread>

namespace ndtest {

using pwtest::FakeNetDiskServer;

const size_t kThreeBlocks = 2 * kBlock + 1000;
// A modification time in whole seconds, as a FAT volume keeps it.
const time_t kWholeSecond = 1700000000;

// Polls a condition of the fake server (which offers no wait for it) until a deadline.
inline bool pollUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class UploadFixture : public ClientFixture {
 protected:
  void configure() override { Config::instance()->setValue("VASTO", "maxThread", "1"); }

  // Waits for the upload's next stop or finish reported after event `from`.
  bool waitEnded(const std::string& name, Event* ended, size_t from = 0) {
    return listener.waitFor(
        [&](const Event& e) {
          return e.op != "add" && e.task.relpath == name &&
                 (e.task.state == UploadTaskStatus::STOPPED || e.task.state == UploadTaskStatus::FINISHED);
        },
        ended, from);
  }

  // Start, and the upload's next stop or finish.
  Event start(const std::string& name) {
    size_t from = listener.size();
    EXPECT_GT(client->resumeUploadTask(name), 0);
    Event done;
    EXPECT_TRUE(waitEnded(name, &done, from));
    return done;
  }
  // Adds the file and waits for its stop after block 0 (block 1 refused: 8).
  std::string stopAfterFirstBlock(const std::string& local, const std::string& file) {
    disk.failBlock(file, 1, 404);
    const std::string name = add(local);
    EXPECT_TRUE(listener.waitFor(
        [&](const Event& e) { return e.op == "status" && e.task.relpath == name && e.error == 8; }));
    barrier();
    return name;
  }
  // Deletes the upload (or file) and gives the client's report of it.
  Event deleteUpload(const std::string& name) {
    size_t from = listener.size();
    EXPECT_GT(client->deleteFile(name), 0);
    Event deleted;
    EXPECT_TRUE(listener.waitFor([&](const Event& e) { return e.op == "delete" && e.name == name; }, &deleted, from));
    return deleted;
  }
  // The upload's task row (status -1 when there is none).
  UpFileTaskRecord record(const std::string& name) {
    UpFileTaskRecord row;
    row.status = -1;
    SyncDb(LocalDb::instance()).getUpFileTask(name, row);
    return row;
  }

  // Rewrites the file in place at the same length with other bytes. Its modification time moves
  // on by 100 s, or, with `sameSecond`, by a tenth of a second within the same second (the file
  // must have a time of at most .8 s into its second).
  static void rewriteInPlace(const std::string& path, const std::string& bytes, bool sameSecond = false) {
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    {
      std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (sameSecond) {
      ASSERT_LT(st.st_mtim.tv_nsec, 900000000L);
      setMtime(path, st.st_mtim.tv_sec, st.st_mtim.tv_nsec + 100000000L);
    } else {
      setMtime(path, st.st_mtim.tv_sec + 100, st.st_mtim.tv_nsec);
    }
  }
  static void setMtime(const std::string& path, time_t seconds, long nanoseconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = seconds;
    times[1].tv_nsec = nanoseconds;
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
  }
  // The task row of an upload that an earlier run left, with no block rows.
  static void insertEarlierRow(SyncDb& db, const std::string& name, const std::string& local, int64_t size,
                               int64_t transferred, int status) {
    UpFileTaskRecord row;
    row.relpath = name;
    row.localFile = local;
    row.size = size;
    ASSERT_EQ(0, NetDiskClient::getLocalFileMtime(local, row.mtime));
    row.blockSize = kBlock;
    row.xferSize = transferred;
    row.status = status;
    ASSERT_EQ(0, db.insertUpFileTask(row));
  }

  // A local file whose modification time is a whole second: of the given bytes, or of three
  // blocks of pattern(seed).
  std::string wholeSecondFile(const std::string& name, const std::string& bytes) {
    const std::string local = home.write(name, bytes);
    setMtime(local, kWholeSecond, 0);
    return local;
  }
  std::string wholeSecondFile(const std::string& name, unsigned seed) {
    return wholeSecondFile(name, pattern(kThreeBlocks, seed));
  }
  // Rewrites it at the same length within the same whole second: its time does not change.
  void rewriteWithinItsSecond(const std::string& local, const std::string& bytes) {
    home.write(local.substr(local.rfind('/') + 1), bytes);
    setMtime(local, kWholeSecond, 0);
  }
  // Gives the file another length, its time the whole second.
  static void resize(const std::string& path, int64_t size) {
    ASSERT_EQ(0, truncate(path.c_str(), static_cast<off_t>(size)));
    setMtime(path, kWholeSecond, 0);
  }
  // The digest of the bytes cut into blocks, as the upload books it.
  static std::string digestOf(const std::string& bytes) {
    std::string digest;
    for (size_t at = 0, i = 0; at < bytes.size(); at += kBlock, ++i)
      digest = BlockDigest::add(digest, static_cast<int>(i), FakeNetDiskServer::md5Hex(bytes.substr(at, kBlock)));
    return digest;
  }

  // Adds the whole-second file and, while its last block waits on the server after its bytes
  // were read, lets `change` change the local file; the merge step's check then finds it.
  Event changeWhileTheLastBlockIsOut(const std::string& local, const std::function<void()>& change,
                                     std::string& name) {
    disk.holdUploads(true);
    name = add(local);
    EXPECT_TRUE(disk.waitHeld(1, 10000));
    disk.release(2);
    EXPECT_TRUE(pollUntil([&] { return disk.blocksReceived(kAlice, name).size() == 2; }));
    EXPECT_TRUE(disk.waitHeld(1, 10000));
    change();
    disk.holdUploads(false);
    disk.release(10);
    Event stopped;
    EXPECT_TRUE(waitEnded(name, &stopped));
    return stopped;
  }
  // Finishes the upload with Start (at most `starts` of them) and gives the last end.
  Event startUntilFinished(const std::string& name, int starts) {
    Event done;
    for (int i = 0; i < starts; ++i) {
      done = start(name);
      if (done.task.state == UploadTaskStatus::FINISHED) break;
    }
    return done;
  }
  // Sets the net-disk server's address and logs in again, as after the user edited pwu.conf.
  void serverAt(const std::string& hostPort) {
    client->shutdown();
    Config::instance()->setValue("VASTO", "spaceServer", hostPort);
    login(kAlice, "pw1");
  }

  // The listing's entry of that name (null when it shows none).
  static const NetDiskFileItem* listed(const Event& listing, const std::string& name) {
    for (const NetDiskFileItem& f : listing.files)
      if (f.name == name) return &f;
    return nullptr;
  }
  static std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(toupper(c)); });
    return s;
  }
  static std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
  }

  // Counts of what the server was asked.
  struct Asked {
    int creates, uploads, merges, removes;
  };
  Asked asked() {
    return Asked{disk.count(FakeNetDiskServer::CREATE), disk.count(FakeNetDiskServer::UPLOAD),
                 disk.count(FakeNetDiskServer::MERGE), disk.count(FakeNetDiskServer::REMOVE)};
  }
  // "op name" of each step request the server got, in arrival order.
  std::vector<std::string> steps() {
    std::vector<std::string> out;
    for (const pwtest::HttpRequestRecord& r : disk.requests()) {
      std::string path = r.path;
      auto ends = [&](const char* op) {
        std::string o = op;
        return path.size() >= o.size() && path.compare(path.size() - o.size(), o.size(), o) == 0;
      };
      if (ends(FakeNetDiskServer::CREATE)) {
        size_t at = r.body.find("\"name\":\"");
        out.push_back("create " + r.body.substr(at + 8, r.body.find('"', at + 8) - at - 8));
      } else if (ends(FakeNetDiskServer::MERGE)) {
        size_t at = r.body.rfind('/');
        out.push_back("merge " + r.body.substr(at + 1, r.body.find('"', at) - at - 1));
      } else if (ends(FakeNetDiskServer::UPLOAD)) {
        pwtest::MultipartUpload part;
        std::string error;
        if (!FakeNetDiskServer::parseUpload(r.header("Content-Type"), r.body, part, error)) continue;
        size_t at = part.txtPost.find("\"blockid\":\"");
        out.push_back("block " + part.fileName + "#" + part.txtPost.substr(at + 11, 1));
      }
    }
    return out;
  }
};

}  // namespace ndtest
