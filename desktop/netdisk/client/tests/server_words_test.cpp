// An upload knows its server file by the server's own words (its link as it gave it, its path of
// the user's folder, its names in any case), never by a text the client made of them with its
// settings or the login's spelling; no answer throws away what the record proves (a removal
// answered "not found", a local file that cannot be read); rows an earlier version left cut in
// the middle of a booking finish with the local bytes; a space not known is no "no space"; and
// the user's Pause, Delete and cancel-all stop the merge step's read of the local file at once.
#include "FaultFixture.h"

#include "client/NetDiskUploadTask.h"
#include "log/IM_LogManager.h"

namespace ndtest {
namespace {

class ServerWordsTest : public FaultTest {
 protected:
  // Finishes the upload with Start (at most `starts` of them) and gives the last end.
  Event startUntilFinished(const std::string& name, int starts) {
    Event done;
    for (int i = 0; i < starts; ++i) {
      done = start(name);
      if (done.task.state == UploadTaskStatus::FINISHED) break;
    }
    return done;
  }
  // Sets the net-disk server's address and logs in again, as after the user edited pwu.conf.
  void serverAt(const std::string& hostPort) {
    client->shutdown();
    Config::instance()->setValue("VASTO", "spaceServer", hostPort);
    login(kAlice, "pw1");
  }
};

// A removal of the upload's own file that the server answers 404 without removing it proves
// nothing: the record keeps its facts and the listing decides. Start stops, and the next Start
// removes the file and sends the upload whole; Delete reports the failure and keeps the rows, and
// the next Delete removes the file. Where the 404 came after the file went, the listing shows
// nothing and the Start or Delete goes on at once.
TEST_F(ServerWordsTest, ARemovalAnsweredNotFoundProvesNothing) {
  const struct {
    bool remove;   // Delete (else Start at another length)
    bool removed;  // the server removed the file before its 404
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.remove ? "Delete" : "Start") + (c.removed ? ", removed" : ", not removed"));
    login(kAlice, "pw1");
    const std::string file = "nf" + std::to_string(n++) + ".bin";
    const std::string local = home.write(file, pattern(kThreeBlocks, 400 + n));
    const std::string name = stopAfterFirstBlock(local, file);
    const std::string bytes = pattern(kThreeBlocks - 500, 410 + n);
    if (!c.remove) rewriteInPlace(home.write(file, bytes), "");
    if (c.removed)
      disk.loseAnswer(FakeNetDiskServer::REMOVE, 404);
    else
      disk.failNext(FakeNetDiskServer::REMOVE, 404);
    if (c.remove) {
      Event deleted = deleteUpload(name);
      if (c.removed) {
        EXPECT_EQ(0, deleted.error);
        EXPECT_EQ(-1, record(name).status);
      } else {
        EXPECT_EQ(NETDISK_ERR_DELETE_FAILED, deleted.error) << "a Delete reported done, its file left";
        EXPECT_NE(-1, record(name).status);
        EXPECT_TRUE(disk.hasFile(kAlice, name));
        EXPECT_EQ(0, deleteUpload(name).error);
        EXPECT_EQ(-1, record(name).status);
      }
      EXPECT_FALSE(disk.hasFile(kAlice, name));
    } else {
      Event done = startUntilFinished(name, 2);
      EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
      EXPECT_TRUE(disk.fileBytes(kAlice, name) == bytes);
    }
    client->shutdown();
  }
}

// The server written "localhost:<port>" in a new pwu.conf where it was "127.0.0.1:<port>" when
// the upload's own file was made: the file is still the upload's own, by the link the server
// gave. Start finishes it, Delete removes it, and a merge the server did with its answer lost
// ends finished.
TEST_F(ServerWordsTest, TheServerWrittenAnotherWayKeepsTheUploadsOwnFile) {
  enum Road { START, DELETE, LOST_MERGE };
  const struct {
    Road road;
    const char* what;
  } cases[] = {{START, "Start after a block failed"},
               {DELETE, "Delete after a block failed"},
               {LOST_MERGE, "Start after a merge whose answer was lost"}};
  const std::string numeric = disk.hostPort();
  const std::string named = "localhost:" + std::to_string(disk.port());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    serverAt(numeric);
    const std::string file = "lh" + std::to_string(n++) + ".bin";
    const std::string bytes = pattern(kThreeBlocks, 420 + n);
    const std::string local = home.write(file, bytes);
    std::string name;
    if (c.road == LOST_MERGE) {
      disk.loseAnswer(FakeNetDiskServer::MERGE, 500);
      disk.failLater(FakeNetDiskServer::LISTING, 1, 500);  // the listing after the refusal
      name = add(local);
      Event ended;
      ASSERT_TRUE(waitEnded(name, &ended));
      ASSERT_EQ(9, ended.error);
      ASSERT_TRUE(disk.isComplete(kAlice, name));
    } else {
      name = stopAfterFirstBlock(local, file);
    }
    serverAt(named);
    const int merges = disk.count(FakeNetDiskServer::MERGE);
    if (c.road == DELETE) {
      EXPECT_EQ(0, deleteUpload(name).error);
      EXPECT_FALSE(disk.hasFile(kAlice, name)) << "the upload's own file was left";
    } else {
      Event done = start(name);
      EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
      EXPECT_TRUE(disk.fileBytes(kAlice, name) == bytes);
      if (c.road == LOST_MERGE) {
        EXPECT_EQ(merges, disk.count(FakeNetDiskServer::MERGE));
      }
    }
    client->shutdown();
  }
  Config::instance()->setValue("VASTO", "spaceServer", numeric);
}

// A server whose listing spells the user's folder "/ALICE@CORP.COM/transit/" for the user who
// logged in as alice@corp.com: a new upload is merged and finishes, and Delete removes the
// upload's own file.
TEST_F(ServerWordsTest, ListedPathsWithTheUserIdInAnotherCase) {
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "Delete" : "a new upload");
    disk.setListedUserUpperCase(true);
    login(kAlice, "pw1");
    const std::string file = remove ? "up1.bin" : "up0.bin";
    const std::string bytes = pattern(kThreeBlocks, remove ? 431 : 430);
    const std::string local = home.write(file, bytes);
    if (remove) {
      const std::string name = stopAfterFirstBlock(local, file);
      EXPECT_EQ(0, deleteUpload(name).error);
      EXPECT_FALSE(disk.hasFile(kAlice, name)) << "the upload's own file was left";
    } else {
      const std::string name = add(local);
      Event done;
      ASSERT_TRUE(waitEnded(name, &done));
      EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
      EXPECT_TRUE(disk.fileBytes(kAlice, name) == bytes);
    }
    client->shutdown();
    disk.setListedUserUpperCase(false);
  }
}

// The two rows an earlier version's kill could leave inside its booking (its rows read as "remove
// the own file", at the file's own length): a restart at the same length killed before its block
// rows (none), and the create's booking killed after its first batch of block rows (one of
// three). Start sends every block into the upload's own file and finishes with the local bytes;
// no merge goes out while a block is not confirmed.
TEST_F(ServerWordsTest, EarlierRowsCutInsideABookingFinishWithTheLocalBytes) {
  for (bool someRows : {false, true}) {
    SCOPED_TRACE(someRows ? "the first batch of block rows" : "no block rows");
    login(kAlice, "pw1");
    const std::string file = someRows ? "old1.bin" : "old0.bin";
    const std::string bytes = pattern(kThreeBlocks, someRows ? 441 : 440);
    const std::string local = home.write(file, bytes);
    const std::string name = stopAfterFirstBlock(local, file);  // the server holds block 0
    ASSERT_TRUE(LocalDb::instance()->execDML(
        "update pw_upfile_task set phase=NULL, status=0, ownFile=1, md5='', xferSize=0;"));
    ASSERT_TRUE(LocalDb::instance()->execDML(someRows ? "delete from pw_upblock_task where blockIndex<>1;"
                                                      : "delete from pw_upblock_task;"));
    barrier();
    const int merges = disk.count(FakeNetDiskServer::MERGE);
    Event done = start(name);
    EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
    EXPECT_TRUE(disk.fileBytes(kAlice, name) == bytes);
    EXPECT_EQ(merges + 1, disk.count(FakeNetDiskServer::MERGE)) << "a merge went out with a block missing";
    client->shutdown();
  }
}

// Another client's "Report.bin" is listed, on a server that keeps names without case: a local
// "report.bin" takes the name "copyofreport.bin" and finishes; the other file is left alone.
TEST_F(ServerWordsTest, ANameListedInAnotherCaseIsTaken) {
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

// The local file of a whole-second upload is deleted after the server refused its merge: Start
// says the local file is missing (5), again and again, and removes, creates and sends nothing;
// the server's copy keeps every block. Once the file is back, Start merges it.
TEST_F(ServerWordsTest, ALocalFileGoneAfterARefusedMergeCostsNothingOnTheServer) {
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

// The login's listing failed, so the space is not known: an added file and the Start of a stopped
// upload go on, and the server's answer decides; they finish.
TEST_F(ServerWordsTest, ASpaceNotKnownIsNoNoSpace) {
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

// A whole-second upload of a large (sparse) file whose blocks are all confirmed: its merge step
// reads the local file again. Pause, Delete or cancel-all while it reads: the reading stops, no
// merge goes out, cancel-all reports the upload's end, and the Delete that follows removes the
// upload's own file.
TEST_F(ServerWordsTest, PauseDeleteAndCancelAllStopTheReadBeforeTheMerge) {
  enum Act { PAUSE, DELETE, CANCEL_ALL };
  const struct {
    Act act;
    const char* what;
  } cases[] = {{PAUSE, "Pause"}, {DELETE, "Delete"}, {CANCEL_ALL, "cancel-all"}};
  disk.setQuota(4e9);
  disk.setListingLinks(false);
  const int64_t largeSize = 1900000000;
  // The digest of the confirmed blocks of a file of zeros, as the upload booked it.
  std::string digest;
  {
    const std::string zeroMd5 = FakeNetDiskServer::md5Hex(std::string(kBlock, '\0'));
    const int blocks = static_cast<int>((largeSize + kBlock - 1) / kBlock);
    for (int i = 0; i + 1 < blocks; ++i) digest = BlockDigest::add(digest, i, zeroMd5);
    digest = BlockDigest::add(digest, blocks - 1,
                              FakeNetDiskServer::md5Hex(std::string(largeSize - int64_t(blocks - 1) * kBlock, '\0')));
  }
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "big" + std::to_string(n++) + ".bin";
    disk.putListedFile(kAlice, name, largeSize, "", false);
    login(kAlice, "pw1");
    const std::string local = home.path() + "/" + name;
    int fd = open(local.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, largeSize));
    close(fd);
    setMtime(local, 1700000000, 0);
    {
      SyncDb db(LocalDb::instance());
      insertEarlierRow(db, name, local, largeSize, largeSize, UPTASK_CREATED);
      UpFileTaskRecord row = record(name);
      row.ownSize = largeSize;
      row.ownCreated = disk.createdTime(kAlice, name);
      row.md5 = digest;
      ASSERT_EQ(0, db.writeUpFileTask(row, SyncDb::ROWS_KEPT));
    }
    barrier();
    IM_LogCapture log;
    const int merges = disk.count(FakeNetDiskServer::MERGE);
    ASSERT_GT(client->resumeUploadTask(name), 0);
    ASSERT_TRUE(pollUntil([&] { return log.contains("reading the local file again"); }));
    size_t from = listener.size();
    if (c.act == PAUSE) {
      ASSERT_GT(client->pauseUploadTask(name), 0);
    } else if (c.act == CANCEL_ALL) {
      ASSERT_GT(client->cancelAllUploadTask(), 0);
      EXPECT_TRUE(listener.waitState(name, UploadTaskStatus::STOPPED, nullptr, from))
          << "cancel-all reported no end of the upload";
    }
    EXPECT_EQ(0, deleteUpload(name).error);
    EXPECT_TRUE(log.contains("check of the local file stopped")) << "the read went on to its end";
    EXPECT_FALSE(log.contains("call MegerLargeFileBlock"));
    EXPECT_EQ(merges, disk.count(FakeNetDiskServer::MERGE)) << "a merge went out after the user's act";
    EXPECT_FALSE(disk.hasFile(kAlice, name));
    EXPECT_EQ(-1, record(name).status);
    client->shutdown();
  }
}

}  // namespace
}  // namespace ndtest
