// The file list and its links: what a listing gives (space, files, links at once, others fetched),
// a failed listing (a failed request, or an answer without a folder: 10, the list emptied, the
// records kept), a second listing while one runs, a session renewed for it, link results held
// back until the next listing, and a listing that misses an upload's name throws nothing away.
#include "UploadFixture.h"
#include "log/IM_LogManager.h"

namespace ndtest {
namespace {

class ListingTest : public ClientFixture {};

TEST_F(ListingTest, LoginListsSpaceAndFilesIntoListenerAndTable) {
  disk.putFile(kAlice, "done.txt", "hello");
  disk.addFolder(kAlice, "sub");
  disk.putFile(kAlice, "sub/inner.bin", "xyz");
  int n = client->init(kAlice, "pw1");
  ASSERT_GT(n, 0);
  EXPECT_EQ(n + 1, client->listFile());
  Event e;
  ASSERT_TRUE(listener.waitOp("list", &e));
  EXPECT_EQ(0, e.error);
  ASSERT_EQ(2u, e.files.size());
  const NetDiskFileItem& done = e.files[0].name == "done.txt" ? e.files[0] : e.files[1];
  const NetDiskFileItem& inner = e.files[0].name == "done.txt" ? e.files[1] : e.files[0];
  EXPECT_EQ("done.txt", done.name);
  EXPECT_EQ(5, done.size);
  EXPECT_TRUE(done.nocomplete);
  EXPECT_FALSE(done.hidden);
  EXPECT_EQ(10u, done.created.size());  // "%Y-%m-%d"
  EXPECT_EQ("inner.bin", inner.name);
  EXPECT_EQ(2, count("select count(*) from pw_file where fileType=0 and status=1"));

  // The listed links answer at once, without a request.
  int before = disk.count(FakeNetDiskServer::DOWNLOAD);
  size_t from = listener.size();
  client->getDownloadUrl(std::vector<std::string>{"done.txt"});
  ASSERT_TRUE(listener.waitOp("links", &e, from));
  ASSERT_EQ(1u, e.links.size());
  EXPECT_NE(std::string::npos, e.links["done.txt"].find("/space/"));
  EXPECT_EQ(before, disk.count(FakeNetDiskServer::DOWNLOAD));

  // A name the listing did not give is fetched; a failed fetch gives "".
  disk.putFile(kAlice, "later.txt", "abc");
  disk.failNext(FakeNetDiskServer::DOWNLOAD, 500, 1);
  from = listener.size();
  client->getDownloadUrl(std::vector<std::string>{"done.txt", "missing.txt", "later.txt"});
  ASSERT_TRUE(listener.waitOp("links", &e, from));
  ASSERT_EQ(3u, e.links.size());
  EXPECT_FALSE(e.links["done.txt"].empty());
  EXPECT_TRUE(e.links["missing.txt"].empty());
  EXPECT_FALSE(e.links["later.txt"].empty());
}

TEST_F(ListingTest, FailedListingReportsTenAndEmptiesTheList) {
  disk.putFile(kAlice, "done.txt", "hello");
  login(kAlice, "pw1");
  disk.failNext(FakeNetDiskServer::STATUS, 500, 1);
  Event e = listAndWait();
  EXPECT_EQ(10, e.error);
  EXPECT_TRUE(e.files.empty());
  EXPECT_EQ(0, count("select count(*) from pw_file"));
  // The space of the last good listing still holds: a small file fits.
  std::string name = add(home.write("small.txt", "12345"));
  EXPECT_EQ("small.txt", name);
}

TEST_F(ListingTest, SecondListingWhileOneRunsOnlyLogs) {
  login(kAlice, "pw1");
  IM_LogCapture log;
  int before = disk.count(FakeNetDiskServer::STATUS);
  pwtest::HttpReply slow(200, "{\"spaceUsed\":0,\"spaceQuota\":1073741824}", "application/json");
  slow.delayMs = 300;  // the first listing is still out when the second comes
  disk.failNext(FakeNetDiskServer::STATUS, slow, 1);
  size_t from = listener.size();
  int first = client->listFile();
  EXPECT_EQ(first + 1, client->listFile());
  ASSERT_TRUE(listener.waitOp("list", nullptr, from));
  barrier();
  EXPECT_TRUE(log.contains("ListFileCommand::execute, ListFileTask has been posted,please wait."));
  EXPECT_EQ(before + 1, disk.count(FakeNetDiskServer::STATUS));
  int lists = 0;
  for (const Event& e : listener.events()) lists += e.op == "list" ? 1 : 0;
  EXPECT_EQ(2, lists);  // the login's and this one
}

TEST_F(ListingTest, ExpiredSessionIsRenewedForTheListing) {
  disk.putFile(kAlice, "a.txt", "a");
  login(kAlice, "pw1");
  disk.expireSessions();
  Event e = listAndWait();
  EXPECT_EQ(0, e.error);
  EXPECT_EQ(1u, e.files.size());
}

TEST_F(ListingTest, LinkResultsAfterCancelAllWaitForTheNextListing) {
  disk.putFile(kAlice, "a.txt", "a");
  login(kAlice, "pw1");
  disk.putFile(kAlice, "b.txt", "b");
  client->cancelAllUploadTask();
  client->getDownloadUrl(std::vector<std::string>{"b.txt"});
  // The fetch and the listing run in that order on the task thread, so the
  // link result reaches the engine before the listing's.
  listAndWait();
  barrier();
  for (const Event& ev : listener.events()) EXPECT_NE("links", ev.op);
  size_t from = listener.size();
  client->getDownloadUrl(std::vector<std::string>{"b.txt"});
  Event e;
  ASSERT_TRUE(listener.waitOp("links", &e, from));
  EXPECT_FALSE(e.links["b.txt"].empty());
}

// ---- What a listing proves of the uploads (one step thread)

class ListingOfUploadsTest : public UploadFixture {};

// A listing answered 200 with a body that holds no folder is a failed listing, as a failed
// request is: the uploader dialog then does not ask for the upload list. A real empty folder
// stays an empty listing. Either way the stopped upload keeps its record (a listing that missed
// the name proves nothing gone), and Start, which lists again, resumes it into its own file.
TEST_F(ListingOfUploadsTest, AListingAnswerWithoutAFolderFailsAndUploadsKeepTheirRecords) {
  struct Case {
    const char* body;
    int listError;
  };
  const Case cases[] = {
      {"{}", 10},
      {"[]", 10},
      {"{\"name\":\"transit\",\"size\":3}", 10},
      {"{\"isFolder\":false,\"children\":[]}", 10},
      {"{\"isFolder\":true,\"path\":\"/alice@corp.com/transit\",\"name\":\"transit\",\"children\":[]}", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    login(kAlice, "pw1");
    const std::string file = "e" + std::to_string(n++) + ".bin";
    const std::string bytes = pattern(kThreeBlocks, 47);
    disk.failBlock(file, 1, 404);
    const std::string name = add(home.write(file, bytes));
    ASSERT_TRUE(listener.waitFor(
        [&](const Event& e) { return e.op == "status" && e.task.relpath == name && e.error == 8; }));
    barrier();
    client->shutdown();

    disk.failNext(FakeNetDiskServer::LISTING, pwtest::HttpReply(200, c.body, "application/json"));
    ASSERT_GT(client->init(kAlice, "pw1"), 0);
    Event listed = listAndWait();
    EXPECT_EQ(c.listError, listed.error);
    EXPECT_TRUE(listed.files.empty());
    if (listed.error == 0) barrier();  // as the uploader dialog does after a listing
    // The dialog opened again: the server lists the folder in full.
    ASSERT_EQ(0, listAndWait().error);
    barrier();

    size_t from = listener.size();
    ASSERT_GT(client->resumeUploadTask(name), 0);
    Event done;
    ASSERT_TRUE(listener.waitFor(
        [&](const Event& e) {
          return e.op != "add" && e.task.relpath == name &&
                 (e.task.state == UploadTaskStatus::FINISHED || e.error != 0);
        },
        &done, from));
    EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
    EXPECT_TRUE(disk.fileBytes(kAlice, name) == bytes);
    client->shutdown();
  }
}

// One listing that does not show the upload's name (answered 200 with the folder empty, or with
// the name in upper case) after the upload stopped with its block 0 stored. Start takes it at its
// word and makes the file anew; the server refuses the create, as the name is taken, and the
// record is kept as it was (7). The next Start finds the upload's own file and sends only the
// blocks it lacks. Deleting the upload on such a listing forgets it, but its name stays taken
// until a listing says otherwise: the file added again goes under another name and finishes.
TEST_F(ListingOfUploadsTest, OneListingThatMissesTheNameThrowsNothingAway) {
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

}  // namespace
}  // namespace ndtest
