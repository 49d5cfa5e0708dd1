// The server's own words: an upload knows its server file by the link as the server gave it and
// the user's folder as the server spells it, never by a text the client made of them with its
// settings or the login's spelling: the server written another way in the settings, the user's
// folder listed in another case.
#include "UploadFixture.h"

namespace ndtest {
namespace {

class ServerWordsTest : public UploadFixture {
 protected:
  // A new upload of the local file ends finished with its bytes; or, with `remove`, its upload
  // stopped after block 0 is deleted, and the upload's own file on the server goes with it.
  void uploadOrDelete(bool remove, const std::string& file, const std::string& local, const std::string& bytes) {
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
  }
};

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
    uploadOrDelete(remove, file, local, bytes);
    client->shutdown();
    disk.setListedUserUpperCase(false);
  }
}

// The create's answer and the listings spell the upload's link in the forms the client strips or
// builds itself (a leading or trailing "/", CR LF, blanks, the URL made of it with the settings):
// it is the same link. A new upload is merged and finishes; Delete of a stopped upload removes
// its own unfinished file.
TEST_F(ServerWordsTest, TheLinkSpelledAnotherWayIsTheSameLink) {
  const std::string query = "?domainName=corp.com&userId=alice%40corp.com";
  const std::string server = disk.hostPort();
  const FakeNetDiskServer::LinkSpelling plain;
  const FakeNetDiskServer::LinkSpelling leadingSlash = [](const std::string& l) { return "/" + l; };
  const FakeNetDiskServer::LinkSpelling trailingSlash = [](const std::string& l) { return l + "/"; };
  const FakeNetDiskServer::LinkSpelling crlf = [](const std::string& l) { return l + "\r\n"; };
  const FakeNetDiskServer::LinkSpelling blanks = [](const std::string& l) { return "  " + l + " \t"; };
  const FakeNetDiskServer::LinkSpelling url = [=](const std::string& l) { return "http://" + server + "/space/" + l + query; };
  const struct {
    const char* what;
    FakeNetDiskServer::LinkSpelling inCreate, inListing;
  } cases[] = {
      {"listed with a leading slash", plain, leadingSlash},
      {"listed with a trailing slash", plain, trailingSlash},
      {"listed with CR LF", plain, crlf},
      {"listed between blanks", plain, blanks},
      {"listed as the URL made of it", plain, url},
      {"created with a leading slash and CR LF", [](const std::string& l) { return "/" + l + "\r\n"; }, plain},
      {"created as the URL, listed with a trailing slash", url, trailingSlash},
  };
  int n = 0;
  for (const auto& c : cases)
    for (bool remove : {false, true}) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(remove ? "Delete" : "a new upload");
      disk.setLinkSpelling(c.inCreate, c.inListing);
      login(kAlice, "pw1");
      const std::string file = "sp" + std::to_string(n++) + ".bin";
      const std::string bytes = pattern(kBlock + 100, 440 + n);
      const std::string local = home.write(file, bytes);
      uploadOrDelete(remove, file, local, bytes);
      client->shutdown();
    }
  disk.setLinkSpelling(nullptr, nullptr);
}

}  // namespace
}  // namespace ndtest
