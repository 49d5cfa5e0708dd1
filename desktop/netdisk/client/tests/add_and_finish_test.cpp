// Adding a file: the name it gets on the net disk (a copy's name counting on), what refuses it
// with which code (no row left), and its blocks and merge up to the finished file, equal to the
// original (an empty file without blocks, an exact multiple of the block without a partial one).
#include "UploadFixture.h"

#include <unistd.h>

#include <fstream>

namespace ndtest {
namespace {

// Blocks go on as many step threads as the settings allow.
class AddAndFinishTest : public ClientFixture {};

// One step thread.
class AddAndFinishSerialTest : public UploadFixture {};

TEST_F(AddAndFinishTest, MultiBlockUploadEndsWithTheMergedFileEqualToTheOriginal) {
  login(kAlice, "pw1");
  std::string bytes = pattern(kThreeBlocks, 7);
  std::string local = home.write("big file.bin", bytes);
  Event added;
  std::string name = add(local, &added);
  EXPECT_EQ("big file.bin", name);
  EXPECT_EQ(0, added.error);
  EXPECT_EQ(1, added.task.state);
  EXPECT_TRUE(added.task.flag);
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), added.task.fileLength);

  Event done;
  ASSERT_TRUE(listener.waitState(name, UploadTaskStatus::FINISHED, &done));
  EXPECT_EQ(0, done.error);
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), done.task.transferred);
  EXPECT_TRUE(disk.isComplete(kAlice, name));
  EXPECT_EQ(bytes, disk.fileBytes(kAlice, name));
  EXPECT_EQ(0, disk.md5Mismatches());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(1, disk.sends(kAlice, name, i)) << i;
  // Progress came per 131,072 bytes and never beyond the file.
  int progress = 0;
  for (const Event& e : listener.events())
    if (e.op == "status" && e.task.relpath == name && e.task.state == 1) {
      ++progress;
      EXPECT_LE(e.task.transferred, static_cast<int64_t>(bytes.size()));
    }
  EXPECT_GE(progress, 8);
  barrier();
  EXPECT_EQ(0, count("select count(*) from pw_upfile_task"));
  EXPECT_EQ(0, count("select count(*) from pw_upblock_task"));

  // The same file again gets a new name; the link of the first is known.
  std::string second = add(local);
  EXPECT_EQ("copyofbig file.bin", second);
  ASSERT_TRUE(listener.waitState(second, UploadTaskStatus::FINISHED));
  size_t from = listener.size();
  client->getDownloadUrl(std::vector<std::string>{name});
  Event links;
  ASSERT_TRUE(listener.waitOp("links", &links, from));
  EXPECT_NE(std::string::npos, links.links[name].find(disk.linkToken(kAlice, name)));
}

TEST_F(AddAndFinishTest, EmptyFileIsCreatedAndMergedWithoutBlocks) {
  login(kAlice, "pw1");
  std::string name = add(home.write("empty.txt", ""));
  ASSERT_TRUE(listener.waitState(name, UploadTaskStatus::FINISHED));
  EXPECT_TRUE(disk.isComplete(kAlice, name));
  EXPECT_EQ(0, disk.count(FakeNetDiskServer::UPLOAD));
}

TEST_F(AddAndFinishTest, RefusalsCarryTheirCodesAndLeaveNoRows) {
  disk.setQuota(100000.0);
  login(kAlice, "pw1");
  std::string huge = home.path() + "/huge.bin";
  {
    std::ofstream touch(huge);
  }
  ASSERT_EQ(0, truncate(huge.c_str(), 0x80000000LL));  // sparse: 2 GB
  const std::string folder = home.path() + "/folder.bin";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));  // no regular file: unreadable, whatever its size reads
  struct Case {
    std::string path;
    int error;
  } cases[] = {{home.path() + "/absent.bin", 5},
               {folder, 5},
               {huge, 3},
               {home.write("over.bin", pattern(100001, 1)), 6}};
  for (const Case& c : cases) {
    Event e;
    add(c.path, &e);
    EXPECT_EQ(c.error, e.error) << c.path;
    EXPECT_EQ(c.path, e.task.localFile);
    EXPECT_TRUE(e.task.relpath.empty());
  }
  barrier();
  EXPECT_EQ(0, count("select count(*) from pw_upfile_task"));
  EXPECT_EQ(0, disk.count(FakeNetDiskServer::CREATE));
}

TEST_F(AddAndFinishSerialTest, SameLocalFileTwiceWhileRunningIsRefusedWithOne) {
  login(kAlice, "pw1");
  disk.holdUploads(true);
  std::string local = home.write("a.bin", pattern(kThreeBlocks, 2));
  std::string name = add(local);
  ASSERT_TRUE(disk.waitHeld(1, 10000));
  Event e;
  add(local, &e);
  EXPECT_EQ(1, e.error);
  disk.holdUploads(false);
  disk.release(10);
  ASSERT_TRUE(listener.waitState(name, UploadTaskStatus::FINISHED));
}

// Names after the first copy, and a file of exactly two blocks.
TEST_F(AddAndFinishSerialTest, CopyNamesCountOnAndAnExactBlockMultipleHasNoPartialBlock) {
  disk.putFile(kAlice, "n.bin", "x");
  disk.putFile(kAlice, "copyofn.bin", "y");
  disk.putFile(kAlice, "copyof1n.bin", "z");
  login(kAlice, "pw1");
  const std::string bytes = pattern(2 * kBlock, 32);
  const std::string name = add(home.write("n.bin", bytes));
  EXPECT_EQ("copyof2n.bin", name);
  ASSERT_TRUE(listener.waitState(name, UploadTaskStatus::FINISHED));
  EXPECT_EQ(bytes, disk.fileBytes(kAlice, name));
  EXPECT_EQ((std::vector<int>{0, 1}), disk.blocksReceived(kAlice, name));
  EXPECT_EQ(1, disk.sends(kAlice, name, 1));
}

}  // namespace
}  // namespace ndtest
