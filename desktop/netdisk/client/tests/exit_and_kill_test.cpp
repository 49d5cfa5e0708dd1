// Exit and kill: the program ends (a shutdown, or SIGKILL) while a step or a listing is out, or
// an earlier run or version left its rows. Shutdown waits for no request; the next run resumes
// from the rows, sends again at most the blocks that were in flight, never a confirmed one, and
// ends with the local file whole on the server; a create that was out proves nothing and leaves
// a way out.
#include "UploadFixture.h"
#include "log/IM_LogManager.h"
#include "testing/ChildProcess.h"

#include <signal.h>

#include <chrono>

namespace ndtest {
namespace {

class ExitAndKillTest : public UploadFixture {};

TEST_F(ExitAndKillTest, FailedBlockResumesAfterRestartFromTheRows) {
  login(kAlice, "pw1");
  std::string bytes = pattern(kThreeBlocks, 5);
  std::string local = home.write("r.bin", bytes);
  disk.failBlock("r.bin", 1, 404);
  std::string name = add(local);
  Event stopped;
  ASSERT_TRUE(listener.waitFor(
      [&](const Event& e) { return e.op == "status" && e.task.relpath == name && e.task.state == 0; }, &stopped));
  EXPECT_EQ(8, stopped.error);
  barrier();
  EXPECT_EQ((std::vector<int>{1, 2}), blockRows(name));
  EXPECT_EQ(kBlock, count("select xferSize from pw_upfile_task where relpath=?", CppSQLite3Params{name}));

  client->shutdown();  // as the end of the program
  login(kAlice, "pw1");
  Event tasks = barrier();
  ASSERT_EQ(1u, tasks.tasks.size());
  EXPECT_EQ(name, tasks.tasks[0].relpath);
  EXPECT_EQ(local, tasks.tasks[0].localFile);
  EXPECT_EQ(kBlock, tasks.tasks[0].transferred);
  EXPECT_EQ(0, tasks.tasks[0].state);
  size_t from = listener.size();
  ASSERT_GT(client->resumeUploadTask(name), 0);
  Event done;
  ASSERT_TRUE(listener.waitState(name, UploadTaskStatus::FINISHED, &done, from));
  EXPECT_EQ(bytes, disk.fileBytes(kAlice, name));
  EXPECT_EQ(1, disk.sends(kAlice, name, 0));  // never sent again
  EXPECT_EQ(1, disk.sends(kAlice, name, 1));
  EXPECT_EQ(1, disk.sends(kAlice, name, 2));
  EXPECT_EQ(1, disk.count(FakeNetDiskServer::CREATE));
}

TEST_F(ExitAndKillTest, HeldBlockThenShutdownResumesWithoutResendingConfirmedBlocks) {
  login(kAlice, "pw1");
  std::string bytes = pattern(kThreeBlocks, 6);
  std::string local = home.write("h.bin", bytes);
  disk.holdUploads(true);
  std::string name = add(local);
  ASSERT_TRUE(disk.waitHeld(1, 10000));
  // Block 0 is stored and booked before block 1 is sent, and block 1 is held.
  size_t requests = disk.http().requestCount();
  disk.release(1);
  ASSERT_TRUE(disk.http().waitForRequests(requests + 1, 10000));
  ASSERT_TRUE(disk.waitHeld(1, 10000));
  ASSERT_EQ(1u, disk.blocksReceived(kAlice, name).size());

  std::thread stopper([&] { client->shutdown(); });
  disk.holdUploads(false);
  disk.release(10);
  stopper.join();

  login(kAlice, "pw1");
  barrier();
  size_t from = listener.size();
  client->resumeUploadTask(name);
  ASSERT_TRUE(listener.waitState(name, UploadTaskStatus::FINISHED, nullptr, from));
  EXPECT_EQ(bytes, disk.fileBytes(kAlice, name));
  EXPECT_EQ(1, disk.sends(kAlice, name, 0));
  EXPECT_EQ(1, disk.count(FakeNetDiskServer::CREATE));
}

// A client killed with SIGKILL in the middle of an upload: after a restart the resume sends
// again at most the blocks that were in flight when it died, and the file arrives whole.
TEST_F(ExitAndKillTest, UploadKilledWithSigkillResendsOnlyTheBlocksInFlight) {
  const int kBlocks = 6;
  const std::string bytes = pattern(static_cast<size_t>(kBlocks) * kBlock - 99, 34);
  const std::string local = home.write("k.bin", bytes);
  disk.holdUploads(true);
  {
    pwtest::ChildProcess child(PW_UPLOAD_CHILD,
                               {disk.hostPort(), sso.hostPort(), kAlice, "pw1", local, "2"}, {}, {},
                               home.path() + "/child.log");
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(disk.waitHeld(2, 20000)) << child.log();  // blocks 0 and 1 in flight
    disk.release(2);
    // Two further blocks in flight: the child booked 0 and 1 before it started them.
    ASSERT_TRUE(pollUntil([&] { return disk.blocksReceived(kAlice, "k.bin").size() == 2u; }));
    ASSERT_TRUE(disk.waitHeld(2, 20000));
    ASSERT_EQ(0, kill(child.pid(), SIGKILL));
    child.waitExit(10000);
  }
  disk.holdUploads(false);
  disk.release(100);

  login(kAlice, "pw1");
  Event tasks = barrier();
  ASSERT_EQ(1u, tasks.tasks.size());
  EXPECT_EQ(2 * kBlock, tasks.tasks[0].transferred);
  size_t from = listener.size();
  client->resumeUploadTask("k.bin");
  ASSERT_TRUE(listener.waitState("k.bin", UploadTaskStatus::FINISHED, nullptr, from));
  EXPECT_EQ(bytes, disk.fileBytes(kAlice, "k.bin"));
  int resent = 0;
  for (int i = 0; i < kBlocks; ++i) {
    EXPECT_LE(disk.sends(kAlice, "k.bin", i), 2) << i;
    resent += disk.sends(kAlice, "k.bin", i) - 1;
  }
  EXPECT_EQ(1, disk.sends(kAlice, "k.bin", 0));
  EXPECT_EQ(1, disk.sends(kAlice, "k.bin", 1));
  EXPECT_LE(resent, 2);  // the two in flight at most
}

// Exit while a step or the listing waits for the server, answered late (5 s) or never (past
// the client's time-out): shutdown stops the request and returns promptly, every record stays
// as booked, and at the next login Start takes the upload to its end with the local file whole
// on the server (a block that was out is sent again; a merge that was out is confirmed by the
// refused merge and the listing); a create that was out proves nothing and removes nothing.
// Also while the merge step reads a large whole-second file again.
TEST_F(ExitAndKillTest, ShutdownWaitsForNoRequest) {
  enum Out { CREATE, BLOCK, MERGE, LISTING, LOCAL_READ };
  const struct {
    Out out;
    const char* endpoint;
    const char* what;
  } cases[] = {
      {CREATE, FakeNetDiskServer::CREATE, "a create"},
      {BLOCK, FakeNetDiskServer::UPLOAD, "a block"},
      {MERGE, FakeNetDiskServer::MERGE, "the merge"},
      {LISTING, FakeNetDiskServer::LISTING, "a listing"},
      {LOCAL_READ, "", "the merge step's read of a large local file"},
  };
  disk.setQuota(4e9);  // room for the large file
  int n = 0;
  for (const auto& c : cases)
    for (int delayMs : {5000, 60000}) {
      if (c.out == LOCAL_READ && delayMs != 5000) continue;
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(delayMs == 5000 ? "answered late" : "never answered");
      const std::string file = "q" + std::to_string(n++) + ".bin";
      const int64_t largeSize = 1900000000;  // sparse: no space is taken
      // Every block stored, the merge not yet asked for: the server lists the file unfinished.
      if (c.out == LOCAL_READ) disk.putListedFile(kAlice, file, largeSize, "", false);
      login(kAlice, "pw1");
      std::string bytes;
      std::string local;
      if (c.out == LOCAL_READ) {
        local = home.path() + "/" + file;
        int fd = open(local.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ftruncate(fd, largeSize));
        close(fd);
        setMtime(local, kWholeSecond, 0);
        // Every block confirmed: the merge step is next.
        SyncDb db(LocalDb::instance());
        insertEarlierRow(db, file, local, largeSize, largeSize, UPTASK_CREATED);
        // Its create's answer gave the file's creation time, by which the listing shows it its own.
        UpFileTaskRecord row = record(file);
        row.ownSize = largeSize;
        row.ownCreated = disk.createdTime(kAlice, file);
        ASSERT_EQ(0, db.updateUpFileTask(row));
        barrier();
      } else {
        bytes = pattern(kThreeBlocks, 100 + n);
        local = home.write(file, bytes);
      }
      std::string name = file;
      IM_LogCapture log;
      const int merges = disk.count(FakeNetDiskServer::MERGE);
      if (c.out == LISTING) {
        // Stopped after its first block; then the file list is asked for.
        name = stopAfterFirstBlock(local, file);
        const int listings = disk.count(c.endpoint);
        disk.delayAnswer(c.endpoint, delayMs);
        ASSERT_GT(client->listFile(), 0);
        ASSERT_TRUE(pollUntil([&] { return disk.count(c.endpoint) > listings; }));
      } else if (c.out == LOCAL_READ) {
        ASSERT_GT(client->resumeUploadTask(name), 0);
        ASSERT_TRUE(pollUntil([&] { return log.contains("reading the local file again"); }));
      } else {
        // Late or never, the server acts on the request at once: shut down once it has (its
        // arrival alone leaves the work still to be done when the next Start lists the file).
        const int acted = disk.acted(c.endpoint);
        disk.delayAnswer(c.endpoint, delayMs);
        name = add(local);
        ASSERT_TRUE(pollUntil([&] { return disk.acted(c.endpoint) > acted; }));
      }
      const auto stopAt = std::chrono::steady_clock::now();
      client->shutdown();
      const auto took = std::chrono::steady_clock::now() - stopAt;
      EXPECT_LT(took, std::chrono::seconds(2))
          << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
      if (c.out == LOCAL_READ) {
        EXPECT_EQ(UPTASK_CREATED, record(name).status);
        EXPECT_EQ(merges, disk.count(FakeNetDiskServer::MERGE));
        continue;
      }
      login(kAlice, "pw1");
      bool listed = false;
      for (const UploadTaskStatus& t : barrier().tasks) listed = listed || t.relpath == name;
      ASSERT_TRUE(listed) << "the upload vanished";
      if (c.out == CREATE) {
        // The server made the file, but no answer says so: the name may as well hold another
        // client's file, so Start removes nothing and stops with the refusal of the taken name;
        // deleting the upload sends no removal either, and the file stays for the user to delete.
        const int removes = disk.count(FakeNetDiskServer::REMOVE);
        Event refused = start(name);
        EXPECT_EQ(NETDISK_ERR_CREATE_FAILED, refused.error);
        EXPECT_EQ(UPTASK_NEW, record(name).status);
        size_t from = listener.size();
        ASSERT_GT(client->deleteFile(name), 0);
        ASSERT_TRUE(listener.waitFor([&](const Event& e) { return e.op == "delete" && e.name == name; }, nullptr, from));
        EXPECT_EQ(removes, disk.count(FakeNetDiskServer::REMOVE)) << "a removal was sent";
        EXPECT_FALSE(disk.isComplete(kAlice, name));
        EXPECT_TRUE(disk.hasFile(kAlice, name)) << "the file the create made is gone";
        client->shutdown();
        continue;
      }
      Event done = start(name);
      EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
      EXPECT_TRUE(disk.fileBytes(kAlice, name) == bytes) << "the file on the server is not the local file";
      client->shutdown();
    }
}

// The upload stopped with its block 0 stored (8) and its own file went. Start makes the file anew;
// the program ends while that create is out (the server made the file, no answer came). The next
// Start cannot tell the file made for it from another client's: it sends no block and merges
// nothing (7, at every Start). Delete removes nothing; the file list shows the server's file,
// and the file added again goes under another name and finishes. With and without links in the
// listing.
TEST_F(ExitAndKillTest, ExitWhileTheCreateThatRemakesTheOwnFileIsOutLeavesAWayOut) {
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

// ---- Rows an earlier run or version left

// Rows an earlier run left: a task row of status other than 0 whose file the listing no longer
// shows stays (a listing that misses a name proves nothing gone) until the user deletes it,
// which sends no removal for a name the listing shows nothing under; block rows of a task never
// created on the server restart from create.
TEST_F(ExitAndKillTest, RowsOfAnEarlierRunStayUntilDeletedOrRestartFromCreate) {
  login(kAlice, "pw1");
  SyncDb db(LocalDb::instance());
  const std::string local = home.write("stray.bin", pattern(kBlock + 7, 31));
  std::string mtime;
  NetDiskClient::getLocalFileMtime(local, mtime);
  UpFileTaskRecord gone;
  gone.relpath = "gone.bin";
  gone.localFile = home.path() + "/gone.bin";
  gone.size = 10;
  gone.blockSize = kBlock;
  gone.status = 1;
  ASSERT_EQ(0, db.insertUpFileTask(gone));
  UpFileTaskRecord stray;
  stray.relpath = "stray.bin";
  stray.localFile = local;
  stray.size = kBlock + 7;
  stray.mtime = mtime;
  stray.blockSize = kBlock;
  stray.status = 0;
  ASSERT_EQ(0, db.insertUpFileTask(stray));
  UpBlockTaskRecord first;
  first.fileId = db.findUpFileTaskId("stray.bin", 0);
  first.blockIndex = 0;
  first.offset = 0;
  first.length = kBlock;
  ASSERT_EQ(0, db.insertUpBlockTasks(first, 2));

  Event tasks = barrier();
  ASSERT_EQ(2u, tasks.tasks.size());
  EXPECT_EQ("gone.bin", tasks.tasks[0].relpath);
  EXPECT_EQ("stray.bin", tasks.tasks[1].relpath);
  size_t deleting = listener.size();
  ASSERT_GT(client->deleteFile("gone.bin"), 0);
  Event deleted;
  ASSERT_TRUE(listener.waitFor([&](const Event& e) { return e.op == "delete" && e.name == "gone.bin"; }, &deleted,
                               deleting));
  EXPECT_EQ(0, deleted.error);
  EXPECT_EQ(-1, db.findUpFileTaskId("gone.bin", 0));
  EXPECT_EQ(0, disk.count(FakeNetDiskServer::REMOVE));
  size_t from = listener.size();
  client->resumeUploadTask("stray.bin");
  ASSERT_TRUE(listener.waitState("stray.bin", UploadTaskStatus::FINISHED, nullptr, from));
  EXPECT_EQ(1, disk.count(FakeNetDiskServer::CREATE));
  EXPECT_EQ(pattern(kBlock + 7, 31), disk.fileBytes(kAlice, "stray.bin"));
}

// The two rows an earlier version's kill could leave inside its booking (its rows read as "remove
// the own file", at the file's own length): a restart at the same length killed before its block
// rows (none), and the create's booking killed after its first batch of block rows (one of
// three). Start sends every block into the upload's own file and finishes with the local bytes;
// no merge goes out while a block is not confirmed.
TEST_F(ExitAndKillTest, EarlierRowsCutInsideABookingFinishWithTheLocalBytes) {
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

}  // namespace
}  // namespace ndtest
