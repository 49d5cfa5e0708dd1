// A step that fails: the code the upload stops with for a failed create, block or merge (its
// record kept for a resume), the sends of a block retried for 500 and 413 only with their progress
// taken back, and a session lost in the middle of a block renewed and the block sent again.
#include "UploadFixture.h"
#include "log/IM_LogManager.h"

#include <algorithm>

namespace ndtest {
namespace {

struct FailureCase {
  const char* endpoint;
  int status;
  int error;
};

// Blocks go on as many step threads as the settings allow.
class StepFailureTest : public ClientFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StepFailureTest, FailedStepStopsTheUploadWithItsCode) {
  const FailureCase& c = GetParam();
  login(kAlice, "pw1");
  disk.failNext(c.endpoint, c.status, 10);
  std::string bytes = pattern(kBlock + 10, 3);
  std::string name = add(home.write("f.bin", bytes));
  Event stopped;
  ASSERT_TRUE(listener.waitFor(
      [&](const Event& e) { return e.op == "status" && e.task.relpath == name && e.task.state == 0; }, &stopped));
  EXPECT_EQ(c.error, stopped.error);
  EXPECT_FALSE(disk.isComplete(kAlice, name));
  barrier();
  EXPECT_EQ(1, count("select count(*) from pw_upfile_task"));  // kept for a resume
}

INSTANTIATE_TEST_SUITE_P(Steps, StepFailureTest,
                         ::testing::Values(FailureCase{FakeNetDiskServer::CREATE, 500, 7},
                                           FailureCase{FakeNetDiskServer::UPLOAD, 404, 8},
                                           FailureCase{FakeNetDiskServer::MERGE, 500, 9}));

struct RetryCase {
  int status;
  int times;
  const char* logLine;
  int error;  // 0: the upload finishes
};

class BlockRetryTest : public UploadFixture, public ::testing::WithParamInterface<RetryCase> {};

// Block 0 is a whole block; every failed send of it takes back the progress
// it had announced, and a send is tried at most five times.
TEST_P(BlockRetryTest, FailedSendsAreRetriedOnlyFor500And413) {
  const RetryCase& c = GetParam();
  login(kAlice, "pw1");
  IM_LogCapture log;
  std::string bytes = pattern(kBlock + 100000, 18);
  disk.failBlock("retry.bin", 0, c.status, c.times);
  std::string name = add(home.write("retry.bin", bytes));
  Event end;
  if (c.error == 0) {
    ASSERT_TRUE(listener.waitState(name, UploadTaskStatus::FINISHED, &end));
    EXPECT_EQ(bytes, disk.fileBytes(kAlice, name));
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), end.task.transferred);
  } else {
    ASSERT_TRUE(listener.waitFor(
        [&](const Event& e) { return e.op == "status" && e.task.relpath == name && e.task.state == 0; }, &end));
    EXPECT_EQ(c.error, end.error);
    EXPECT_EQ(0, end.task.transferred);  // everything announced was taken back
  }
  EXPECT_TRUE(log.contains(c.logLine)) << c.logLine;
  // Progress of the block went up by 131,072 at a time and came back down
  // once per failed send (a send not retried gives it back with the failure).
  int64_t last = 0;
  int drops = 0;
  for (const Event& e : listener.events())
    if (e.op == "status" && e.task.relpath == name && e.task.state == 1) {
      if (e.task.transferred < last) ++drops;
      last = e.task.transferred;
    }
  EXPECT_EQ(c.status == 404 ? 1 : std::min(c.times, 5), drops);
}

INSTANTIATE_TEST_SUITE_P(
    Sends, BlockRetryTest,
    ::testing::Values(RetryCase{500, 2, "retryNumber=2,result =1", 0},
                      RetryCase{413, 1, "retryNumber=1,result =1", 0},
                      RetryCase{500, 5, "retryNumber=5,result =0", 8},
                      RetryCase{404, 1, "retryNumber=0,result =0", 8}));

class FailedStepTest : public UploadFixture {};

// A session lost in the middle of a block: the task rewinds, takes back the progress it had
// announced, and sends the whole block again after the new login.
TEST_F(FailedStepTest, SessionLostInTheMiddleOfABlockIsRenewedAndTheBlockResent) {
  login(kAlice, "pw1");
  const std::string bytes = pattern(kBlock, 33);
  const std::string local = home.write("s.bin", bytes);
  disk.failNext(FakeNetDiskServer::UPLOAD, pwtest::HttpReply::redirect(302, "http://127.0.0.1/casserver/login"), 1);
  const std::string name = add(local);
  Event done;
  ASSERT_TRUE(listener.waitState(name, UploadTaskStatus::FINISHED, &done));
  EXPECT_EQ(bytes, disk.fileBytes(kAlice, name));
  EXPECT_EQ(static_cast<int64_t>(kBlock), done.task.transferred);
  // The progress of the first sending was announced (a whole block), then taken back.
  int64_t peak = 0;
  bool tookBack = false;
  for (const Event& e : listener.events()) {
    if (e.op != "status" || e.task.relpath != name || e.task.state != 1) continue;
    if (e.task.transferred < peak) tookBack = true;
    peak = std::max(peak, e.task.transferred);
    EXPECT_LE(e.task.transferred, static_cast<int64_t>(kBlock));
  }
  EXPECT_TRUE(tookBack);
  EXPECT_EQ(2, disk.count(FakeNetDiskServer::UPLOAD));
}

}  // namespace
}  // namespace ndtest
