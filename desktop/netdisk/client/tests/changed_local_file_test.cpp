// A changed local file: one that grows, goes, or is rewritten at the same length while its upload
// runs or between stop and resume (its modification time in another second, the same one, or the
// same whole second, which only the merge step's second reading finds) never ends as a merged file
// of other bytes. The upload stops with 4 (or 5 for a file gone) before anything is merged, keeps
// its own unfinished file on the server at the same length and makes it anew at another, and the
// next Start ends finished with exactly the new bytes.
#include "UploadFixture.h"

namespace ndtest {
namespace {

class ChangedLocalFileTest : public UploadFixture {};

TEST_F(ChangedLocalFileTest, LocalFileChangedOrGoneFailsTheNextBlock) {
  login(kAlice, "pw1");
  const struct {
    const char* file;
    int error;
  } cases[] = {{"grows.bin", 4}, {"goes.bin", 5}};
  for (const auto& c : cases) {
    disk.holdUploads(true);
    std::string local = home.write(c.file, pattern(kThreeBlocks, 4));
    std::string name = add(local);
    ASSERT_TRUE(disk.waitHeld(1, 10000));
    if (c.error == 4) {
      std::ofstream more(local, std::ios::app | std::ios::binary);
      more << "more";
    } else {
      ASSERT_EQ(0, unlink(local.c_str()));
    }
    disk.holdUploads(false);
    disk.release(1);
    Event stopped;
    ASSERT_TRUE(listener.waitFor(
        [&](const Event& e) { return e.op == "status" && e.task.relpath == name && e.task.state == 0; },
        &stopped));
    EXPECT_EQ(c.error, stopped.error) << c.file;
    EXPECT_EQ(1, disk.sends(kAlice, name, 0));
    EXPECT_EQ(0, disk.sends(kAlice, name, 1));
  }
}

// A file that changes while its upload runs fails its next block with 4 even at the same
// length; its resume then starts again.
TEST_F(ChangedLocalFileTest, FileRewrittenAtTheSameLengthWhileUploadingStopsWithFour) {
  login(kAlice, "pw1");
  const std::string local = home.write("w.bin", pattern(kThreeBlocks, 23));
  disk.holdUploads(true);
  const std::string name = add(local);
  ASSERT_TRUE(disk.waitHeld(1, 10000));
  const std::string fresh = pattern(kThreeBlocks, 24);
  rewriteInPlace(local, fresh);
  disk.holdUploads(false);
  disk.release(10);
  Event stopped;
  ASSERT_TRUE(listener.waitFor(
      [&](const Event& e) { return e.op == "status" && e.task.relpath == name && e.task.state == 0; }, &stopped));
  EXPECT_EQ(4, stopped.error);
  EXPECT_EQ(0, disk.sends(kAlice, name, 1));
  size_t from = listener.size();
  client->resumeUploadTask(name);
  ASSERT_TRUE(listener.waitState(name, UploadTaskStatus::FINISHED, nullptr, from));
  EXPECT_EQ(fresh, disk.fileBytes(kAlice, name));
}

// A file rewritten at the same length between stop and resume (with or without a restart of
// the program in between; with its modification time in another second or in the same one):
// the booked block is not reused: every block goes again into the upload's own unfinished file
// on the server (no removal, no second create), and the upload ends with the new bytes.
TEST_F(ChangedLocalFileTest, ResumeOfAChangedFileStartsAgainFromTheFirstBlock) {
  for (bool restart : {false, true})
  for (bool sameSecond : {false, true}) {
    SCOPED_TRACE(restart ? "restart between stop and resume" : "same run");
    SCOPED_TRACE(sameSecond ? "rewritten within the same second" : "rewritten 100 s later");
    login(kAlice, "pw1");
    const std::string file = std::string(restart ? "r" : "s") + (sameSecond ? "1.bin" : "2.bin");
    const std::string local = home.write(file, pattern(kThreeBlocks, 21));
    setMtime(local, 1700000000, 100000000L);
    disk.failBlock(file, 1, 404);
    const std::string name = add(local);
    ASSERT_TRUE(listener.waitFor(
        [&](const Event& e) { return e.op == "status" && e.task.relpath == name && e.error == 8; }));
    barrier();
    EXPECT_EQ((std::vector<int>{0}), disk.blocksReceived(kAlice, name));

    const std::string fresh = pattern(kThreeBlocks, 22);
    rewriteInPlace(local, fresh, sameSecond);
    if (restart) {
      client->shutdown();
      login(kAlice, "pw1");
      barrier();
    }
    const int creates = disk.count(FakeNetDiskServer::CREATE);
    const int removes = disk.count(FakeNetDiskServer::REMOVE);
    size_t from = listener.size();
    ASSERT_GT(client->resumeUploadTask(name), 0);
    Event resumed;
    ASSERT_TRUE(listener.waitFor([&](const Event& e) { return e.op == "resume" && e.task.relpath == name; },
                                 &resumed, from));
    EXPECT_EQ(0, resumed.task.transferred);  // the row shows the start again
    ASSERT_TRUE(listener.waitState(name, UploadTaskStatus::FINISHED, nullptr, from));
    EXPECT_TRUE(fresh == disk.fileBytes(kAlice, name)) << "the merged file is not the new bytes";
    EXPECT_EQ(creates, disk.count(FakeNetDiskServer::CREATE));
    EXPECT_EQ(removes, disk.count(FakeNetDiskServer::REMOVE));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(i == 0 ? 2 : 1, disk.sends(kAlice, name, i)) << i;
    client->shutdown();
  }
}

// A whole-second file rewritten at the same length within its second: after block 0 and a
// Start, after the last block and before the merge, and after block 0 with a restart of the
// program before the Start. Each stops with 4 before any merge and without removing anything;
// the next Start sends the file whole into the upload's own file and ends finished with exactly
// the new bytes.
TEST_F(ChangedLocalFileTest, AWholeSecondRewriteStopsTheUploadBeforeAnyMerge) {
  enum When { AFTER_FIRST_BLOCK, AFTER_LAST_BLOCK, AFTER_FIRST_BLOCK_AND_RESTART };
  const struct {
    When when;
    const char* what;
  } cases[] = {
      {AFTER_FIRST_BLOCK, "after block 0, then Start"},
      {AFTER_LAST_BLOCK, "after the last block, before the merge"},
      {AFTER_FIRST_BLOCK_AND_RESTART, "after block 0, a restart, then Start"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    login(kAlice, "pw1");
    const std::string file = "x" + std::to_string(n++) + ".bin";
    const std::string local = wholeSecondFile(file, 60 + n);
    const std::string fresh = pattern(kThreeBlocks, 70 + n);
    const int merges = disk.count(FakeNetDiskServer::MERGE);
    const int removes = disk.count(FakeNetDiskServer::REMOVE);
    std::string name;
    Event stopped;
    if (c.when == AFTER_LAST_BLOCK) {
      // The last block waits on the server after its bytes were read; the file changes then.
      disk.holdUploads(true);
      name = add(local);
      ASSERT_TRUE(disk.waitHeld(1, 10000));
      disk.release(2);
      ASSERT_TRUE(pollUntil([&] { return disk.blocksReceived(kAlice, name).size() == 2; }));
      ASSERT_TRUE(disk.waitHeld(1, 10000));
      rewriteWithinItsSecond(local, fresh);
      disk.holdUploads(false);
      disk.release(10);
      ASSERT_TRUE(waitEnded(name, &stopped));
    } else {
      name = stopAfterFirstBlock(local, file);
      EXPECT_EQ(digestOf(pattern(kThreeBlocks, 60 + n).substr(0, kBlock)), record(name).md5);
      rewriteWithinItsSecond(local, fresh);
      if (c.when == AFTER_FIRST_BLOCK_AND_RESTART) {
        client->shutdown();
        login(kAlice, "pw1");
        barrier();
      }
      stopped = start(name);
    }
    EXPECT_EQ(UploadTaskStatus::STOPPED, stopped.task.state);
    EXPECT_EQ(4, stopped.error);
    EXPECT_EQ(merges, disk.count(FakeNetDiskServer::MERGE)) << "merged a file that changed";
    EXPECT_EQ(removes, disk.count(FakeNetDiskServer::REMOVE));
    // The server keeps the upload's own file: every block goes into it again.
    EXPECT_EQ(UPTASK_CREATED, record(name).status);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), blockRows(name));
    EXPECT_EQ("", record(name).md5);

    Event done = start(name);
    EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
    EXPECT_TRUE(disk.isComplete(kAlice, name));
    EXPECT_TRUE(disk.fileBytes(kAlice, name) == fresh) << "the merged file is not the new bytes";
    client->shutdown();
  }
}

// After the merge step's check found the local file changed (4), the record keeps that the
// server holds the upload's own unfinished file. Start then sends every block again into it at
// the same length (no removal, no create), or removes it and creates the file anew at another
// length; deleting the upload removes it.
TEST_F(ChangedLocalFileTest, AfterAChangedFileTheUploadsOwnFileIsKeptOrRemovedAsAsked) {
  int n = 0;
  for (bool sameLength : {true, false})
    for (bool thenDelete : {false, true}) {
      SCOPED_TRACE(sameLength ? "rewritten at the same length" : "shrunk");
      SCOPED_TRACE(thenDelete ? "then deleted" : "then Start");
      login(kAlice, "pw1");
      const std::string file = "own" + std::to_string(n++) + ".bin";
      const std::string local = wholeSecondFile(file, pattern(kThreeBlocks, 50 + n));
      const std::string fresh = pattern(sameLength ? kThreeBlocks : kThreeBlocks - 500, 60 + n);
      std::string name;
      Event stopped = changeWhileTheLastBlockIsOut(
          local, [&] { wholeSecondFile(file, fresh); }, name);
      EXPECT_EQ(4, stopped.error);
      ASSERT_TRUE(disk.hasFile(kAlice, name));
      EXPECT_FALSE(disk.isComplete(kAlice, name));
      const int creates = disk.count(FakeNetDiskServer::CREATE);
      const int removes = disk.count(FakeNetDiskServer::REMOVE);
      if (thenDelete) {
        EXPECT_EQ(0, deleteUpload(name).error);
        EXPECT_EQ(-1, record(name).status);
        EXPECT_EQ(removes + 1, disk.count(FakeNetDiskServer::REMOVE));
        EXPECT_FALSE(disk.hasFile(kAlice, name)) << "the upload's own file stayed on the server";
      } else {
        Event done = start(name);
        EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
        EXPECT_EQ(removes + (sameLength ? 0 : 1), disk.count(FakeNetDiskServer::REMOVE));
        EXPECT_EQ(creates + (sameLength ? 0 : 1), disk.count(FakeNetDiskServer::CREATE));
        EXPECT_TRUE(disk.fileBytes(kAlice, name) == fresh) << "the merged file is not the new bytes";
      }
      client->shutdown();
    }
}

// The local file is gone when Start takes up a merge that went out. If the server did the
// merge and its answer was lost, the listing shows the upload's own file finished: the upload is
// finished, nothing is read, merged or removed. If the server refused it at the door (not done),
// the local file of a whole-second upload is read again before the merge is asked for again
// (gone: 4, nothing merged, nothing removed); with a time that carries a fraction the merge goes
// out and the server joins the blocks it holds.
TEST_F(ChangedLocalFileTest, ALocalFileGoneBeforeTheMergeIsAskedAgain) {
  for (bool done : {true, false})
    for (bool wholeSecond : {true, false}) {
      SCOPED_TRACE(done ? "merged, its answer lost" : "merge refused at the door");
      SCOPED_TRACE(wholeSecond ? "whole second" : "a fraction of a second");
      login(kAlice, "pw1");
      const std::string bytes = pattern(kBlock + 13, 58);
      const std::string local =
          home.write(std::string(done ? "g" : "h") + (wholeSecond ? "1.bin" : "2.bin"), bytes);
      setMtime(local, kWholeSecond, wholeSecond ? 0 : 500000000L);
      if (done)
        disk.loseAnswer(FakeNetDiskServer::MERGE, 500);
      else
        disk.failNext(FakeNetDiskServer::MERGE, 500);
      // The listing before the merge answers; the one after its refusal fails.
      disk.failLater(FakeNetDiskServer::LISTING, 1, 500);
      const std::string name = add(local);
      Event ended;
      ASSERT_TRUE(waitEnded(name, &ended));
      EXPECT_EQ(9, ended.error);
      ASSERT_EQ(0, unlink(local.c_str()));
      const int merges = disk.count(FakeNetDiskServer::MERGE);
      const int removes = disk.count(FakeNetDiskServer::REMOVE);
      ended = start(name);
      if (!done && wholeSecond) {
        // The check cannot read it: the local file is missing (5), and the record stays as it is.
        EXPECT_EQ(5, ended.error);
        EXPECT_EQ(merges, disk.count(FakeNetDiskServer::MERGE));
        EXPECT_FALSE(disk.isComplete(kAlice, name));
        EXPECT_EQ(static_cast<int64_t>(bytes.size()), record(name).size);
      } else {
        EXPECT_EQ(UploadTaskStatus::FINISHED, ended.task.state) << "error " << ended.error;
        EXPECT_EQ(merges + (done ? 0 : 1), disk.count(FakeNetDiskServer::MERGE));
        EXPECT_TRUE(disk.fileBytes(kAlice, name) == bytes);
      }
      EXPECT_EQ(removes, disk.count(FakeNetDiskServer::REMOVE));
      client->shutdown();
    }
}

// The local file of a whole-second upload is deleted after the server refused its merge: Start
// says the local file is missing (5), again and again, and removes, creates and sends nothing;
// the server's copy keeps every block. Once the file is back, Start merges it.
TEST_F(ChangedLocalFileTest, ALocalFileGoneAfterARefusedMergeCostsNothingOnTheServer) {
  login(kAlice, "pw1");
  const std::string bytes = pattern(kThreeBlocks, 460);
  const std::string local = home.write("gone.bin", bytes);
  const time_t second = 1700000000;
  setMtime(local, second, 0);
  disk.failNext(FakeNetDiskServer::MERGE, 500);
  const std::string name = add(local);
  Event ended;
  ASSERT_TRUE(waitEnded(name, &ended));
  ASSERT_EQ(9, ended.error);
  ASSERT_EQ(0, unlink(local.c_str()));
  const int removes = disk.count(FakeNetDiskServer::REMOVE), creates = disk.count(FakeNetDiskServer::CREATE),
            uploads = disk.count(FakeNetDiskServer::UPLOAD), merges = disk.count(FakeNetDiskServer::MERGE);
  for (int i = 0; i < 2; ++i) {
    Event done = start(name);
    EXPECT_EQ(UploadTaskStatus::STOPPED, done.task.state);
    EXPECT_EQ(NETDISK_ERR_FILE_UNREADABLE, done.error);
  }
  EXPECT_EQ(removes, disk.count(FakeNetDiskServer::REMOVE)) << "the server's copy was removed";
  EXPECT_EQ(creates, disk.count(FakeNetDiskServer::CREATE));
  EXPECT_EQ(uploads, disk.count(FakeNetDiskServer::UPLOAD));
  EXPECT_EQ(merges, disk.count(FakeNetDiskServer::MERGE));
  EXPECT_EQ((std::vector<int>{0, 1, 2}), disk.blocksReceived(kAlice, name));
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), record(name).size);
  home.write("gone.bin", bytes);
  setMtime(local, second, 0);
  Event done = start(name);
  EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
  EXPECT_TRUE(disk.fileBytes(kAlice, name) == bytes);
}

// At the merge step's check the local file is 2 GiB long (truncated, sparse) or a folder stands
// in its place: the upload stops with 3 or 5 and its record stays as it was booked, nothing
// restarted. Every Start while it stays so stops the same way and sends nothing; once the file
// is back as it was, Start merges the blocks the server holds and the upload ends finished.
TEST_F(ChangedLocalFileTest, ATooLargeOrUnreadableFileAtTheMergesCheckStopsNothingForGood) {
  enum Change { TRUNCATED_TO_2GIB, A_FOLDER };
  const struct {
    Change change;
    const char* what;
    int error;
  } cases[] = {{TRUNCATED_TO_2GIB, "truncated to 2 GiB", NETDISK_ERR_TOO_LARGE},
               {A_FOLDER, "a folder in its place", NETDISK_ERR_FILE_UNREADABLE}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    login(kAlice, "pw1");
    const std::string file = "back" + std::to_string(n++) + ".bin";
    const std::string bytes = pattern(kThreeBlocks, 480 + n);
    const std::string local = wholeSecondFile(file, bytes);
    std::string name;
    Event stopped = changeWhileTheLastBlockIsOut(
        local,
        [&] {
          if (c.change == TRUNCATED_TO_2GIB) {
            resize(local, NetDiskClient::MAX_FILE_SIZE);
          } else {
            ASSERT_EQ(0, unlink(local.c_str()));
            ASSERT_EQ(0, mkdir(local.c_str(), 0755));
          }
        },
        name);
    EXPECT_EQ(UploadTaskStatus::STOPPED, stopped.task.state);
    EXPECT_EQ(c.error, stopped.error);
    EXPECT_EQ(static_cast<int64_t>(kThreeBlocks), record(name).size) << "the record took the file's new length";
    EXPECT_EQ(std::vector<int>{}, blockRows(name));
    const Asked before = asked();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(c.error, start(name).error);
    const Asked after = asked();
    EXPECT_EQ(before.creates, after.creates);
    EXPECT_EQ(before.removes, after.removes);
    EXPECT_EQ(before.merges, after.merges);
    EXPECT_EQ(before.uploads, after.uploads);
    if (c.change == A_FOLDER) {
      ASSERT_EQ(0, rmdir(local.c_str()));
    }
    wholeSecondFile(file, bytes);
    Event done = start(name);
    EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
    EXPECT_TRUE(disk.fileBytes(kAlice, name) == bytes);
    EXPECT_EQ(after.creates, disk.count(FakeNetDiskServer::CREATE));
    EXPECT_EQ(after.removes, disk.count(FakeNetDiskServer::REMOVE));
    client->shutdown();
  }
}

}  // namespace
}  // namespace ndtest
