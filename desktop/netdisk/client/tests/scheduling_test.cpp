// Scheduling: the thread and task limits clamped to their range, the wait list (an upload
// beyond the task limit waits; a resumed one takes the place of the oldest running one), and the
// order of the steps: with one thread a create or merge before any block, blocks upload by upload
// in name order; a free thread goes to the upload with the fewest running blocks.
#include "UploadFixture.h"

namespace ndtest {
namespace {

TEST(SchedulingLimitsTest, ThreadAndTaskLimitsAreClampedToTheirRange) {
  struct Case {
    const char* value;
    int maxThread;
    int maxTask;
  } cases[] = {{"0", 10, 5}, {"11", 10, 5}, {"1", 1, 1}, {"10", 10, 10}, {"-3", 10, 5}};
  for (const Case& c : cases) {
    Config::instance()->setValue("VASTO", "maxThread", c.value);
    Config::instance()->setValue("VASTO", "maxTask", c.value);
    NetDiskClient::instance()->shutdown();  // reads the settings again
    EXPECT_EQ(c.maxThread, NetDiskClient::instance()->maxThread()) << c.value;
    EXPECT_EQ(c.maxTask, NetDiskClient::instance()->maxTask()) << c.value;
  }
  Config::instance()->removeValue("VASTO", "maxThread");
  Config::instance()->removeValue("VASTO", "maxTask");
  NetDiskClient::instance()->shutdown();
}

// One step thread and one running upload.
class WaitListTest : public UploadFixture {
 protected:
  void configure() override {
    UploadFixture::configure();
    Config::instance()->setValue("VASTO", "maxTask", "1");
  }
};

TEST_F(WaitListTest, SecondUploadWaitsThenRunsWhenTheFirstLeaves) {
  login(kAlice, "pw1");
  disk.holdUploads(true);
  std::string a = add(home.write("a.bin", pattern(kBlock + 5, 12)));
  Event second;
  std::string b = add(home.write("b.bin", pattern(1000, 13)), &second);
  EXPECT_EQ(2, second.task.state);
  ASSERT_TRUE(disk.waitHeld(1, 10000));
  disk.holdUploads(false);
  disk.release(10);
  ASSERT_TRUE(listener.waitState(a, UploadTaskStatus::FINISHED));
  ASSERT_TRUE(listener.waitState(b, UploadTaskStatus::FINISHED));
  EXPECT_TRUE(disk.isComplete(kAlice, b));
}

TEST_F(WaitListTest, ResumeTakesThePlaceOfTheOldestWhichWaits) {
  login(kAlice, "pw1");
  disk.holdUploads(true);
  std::string a = add(home.write("a.bin", pattern(kBlock + 5, 16)));
  std::string b = add(home.write("b.bin", pattern(1000, 17)));
  ASSERT_TRUE(disk.waitHeld(1, 10000));
  size_t from = listener.size();
  client->pauseUploadTask(b);  // out of the wait list
  ASSERT_TRUE(listener.waitOp("pause", nullptr, from));
  from = listener.size();
  client->resumeUploadTask(b);
  Event demoted, resumed;
  ASSERT_TRUE(listener.waitState(a, UploadTaskStatus::WAITING, &demoted, from));
  ASSERT_TRUE(listener.waitState(b, UploadTaskStatus::UPLOADING, &resumed, from));
  EXPECT_EQ("resume", resumed.op);
  disk.holdUploads(false);
  disk.release(10);
  ASSERT_TRUE(listener.waitState(b, UploadTaskStatus::FINISHED, nullptr, from));
  ASSERT_TRUE(listener.waitState(a, UploadTaskStatus::FINISHED, nullptr, from));
  EXPECT_TRUE(disk.isComplete(kAlice, a));
  EXPECT_TRUE(disk.isComplete(kAlice, b));
}

class StepOrderTest : public UploadFixture {};

// The scheduler with one thread: a create or merge that waits is served before any block, and
// blocks go to the upload first in name order until all of its blocks are handed out.
TEST_F(StepOrderTest, OneThreadServesCreateAndMergeFirstThenBlocksInNameOrder) {
  login(kAlice, "pw1");
  disk.holdUploads(true);
  const std::string a = add(home.write("a.bin", pattern(kThreeBlocks, 27)));
  ASSERT_TRUE(disk.waitHeld(1, 10000));
  const std::string b = add(home.write("b.bin", pattern(kBlock + 1, 28)));
  disk.holdUploads(false);
  disk.release(10);
  ASSERT_TRUE(listener.waitState(a, UploadTaskStatus::FINISHED));
  ASSERT_TRUE(listener.waitState(b, UploadTaskStatus::FINISHED));
  EXPECT_EQ((std::vector<std::string>{"create a.bin", "block a.bin#0", "create b.bin", "block a.bin#1",
                                      "block a.bin#2", "merge a.bin", "block b.bin#0", "block b.bin#1",
                                      "merge b.bin"}),
            steps());
}

// Two step threads.
class TwoThreadStepOrderTest : public UploadFixture {
 protected:
  void configure() override { Config::instance()->setValue("VASTO", "maxThread", "2"); }
};

// With a thread free, the upload with fewer running block tasks gets it.
TEST_F(TwoThreadStepOrderTest, FreeThreadGoesToTheUploadWithFewestRunningBlocks) {
  login(kAlice, "pw1");
  disk.holdUploads(true);
  const std::string a = add(home.write("a.bin", pattern(4 * kBlock, 29)));
  ASSERT_TRUE(disk.waitHeld(2, 10000));  // two blocks of a.bin
  const std::string b = add(home.write("b.bin", pattern(2 * kBlock, 30)));
  size_t from = listener.size();
  disk.release(1);  // one of a.bin's blocks ends: b.bin's create, then its first block
  ASSERT_TRUE(listener.waitState(b, UploadTaskStatus::UPLOADING, nullptr, from));  // created
  ASSERT_TRUE(disk.waitHeld(2, 10000));
  EXPECT_EQ(2, disk.maxFilesInFlight());  // not a third block of a.bin
  disk.holdUploads(false);
  disk.release(100);
  ASSERT_TRUE(listener.waitState(a, UploadTaskStatus::FINISHED));
  ASSERT_TRUE(listener.waitState(b, UploadTaskStatus::FINISHED));
}

}  // namespace
}  // namespace ndtest
