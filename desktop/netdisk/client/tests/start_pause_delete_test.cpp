// The user's Start, Pause, cancel-all and Delete: a running block finishes and nothing further
// starts, a late report reaches nobody, the space held is given back, Delete removes what the
// upload made (at once, or when its running block returns), and Pause, Delete and cancel-all stop
// the merge step's read of the local file at once.
#include "UploadFixture.h"
#include "log/IM_LogManager.h"

namespace ndtest {
namespace {

class StartPauseDeleteTest : public UploadFixture {
 protected:
  // A whole-second upload of a large (sparse) file of zeros whose blocks are all confirmed and
  // stored in its own unfinished file on the server (listed without links; its creation time
  // kept): its Start merges, and its merge step reads the local file again first.
  void plantConfirmedLargeUpload(const std::string& name, int64_t size) {
    // The digest of the confirmed blocks of a file of zeros, as the upload booked it.
    std::string digest;
    const std::string zeroMd5 = FakeNetDiskServer::md5Hex(std::string(kBlock, '\0'));
    const int blocks = static_cast<int>((size + kBlock - 1) / kBlock);
    for (int i = 0; i + 1 < blocks; ++i) digest = BlockDigest::add(digest, i, zeroMd5);
    digest = BlockDigest::add(digest, blocks - 1,
                              FakeNetDiskServer::md5Hex(std::string(size - int64_t(blocks - 1) * kBlock, '\0')));
    disk.putUnfinishedZeros(kAlice, name, size);
    const std::string local = home.path() + "/" + name;
    int fd = open(local.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, size));
    close(fd);
    setMtime(local, 1700000000, 0);
    SyncDb db(LocalDb::instance());
    insertEarlierRow(db, name, local, size, size, UPTASK_CREATED);
    UpFileTaskRecord row = record(name);
    row.ownSize = size;
    row.ownCreated = disk.createdTime(kAlice, name);
    row.md5 = digest;
    ASSERT_EQ(0, db.writeUpFileTask(row, SyncDb::ROWS_KEPT));
  }
};

TEST_F(StartPauseDeleteTest, PauseLetsTheRunningBlockFinishAndResumeCompletes) {
  login(kAlice, "pw1");
  std::string bytes = pattern(kThreeBlocks, 8);
  disk.holdUploads(true);
  std::string name = add(home.write("p.bin", bytes));
  ASSERT_TRUE(disk.waitHeld(1, 10000));
  // The held block's progress was posted before the server took its last byte: the engine tells
  // it before anything asked after this point.
  barrier();
  size_t from = listener.size();
  client->pauseUploadTask(name);
  Event paused;
  ASSERT_TRUE(listener.waitOp("pause", &paused, from));
  EXPECT_EQ(name, paused.task.relpath);
  EXPECT_EQ(0, paused.task.state);
  disk.holdUploads(false);
  disk.release(10);
  NetDiskTaskThread::waitDetached();
  barrier();
  // The late progress of the paused upload reached nobody.
  std::vector<Event> events = listener.events();
  for (size_t i = from; i < events.size(); ++i)
    EXPECT_FALSE(events[i].task.relpath == name && events[i].task.state == 1) << events[i].op;
  EXPECT_EQ(1, disk.sends(kAlice, name, 0));  // booked
  EXPECT_EQ(0, disk.sends(kAlice, name, 1));  // nothing further
  EXPECT_EQ((std::vector<int>{1, 2}), blockRows(name));
  // Pausing a name that runs nowhere is still told.
  from = listener.size();
  client->pauseUploadTask("nothing.bin");
  ASSERT_TRUE(listener.waitOp("pause", &paused, from));
  EXPECT_EQ("nothing.bin", paused.task.relpath);

  from = listener.size();
  client->resumeUploadTask(name);
  ASSERT_TRUE(listener.waitState(name, UploadTaskStatus::FINISHED, nullptr, from));
  EXPECT_EQ(bytes, disk.fileBytes(kAlice, name));
  EXPECT_EQ(1, disk.sends(kAlice, name, 0));
  // A finished upload's resume reports it finished; an unknown name gets 2.
  Event e;
  from = listener.size();
  client->resumeUploadTask(name);
  ASSERT_TRUE(listener.waitFor([&](const Event& ev) { return ev.task.relpath == name; }, &e, from));
  EXPECT_EQ(3, e.task.state);
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), e.task.transferred);
  from = listener.size();
  client->resumeUploadTask("nobody.bin");
  ASSERT_TRUE(listener.waitFor([&](const Event& ev) { return ev.task.relpath == "nobody.bin"; }, &e, from));
  EXPECT_EQ(2, e.error);
}

TEST_F(StartPauseDeleteTest, CancelAllLetsRunningStepsFinishAndStartsNothingMore) {
  login(kAlice, "pw1");
  disk.holdUploads(true);
  std::string a = add(home.write("a.bin", pattern(kThreeBlocks, 9)));
  ASSERT_TRUE(disk.waitHeld(1, 10000));
  std::string b = add(home.write("b.bin", pattern(1000, 10)));  // its create waits for the thread
  client->cancelAllUploadTask();
  barrier();
  disk.holdUploads(false);
  disk.release(10);
  NetDiskTaskThread::waitDetached();
  barrier();
  EXPECT_EQ(1, disk.sends(kAlice, a, 0));
  EXPECT_EQ(0, disk.sends(kAlice, a, 1));
  EXPECT_FALSE(disk.hasFile(kAlice, b));
  EXPECT_EQ((std::vector<int>{1, 2}), blockRows(a));
  EXPECT_EQ(2, count("select count(*) from pw_upfile_task"));
  // The space they held is given back: a file that fits the rest is taken.
  disk.setQuota(static_cast<double>(kThreeBlocks + 1000 + 10));
  listAndWait();
  Event e;
  add(home.write("c.bin", "0123456789"), &e);
  EXPECT_EQ(0, e.error);
}

TEST_F(StartPauseDeleteTest, DeletionsLocalRemoteFailedAndWhileBlocksRun) {
  login(kAlice, "pw1");
  // Never created on the server: removed here, no request.
  disk.failNext(FakeNetDiskServer::CREATE, 500, 1);
  std::string local = home.write("never.bin", "abc");
  std::string never = add(local);
  ASSERT_TRUE(listener.waitFor([&](const Event& e) { return e.task.relpath == never && e.error == 7; }));
  size_t from = listener.size();
  client->deleteFile(never);
  Event e;
  ASSERT_TRUE(listener.waitOp("delete", &e, from));
  EXPECT_EQ(never, e.name);
  EXPECT_EQ(0, e.error);
  EXPECT_EQ(0, disk.count(FakeNetDiskServer::REMOVE));
  EXPECT_EQ(0, count("select count(*) from pw_upfile_task"));
  // The name and the local file are free again.
  EXPECT_EQ(never, add(local));
  ASSERT_TRUE(listener.waitState(never, UploadTaskStatus::FINISHED));

  // A listed file: deleted on the server; a failure there gives 11.
  disk.putFile(kAlice, "old.txt", "old");
  listAndWait();
  disk.failNext(FakeNetDiskServer::REMOVE, 500, 1);
  from = listener.size();
  client->deleteFile("old.txt");
  ASSERT_TRUE(listener.waitOp("delete", &e, from));
  EXPECT_EQ(11, e.error);
  EXPECT_TRUE(disk.hasFile(kAlice, "old.txt"));
  from = listener.size();
  client->deleteFile("old.txt");
  ASSERT_TRUE(listener.waitOp("delete", &e, from));
  EXPECT_EQ(0, e.error);
  EXPECT_FALSE(disk.hasFile(kAlice, "old.txt"));

  // Requested while a block runs: carried out when it returns; a second
  // request meanwhile is only logged.
  disk.holdUploads(true);
  std::string running = add(home.write("run.bin", pattern(kThreeBlocks, 11)));
  ASSERT_TRUE(disk.waitHeld(1, 10000));
  from = listener.size();
  client->deleteFile(running);
  client->deleteFile(running);
  barrier();
  disk.holdUploads(false);
  disk.release(10);
  ASSERT_TRUE(listener.waitOp("delete", &e, from));
  EXPECT_EQ(running, e.name);
  EXPECT_EQ(0, e.error);
  NetDiskTaskThread::waitDetached();
  barrier();
  EXPECT_FALSE(disk.hasFile(kAlice, running));
  int deletes = 0;
  for (const Event& ev : listener.events())
    if (ev.op == "delete" && ev.name == running) ++deletes;
  EXPECT_EQ(1, deletes);
  EXPECT_EQ(0, count("select count(*) from pw_upfile_task where relpath=?", CppSQLite3Params{running}));
}

// Pause, Delete or cancel-all while the merge step reads the local file again: the reading
// stops, no merge goes out, cancel-all reports the upload's end, and the Delete that follows
// removes the upload's own file.
TEST_F(StartPauseDeleteTest, PauseDeleteAndCancelAllStopTheReadBeforeTheMerge) {
  enum Act { PAUSE, DELETE, CANCEL_ALL };
  const struct {
    Act act;
    const char* what;
  } cases[] = {{PAUSE, "Pause"}, {DELETE, "Delete"}, {CANCEL_ALL, "cancel-all"}};
  disk.setQuota(4e9);
  disk.setListingLinks(false);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "big" + std::to_string(n++) + ".bin";
    login(kAlice, "pw1");
    plantConfirmedLargeUpload(name, 1900000000);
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

// The user pauses the upload while its merge step reads the local file again and resumes it at
// once, and again while each read that follows runs: the Resume takes the Pause back, so the read
// goes on (or, had it already stopped, starts again), no "merge failed" reaches the user, and the
// upload ends finished with one merge.
TEST_F(StartPauseDeleteTest, APauseTakenBackDuringTheMergeReadEndsFinished) {
  disk.setQuota(4e9);
  disk.setListingLinks(false);
  const std::string name = "back.bin";
  login(kAlice, "pw1");
  plantConfirmedLargeUpload(name, 1LL << 30);
  barrier();
  IM_LogCapture log;
  auto reads = [&] {
    int n = 0;
    for (const std::string& line : log.lines())
      if (line.find("reading the local file again") != std::string::npos) ++n;
    return n;
  };
  const int merges = disk.count(FakeNetDiskServer::MERGE);
  const size_t from = listener.size();
  // The upload's end: finished, or stopped with an error.
  auto end = [&](const Event& e) {
    return e.task.relpath == name && (e.task.state == UploadTaskStatus::FINISHED || e.error != 0);
  };
  Event ended;
  ASSERT_GT(client->resumeUploadTask(name), 0);
  for (int pair = 1; pair <= 3; ++pair) {
    ASSERT_TRUE(pollUntil(
        [&] {
          return reads() >= pair || log.contains("call MegerLargeFileBlock") || listener.waitFor(end, nullptr, from, 0);
        },
        120000));
    if (reads() < pair || log.contains("call MegerLargeFileBlock")) break;
    const size_t before = listener.size();
    ASSERT_GT(client->pauseUploadTask(name), 0);
    ASSERT_GT(client->resumeUploadTask(name), 0);
    ASSERT_TRUE(listener.waitOp("resume", nullptr, before));
  }
  ASSERT_TRUE(listener.waitFor(end, &ended, from, 120000));
  EXPECT_EQ(UploadTaskStatus::FINISHED, ended.task.state) << "error " << ended.error;
  EXPECT_EQ(merges + 1, disk.count(FakeNetDiskServer::MERGE));
  EXPECT_TRUE(disk.isComplete(kAlice, name));
}

}  // namespace
}  // namespace ndtest
