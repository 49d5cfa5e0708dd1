// A lost answer: the server did the merge, the create or the removal, and its answer never came
// (or said "not found"). A merge whose answer was lost ends finished (whatever became of the
// local file and whatever the listing gives as its MD5), a create whose answer was lost leaves a
// way out, and a removal whose answer was lost or said "not found" proves nothing: the listing
// decides.
#include "UploadFixture.h"

namespace ndtest {
namespace {

class LostAnswerTest : public UploadFixture {};

// Every form a listing may give as a merged file's "md5hash".
struct ListedForm {
  FakeNetDiskServer::ListedMd5 form;
  const char* what;
};
const ListedForm kListedForms[] = {
    {FakeNetDiskServer::MD5_OF_CONTENT, "the content's MD5"},
    {FakeNetDiskServer::MD5_UPPER_CASE, "the content's MD5 in upper case"},
    {FakeNetDiskServer::MD5_AS_TOLD, "what the merge request carried (32 zeros)"},
    {FakeNetDiskServer::MD5_EMPTY, "empty"},
    {FakeNetDiskServer::MD5_PADDED, "the content's MD5 after a blank"},
    {FakeNetDiskServer::MD5_MISSING, "no md5hash at all"},
};

// ---- A merge whose answer was lost ends finished

// A merge the server did but whose answer was lost, while the listing that would show it fails
// too: the upload stops with the merge error. Its resume lists first, and the listing shows the
// upload's own file finished (its link): the upload is finished, not failed, with no second
// merge. (A power loss that undoes the commit of a finished upload ends the same way.) A
// finished file of that name and length with other bytes (another version put there through
// the web page or from another computer) is not this upload: it stays error 9, nothing is
// merged, and the server's file is left alone. An upload whose server file is gone is never
// reported finished without it: its resume makes the file anew and sends it whole.
TEST_F(LostAnswerTest, AMergeTheServerAlreadyDidEndsTheUploadFinished) {
  enum Listed { OWN_BYTES, OTHER_BYTES, GONE };
  const struct {
    Listed listed;
    const char* what;
  } cases[] = {
      {OWN_BYTES, "the listed file has the upload's bytes"},
      {OTHER_BYTES, "the listed file has other bytes"},
      {GONE, "the merged file was deleted on the server meanwhile"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    login(kAlice, "pw1");
    const std::string bytes = pattern(kBlock + 5, 35);
    const std::string theirs = pattern(kBlock + 5, 39);
    disk.loseAnswer(FakeNetDiskServer::MERGE, 500);
    // The listing before the merge answers; the one after its refusal fails.
    disk.failLater(FakeNetDiskServer::LISTING, 1, 500);
    const std::string name = add(home.write("m" + std::to_string(n++) + ".bin", bytes));
    ASSERT_TRUE(listener.waitFor(
        [&](const Event& e) { return e.op == "status" && e.task.relpath == name && e.error == 9; }));
    ASSERT_TRUE(disk.isComplete(kAlice, name));
    if (c.listed == OTHER_BYTES) disk.putFile(kAlice, name, theirs);
    if (c.listed == GONE) disk.removeFile(kAlice, name);
    barrier();
    const int merges = disk.count(FakeNetDiskServer::MERGE);
    size_t from = listener.size();
    ASSERT_GT(client->resumeUploadTask(name), 0);
    Event done;
    ASSERT_TRUE(waitEnded(name, &done, from));
    EXPECT_EQ(c.listed == OTHER_BYTES ? UploadTaskStatus::STOPPED : UploadTaskStatus::FINISHED, done.task.state)
        << "error " << done.error;
    EXPECT_EQ(c.listed == OTHER_BYTES ? 9 : 0, done.error);
    EXPECT_EQ(merges + (c.listed == GONE ? 1 : 0), disk.count(FakeNetDiskServer::MERGE));
    EXPECT_TRUE(disk.isComplete(kAlice, name));
    EXPECT_TRUE(disk.fileBytes(kAlice, name) == (c.listed == OTHER_BYTES ? theirs : bytes));
    client->shutdown();
  }
}

// A record of a merge the server did but whose answer was lost (created, every block confirmed,
// the file listed finished at the upload's length) ends finished at Start, whatever became of
// the local file since and however much of the quota the file takes: nothing is read, created,
// sent, merged or removed, the server's file keeps the bytes that were verified, and its link
// can be had.
TEST_F(LostAnswerTest, AKeptRecordOfAMergeWhoseAnswerWasLostEndsFinished) {
  enum Road { REWRITTEN, DELETED, EDITED, HALF_QUOTA };
  const struct {
    Road road;
    const char* what;
  } cases[] = {
      {REWRITTEN, "a whole-second file rewritten within its second"},
      {DELETED, "a whole-second file deleted"},
      {EDITED, "a file whose time carries a fraction, edited"},
      {HALF_QUOTA, "a file that takes more than half the quota"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.road == HALF_QUOTA) disk.setQuota(1.5 * kThreeBlocks);
    login(kAlice, "pw1");
    const std::string file = "kept" + std::to_string(n++) + ".bin";
    const std::string bytes = pattern(kThreeBlocks, 30 + n);
    const std::string local = home.write(file, bytes);
    setMtime(local, kWholeSecond, c.road == EDITED ? 250000000L : 0);
    disk.loseAnswer(FakeNetDiskServer::MERGE, 500);
    // The listing before the merge answers; the one after its refusal fails.
    disk.failLater(FakeNetDiskServer::LISTING, 1, 500);
    const std::string name = add(local);
    Event done;
    ASSERT_TRUE(waitEnded(name, &done));
    ASSERT_EQ(9, done.error);
    ASSERT_TRUE(disk.isComplete(kAlice, name));
    listAndWait();  // shows it finished at the upload's length
    bool kept = false;
    for (const UploadTaskStatus& t : barrier().tasks) kept = kept || t.relpath == name;
    ASSERT_TRUE(kept);
    if (c.road == REWRITTEN) {
      home.write(file, pattern(kThreeBlocks, 40 + n));
      setMtime(local, kWholeSecond, 0);
    } else if (c.road == DELETED) {
      ASSERT_EQ(0, unlink(local.c_str()));
    } else if (c.road == EDITED) {
      rewriteInPlace(local, pattern(kThreeBlocks, 40 + n));
    }
    const std::vector<pwtest::HttpRequestRecord> before = disk.requests();
    const int merges = disk.count(FakeNetDiskServer::MERGE);
    const int creates = disk.count(FakeNetDiskServer::CREATE);
    const int removes = disk.count(FakeNetDiskServer::REMOVE);
    const int uploads = disk.count(FakeNetDiskServer::UPLOAD);
    done = start(name);
    EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
    EXPECT_EQ(0, done.error);
    EXPECT_EQ(-1, record(name).status);
    EXPECT_EQ(merges, disk.count(FakeNetDiskServer::MERGE));
    EXPECT_EQ(creates, disk.count(FakeNetDiskServer::CREATE));
    EXPECT_EQ(removes, disk.count(FakeNetDiskServer::REMOVE));
    EXPECT_EQ(uploads, disk.count(FakeNetDiskServer::UPLOAD));
    EXPECT_TRUE(disk.fileBytes(kAlice, name) == bytes) << "the server's file is not the verified bytes";
    EXPECT_EQ(UploadTaskStatus::FINISHED, start(name).task.state);

    size_t from = listener.size();
    ASSERT_GT(client->getDownloadUrl(std::vector<std::string>{name}), 0);
    Event links;
    ASSERT_TRUE(listener.waitOp("links", &links, from));
    EXPECT_FALSE(links.links[name].empty()) << "no link to insert";
    client->shutdown();
    disk.removeFile(kAlice, name);  // the next case's quota counts no earlier file
    disk.setQuota(1073741824.0);
  }
}

// A correct upload ends finished whatever the listing gives as its MD5, after its own merge of
// a whole-second file and after a refused merge (its answer was lost), and a Start after that
// only reports it finished: no correct file is removed from the server. Only the content's MD5
// (in either case) is evidence; 32 zeros (what a server that stores the merge request's "md5"
// lists), an empty or padded text and a missing member tell nothing.
TEST_F(LostAnswerTest, ACorrectUploadEndsFinishedWhateverTheListingGivesAsItsMd5) {
  int n = 0;
  for (const ListedForm& form : kListedForms)
    for (bool refused : {false, true}) {
      SCOPED_TRACE(form.what);
      SCOPED_TRACE(refused ? "merge refused: its answer was lost before" : "the upload's own merge");
      disk.setListedMd5(form.form);
      login(kAlice, "pw1");
      const std::string file = "f" + std::to_string(n++) + ".bin";
      const std::string bytes = pattern(kBlock + 11, 50 + n);
      const std::string local = home.write(file, bytes);
      setMtime(local, 1700000000, 0);
      const int removes = disk.count(FakeNetDiskServer::REMOVE);
      if (refused) {
        disk.loseAnswer(FakeNetDiskServer::MERGE, 500);
        // The listing before the merge answers; the one after its refusal fails.
        disk.failLater(FakeNetDiskServer::LISTING, 1, 500);
      }
      const std::string name = add(local);
      Event done;
      ASSERT_TRUE(waitEnded(name, &done));
      if (refused) {
        EXPECT_EQ(9, done.error);
        done = start(name);
      }
      EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
      EXPECT_EQ(UploadTaskStatus::FINISHED, start(name).task.state);
      EXPECT_EQ(removes, disk.count(FakeNetDiskServer::REMOVE)) << "a correct file was removed";
      EXPECT_TRUE(disk.fileBytes(kAlice, name) == bytes);
      client->shutdown();
    }
  disk.setListedMd5(FakeNetDiskServer::MD5_OF_CONTENT);
}

// ---- A create whose answer was lost

// A create that the server did but whose answer never came (lost on the way, or the program
// ended while it was out): nothing proves the file of the name the upload's, so Start stops with
// 7. The way out works at once: Delete forgets the upload (nothing removed) and the file list
// shows the server's file; the file added again ends finished under another name; and deleting
// the server's file in the file list removes it.
TEST_F(LostAnswerTest, ACreateWhoseAnswerWasLostHasAWayOut) {
  int n = 0;
  for (bool exitWhileOut : {false, true}) {
    SCOPED_TRACE(exitWhileOut ? "the program ended while the create was out" : "the create's answer lost");
    login(kAlice, "pw1");
    const std::string file = "lost" + std::to_string(n++) + ".bin";
    const std::string bytes = pattern(kThreeBlocks, 190 + n);
    const std::string local = home.write(file, bytes);
    std::string name;
    if (exitWhileOut) {
      disk.delayAnswer(FakeNetDiskServer::CREATE, 60000);
      name = add(local);
      ASSERT_TRUE(pollUntil([&] { return disk.hasFile(kAlice, file); }));
      client->shutdown();
      login(kAlice, "pw1");
      barrier();
    } else {
      disk.loseAnswer(FakeNetDiskServer::CREATE, 500);
      name = add(local);
      Event stopped;
      ASSERT_TRUE(waitEnded(name, &stopped));
      ASSERT_EQ(7, stopped.error);
    }
    ASSERT_TRUE(disk.hasFile(kAlice, name));
    Event done = start(name);
    EXPECT_EQ(7, done.error);
    const int removes = disk.count(FakeNetDiskServer::REMOVE);
    size_t from = listener.size();
    EXPECT_EQ(0, deleteUpload(name).error);
    EXPECT_EQ(-1, record(name).status);
    EXPECT_EQ(removes, disk.count(FakeNetDiskServer::REMOVE));
    Event listing;
    EXPECT_TRUE(listener.waitOp("list", &listing, from) && listed(listing, name) != nullptr)
        << "the file list does not show the server's file";

    const std::string again = add(local);
    EXPECT_NE(name, again) << "the name the server holds was taken again";
    ASSERT_TRUE(waitEnded(again, &done));
    EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
    EXPECT_TRUE(disk.fileBytes(kAlice, again) == bytes);

    EXPECT_EQ(0, deleteUpload(name).error);
    EXPECT_FALSE(disk.hasFile(kAlice, name)) << "the server's file stayed";
    EXPECT_TRUE(disk.isComplete(kAlice, again));
    client->shutdown();
  }
}

// ---- A removal whose answer was lost or said "not found"

// An upload whose own file is no longer on the server can be deleted: the file was removed
// through the web pages (or from another computer), or this client's removal was done and its
// answer lost. Whether the upload was sending its blocks (8) or was to create again at another
// length (4), Delete ends without error and the upload goes.
TEST_F(LostAnswerTest, AnUploadWhoseOwnFileIsGoneIsDeleted) {
  int n = 0;
  for (bool afterAFailedBlock : {true, false})
    for (bool answerLost : {false, true}) {
      SCOPED_TRACE(afterAFailedBlock ? "after a failed block" : "after a changed file");
      SCOPED_TRACE(answerLost ? "the removal's answer lost" : "removed by another client");
      login(kAlice, "pw1");
      const std::string file = "gone" + std::to_string(n++) + ".bin";
      const std::string local = wholeSecondFile(file, pattern(kThreeBlocks, 150 + n));
      std::string name;
      if (afterAFailedBlock) {
        disk.failBlock(file, 1, 404);
        name = add(local);
        Event stopped;
        ASSERT_TRUE(waitEnded(name, &stopped));
        ASSERT_EQ(8, stopped.error);
      } else {
        Event stopped = changeWhileTheLastBlockIsOut(
            local, [&] { wholeSecondFile(file, pattern(kThreeBlocks - 500, 160 + n)); }, name);
        ASSERT_EQ(4, stopped.error);
      }
      ASSERT_TRUE(disk.hasFile(kAlice, name));
      if (answerLost) {
        disk.loseAnswer(FakeNetDiskServer::REMOVE, 500);
        EXPECT_EQ(11, deleteUpload(name).error);
      } else {
        disk.removeFile(kAlice, name);
      }
      ASSERT_FALSE(disk.hasFile(kAlice, name));
      EXPECT_EQ(0, deleteUpload(name).error);
      EXPECT_EQ(-1, record(name).status) << "the upload stayed";
      client->shutdown();
    }
}

// A removal that the server answers 404 without removing anything proves nothing, for the upload's
// own file as for a file of the list: the listing decides. Start stops, and the next Start
// removes the own file and sends the upload whole; Delete reports the failure (11), keeps the
// upload's rows or leaves the listed file in the list, and the next Delete removes the file.
// Where the 404 came after the file went, the listing shows nothing and the Start or Delete goes
// on at once.
TEST_F(LostAnswerTest, ARemovalAnsweredNotFoundProvesNothing) {
  enum Road { START, DELETE_UPLOAD, DELETE_LISTED };
  const struct {
    Road road;
    bool removed;  // the server removed the file before its 404
  } cases[] = {{START, false},         {START, true},         {DELETE_UPLOAD, false},
               {DELETE_UPLOAD, true},  {DELETE_LISTED, false}, {DELETE_LISTED, true}};
  const char* const roads[] = {"Start", "Delete of an upload", "Delete of a listed file"};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(roads[c.road]) + (c.removed ? ", removed" : ", not removed"));
    login(kAlice, "pw1");
    const std::string file = "nf" + std::to_string(n++) + ".bin";
    std::string name = file;
    if (c.road == DELETE_LISTED) {
      disk.putFile(kAlice, file, "listed");
      listAndWait();
    } else {
      name = stopAfterFirstBlock(home.write(file, pattern(kThreeBlocks, 400 + n)), file);
    }
    const std::string bytes = pattern(kThreeBlocks - 500, 410 + n);
    if (c.road == START) rewriteInPlace(home.write(file, bytes), "");
    if (c.removed)
      disk.loseAnswer(FakeNetDiskServer::REMOVE, 404);
    else
      disk.failNext(FakeNetDiskServer::REMOVE, 404);
    if (c.road == START) {
      Event done = startUntilFinished(name, 2);
      EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
      EXPECT_TRUE(disk.fileBytes(kAlice, name) == bytes);
    } else {
      Event deleted = deleteUpload(name);
      if (!c.removed) {
        EXPECT_EQ(NETDISK_ERR_DELETE_FAILED, deleted.error) << "a Delete reported done, its file left";
        EXPECT_TRUE(disk.hasFile(kAlice, name));
        if (c.road == DELETE_UPLOAD) {
          EXPECT_NE(-1, record(name).status);
        } else {
          EXPECT_NE(nullptr, listed(listAndWait(), name)) << "the file left the list";
        }
        deleted = deleteUpload(name);
      }
      EXPECT_EQ(0, deleted.error);
      EXPECT_EQ(-1, record(name).status);
      EXPECT_FALSE(disk.hasFile(kAlice, name));
      EXPECT_EQ(nullptr, listed(listAndWait(), name));
    }
    client->shutdown();
  }
}

}  // namespace
}  // namespace ndtest
