// The pace of the listings: the rules of ListingPace on their own (at most one listing in flight
// and one owed, at most one sent a second, a straddled one retaken once the steps settle or after
// the bounded interval, steps counted per user); then the client under three uploads at a time
// with the dialog listing all the while (no more full listings than one a second, the used space
// still the server's at the end, and another client's bytes told as "no space", never as a failed
// create); and a switch of user and back while the first user's create is out.
#include "UploadFixture.h"
#include "client/ListingPace.h"

namespace ndtest {
namespace {

using Clock = ListingPace::Clock;
using std::chrono::milliseconds;

TEST(ListingPaceRules, OneInFlightOneOwedAndOneASecond) {
  ListingPace pace;
  const Clock::time_point t0 = Clock::now();
  EXPECT_EQ(ListingPace::SEND, pace.ask("a", ListingPace::ASKED, t0));
  pace.sent("a", t0);
  // While it is out, an asker is served by it; a retake is owed.
  EXPECT_EQ(ListingPace::IN_FLIGHT, pace.ask("a", ListingPace::ASKED, t0 + milliseconds(10)));
  EXPECT_FALSE(pace.owed("a"));
  EXPECT_EQ(ListingPace::IN_FLIGHT, pace.ask("a", ListingPace::RETAKE, t0 + milliseconds(10)));
  EXPECT_TRUE(pace.owed("a"));
  Clock::time_point when;
  EXPECT_FALSE(pace.due("a", when)) << "owed while one is out";
  pace.answered("a");
  ASSERT_TRUE(pace.due("a", when));
  EXPECT_EQ(t0 + milliseconds(ListingPace::GAP_MS), when);
  // Asked again within the second: owed, due a second after the last one went.
  EXPECT_EQ(ListingPace::OWED, pace.ask("a", ListingPace::ASKED, t0 + milliseconds(300)));
  ASSERT_TRUE(pace.due("a", when));
  EXPECT_EQ(t0 + milliseconds(ListingPace::GAP_MS), when);
  // Another user's pace is its own.
  EXPECT_EQ(ListingPace::SEND, pace.ask("b", ListingPace::ASKED, t0 + milliseconds(300)));
}

TEST(ListingPaceRules, AStraddledListingIsRetakenOnceTheStepsSettleOrAfterTheInterval) {
  ListingPace pace;
  const Clock::time_point t0 = Clock::now();
  pace.sent("a", t0);
  pace.stepBegins("a");
  pace.answered("a");
  pace.owe("a", t0 + milliseconds(100));
  Clock::time_point when;
  // A step is out: the retake waits for it, up to the interval.
  ASSERT_TRUE(pace.due("a", when));
  EXPECT_EQ(t0 + milliseconds(100 + ListingPace::RETAKE_MS), when);
  // The step ends: due a second after the last one went.
  pace.stepEnded("a");
  ASSERT_TRUE(pace.due("a", when));
  EXPECT_EQ(t0 + milliseconds(ListingPace::GAP_MS), when);
  // A user's own asking goes at the pace whatever steps are out.
  pace.sent("a", t0 + milliseconds(2000));
  pace.answered("a");
  pace.stepBegins("a");
  EXPECT_EQ(ListingPace::OWED, pace.ask("a", ListingPace::ASKED, t0 + milliseconds(2500)));
  ASSERT_TRUE(pace.due("a", when));
  EXPECT_EQ(t0 + milliseconds(3000), when);
}

TEST(ListingPaceRules, StepsBelongToTheirUser) {
  ListingPace pace;
  pace.stepBegins("a");
  EXPECT_EQ(1, pace.stepsOut("a"));
  EXPECT_EQ(0, pace.stepsOut("b"));
  pace.stepBegins("b");
  pace.stepEnded("b");
  EXPECT_EQ(1, pace.stepsOut("a")) << "another user's step ended this one's";
  EXPECT_EQ(1, pace.stepsBegun("a"));
  pace.stepEnded("a");
  pace.stepEnded("a");  // an end too many counts nothing below none
  EXPECT_EQ(0, pace.stepsOut("a"));
}

// A straddled answer's used space: the one followed, held within [listed - shrunk, listed + grown]
// of the steps that ended while it was out.
TEST(ListingPaceRules, AStraddledAnswerHoldsTheFollowedUsedSpaceWithinWhatItAllows) {
  const struct {
    int64_t grown, shrunk, listed, followed, taken;
    const char* what;
  } cases[] = {
      {100, 0, 1000, 1100, 1100, "a create after the space was read"},
      {100, 0, 1100, 1100, 1100, "a create before the space was read"},
      {0, 100, 1000, 900, 900, "a removal after the space was read"},
      {0, 100, 900, 900, 900, "a removal before the space was read"},
      {100, 0, 5000, 1100, 5000, "another client's bytes"},
      {0, 0, 200, 1100, 200, "another client freed space"},
      {100, 100, 3000, 1000, 2900, "another client's bytes, steps both ways"},
  };
  for (const auto& c : cases) {
    ListingPace pace;
    pace.sent("a", Clock::now());
    if (c.grown) pace.followed("a", c.grown);
    if (c.shrunk) pace.followed("a", -c.shrunk);
    pace.answered("a");
    EXPECT_EQ(c.taken, pace.straddledUsed("a", c.listed, c.followed)) << c.what;
  }
}

class ListingPaceTest : public UploadFixture {
 protected:
  void configure() override {
    Config::instance()->setValue("VASTO", "maxTask", "3");
    Config::instance()->setValue("VASTO", "maxThread", "3");
  }
  // The client's used space is Alice's on the server: a file one byte over the room left of the
  // quota is refused with 6, one of exactly the room is taken and finishes.
  void expectTheServersUsedSpace(int64_t quota) {
    const int64_t room = quota - disk.usedSpace(kAlice);
    ASSERT_GT(room, 0);
    Event added;
    add(home.write("over.bin", pattern(static_cast<size_t>(room + 1), 801)), &added);
    EXPECT_EQ(NETDISK_ERR_NO_SPACE, added.error) << "more than the room left was taken";
    add(home.write("room.bin", pattern(static_cast<size_t>(room), 802)), &added);
    EXPECT_EQ(0, added.error) << "a false \"no space\"";
    ASSERT_TRUE(waitEnded(added.task.relpath, &added));
    EXPECT_EQ(UploadTaskStatus::FINISHED, added.task.state) << "error " << added.error;
  }
};

// Three uploads at a time (each a create, a block and a merge) while the dialog lists after every
// end of an upload, or every 50 ms when none ends: the full listings keep the pace of one a second
// (counted over the run, however long it takes), and none stays owed for good. Midway another
// client fills the quota: every add refused since is told 6, none 7. At the end the used space is
// the server's.
TEST_F(ListingPaceTest, ListingsKeepThePaceUnderThreeUploadsAtATime) {
  const int64_t quota = 2LL * kBlock;
  disk.setQuota(static_cast<double>(quota));
  login(kAlice, "pw1");
  const int kUploads = 24;
  const auto begun = std::chrono::steady_clock::now();
  const int listingsBefore = disk.count(FakeNetDiskServer::STATUS);
  std::vector<std::string> names;
  for (int i = 0; i < kUploads; ++i) {
    EXPECT_GT(client->addUploadTask(home.write("pace" + std::to_string(i) + ".bin", pattern(3000, 700 + i)), ""), 0);
    if (i == kUploads / 2) {
      // Another client fills the quota but for a little less than one file.
      disk.putListedFile(kAlice, "other.bin", quota - disk.usedSpace(kAlice) - 4000, std::string(32, 'a'));
    }
  }
  // Every upload ends (finished, or refused or stopped for want of space).
  auto endsOf = [&] {
    int n = 0;
    for (const Event& e : listener.events())
      if ((e.op == "add" && e.error != 0) || (e.op != "add" && e.task.state == UploadTaskStatus::FINISHED) ||
          (e.op == "status" && e.error != 0 && e.task.state == UploadTaskStatus::STOPPED))
        ++n;
    return n;
  };
  for (size_t seen = listener.size(); endsOf() < kUploads;) {
    ASSERT_GT(client->listFile(), 0);
    // The next event of any upload, or 50 ms: the dialog lists again either way.
    const bool moved = listener.waitFor([](const Event&) { return true; }, nullptr, seen, 50);
    if (!moved && std::chrono::steady_clock::now() - begun > std::chrono::seconds(120)) FAIL() << "uploads stalled";
    seen = listener.size();
  }
  NetDiskTaskThread::waitDetached();
  barrier();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  const int listings = disk.count(FakeNetDiskServer::STATUS) - listingsBefore;
  EXPECT_LE(listings, static_cast<int>(seconds) + 2) << listings << " full listings in " << seconds << " s";
  for (const Event& e : listener.events())
    EXPECT_NE(NETDISK_ERR_CREATE_FAILED, e.error) << "a create refused for space told as a failed create: " << e.name;
  // The used space is the server's: a file one byte over the room left is refused, one of
  // exactly the room is taken (after the listing that the pace lets go).
  disk.removeFile(kAlice, "other.bin");
  listAndWait();
  expectTheServersUsedSpace(quota);
}

// Alice's create is out when Bob logs in, and Alice logs in again before it ends. Her listing
// that the create straddles (its space read before the create was done, its answer after the
// create's result) leaves her used space as followed: the server's, with the created file.
TEST_F(ListingPaceTest, ASwitchOfUserAndBackKeepsTheFirstUsersStepCounted) {
  const int64_t quota = 3LL * kBlock;
  disk.setQuota(static_cast<double>(quota));
  login(kAlice, "pw1");
  disk.holdNextRequest(FakeNetDiskServer::CREATE);
  const std::string name = add(home.write("aba.bin", pattern(kThreeBlocks, 810)));
  ASSERT_TRUE(disk.waitRequestHeld(FakeNetDiskServer::CREATE, 10000));
  login(kBob, "pw2");
  ASSERT_GT(client->init(kAlice, "pw1"), 0);
  disk.holdNextRequest(FakeNetDiskServer::LISTING);
  const size_t from = listener.size();
  ASSERT_GT(client->listFile(), 0);
  ASSERT_TRUE(disk.waitRequestHeld(FakeNetDiskServer::LISTING, 10000));  // its space was read
  disk.releaseRequest(FakeNetDiskServer::CREATE);
  // The create's result is taken (its thread ended after posting it).
  NetDiskTaskThread::waitDetached();
  barrier();
  disk.releaseRequest(FakeNetDiskServer::LISTING);
  ASSERT_TRUE(listener.waitOp("list", nullptr, from));
  ASSERT_TRUE(disk.hasFile(kAlice, name));
  expectTheServersUsedSpace(quota);
}

}  // namespace
}  // namespace ndtest
