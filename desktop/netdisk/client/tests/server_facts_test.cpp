// What the server's listing proves of an upload, against files of another client of the same
// user made through the fake server (each with a creation time of its own): a file is the
// upload's own only by its link, its creation time to the second, or a real MD5 equal to the
// merge's, never by name, length and day; a failed listing acts on nothing, and one that missed
// the name throws away nothing the record proves; the used space is right at once after Delete,
// a restart at another length or a finish; and exit while a create is out leaves a way out.
#include "FaultFixture.h"

#include <algorithm>
#include <cctype>

namespace ndtest {
namespace {

class ServerFactsTest : public FaultTest {
 protected:
  // Counts of what the server was asked.
  struct Asked {
    int creates, uploads, merges, removes;
  };
  Asked asked() {
    return Asked{disk.count(FakeNetDiskServer::CREATE), disk.count(FakeNetDiskServer::UPLOAD),
                 disk.count(FakeNetDiskServer::MERGE), disk.count(FakeNetDiskServer::REMOVE)};
  }
  static std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(toupper(c)); });
    return s;
  }
  static std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
  }
};

// The upload's own unfinished file went and another client made an unfinished file of the same
// name and length that day, with its block 0 stored. The listing gives no links, so only the
// creation time can tell the two apart, and it does: Delete removes nothing, Start sends no block
// into that file and merges nothing (7), and a Start after the local file changed to another
// length removes nothing either (7).
TEST_F(ServerFactsTest, AnotherClientsFileOfTheSameNameLengthAndDayIsNotTheUploads) {
  enum Road { DELETE, START, START_AT_ANOTHER_LENGTH };
  const struct {
    Road road;
    const char* what;
  } cases[] = {
      {DELETE, "Delete"},
      {START, "Start"},
      {START_AT_ANOTHER_LENGTH, "Start after the local file changed to another length"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    disk.setListingLinks(false);
    login(kAlice, "pw1");
    const std::string file = "sameday" + std::to_string(n++) + ".bin";
    const std::string local = home.write(file, pattern(kThreeBlocks, 300 + n));
    const std::string name = stopAfterFirstBlock(local, file);
    disk.removeFile(kAlice, name);
    const std::string theirs = pattern(kThreeBlocks, 310 + n);
    disk.putUnfinishedFile(kAlice, name, theirs, 1);
    if (c.road == START_AT_ANOTHER_LENGTH) rewriteInPlace(home.write(file, pattern(kThreeBlocks - 500, 320 + n)), "");
    const Asked before = asked();
    if (c.road == DELETE) {
      EXPECT_EQ(0, deleteUpload(name).error);
      EXPECT_EQ(-1, record(name).status);
    } else {
      Event done = start(name);
      EXPECT_EQ(UploadTaskStatus::STOPPED, done.task.state);
      EXPECT_EQ(7, done.error);
    }
    const Asked after = asked();
    EXPECT_EQ(before.removes, after.removes) << "another client's file was removed";
    EXPECT_EQ(before.uploads, after.uploads) << "a block went into another client's file";
    EXPECT_EQ(before.merges, after.merges) << "another client's file was merged";
    EXPECT_EQ(before.creates, after.creates);
    EXPECT_TRUE(disk.hasFile(kAlice, name));
    EXPECT_FALSE(disk.isComplete(kAlice, name));
    EXPECT_EQ(std::vector<int>{0}, disk.blocksReceived(kAlice, name));
    client->shutdown();
    disk.setListingLinks(true);
  }
}

// One listing that does not show the upload's name (answered 200 with the folder empty, or with
// the name in upper case) after the upload stopped with its block 0 stored. Start takes it at its
// word and makes the file anew; the server refuses the create, as the name is taken, and the
// record is kept as it was (7). The next Start finds the upload's own file and sends only the
// blocks it lacks. Deleting the upload on such a listing forgets it, but its name stays taken
// until a listing says otherwise: the file added again goes under another name and finishes.
TEST_F(ServerFactsTest, OneListingThatMissesTheNameThrowsNothingAway) {
  enum Listing { EMPTY_FOLDER, UPPER_CASE };
  int n = 0;
  for (Listing listing : {EMPTY_FOLDER, UPPER_CASE})
    for (bool thenDelete : {false, true}) {
      SCOPED_TRACE(listing == EMPTY_FOLDER ? "the folder listed empty" : "the name listed in upper case");
      SCOPED_TRACE(thenDelete ? "Delete" : "Start");
      login(kAlice, "pw1");
      const std::string file = "miss" + std::to_string(n++) + ".bin";
      const std::string bytes = pattern(kThreeBlocks, 330 + n);
      const std::string local = home.write(file, bytes);
      const std::string name = stopAfterFirstBlock(local, file);
      const std::string body =
          listing == EMPTY_FOLDER
              ? "{\"isFolder\":true,\"path\":\"/alice@corp.com/transit\",\"name\":\"transit\",\"children\":[]}"
              : replaceAll(disk.listingBody(kAlice), file, upper(file));
      disk.failNext(FakeNetDiskServer::LISTING, pwtest::HttpReply(200, body, "application/json"));
      if (!thenDelete) {
        Event refused = start(name);
        EXPECT_EQ(7, refused.error);
        EXPECT_EQ(std::vector<int>({1, 2}), blockRows(name)) << "the record dropped its blocks";
        Event done = start(name);
        EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
        EXPECT_TRUE(disk.fileBytes(kAlice, name) == bytes);
        EXPECT_EQ(1, disk.sends(kAlice, name, 0)) << "a confirmed block was sent again";
      } else {
        EXPECT_EQ(0, deleteUpload(name).error);
        Event added;
        const std::string again = add(local, &added);
        EXPECT_EQ(0, added.error);
        EXPECT_NE(name, again) << "the file added again took the name of a file the server holds";
        Event done;
        ASSERT_TRUE(waitEnded(again, &done));
        EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
        EXPECT_TRUE(disk.fileBytes(kAlice, again) == bytes);
        EXPECT_TRUE(disk.hasFile(kAlice, name)) << "the server's file of the name is for the user to delete";
      }
      client->shutdown();
    }
}

// The merge refused at the door (not done, 9); meanwhile the upload's own file is replaced by
// another client's unfinished file of the same name and length with all its blocks. Start's
// listing fails: nothing is merged (9). Start with a listing that answers: the file is not the
// upload's own, nothing is merged (9). Delete removes nothing.
TEST_F(ServerFactsTest, AMergeAfterAFailedListingMergesNothing) {
  login(kAlice, "pw1");
  const std::string local = home.write("door.bin", pattern(kThreeBlocks, 340));
  disk.failNext(FakeNetDiskServer::MERGE, 500);
  const std::string name = add(local);
  Event done;
  ASSERT_TRUE(waitEnded(name, &done));
  ASSERT_EQ(9, done.error);
  disk.removeFile(kAlice, name);
  disk.putUnfinishedFile(kAlice, name, pattern(kThreeBlocks, 341), 3);
  const Asked before = asked();
  disk.failNext(FakeNetDiskServer::LISTING, 500);
  done = start(name);
  EXPECT_EQ(UploadTaskStatus::STOPPED, done.task.state);
  EXPECT_EQ(9, done.error);
  done = start(name);
  EXPECT_EQ(UploadTaskStatus::STOPPED, done.task.state);
  EXPECT_EQ(9, done.error);
  EXPECT_EQ(before.merges, asked().merges) << "another client's file was merged";
  EXPECT_FALSE(disk.isComplete(kAlice, name));
  EXPECT_EQ(0, deleteUpload(name).error);
  EXPECT_EQ(before.removes, asked().removes);
  EXPECT_TRUE(disk.hasFile(kAlice, name));
}

// A kept record of a merge (its answer lost, so the server did it; or refused at the door, so it
// did not) whose file is then replaced by another client's finished file of the same name and
// length, listed with no MD5 of its content (empty, missing, or what its merge request carried):
// the link tells it apart. Start does not end the upload finished (9), merges nothing, and the
// other file keeps its bytes.
TEST_F(ServerFactsTest, AnotherClientsFinishedFileIsNotAKeptMergesWithoutARealMd5) {
  const struct {
    FakeNetDiskServer::ListedMd5 form;
    const char* what;
  } forms[] = {
      {FakeNetDiskServer::MD5_EMPTY, "md5hash empty"},
      {FakeNetDiskServer::MD5_MISSING, "no md5hash"},
      {FakeNetDiskServer::MD5_AS_TOLD, "md5hash as the merge request told it"},
  };
  int n = 0;
  for (const auto& form : forms)
    for (bool mergeDone : {true, false}) {
      SCOPED_TRACE(form.what);
      SCOPED_TRACE(mergeDone ? "merge done, its answer lost" : "merge refused at the door");
      disk.setListedMd5(form.form);
      login(kAlice, "pw1");
      const std::string file = "kept" + std::to_string(n++) + ".bin";
      const std::string local = home.write(file, pattern(kThreeBlocks, 350 + n));
      if (mergeDone) {
        disk.loseAnswer(FakeNetDiskServer::MERGE, 500);
        disk.failLater(FakeNetDiskServer::LISTING, 1, 500);  // the listing after the refusal
      } else {
        disk.failNext(FakeNetDiskServer::MERGE, 500);
      }
      const std::string name = add(local);
      Event done;
      ASSERT_TRUE(waitEnded(name, &done));
      ASSERT_EQ(9, done.error);
      const std::string theirs = pattern(kThreeBlocks, 360 + n);
      disk.putFile(kAlice, name, theirs);
      listAndWait();
      const Asked before = asked();
      done = start(name);
      EXPECT_EQ(UploadTaskStatus::STOPPED, done.task.state) << "another client's file taken for the upload's";
      EXPECT_EQ(9, done.error);
      EXPECT_EQ(before.merges, asked().merges);
      EXPECT_EQ(before.removes, asked().removes);
      EXPECT_TRUE(disk.fileBytes(kAlice, name) == theirs);
      client->shutdown();
    }
  disk.setListedMd5(FakeNetDiskServer::MD5_OF_CONTENT);
}

// The used space is the server's at once, with no listing in between: after Delete removed the
// upload's own unfinished file, after a Start that removed it to make the file anew at another
// length and finished, and after a finish. A file of exactly the room left is taken, one byte
// more is refused.
TEST_F(ServerFactsTest, TheUsedSpaceIsRightAtOnce) {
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

// The upload stopped with its block 0 stored (8) and its own file went. Start makes the file anew;
// the program ends while that create is out (the server made the file, no answer came). The next
// Start cannot tell the file made for it from another client's: it sends no block and merges
// nothing (7, at every Start). Delete removes nothing; the file list shows the server's file,
// and the file added again goes under another name and finishes. With and without links in the
// listing.
TEST_F(ServerFactsTest, ExitWhileTheCreateThatRemakesTheOwnFileIsOutLeavesAWayOut) {
  int n = 0;
  for (bool links : {false, true}) {
    SCOPED_TRACE(links ? "the listing gives links" : "the listing gives no links");
    disk.setListingLinks(links);
    login(kAlice, "pw1");
    const std::string file = "remake" + std::to_string(n++) + ".bin";
    const std::string bytes = pattern(kThreeBlocks, 400 + n);
    const std::string local = home.write(file, bytes);
    const std::string name = stopAfterFirstBlock(local, file);
    disk.removeFile(kAlice, name);
    const int creates = disk.acted(FakeNetDiskServer::CREATE);
    disk.delayAnswer(FakeNetDiskServer::CREATE, 60000);
    ASSERT_GT(client->resumeUploadTask(name), 0);
    ASSERT_TRUE(pollUntil([&] { return disk.acted(FakeNetDiskServer::CREATE) > creates; }));
    client->shutdown();
    ASSERT_TRUE(disk.hasFile(kAlice, name));

    login(kAlice, "pw1");
    barrier();
    const Asked before = asked();
    for (int i = 0; i < 2; ++i) {
      Event done = start(name);
      EXPECT_EQ(UploadTaskStatus::STOPPED, done.task.state);
      EXPECT_EQ(7, done.error);
    }
    EXPECT_EQ(before.uploads, asked().uploads) << "a block went into a file nothing proves the upload's";
    EXPECT_EQ(before.merges, asked().merges);
    EXPECT_EQ(0, deleteUpload(name).error);
    EXPECT_EQ(before.removes, asked().removes);
    bool listed = false;
    for (const NetDiskFileItem& f : listAndWait().files) listed = listed || f.name == name;
    EXPECT_TRUE(listed);
    Event added;
    const std::string again = add(local, &added);
    EXPECT_NE(name, again);
    Event done;
    ASSERT_TRUE(waitEnded(again, &done));
    EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
    EXPECT_TRUE(disk.fileBytes(kAlice, again) == bytes);
    client->shutdown();
  }
  disk.setListingLinks(true);
}

}  // namespace
}  // namespace ndtest
