// Used space: the check counts the used and the held bytes; the space held for uploads is given
// back exactly (a deleted upload of this run, a changed length, a failed listing then Pause); the
// used space is the server's at once after Delete, a restart at another length or a finish;
// Start counts the upload's own file once; and a space not known is no "no space".
#include "UploadFixture.h"

namespace ndtest {
namespace {

TEST(UsedSpaceCheckTest, SpaceCheckCountsUsedAndReservedBytes) {
  NetDiskClient* c = NetDiskClient::instance();
  c->shutdown();
  c->updateSpaceInfo(90, 100);
  c->updateSpaceInfo(5, true, true);
  EXPECT_TRUE(c->checkSpace(5));
  EXPECT_FALSE(c->checkSpace(6));
  c->updateSpaceInfo(3000000000LL, 6000000000LL);
  EXPECT_TRUE(c->checkSpace(2999999995LL));
  c->shutdown();
}

class UsedSpaceTest : public UploadFixture {};

// Space: an upload of this run that is deleted gives its space back at once.
TEST_F(UsedSpaceTest, DeletingAnUploadOfThisRunGivesItsSpaceBack) {
  disk.setQuota(1000000.0);
  login(kAlice, "pw1");
  const std::string first = add(home.write("six.bin", pattern(600000, 25)));
  ASSERT_TRUE(listener.waitState(first, UploadTaskStatus::FINISHED));
  size_t from = listener.size();
  client->deleteFile(first);
  Event deleted;
  ASSERT_TRUE(listener.waitOp("delete", &deleted, from));
  EXPECT_EQ(0, deleted.error);
  Event added;
  add(home.write("again.bin", pattern(600000, 26)), &added);
  EXPECT_EQ(0, added.error);
  EXPECT_EQ(1, added.task.state);
}

// The space held for uploads is given back exactly once nothing runs: after the check found
// another length (a whole-second file that shrank, or grew past 2 GB, which stops the upload
// with 3 before any create, at every Start), and after a listing that failed while the upload
// ran and was then paused. A file that fits what is left is taken; one byte more is refused.
TEST_F(UsedSpaceTest, TheHeldSpaceIsGivenBackExactly) {
  enum Road { SHRANK, GREW_PAST_2GB, LISTING_FAILED };
  const struct {
    Road road;
    const char* what;
  } cases[] = {
      {SHRANK, "the file shrank after its last block was read"},
      {GREW_PAST_2GB, "the file grew past 2 GB after its last block was read"},
      {LISTING_FAILED, "a listing failed while the upload ran, then Pause"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    login(kAlice, "pw1");
    const std::string file = "held" + std::to_string(n++) + ".bin";
    const std::string local = wholeSecondFile(file, pattern(kThreeBlocks, 70 + n));
    std::string name;
    if (c.road == LISTING_FAILED) {
      disk.holdUploads(true);
      name = add(local);
      ASSERT_TRUE(disk.waitHeld(1, 10000));
      disk.failNext(FakeNetDiskServer::LISTING, 500);
      size_t from = listener.size();
      ASSERT_GT(client->listFile(), 0);
      Event listing;
      ASSERT_TRUE(listener.waitOp("list", &listing, from));
      EXPECT_EQ(10, listing.error);
      from = listener.size();
      ASSERT_GT(client->pauseUploadTask(name), 0);
      ASSERT_TRUE(listener.waitOp("pause", nullptr, from));
      disk.holdUploads(false);
      disk.release(10);
      NetDiskTaskThread::waitDetached();
      barrier();
    } else {
      const int64_t size = c.road == SHRANK ? kThreeBlocks - 1000 : 2200000000LL;
      Event stopped = changeWhileTheLastBlockIsOut(local, [&] { resize(local, size); }, name);
      EXPECT_EQ(c.road == SHRANK ? 4 : 3, stopped.error);
      if (c.road == GREW_PAST_2GB) {
        const int creates = disk.count(FakeNetDiskServer::CREATE);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(3, start(name).error);
        EXPECT_EQ(creates, disk.count(FakeNetDiskServer::CREATE)) << "a create of 2 GB or more was sent";
      }
    }
    // Only the files on the server take space: the quota leaves room for 10 bytes more.
    int64_t used = 0;
    for (const NetDiskFileItem& f : listAndWait().files) used += f.size;
    disk.setQuota(static_cast<double>(used + 10));
    listAndWait();
    Event added;
    add(home.write("big" + std::to_string(n) + ".txt", "01234567890"), &added);
    EXPECT_EQ(6, added.error) << "space held by nothing made room";
    add(home.write("fits" + std::to_string(n) + ".txt", "0123456789"), &added);
    EXPECT_EQ(0, added.error) << "space stayed held with nothing running";
    ASSERT_TRUE(waitEnded(added.task.relpath, &added));
    client->shutdown();
    disk.setQuota(1073741824.0);
  }
}

// The used space is the server's at once, with no listing in between: after Delete removed the
// upload's own unfinished file, after a Start that removed it to make the file anew at another
// length and finished, and after a finish. A file of exactly the room left is taken, one byte
// more is refused.
TEST_F(UsedSpaceTest, TheUsedSpaceIsRightAtOnce) {
  enum Road { DELETED, RESTARTED, FINISHED };
  const struct {
    Road road;
    const char* what;
  } cases[] = {
      {DELETED, "Delete of an upload whose own unfinished file is on the server"},
      {RESTARTED, "a restart at another length, finished"},
      {FINISHED, "a finish"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    disk.setQuota(8.0 * kBlock);
    login(kAlice, "pw1");
    const std::string file = "room" + std::to_string(n++) + ".bin";
    const std::string local = home.write(file, pattern(kThreeBlocks, 370 + n));
    std::string name;
    if (c.road == FINISHED) {
      name = add(local);
      Event done;
      ASSERT_TRUE(waitEnded(name, &done));
      ASSERT_EQ(UploadTaskStatus::FINISHED, done.task.state);
    } else {
      name = stopAfterFirstBlock(local, file);
      listAndWait();  // counts the upload's own unfinished file
      if (c.road == DELETED) {
        ASSERT_EQ(0, deleteUpload(name).error);
        ASSERT_FALSE(disk.hasFile(kAlice, name));
      } else {
        rewriteInPlace(home.write(file, pattern(kThreeBlocks - 1000, 380 + n)), "");
        Event done = start(name);
        ASSERT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
        ASSERT_EQ(static_cast<int64_t>(kThreeBlocks - 1000), disk.usedSpace(kAlice));
      }
    }
    const int64_t room = 8LL * kBlock - disk.usedSpace(kAlice);
    ASSERT_GT(room, 0);
    Event added;
    add(home.write("over" + std::to_string(n) + ".bin", pattern(static_cast<size_t>(room + 1), 390)), &added);
    EXPECT_EQ(6, added.error) << "more than the room left was taken";
    add(home.write("exact" + std::to_string(n) + ".bin", pattern(static_cast<size_t>(room), 391)), &added);
    EXPECT_EQ(0, added.error) << "a false \"no space\"";
    ASSERT_TRUE(waitEnded(added.task.relpath, &added));
    EXPECT_EQ(UploadTaskStatus::FINISHED, added.task.state);
    client->shutdown();
    for (const std::string& f : {name, added.task.relpath}) disk.removeFile(kAlice, f);
  }
  disk.setQuota(1073741824.0);
}

// The quota holds one and a half times the file. Its upload stops after block 0 (8), the
// program starts again, and the listing counts the upload's own unfinished file in the used
// space. Start does not ask for that space a second time: the upload ends finished, with the
// file as it is (unchanged, or rewritten at the same length).
TEST_F(UsedSpaceTest, StartCountsTheUploadsOwnFileOnce) {
  int n = 0;
  for (bool rewritten : {false, true}) {
    SCOPED_TRACE(rewritten ? "rewritten at the same length" : "unchanged");
    disk.setQuota(1.5 * kThreeBlocks);
    login(kAlice, "pw1");
    const std::string file = "quota" + std::to_string(n++) + ".bin";
    std::string bytes = pattern(kThreeBlocks, 170 + n);
    const std::string local = home.write(file, bytes);
    disk.failBlock(file, 1, 404);
    const std::string name = add(local);
    Event done;
    ASSERT_TRUE(waitEnded(name, &done));
    ASSERT_EQ(8, done.error);
    client->shutdown();
    login(kAlice, "pw1");
    barrier();
    if (rewritten) {
      bytes = pattern(kThreeBlocks, 180 + n);
      rewriteInPlace(local, bytes);
    }
    for (int i = 0; i < 2 && done.task.state != UploadTaskStatus::FINISHED; ++i) {
      done = start(name);
      EXPECT_NE(6, done.error) << "the own file's space counted twice";
    }
    EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
    EXPECT_TRUE(disk.fileBytes(kAlice, name) == bytes);
    client->shutdown();
    disk.removeFile(kAlice, name);
    disk.setQuota(1073741824.0);
  }
}

// The quota holds 1.6 times the file, whose upload stopped after block 0 with its own
// unfinished file counted in the used space. The local file is edited to another length: the
// restart removes the own file before it makes the new one, so it asks only the room the new
// length needs once the own file is gone. A length of exactly the quota finishes, as does one a
// little longer than the file; one byte more than the quota stops with 6 at Start, removing
// nothing.
TEST_F(UsedSpaceTest, ARestartAtAnotherLengthAsksOnlyTheRoomItNeedsOnceItsOwnFileGoes) {
  const int64_t quota = static_cast<int64_t>(1.6 * kThreeBlocks);
  const struct {
    int64_t length;
    bool fits;
  } cases[] = {{static_cast<int64_t>(kThreeBlocks) + 1000, true}, {quota, true}, {quota + 1, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes, the quota " + std::to_string(quota));
    disk.setQuota(static_cast<double>(quota));
    login(kAlice, "pw1");
    const std::string file = "edited" + std::to_string(n++) + ".bin";
    const std::string local = home.write(file, pattern(kThreeBlocks, 490 + n));
    const std::string name = stopAfterFirstBlock(local, file);
    listAndWait();  // counts the upload's own unfinished file
    const std::string bytes = pattern(static_cast<size_t>(c.length), 500 + n);
    rewriteInPlace(home.write(file, bytes), "");
    const int removes = disk.count(FakeNetDiskServer::REMOVE);
    Event done = startUntilFinished(name, 2);
    if (c.fits) {
      EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
      EXPECT_TRUE(disk.fileBytes(kAlice, name) == bytes);
    } else {
      EXPECT_EQ(NETDISK_ERR_NO_SPACE, done.error);
      EXPECT_EQ(removes, disk.count(FakeNetDiskServer::REMOVE)) << "the own file went for a length that cannot fit";
      EXPECT_TRUE(disk.hasFile(kAlice, name));
    }
    client->shutdown();
    disk.removeFile(kAlice, name);
  }
  disk.setQuota(1073741824.0);
}

// A listing asks the space, then the folder. Between its two requests a step of the user ends:
// a create (the new upload's own file, its blocks then held on the server), the removal of a
// stopped upload's own file by Delete, or the removal of a listed file by Delete. After the
// listing the used space is the server's: a file of exactly the room left is taken, one byte
// more is refused.
TEST_F(UsedSpaceTest, AStepBetweenAListingsTwoRequestsLeavesTheUsedSpaceTheServers) {
  enum Step { CREATE, REMOVE_OWN_FILE, REMOVE_LISTED_FILE };
  const struct {
    Step step;
    const char* what;
  } cases[] = {{CREATE, "a create"},
               {REMOVE_OWN_FILE, "Delete of a stopped upload"},
               {REMOVE_LISTED_FILE, "Delete of a listed file"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    disk.setQuota(8.0 * kBlock);
    login(kAlice, "pw1");
    const std::string file = "between" + std::to_string(n++) + ".bin";
    const std::string local = home.write(file, pattern(kThreeBlocks, 510 + n));
    std::string name = file;
    if (c.step == REMOVE_OWN_FILE) {
      name = stopAfterFirstBlock(local, file);
    } else if (c.step == REMOVE_LISTED_FILE) {
      disk.putFile(kAlice, file, pattern(kThreeBlocks, 520 + n));
    }
    listAndWait();
    disk.holdNextRequest(FakeNetDiskServer::LISTING);
    size_t from = listener.size();
    ASSERT_GT(client->listFile(), 0);
    ASSERT_TRUE(disk.waitRequestHeld(FakeNetDiskServer::LISTING, 10000));
    if (c.step == CREATE) {
      disk.holdUploads(true);
      name = add(local);
      ASSERT_TRUE(disk.waitHeld(1, 10000));  // its create was answered and booked
    } else {
      ASSERT_EQ(0, deleteUpload(name).error);
      ASSERT_FALSE(disk.hasFile(kAlice, name));
    }
    disk.releaseRequest(FakeNetDiskServer::LISTING);
    ASSERT_TRUE(listener.waitOp("list", nullptr, from));
    const int64_t room = 8LL * kBlock - disk.usedSpace(kAlice);
    ASSERT_GT(room, 0);
    Event added;
    add(home.write("more" + std::to_string(n) + ".bin", pattern(static_cast<size_t>(room + 1), 530)), &added);
    EXPECT_EQ(NETDISK_ERR_NO_SPACE, added.error) << "more than the room left was taken";
    add(home.write("just" + std::to_string(n) + ".bin", pattern(static_cast<size_t>(room), 531)), &added);
    EXPECT_EQ(0, added.error) << "a false \"no space\"";
    disk.holdUploads(false);
    disk.release(1000);
    ASSERT_TRUE(waitEnded(added.task.relpath, &added));
    EXPECT_EQ(UploadTaskStatus::FINISHED, added.task.state) << "error " << added.error;
    client->shutdown();
    for (const std::string& f : {name, added.task.relpath}) disk.removeFile(kAlice, f);
  }
  disk.setQuota(1073741824.0);
}

// The login's listing failed, so the space is not known: an added file and the Start of a stopped
// upload go on, and the server's answer decides; they finish.
TEST_F(UsedSpaceTest, ASpaceNotKnownIsNoNoSpace) {
  for (bool added : {true, false}) {
    SCOPED_TRACE(added ? "add" : "Start");
    const std::string file = added ? "sp0.bin" : "sp1.bin";
    const std::string bytes = pattern(kThreeBlocks, added ? 470 : 471);
    const std::string local = home.write(file, bytes);
    std::string name;
    if (!added) {
      login(kAlice, "pw1");
      name = stopAfterFirstBlock(local, file);
      client->shutdown();
    }
    disk.failNext(FakeNetDiskServer::STATUS, 500);
    ASSERT_GT(client->init(kAlice, "pw1"), 0);
    EXPECT_EQ(NETDISK_ERR_LIST_FAILED, listAndWait().error);
    Event done;
    if (added) {
      Event a;
      name = add(local, &a);
      ASSERT_EQ(0, a.error) << "refused before the server was asked";
      ASSERT_TRUE(waitEnded(name, &done));
    } else {
      barrier();
      done = start(name);
    }
    EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
    EXPECT_TRUE(disk.fileBytes(kAlice, name) == bytes);
    client->shutdown();
  }
}

}  // namespace
}  // namespace ndtest
