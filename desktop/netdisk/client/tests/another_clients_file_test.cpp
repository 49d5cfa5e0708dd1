// Another client's file is never touched. A file of the upload's name that the upload did not
// make (put there through the web pages or from another computer of the same user, finished or
// unfinished, of the upload's length or another, under a stale mark of the upload's own file,
// made anew while the blocks go, or named in another case) is never removed, sent a block or
// merged, by Start or by Delete: only the server's own facts (its link, its creation time, a
// real MD5 equal to the merge's) make a file the upload's own, never its name, length and day.
#include "UploadFixture.h"

namespace ndtest {
namespace {

class AnotherClientsFileTest : public UploadFixture {};

// A finished file of the upload's name on the server (put there through the web page or from
// another computer) is never removed by a resume: neither for an upload of this run whose
// create failed, nor for a row an earlier run left before its create. The create refuses the
// name, the upload stops with that error and stays in the list; the server's file is unchanged.
TEST_F(AnotherClientsFileTest, ResumeNeverRemovesAFinishedFileOfTheSameName) {
  const std::string theirs = pattern(62, 36);
  for (bool earlierRun : {false, true}) {
    SCOPED_TRACE(earlierRun ? "row of an earlier run" : "upload of this run whose create failed");
    const std::string name = earlierRun ? "b.bin" : "a.bin";
    const std::string local = home.write(name, pattern(kThreeBlocks, 37));
    login(kAlice, "pw1");
    if (earlierRun) {
      SyncDb db(LocalDb::instance());
      insertEarlierRow(db, name, local, kThreeBlocks, 0, 0);
      barrier();
    } else {
      disk.failNext(FakeNetDiskServer::CREATE, 500);
      ASSERT_EQ(name, add(local));
      ASSERT_TRUE(listener.waitFor(
          [&](const Event& e) { return e.op == "status" && e.task.relpath == name && e.error == 7; }));
      barrier();
    }
    disk.putFile(kAlice, name, theirs);
    const int removes = disk.count(FakeNetDiskServer::REMOVE);
    size_t from = listener.size();
    ASSERT_GT(client->resumeUploadTask(name), 0);
    Event stopped;
    EXPECT_TRUE(listener.waitFor(
        [&](const Event& e) { return e.op == "status" && e.task.relpath == name && e.task.state == 0; }, &stopped,
        from));
    EXPECT_EQ(7, stopped.error);
    EXPECT_EQ(removes, disk.count(FakeNetDiskServer::REMOVE));
    EXPECT_TRUE(disk.isComplete(kAlice, name));
    EXPECT_TRUE(disk.fileBytes(kAlice, name) == theirs);
    Event tasks = barrier();
    bool listed = false;
    for (const UploadTaskStatus& t : tasks.tasks) listed = listed || t.relpath == name;
    EXPECT_TRUE(listed) << "the local file is no longer queued";
    client->shutdown();
  }
}

// A file of the upload's name on the server that the upload did not make (put there through
// the web pages or from another computer) is never removed: not by Start, and not by deleting
// the upload while its record says the server holds nothing of it. Either for an upload whose
// create was refused (the file was put there after the listing), or for a record an earlier
// run left before its create.
TEST_F(AnotherClientsFileTest, AServerFileTheUploadDidNotMakeIsNeverRemoved) {
  for (bool refusedCreate : {true, false}) {
    SCOPED_TRACE(refusedCreate ? "after a refused create" : "a record of an earlier run");
    login(kAlice, "pw1");
    const std::string file = refusedCreate ? "k1.bin" : "k2.bin";
    const std::string local = wholeSecondFile(file, refusedCreate ? 91 : 92);
    const std::string theirs = pattern(kBlock + 77, 93);
    disk.putFile(kAlice, file, theirs);  // after the listing
    std::string name = file;
    if (refusedCreate) {
      name = add(local);
      Event stopped;
      ASSERT_TRUE(waitEnded(name, &stopped));
      EXPECT_EQ(7, stopped.error);
    } else {
      SyncDb db(LocalDb::instance());
      insertEarlierRow(db, name, local, kThreeBlocks, 0, UPTASK_NEW);
      barrier();
    }
    const int removes = disk.count(FakeNetDiskServer::REMOVE);
    Event done = start(name);
    EXPECT_EQ(UploadTaskStatus::STOPPED, done.task.state);
    EXPECT_EQ(7, done.error);  // the create refuses the name
    EXPECT_TRUE(disk.fileBytes(kAlice, name) == theirs);

    size_t from = listener.size();
    ASSERT_GT(client->deleteFile(name), 0);
    Event deleted;
    ASSERT_TRUE(listener.waitFor([&](const Event& e) { return e.op == "delete" && e.name == name; }, &deleted, from));
    EXPECT_EQ(0, deleted.error);
    EXPECT_EQ(-1, record(name).status) << "the upload stayed";
    EXPECT_EQ(removes, disk.count(FakeNetDiskServer::REMOVE)) << "a removal was sent";
    EXPECT_TRUE(disk.fileBytes(kAlice, name) == theirs);
    client->shutdown();
  }
}

// Another computer of the same user created `shared.bin` and stored its block 0 after this
// client's listing. This client's upload of its own `shared.bin` is refused at its create (7),
// and again at every Start; the other client's file is never removed and takes none of this
// upload's blocks, whether its length is the upload's or not, and also when the answer to the
// first create never came (the connection dropped: that create proves nothing either).
// Deleting the upload sends no removal.
TEST_F(AnotherClientsFileTest, AnotherClientsUnfinishedFileIsNeverRemovedNorSentBlocks) {
  const struct {
    bool sameLength;
    bool answerLost;
    const char* what;
  } cases[] = {
      {true, false, "the other file has the upload's length"},
      {false, false, "the other file has another length"},
      {true, true, "the other file has the upload's length, the create's answer lost"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool sameLength = c.sameLength;
    login(kAlice, "pw1");
    const std::string file = "shared" + std::to_string(n++) + ".bin";
    const std::string theirs = pattern(sameLength ? kThreeBlocks : kThreeBlocks + kBlock, 10 + n);
    const std::string local = home.write(file, pattern(kThreeBlocks, 20 + n));
    disk.putUnfinishedFile(kAlice, file, theirs, 1);
    const int removes = disk.count(FakeNetDiskServer::REMOVE);
    const int uploads = disk.count(FakeNetDiskServer::UPLOAD);
    if (c.answerLost) {
      pwtest::HttpReply dropped;
      dropped.drop = true;
      disk.failNext(FakeNetDiskServer::CREATE, dropped);
    }
    const std::string name = add(local);
    ASSERT_EQ(file, name);  // the listing predates the other client's create
    Event done;
    ASSERT_TRUE(waitEnded(name, &done));
    EXPECT_EQ(7, done.error);
    for (int i = 0; i < 2; ++i) {
      done = start(name);
      EXPECT_EQ(UploadTaskStatus::STOPPED, done.task.state);
      EXPECT_EQ(7, done.error);
    }
    EXPECT_EQ(removes, disk.count(FakeNetDiskServer::REMOVE)) << "a removal was sent";
    EXPECT_EQ(uploads, disk.count(FakeNetDiskServer::UPLOAD)) << "a block was sent";
    EXPECT_EQ(std::vector<int>{0}, disk.blocksReceived(kAlice, name));
    const Event listing = listAndWait();
    const NetDiskFileItem* f = listed(listing, name);
    ASSERT_NE(nullptr, f) << "the other client's file is gone";
    EXPECT_FALSE(f->nocomplete);
    EXPECT_EQ(static_cast<int64_t>(theirs.size()), f->size);

    EXPECT_EQ(0, deleteUpload(name).error);
    EXPECT_EQ(-1, record(name).status);
    EXPECT_EQ(removes, disk.count(FakeNetDiskServer::REMOVE)) << "a removal was sent";
    EXPECT_TRUE(disk.hasFile(kAlice, name));
    client->shutdown();
  }
}

// The upload's own unfinished file went and another client made an unfinished file of the same
// name and length that day, with its block 0 stored. The listing gives no links, so only the
// creation time can tell the two apart, and it does: Delete removes nothing, Start sends no block
// into that file and merges nothing (7), and a Start after the local file changed to another
// length removes nothing either (7).
TEST_F(AnotherClientsFileTest, AnotherClientsFileOfTheSameNameLengthAndDayIsNotTheUploads) {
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

// What an upload's record says of its own file holds only while the server lists that very file
// under its name. After a 4 that left the upload's own unfinished file on the server (a record
// that creates again at another length, or one that sends every block again at the same
// length), the own file goes and another client's file takes the name: finished at the own
// file's length, unfinished at another length with five blocks stored, or unfinished at the same
// length (a listing without links tells them by length and day). Neither Start nor Delete
// removes it or sends it a block: Start stops with 7, Delete forgets the upload, and the file
// list shows the other file again.
TEST_F(AnotherClientsFileTest, AnotherClientsFileUnderAStaleOwnFileMarkIsNeverTouched) {
  enum Theirs { FINISHED_SAME_LENGTH, UNFINISHED_OTHER_LENGTH, UNFINISHED_SAME_LENGTH };
  const struct {
    bool resend;  // the record sends every block again into its own file (else creates anew)
    Theirs theirs;
    bool links;   // the listing carries download links
    bool remove;  // the user deletes the upload (else Start)
  } cases[] = {
      {false, FINISHED_SAME_LENGTH, true, true},    {false, UNFINISHED_OTHER_LENGTH, true, true},
      {false, UNFINISHED_OTHER_LENGTH, true, false}, {false, UNFINISHED_SAME_LENGTH, true, false},
      {true, UNFINISHED_SAME_LENGTH, true, false},  {true, UNFINISHED_SAME_LENGTH, true, true},
      {false, UNFINISHED_OTHER_LENGTH, false, true}, {true, UNFINISHED_OTHER_LENGTH, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n));
    disk.setListingLinks(c.links);
    login(kAlice, "pw1");
    const std::string file = "stale" + std::to_string(n++) + ".bin";
    const std::string local = wholeSecondFile(file, pattern(kThreeBlocks, 100 + n));
    std::string name;
    Event stopped = changeWhileTheLastBlockIsOut(
        local, [&] { wholeSecondFile(file, pattern(c.resend ? kThreeBlocks : kThreeBlocks - 500, 110 + n)); }, name);
    ASSERT_EQ(4, stopped.error);
    const std::string theirs =
        pattern(c.theirs == UNFINISHED_OTHER_LENGTH ? 5 * kBlock + 300 : kThreeBlocks, 120 + n);
    disk.removeFile(kAlice, name);
    if (c.theirs == FINISHED_SAME_LENGTH)
      disk.putFile(kAlice, name, theirs);
    else
      disk.putUnfinishedFile(kAlice, name, theirs, c.theirs == UNFINISHED_OTHER_LENGTH ? 5 : 1);
    const std::vector<int> theirBlocks = disk.blocksReceived(kAlice, name);
    const int removes = disk.count(FakeNetDiskServer::REMOVE);
    const int uploads = disk.count(FakeNetDiskServer::UPLOAD);
    if (c.remove) {
      size_t from = listener.size();
      EXPECT_EQ(0, deleteUpload(name).error);
      EXPECT_EQ(-1, record(name).status);
      Event listing;
      EXPECT_TRUE(listener.waitOp("list", &listing, from) && listed(listing, name) != nullptr)
          << "the file list does not show the server's file";
    } else {
      Event done = start(name);
      EXPECT_EQ(UploadTaskStatus::STOPPED, done.task.state);
      EXPECT_EQ(7, done.error);
    }
    EXPECT_EQ(removes, disk.count(FakeNetDiskServer::REMOVE)) << "a removal was sent";
    EXPECT_EQ(uploads, disk.count(FakeNetDiskServer::UPLOAD)) << "a block was sent";
    EXPECT_TRUE(disk.hasFile(kAlice, name)) << "the other client's file is gone";
    EXPECT_EQ(c.theirs == FINISHED_SAME_LENGTH, disk.isComplete(kAlice, name));
    EXPECT_EQ(theirBlocks, disk.blocksReceived(kAlice, name));
    if (c.theirs == FINISHED_SAME_LENGTH) {
      EXPECT_TRUE(disk.fileBytes(kAlice, name) == theirs);
    }
    client->shutdown();
    disk.setListingLinks(true);
  }
}

// A server whose create's answer says nothing of the file it made (no link, no date) and whose
// listing gives no links: nothing proves the file of the name the upload's own. After a failed
// block, Start sends no block into it (7) and Delete removes nothing (the file list shows the
// file, and deleting it there removes it).
TEST_F(AnotherClientsFileTest, AFileTheCreatesAnswerDoesNotNameIsNeverTakenForTheUploads) {
  int n = 0;
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "Delete" : "Start");
    disk.setCreateAnswerBare(true);
    disk.setListingLinks(false);
    login(kAlice, "pw1");
    const std::string file = "bare" + std::to_string(n++) + ".bin";
    const std::string local = home.write(file, pattern(kThreeBlocks, 200 + n));
    disk.failBlock(file, 1, 404);
    const std::string name = add(local);
    Event done;
    ASSERT_TRUE(waitEnded(name, &done));
    ASSERT_EQ(8, done.error);
    const int removes = disk.count(FakeNetDiskServer::REMOVE);
    const int uploads = disk.count(FakeNetDiskServer::UPLOAD);
    if (remove) {
      size_t from = listener.size();
      EXPECT_EQ(0, deleteUpload(name).error);
      EXPECT_EQ(-1, record(name).status);
      Event listing;
      EXPECT_TRUE(listener.waitOp("list", &listing, from) && listed(listing, name) != nullptr)
          << "the file list does not show the server's file";
    } else {
      EXPECT_EQ(7, start(name).error);
    }
    EXPECT_EQ(removes, disk.count(FakeNetDiskServer::REMOVE)) << "a removal was sent";
    EXPECT_EQ(uploads, disk.count(FakeNetDiskServer::UPLOAD)) << "a block was sent";
    EXPECT_EQ(std::vector<int>{0}, disk.blocksReceived(kAlice, name));
    if (remove) {
      EXPECT_EQ(0, deleteUpload(name).error);
      EXPECT_FALSE(disk.hasFile(kAlice, name)) << "the file list's deletion left the file";
    }
    client->shutdown();
    disk.setCreateAnswerBare(false);
    disk.setListingLinks(true);
  }
}

// The upload's own file removed while its blocks go, and another client makes the name anew at
// the same length with its block 0 stored: the blocks that follow land in that file (nothing
// tells a block where it lands), but the merge step finds that the unfinished file of the name
// is not the upload's own: nothing is merged (9), nothing removed, and Delete leaves the file.
TEST_F(AnotherClientsFileTest, AFileMadeAnewUnderTheNameWhileTheBlocksGoIsNotMerged) {
  login(kAlice, "pw1");
  const std::string local = home.write("anew.bin", pattern(kThreeBlocks, 210));
  disk.holdUploads(true);
  const std::string name = add(local);
  ASSERT_TRUE(disk.waitHeld(1, 10000));
  disk.release(1);
  ASSERT_TRUE(pollUntil([&] { return disk.blocksReceived(kAlice, name).size() == 1; }));
  ASSERT_TRUE(disk.waitHeld(1, 10000));  // block 1 waits on the server
  disk.putUnfinishedFile(kAlice, name, pattern(kThreeBlocks, 220), 1);
  disk.holdUploads(false);
  disk.release(10);
  Event done;
  ASSERT_TRUE(waitEnded(name, &done));
  EXPECT_EQ(UploadTaskStatus::STOPPED, done.task.state) << "merged into another client's file";
  EXPECT_EQ(9, done.error);
  EXPECT_FALSE(disk.isComplete(kAlice, name));
  const int removes = disk.count(FakeNetDiskServer::REMOVE);
  EXPECT_EQ(0, deleteUpload(name).error);
  EXPECT_EQ(removes, disk.count(FakeNetDiskServer::REMOVE)) << "a removal was sent";
  EXPECT_TRUE(disk.hasFile(kAlice, name));
}

// A kept record whose merge the server refused at the door (not done: 9) while another client
// put a finished file of its name in place of its own unfinished one: of the same length with
// other bytes, or of another length. Start does not take that file for this upload's (it stops
// with 9 after the merge road), and Delete forgets the upload without removing it.
TEST_F(AnotherClientsFileTest, AKeptMergedRecordEndsFinishedOnlyWithItsOwnBytes) {
  int n = 0;
  for (bool sameLength : {true, false}) {
    SCOPED_TRACE(sameLength ? "their file has the upload's length" : "their file has another length");
    login(kAlice, "pw1");
    const std::string file = "merged" + std::to_string(n++) + ".bin";
    const std::string local = home.write(file, pattern(kThreeBlocks, 130 + n));
    disk.failNext(FakeNetDiskServer::MERGE, 500);
    const std::string name = add(local);
    Event done;
    ASSERT_TRUE(waitEnded(name, &done));
    ASSERT_EQ(9, done.error);
    const std::string theirs = pattern(sameLength ? kThreeBlocks : kThreeBlocks + 10, 140 + n);
    disk.removeFile(kAlice, name);
    disk.putFile(kAlice, name, theirs);
    listAndWait();
    barrier();
    const int removes = disk.count(FakeNetDiskServer::REMOVE);
    done = start(name);
    EXPECT_EQ(UploadTaskStatus::STOPPED, done.task.state) << "another client's file taken for the upload's";
    EXPECT_EQ(9, done.error);
    EXPECT_EQ(0, deleteUpload(name).error);
    EXPECT_EQ(-1, record(name).status);
    EXPECT_EQ(removes, disk.count(FakeNetDiskServer::REMOVE)) << "a removal was sent";
    EXPECT_TRUE(disk.fileBytes(kAlice, name) == theirs);
    client->shutdown();
  }
}

// The merge refused at the door (not done, 9); meanwhile the upload's own file is replaced by
// another client's unfinished file of the same name and length with all its blocks. Start's
// listing fails: nothing is merged (9). Start with a listing that answers: the file is not the
// upload's own, nothing is merged (9). Delete removes nothing.
TEST_F(AnotherClientsFileTest, AMergeAfterAFailedListingMergesNothing) {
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
TEST_F(AnotherClientsFileTest, AnotherClientsFinishedFileIsNotAKeptMergesWithoutARealMd5) {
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

// Another client's "Report.bin" is listed, on a server that keeps names without case: a local
// "report.bin" takes the name "copyofreport.bin" and finishes; the other file is left alone.
TEST_F(AnotherClientsFileTest, ANameListedInAnotherCaseIsTaken) {
  disk.setNamesWithoutCase(true);
  const std::string theirs = pattern(kBlock + 5, 450);
  disk.putFile(kAlice, "Report.bin", theirs);
  login(kAlice, "pw1");
  const std::string bytes = pattern(kThreeBlocks, 451);
  const std::string name = add(home.write("report.bin", bytes));
  EXPECT_EQ("copyofreport.bin", name);
  Event done;
  ASSERT_TRUE(waitEnded(name, &done));
  EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
  EXPECT_TRUE(disk.fileBytes(kAlice, name) == bytes);
  EXPECT_TRUE(disk.fileBytes(kAlice, "Report.bin") == theirs);
}

}  // namespace
}  // namespace ndtest
