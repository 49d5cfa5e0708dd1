// Downloads from a real HTTP server on 127.0.0.1, through the job runner.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "download_test_support.h"
#include "jobs/FileDownloadJob.h"
#include "jobs/LongTimeTask.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/PrivateNetwork.h"

namespace {

using jobstest::Notice;
using jobstest::RecordingObserver;
using jobstest::TempDir;
using pwtest::HttpReply;
using pwtest::HttpRequestRecord;
using pwtest::LoopbackHttpServer;

// Both waits in waitForJobEnd use this limit, so ending a job may take up to twice it.
const std::chrono::milliseconds kDeadline(20000);

// Builds deterministic bytes from a multiply-add recurrence seeded with 12345, so the same size
// always gives the same content and any misplaced or repeated chunk shows up in the comparison.
std::string payload(size_t size) {
  std::string s(size, '\0');
  unsigned x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23 of the state, because the low bits of such a recurrence repeat with
    // short periods.
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

class DownloadTest : public ::testing::Test {
 protected:
  // Opening again while dispatchers run keeps the two that exist, so each test may call it.
  void SetUp() override { ASSERT_EQ(0, LongTimeTask::instance()->open()); }
  // The server stops first so that stalled or silent replies end; shutdown then must return 0
  // within 20 s, which fails the test if a job thread outlived the limit.
  void TearDown() override {
    server.stop();
    ACE_Time_Value limit(20);
    EXPECT_EQ(0, LongTimeTask::instance()->shutdown(&limit));
  }

  // Posts a download of `pathAndQuery` into dir/name with a recording observer.
  FileDownloadJob* start(const std::string& pathAndQuery, const std::string& name,
                         int timeoutSeconds = 0) {
    // After a post that returns 0 the runner owns and deletes the job; the returned pointer is
    // only usable while the job is known to be live.
    FileDownloadJob* job = new FileDownloadJob(server.url(pathAndQuery));
    job->path = dir.file(name);
    if (timeoutSeconds) job->setTimeout(timeoutSeconds);
    job->addObserver(Sptr<LongTimeJobObserver>(recorder));
    // The identifier and path are copied now because the runner may delete the job at any moment
    // after the post.
    jobId = job->getJobId();
    savedPath = job->path;
    EXPECT_EQ(0, LongTimeTask::instance()->postJob(job));
    return job;
  }

  // The end of the job: its end was notified and the runner deleted it (no
  // notice can follow).
  bool waitForJobEnd() {
    // The end notice alone is not enough: the runner unregisters a job just before deleting it, so
    // once findJob returns null no further notice can reach the recorder.
    if (!recorder->waitForEnd(kDeadline)) return false;
    auto end = std::chrono::steady_clock::now() + kDeadline;
    while (LongTimeTask::instance()->findJob(jobId) != nullptr) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  LoopbackHttpServer server;
  TempDir dir;
  Sptr<RecordingObserver> recorder{new RecordingObserver};
  std::string jobId, savedPath;
};

TEST_F(DownloadTest, MultiMegabyteFileIsSavedByteForByteWithProgress) {
  const std::string body = payload(3 * 1024 * 1024 + 4321);
  server.setHandler([&](const HttpRequestRecord&) { return HttpReply(200, body, "application/octet-stream"); });
  start("/dir/a%20b.exe", "setup.exe");
  ASSERT_TRUE(waitForJobEnd());

  HttpRequestRecord req = server.lastRequest();
  EXPECT_EQ("GET", req.method);
  // The request target must match what was given, byte for byte.
  EXPECT_EQ("/dir/a%20b.exe", req.target);  // decoded, then the name encoded again
  EXPECT_EQ("close", req.header("Connection"));

  std::vector<Notice> n = recorder->notices();
  ASSERT_FALSE(n.empty());
  const Notice& last = n.back();
  EXPECT_EQ(0, last.error);
  EXPECT_EQ(static_cast<long long>(body.size()), last.received);
  EXPECT_TRUE(last.fileClosedAndComplete);
  EXPECT_TRUE(jobstest::readFile(savedPath) == body);
  // One progress notice per 64 KiB unit (chunks are smaller than a unit).
  ASSERT_EQ(body.size() / 65536 + 1, n.size());
  for (size_t k = 0; k + 1 < n.size(); ++k) {
    // Notice k comes just after the (k+1)-th 64 KiB boundary is crossed, so k = 0 reports between
    // 65536 and 131071 bytes.
    EXPECT_GE(n[k].received, static_cast<long long>((k + 1) * 65536)) << k;
    EXPECT_LT(n[k].received, static_cast<long long>((k + 2) * 65536)) << k;
  }
  EXPECT_EQ(0, recorder->failures());
}

TEST_F(DownloadTest, ErrorPagesAndDroppedConnectionsFailWithoutAFile) {
  struct Case {
    const char* what;
    HttpReply reply;
    int error;
  };
  // The reply announces 300000 bytes but the connection closes after 100000; this case expects
  // ERR_HTTP.
  HttpReply cut(200, payload(300000));
  cut.cutAfter = 100000;  // then close
  HttpReply dropped;
  dropped.drop = true;
  Case cases[] = {
      {"404", HttpReply(404, "<html>not found</html>", "text/html"), FileDownloadJob::ERR_STATUS},
      {"500", HttpReply(500, "<html>oops</html>", "text/html"), FileDownloadJob::ERR_STATUS},
      {"cut mid-body", cut, FileDownloadJob::ERR_HTTP},
      {"dropped before answering", dropped, FileDownloadJob::ERR_HTTP},
  };
  for (const Case& c : cases) {
    // A fresh recorder per case keeps failures() and the last notice to that case; the file name
    // differs per case too.
    recorder = Sptr<RecordingObserver>(new RecordingObserver);
    HttpReply reply = c.reply;
    server.setHandler([reply](const HttpRequestRecord&) { return reply; });
    start("/f.bin", std::string("f-") + c.what);
    ASSERT_TRUE(waitForJobEnd()) << c.what;
    Notice last = recorder->notices().back();
    EXPECT_EQ(c.error, last.error) << c.what;
    EXPECT_EQ(1, recorder->failures()) << c.what;
    EXPECT_FALSE(jobstest::fileExists(savedPath)) << c.what;
  }
}

TEST_F(DownloadTest, StopFromAnotherThreadMidTransferNotifiesTheEnd) {
  HttpReply stall(200, payload(1000000));
  stall.cutAfter = 200000;
  stall.afterCut = HttpReply::STALL;
  server.setHandler([stall](const HttpRequestRecord&) { return stall; });
  start("/big.bin", "big.bin");
  // The third boundary, 196608 bytes, lies below the 200000-byte cut, so three notices arrive
  // before the stall and no fourth can follow.
  ASSERT_TRUE(recorder->waitForNotices(3, kDeadline));  // 64, 128 and 192 KiB passed
  LongTimeTask::instance()->cancelJob(jobId);
  ASSERT_TRUE(waitForJobEnd());
  Notice last = recorder->notices().back();
  EXPECT_EQ(FileDownloadJob::ERR_STOPPED, last.error);
  EXPECT_EQ(1, recorder->failures());
  EXPECT_FALSE(jobstest::fileExists(savedPath));
}

TEST_F(DownloadTest, CancelRacingTheStartEndsEveryJobWithAtMostOneNotice) {
  const std::string body = payload(20000);
  server.setHandler([body](const HttpRequestRecord&) { return HttpReply(200, body); });
  for (int round = 0; round < 60; ++round) {
    recorder = Sptr<RecordingObserver>(new RecordingObserver);
    start("/f.bin", "race-" + std::to_string(round));
    // The cancel may land before the post is applied, while the job waits, during execute or after
    // its end, so each round accepts a full success, ERR_STOPPED with no file, or no notice at all
    // for a job dropped unrun.
    LongTimeTask::instance()->cancelJob(jobId);
    // Gone from the registry: deleted, unrun or after its end.
    auto end = std::chrono::steady_clock::now() + kDeadline;
    while (LongTimeTask::instance()->findJob(jobId) != nullptr) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "round " << round;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<Notice> n = recorder->notices();
    EXPECT_LE(recorder->failures(), 1) << "round " << round;
    // Only a final notice with error 0 and every byte received may leave a file behind.
    bool complete = !n.empty() && n.back().error == 0 && n.back().received == n.back().total;
    if (!complete) {
      EXPECT_FALSE(jobstest::fileExists(savedPath)) << "round " << round;
    }
    if (!n.empty() && n.back().error != 0) {
      EXPECT_EQ(FileDownloadJob::ERR_STOPPED, n.back().error) << "round " << round;
    }
  }
}

TEST_F(DownloadTest, SilentServerHitsTheTimeOut) {
  HttpReply silent;
  // A delay of -1 makes the reply stay silent, so only the job's time-out can end the exchange.
  silent.delayMs = -1;
  server.setHandler([silent](const HttpRequestRecord&) { return silent; });
  auto begin = std::chrono::steady_clock::now();
  // With a 1 s time-out, the 15 s bound shows the time-out, not the test deadline, ended the job.
  start("/slow.bin", "slow.bin", 1);
  ASSERT_TRUE(waitForJobEnd());
  EXPECT_EQ(FileDownloadJob::ERR_HTTP, recorder->notices().back().error);
  EXPECT_FALSE(jobstest::fileExists(savedPath));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
}

// The update's server known by a host name whose lookup the name server holds (half a
// minute): a cancel (the dialog's, or the job runner's at the program's end) ends the download
// at once, as stopped, and leaves no file.
TEST(DownloadNameLookup, ACancelDuringAHeldLookupEndsTheDownloadAtOnce) {
  pwtest::PrivateNetwork net;
  if (!net.available()) GTEST_SKIP() << "no private network namespace can be made here: " << net.why();
  const std::string name = "update.postwing.test";
  TempDir dir;
  // The job lives on the stack and is never posted: execute runs directly on this thread inside
  // the private network, and the job is destroyed at the end of the scope.
  FileDownloadJob job("http://" + name + ":8080/setup.exe");
  job.path = dir.file("setup.exe");
  Sptr<RecordingObserver> recorder(new RecordingObserver);
  job.addObserver(Sptr<LongTimeJobObserver>(recorder));
  std::thread canceller([&] {
    // The cancel comes from another thread only once the name server has seen a lookup of the
    // name, waiting at most 30000 ms, so it lands while the lookup is held.
    if (net.waitLookups(name, 1, 30000)) job.cancel();
  });
  double took = 0;
  ASSERT_TRUE(net.run([&] {
    auto begin = std::chrono::steady_clock::now();
    job.execute();
    took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }));
  canceller.join();
  // Finishing in under 5 s, against the half-minute hold, shows the cancel broke off the lookup.
  EXPECT_LT(took, 5.0);
  ASSERT_FALSE(recorder->notices().empty());
  EXPECT_EQ(FileDownloadJob::ERR_STOPPED, recorder->notices().back().error);
  EXPECT_FALSE(jobstest::fileExists(job.path));
}

}  // namespace
