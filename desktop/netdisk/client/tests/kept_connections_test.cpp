// The kept connections of the block uploads: closed at logout, given up when the net-disk server
// changes, and a kept connection the server closed costs a block at most one more send.
#include "UploadFixture.h"
#include "protocol/SyncProtocolClient.h"

namespace ndtest {
namespace {

class KeptConnectionsTest : public UploadFixture {};

// The kept connections of the block uploads: closed at logout, and given up when the net-disk
// server changes (the first server is left with no connection of ours).
TEST_F(KeptConnectionsTest, KeptConnectionsGoAtLogoutAndWhenTheServerChanges) {
  login(kAlice, "pw1");
  const std::string first = add(home.write("k1.bin", pattern(kThreeBlocks, 40)));
  ASSERT_TRUE(listener.waitState(first, UploadTaskStatus::FINISHED));
  ASSERT_TRUE(pollUntil([&] { return disk.http().openConnections() == 1; }));  // the kept one
  EXPECT_EQ(1u, CSyncProtocolUpLoadClient::idleConnections());
  CSyncProtocolUpLoadClient::dropIdleConnections();  // as at logout
  EXPECT_EQ(0u, CSyncProtocolUpLoadClient::idleConnections());
  EXPECT_TRUE(pollUntil([&] { return disk.http().openConnections() == 0; }));

  const std::string second = add(home.write("k2.bin", pattern(kThreeBlocks, 41)));
  ASSERT_TRUE(listener.waitState(second, UploadTaskStatus::FINISHED));
  ASSERT_TRUE(pollUntil([&] { return disk.http().openConnections() == 1; }));
  client->shutdown();
  pwtest::FakeNetDiskServer other(&sso);
  ASSERT_TRUE(other.isListening());
  Config::instance()->setValue("VASTO", "spaceServer", other.hostPort());
  clearCookies();
  login(kAlice, "pw1");
  const std::string third = add(home.write("k3.bin", pattern(kThreeBlocks, 42)));
  ASSERT_TRUE(listener.waitState(third, UploadTaskStatus::FINISHED));
  EXPECT_TRUE(pollUntil([&] { return disk.http().openConnections() == 0; })) << "a connection to the old server is kept";
  EXPECT_TRUE(pollUntil([&] { return other.http().openConnections() == 1; }));
  client->shutdown();
}

// A server that closes every connection after its answer, unannounced: a block that finds its
// kept connection dead is sent at most once more, and the file arrives whole.
TEST_F(KeptConnectionsTest, KeptConnectionsTheServerClosedCostAtMostOneResendPerBlock) {
  disk.setDropKeptConnections(true);
  login(kAlice, "pw1");
  const std::string bytes = pattern(4 * kBlock + 3, 43);
  const std::string name = add(home.write("d.bin", bytes));
  ASSERT_TRUE(listener.waitState(name, UploadTaskStatus::FINISHED));
  EXPECT_TRUE(disk.fileBytes(kAlice, name) == bytes);
  for (int i = 0; i < 5; ++i) EXPECT_LE(disk.sends(kAlice, name, i), 2) << i;
}

}  // namespace
}  // namespace ndtest
