// The pace of the listings: the rules of ListingPace on their own (at most one listing in flight
// and one owed, at most one sent a second, a straddled one retaken once the steps settle or after
// the bounded interval, steps counted per user); then the client under three uploads at a time
// with the dialog listing all the while (no more full listings than one a second, the used space
// still the server's at the end, and another client's bytes told as "no space", never as a failed
// create); and a switch of user and back while the first user's create is out.
#include "UploadFixture.h"
#include "client/ListingPace.h"

#include <limits>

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
  const int64_t step = pace.stepBegins("a", 100);
  pace.answered("a");
  pace.owe("a", t0 + milliseconds(100));
  Clock::time_point when;
  // A step is out: the retake waits for it, up to the interval.
  ASSERT_TRUE(pace.due("a", when));
  EXPECT_EQ(t0 + milliseconds(100 + ListingPace::RETAKE_MS), when);
  // The step ends: due a second after the last one went.
  pace.stepEnded("a", step);
  ASSERT_TRUE(pace.due("a", when));
  EXPECT_EQ(t0 + milliseconds(ListingPace::GAP_MS), when);
  // A user's own asking goes at the pace whatever steps are out.
  pace.sent("a", t0 + milliseconds(2000));
  pace.answered("a");
  pace.stepBegins("a", 100);
  EXPECT_EQ(ListingPace::OWED, pace.ask("a", ListingPace::ASKED, t0 + milliseconds(2500)));
  ASSERT_TRUE(pace.due("a", when));
  EXPECT_EQ(t0 + milliseconds(3000), when);
}

TEST(ListingPaceRules, StepsBelongToTheirUser) {
  ListingPace pace;
  const int64_t a = pace.stepBegins("a", 100);
  EXPECT_EQ(1, pace.stepsOut("a"));
  EXPECT_EQ(0, pace.stepsOut("b"));
  const int64_t b = pace.stepBegins("b", 100);
  pace.stepEnded("b", b);
  EXPECT_EQ(1, pace.stepsOut("a")) << "another user's step ended this one's";
  EXPECT_EQ(1, pace.stepsBegun("a"));
  pace.stepEnded("a", a);
  pace.stepEnded("a", a);  // an end too many counts nothing below none
  EXPECT_EQ(0, pace.stepsOut("a"));
}

// A straddled answer's used space: the one followed, held within
// [listed - shrunk - adds, listed + grown + gives] of the steps that ended while it was out and
// the steps still out (what each may add or give back).
TEST(ListingPaceRules, AStraddledAnswerHoldsTheFollowedUsedSpaceWithinWhatItAllows) {
  const struct {
    int64_t grown, shrunk, listed, followed, taken;
    const char* what;
    std::vector<int64_t> out = {};
  } cases[] = {
      {100, 0, 1000, 1100, 1100, "a create after the space was read"},
      {100, 0, 1100, 1100, 1100, "a create before the space was read"},
      {0, 100, 1000, 900, 900, "a removal after the space was read"},
      {0, 100, 900, 900, 900, "a removal before the space was read"},
      {100, 0, 5000, 1100, 5000, "another client's bytes"},
      {0, 0, 200, 1100, 200, "another client freed space"},
      {100, 100, 3000, 1000, 2900, "another client's bytes, steps both ways"},
      {0, 0, 1100, 1000, 1000, "a create out, in the listed count", {100}},
      {0, 0, 1000, 1000, 1000, "a create out, not in it", {100}},
      {0, 0, 900, 1000, 1000, "a removal out, in the listed count", {-100}},
      {0, 0, 5000, 1000, 4900, "another client's bytes beside a create out", {100}},
      {0, 0, 5000, 1000, 4800, "... beside two creates out and a removal", {100, 100, -300}},
      {0, 0, 200, 1000, 500, "another client freed space beside a removal out", {-300}},
      {100, 50, 5000, 1000, 4850, "steps ended and a create out", {100}},
  };
  for (const auto& c : cases) {
    ListingPace pace;
    for (int64_t effect : c.out) pace.stepBegins("a", effect);
    pace.sent("a", Clock::now());
    if (c.grown) pace.followed("a", c.grown);
    if (c.shrunk) pace.followed("a", -c.shrunk);
    pace.answered("a");
    EXPECT_EQ(c.taken, pace.straddledUsed("a", c.listed, c.followed)) << c.what;
  }
}

// Sizes and space values are the server's and may be any JSON number: a straddled answer's bounds
// stay within range (no wrap to the other end) whatever the listing, the steps ended and the steps
// out carry.
TEST(ListingPaceRules, AStraddledAnswerOfExtremeFiguresStaysInRange) {
  const int64_t hi = std::numeric_limits<int64_t>::max(), lo = std::numeric_limits<int64_t>::min();
  const struct {
    int64_t listed, followed, grown, shrunk;
    std::vector<int64_t> out;
    int64_t taken;
    const char* what;
  } cases[] = {
      {hi, 1000, 0, 0, {lo, lo}, hi, "the largest count, removals of the smallest size out"},
      {hi, 1000, hi, 0, {}, hi, "the largest count, the largest growth followed"},
      {lo, 1000, 0, hi, {hi, hi}, lo, "the smallest count, the largest shrink and creates out"},
      {0, 1000, 0, 0, {hi, lo}, 1000, "a zero count, steps out of both extremes"},
  };
  for (const auto& c : cases) {
    ListingPace pace;
    for (int64_t effect : c.out) pace.stepBegins("a", effect);
    pace.sent("a", Clock::now());
    if (c.grown) pace.followed("a", c.grown);
    if (c.shrunk) pace.followed("a", -c.shrunk);
    pace.answered("a");
    EXPECT_EQ(c.taken, pace.straddledUsed("a", c.listed, c.followed)) << c.what;
  }
  // A removal followed of a listed file of the smallest size: the count followed stands.
  ListingPace pace;
  pace.sent("a", Clock::now());
  pace.followed("a", lo);
  pace.answered("a");
  EXPECT_EQ(1000, pace.straddledUsed("a", 5000, 1000));
  EXPECT_EQ(hi, ListingPace::sum(hi, 1));
  EXPECT_EQ(lo, ListingPace::sum(lo, -1));
  EXPECT_EQ(hi, ListingPace::negated(lo));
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
  void otherClientFillsWhileAStepIsOut(bool removal);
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

// Another client fills the quota while one of the user's own steps is out at the listing's
// answer (its request held at the server): the answer still shows the other client's bytes, so
// the next add that the server has no room for is refused at once with 6. The used space the
// client takes lies within what the listing and its steps out allow: a create out may or may not
// be in the listed count, a removal out may or may not have given its bytes back.
void ListingPaceTest::otherClientFillsWhileAStepIsOut(bool removal) {
  const int64_t quota = 3LL * kBlock;
  disk.setQuota(static_cast<double>(quota));
  if (removal) disk.putListedFile(kAlice, "old.bin", kBlock, std::string(32, 'b'));
  login(kAlice, "pw1");
  const size_t from = listener.size();
  const char* const endpoint = removal ? FakeNetDiskServer::REMOVE : FakeNetDiskServer::CREATE;
  disk.holdNextRequest(endpoint);
  std::string outName = "old.bin";
  if (removal)
    ASSERT_GT(client->deleteFile(outName), 0);
  else
    outName = add(home.write("first.bin", pattern(kBlock, 820)));
  ASSERT_TRUE(disk.waitRequestHeld(endpoint, 10000));
  // Another client leaves 1000 bytes of room beside the step's file (counted or not).
  const int64_t counted = removal ? kBlock : 0;
  disk.putListedFile(kAlice, "other.bin", quota - counted - kBlock - 1000, std::string(32, 'a'));
  listAndWait();
  Event added;
  add(home.write("second.bin", pattern(static_cast<size_t>(kBlock + 2000), 821)), &added);
  EXPECT_EQ(NETDISK_ERR_NO_SPACE, added.error) << "the other client's bytes went unseen";
  disk.releaseRequest(endpoint);
  if (removal) {
    Event deleted;
    ASSERT_TRUE(listener.waitFor([&](const Event& e) { return e.op == "delete" && e.name == outName; }, &deleted,
                                 from));
    EXPECT_EQ(0, deleted.error);
  } else {
    Event done;
    ASSERT_TRUE(waitEnded(outName, &done, from));
    EXPECT_EQ(UploadTaskStatus::FINISHED, done.task.state) << "error " << done.error;
  }
  NetDiskTaskThread::waitDetached();
  barrier();
  // Once the steps settle, a listing makes the used space the server's again.
  disk.removeFile(kAlice, "other.bin");
  listAndWait();
  expectTheServersUsedSpace(quota);
}

TEST_F(ListingPaceTest, AnotherClientsBytesShowWhileTheUsersCreateIsOutAtTheAnswer) {
  otherClientFillsWhileAStepIsOut(false);
}

TEST_F(ListingPaceTest, AnotherClientsBytesShowWhileTheUsersRemovalIsOutAtTheAnswer) {
  otherClientFillsWhileAStepIsOut(true);
}

// Another client fills the quota after the last listing: the server refuses the next create for
// space (told 6). That refusal says the room left is below the create's need, so an add of the
// same size is refused at once with 6, before the listing it asked for is answered (its space
// read held at the server).
TEST_F(ListingPaceTest, ACreateRefusedForSpaceBoundsTheUsedSpaceAtOnce) {
  const int64_t quota = 3LL * kBlock;
  disk.setQuota(static_cast<double>(quota));
  login(kAlice, "pw1");
  disk.putListedFile(kAlice, "other.bin", quota - 1000, std::string(32, 'a'));
  disk.holdNextRequest(FakeNetDiskServer::STATUS);
  Event added, refused;
  const size_t from = listener.size();
  const std::string first = add(home.write("first.bin", pattern(kBlock, 830)), &added);
  EXPECT_EQ(0, added.error) << "the fill was not listed yet";
  ASSERT_TRUE(waitEnded(first, &refused, from));
  EXPECT_EQ(NETDISK_ERR_NO_SPACE, refused.error);
  add(home.write("second.bin", pattern(kBlock, 831)), &added);
  EXPECT_EQ(NETDISK_ERR_NO_SPACE, added.error) << "admitted though the server just refused as much";
  // A smaller file may fit: the refusal bounds only what the create needed.
  add(home.write("small.bin", pattern(500, 832)), &added);
  EXPECT_EQ(0, added.error) << "a file the room left takes refused";
  disk.releaseRequest(FakeNetDiskServer::STATUS);
  ASSERT_TRUE(waitEnded(added.task.relpath, &refused, from));
  EXPECT_EQ(UploadTaskStatus::FINISHED, refused.task.state) << "error " << refused.error;
  NetDiskTaskThread::waitDetached();
  barrier();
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
