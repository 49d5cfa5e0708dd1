// The digests of an upload's bytes: the MD5 of a part of a file, the block digest against known
// answers, and which uploads keep a digest of their confirmed blocks (those whose modification
// time is a whole second) and read the local file again before their merge.
#include "UploadFixture.h"
#include "log/IM_LogManager.h"

#include <cstdio>

namespace ndtest {
namespace {

TEST(FileMd5Test, DigestsAreLowerCaseHex) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(nullptr, f);
  std::fputs("abcdef", f);
  std::rewind(f);
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", FileMd5::compute(f, 3));
  std::rewind(f);
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", FileMd5::compute(f, 0));
  std::rewind(f);
  EXPECT_EQ("e80b5017098950fc58aad83c8c14978e", FileMd5::compute(f, 100));  // stops at the end
  std::fclose(f);
}

// The block digest against values worked out apart from the code (md5sum of the same bytes and
// of each "<index>:<block MD5>" text, the terms XORed by hand): one block, and a file of 43
// bytes in blocks of 16 read from disk, whose digest does not depend on the order of its blocks.
TEST(BlockDigestTest, KnownAnswers) {
  EXPECT_EQ("6ca33d1784705c9dce0641bd71d6db7d", BlockDigest::add("", 0, "900150983cd24fb0d6963f7d28e17f72"));  // "abc"
  const char* const kFileDigest = "838a5cd4955378fda4adbba872997295";
  std::string added;
  added = BlockDigest::add(added, 2, "707fb34197808db6dcd342aa81fb55ec");  // "he lazy dog"
  added = BlockDigest::add(added, 0, "b0e45b65d9e1d88169c40dc47605e2d9");  // "The quick brown "
  added = BlockDigest::add(added, 1, "eb95d2042eb0a424541098f42607590a");  // "fox jumps over t"
  EXPECT_EQ(kFileDigest, added);
  TestHome home;
  const std::string bytes = "The quick brown fox jumps over the lazy dog";
  const std::string local = home.write("fox.txt", bytes);
  std::string read;
  ASSERT_TRUE(BlockDigest::ofFile(local, static_cast<int64_t>(bytes.size()), 16, nullptr, read));
  EXPECT_EQ(kFileDigest, read);
  EXPECT_TRUE(BlockDigest::same("", std::string(32, '0')));
}

class BlockDigestUploadTest : public UploadFixture {};

// The digest is kept for a whole-second upload only, booked once per block in any order (two
// threads confirm blocks out of order), and survives a restart; an upload whose time carries a
// fraction keeps none and is not read again before its merge.
TEST_F(BlockDigestUploadTest, OnlyAWholeSecondUploadKeepsADigestAndIsReadAgain) {
  Config::instance()->setValue("VASTO", "maxThread", "3");
  for (bool wholeSecond : {true, false}) {
    SCOPED_TRACE(wholeSecond ? "whole second" : "a fraction of a second");
    client->shutdown();
    login(kAlice, "pw1");
    const std::string file = wholeSecond ? "d1.bin" : "d2.bin";
    const std::string bytes = pattern(kThreeBlocks + kBlock, wholeSecond ? 81 : 82);
    const std::string local = home.write(file, bytes);
    setMtime(local, kWholeSecond, wholeSecond ? 0 : 250000000L);
    disk.failBlock(file, 3, 404);
    const std::string name = add(local);
    ASSERT_TRUE(listener.waitFor(
        [&](const Event& e) { return e.op == "status" && e.task.relpath == name && e.error == 8; }));
    // The blocks that were running when block 3 failed are booked as they end.
    ASSERT_TRUE(pollUntil([&] { return record(name).xferSize == 3 * kBlock; }));
    EXPECT_EQ(wholeSecond ? digestOf(bytes.substr(0, 3 * kBlock)) : "", record(name).md5);
    client->shutdown();
    login(kAlice, "pw1");
    barrier();
    IM_LogCapture log;
    EXPECT_EQ(UploadTaskStatus::FINISHED, start(name).task.state);
    EXPECT_EQ(wholeSecond, log.contains("reading the local file again")) << "fileName = " << name;
    EXPECT_TRUE(disk.fileBytes(kAlice, name) == bytes);
  }
}

}  // namespace
}  // namespace ndtest
