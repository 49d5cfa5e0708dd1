// A Delete, once asked, wins: a Start of the upload while its Delete is out (its removal, its
// listing, a block step of the upload or the upload's merge still on the server) is refused with
// 2 and told as being deleted, no upload is reported finished while its Delete is out, and the
// Delete ends with the upload's file gone from the server and its record gone. A listing of the
// uploads or files asked for meanwhile (a dialog opened again) shows the name as being deleted.
#include "UploadFixture.h"

namespace ndtest {
namespace {

class DeleteWinsTest : public UploadFixture {};

TEST_F(DeleteWinsTest, AStartDuringAPendingDeleteIsRefusedAtEachStep) {
  enum Held { REMOVAL, LISTING, BLOCK, MERGE };
  const struct {
    Held held;
    const char* what;
  } cases[] = {{REMOVAL, "the removal held"},
               {LISTING, "the Delete's listing held"},
               {BLOCK, "a block step out"},
               {MERGE, "the merge out"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    login(kAlice, "pw1");
    const std::string file = "wins" + std::to_string(n++) + ".bin";
    std::string name;
    if (c.held == REMOVAL || c.held == LISTING) {
      name = stopAfterFirstBlock(home.write(file, pattern(kThreeBlocks, 600 + n)), file);
      disk.holdNextRequest(c.held == REMOVAL ? FakeNetDiskServer::REMOVE : FakeNetDiskServer::LISTING);
    } else if (c.held == BLOCK) {
      disk.holdUploads(true);
      name = add(home.write(file, pattern(kThreeBlocks, 600 + n)));
      ASSERT_TRUE(disk.waitHeld(1, 10000));
    } else {
      disk.holdNextRequest(FakeNetDiskServer::MERGE);
      name = add(home.write(file, pattern(1000, 600 + n)));
      ASSERT_TRUE(disk.waitRequestHeld(FakeNetDiskServer::MERGE, 10000));
    }
    const size_t from = listener.size();
    ASSERT_GT(client->deleteFile(name), 0);
    if (c.held == REMOVAL || c.held == LISTING) {
      const char* held = c.held == REMOVAL ? FakeNetDiskServer::REMOVE : FakeNetDiskServer::LISTING;
      ASSERT_TRUE(disk.waitRequestHeld(held, 10000));
    }
    barrier();
    // Start, as a dialog opened again offers it.
    ASSERT_GT(client->resumeUploadTask(name), 0);
    Event refused;
    ASSERT_TRUE(listener.waitFor([&](const Event& e) { return e.task.relpath == name && e.op != "add"; }, &refused,
                                 from));
    EXPECT_EQ(NETDISK_ERR_NO_TASK, refused.error) << refused.op;
    EXPECT_EQ(UploadTaskStatus::STOPPED, refused.task.state);
    EXPECT_TRUE(refused.task.deleting);
    // A dialog opened now shows the row as being deleted.
    const Event tasks = barrier();
    for (const UploadTaskStatus& t : tasks.tasks) {
      if (t.relpath == name) {
        EXPECT_TRUE(t.deleting) << "the upload's row is not shown as being deleted";
      }
    }

    if (c.held == REMOVAL) disk.releaseRequest(FakeNetDiskServer::REMOVE);
    if (c.held == LISTING) disk.releaseRequest(FakeNetDiskServer::LISTING);
    if (c.held == MERGE) disk.releaseRequest(FakeNetDiskServer::MERGE);
    disk.holdUploads(false);
    disk.release(10);
    Event deleted;
    ASSERT_TRUE(listener.waitFor([&](const Event& e) { return e.op == "delete" && e.name == name; }, &deleted, from));
    EXPECT_EQ(0, deleted.error);
    NetDiskTaskThread::waitDetached();
    barrier();
    int finishedReports = 0;
    for (const Event& e : listener.events())
      if (e.task.relpath == name && e.task.state == UploadTaskStatus::FINISHED) ++finishedReports;
    EXPECT_EQ(0, finishedReports) << "an upload was reported finished while its Delete was out";
    EXPECT_FALSE(disk.hasFile(kAlice, name)) << "the server keeps the file";
    EXPECT_EQ(-1, record(name).status) << "the upload's record stays";
    client->shutdown();
  }
}

// A Delete of a listed file that is still out: a listing asked for meanwhile shows the file as
// being deleted; once it ends, the file is gone.
TEST_F(DeleteWinsTest, AListingDuringAPendingDeleteShowsTheFileAsBeingDeleted) {
  disk.putFile(kAlice, "listed.txt", "listed");
  login(kAlice, "pw1");
  disk.holdNextRequest(FakeNetDiskServer::REMOVE);
  const size_t from = listener.size();
  ASSERT_GT(client->deleteFile("listed.txt"), 0);
  ASSERT_TRUE(disk.waitRequestHeld(FakeNetDiskServer::REMOVE, 10000));
  const Event listing = listAndWait();
  const NetDiskFileItem* item = listed(listing, "listed.txt");
  ASSERT_NE(nullptr, item);
  EXPECT_TRUE(item->deleting);
  disk.releaseRequest(FakeNetDiskServer::REMOVE);
  Event deleted;
  ASSERT_TRUE(
      listener.waitFor([&](const Event& e) { return e.op == "delete" && e.name == "listed.txt"; }, &deleted, from));
  EXPECT_EQ(0, deleted.error);
  EXPECT_EQ(nullptr, listed(listAndWait(), "listed.txt"));
}

}  // namespace
}  // namespace ndtest
