// Login, logout and a change of user: nothing is asked before a login; after the logout no block
// sender logs in again; another user's login ends the first user's uploads (their rows stay in
// that user's own database) and drops the results of the earlier user.
#include "UploadFixture.h"
#include "client/NetDiskCommands.h"
#include "client/NetDiskEngineThread.h"
#include "sso/ExchangeRegistry.h"

namespace ndtest {
namespace {

class LoginAndUsersTest : public ClientFixture {};

TEST_F(LoginAndUsersTest, BeforeInitEveryRequestReturnsMinusOne) {
  EXPECT_EQ(-1, client->listFile());
  EXPECT_EQ(-1, client->addUploadTask("/nowhere", ""));
  EXPECT_EQ(-1, client->getDownloadUrl(std::vector<std::string>(1, "a")));
  EXPECT_EQ(0u, listener.size());
}

TEST_F(LoginAndUsersTest, ResultsOfAnEarlierUserAreDropped) {
  login(kAlice, "pw1");
  ASSERT_GT(client->init(kBob, "pw2"), 0);
  barrier();
  size_t from = listener.size();
  ListFileResultCommand* list = new ListFileResultCommand(1);
  list->setOwnerUserId(kAlice);
  list->error = 10;
  GetDownUrlResultCommand* links = new GetDownUrlResultCommand(2);
  links->setOwnerUserId(kAlice);
  links->fetched["x"] = "http://x";
  DeleteFileResultCommand* del = new DeleteFileResultCommand("x", "", 0);
  del->setOwnerUserId(kAlice);
  ASSERT_EQ(0, NetDiskEngineThread::instance()->postCommand(list));
  ASSERT_EQ(0, NetDiskEngineThread::instance()->postCommand(links));
  ASSERT_EQ(0, NetDiskEngineThread::instance()->postCommand(del));
  barrier();
  std::vector<Event> events = listener.events();
  ASSERT_EQ(from + 1, events.size());
  EXPECT_EQ("tasks", events.back().op);
  // Bob's own listing is not blocked by Alice's dropped one.
  disk.putFile(kBob, "bob.txt", "b");
  Event e = listAndWait();
  ASSERT_EQ(1u, e.files.size());
  EXPECT_EQ("bob.txt", e.files[0].name);
}

// Block senders held in their login (by the login cookies) when the user logs out, as the main
// window does it (the single sign-on logout, which ends the user's session): each sender's login
// ends, and no retry logs the user in again, by cookie or by password. The logout request goes
// out at once, beside what the senders do after their stop; it carries the session's cookies,
// and the session is over at the server. The user's next login opens the net-disk session again.
TEST_F(LoginAndUsersTest, AfterLogoutNoBlockSenderLogsInAgain) {
  Config::instance()->setValue("SSO", "httpTimeout", "30");
  SsoClient* ssoClient = SsoClient::instance();
  ssoClient->setServer(sso.hostPort());
  std::string ticket, location;
  ASSERT_EQ(0, ssoClient->authenticate(kAlice, "pw1", "http://127.0.0.1:9/xcap/", "", "xcap", ticket, location));
  const std::list<std::string> cookies = SsoCookieManager::getCookies(SsoCookieManager::SSO_SYSTEM_ID, kAlice);
  ASSERT_FALSE(cookies.empty());
  sso.clearRequests();
  sso.setFault(pwtest::FakeSsoServer::STALL, -1, pwtest::FakeSsoServer::LOGIN_PATH);

  const int kSenders = 3;
  for (int i = 0; i < kSenders; ++i) {
    std::string name = "f" + std::to_string(i) + ".bin";
    std::string local = home.write(name, pattern(kBlock, 70 + i));
    UploadFileTask* sender = new UploadFileTask(name, local, 0, 0, kBlock, 1);
    sender->setExpectedFileLength(kBlock);
    sender->setUser(kAlice, "pw1");
    ASSERT_EQ(0, NetDiskTaskThread::spawnDetached(sender));
  }
  ASSERT_TRUE(sso.waitForRequests(kSenders, 30000)) << "every sender waits in its login";

  ASSERT_EQ(0, ssoClient->logout(kAlice, ""));
  NetDiskTaskThread::waitDetached();  // every sender has ended, its retries included
  sso.setFault(pwtest::FakeSsoServer::NONE);
  bool logoutSent = false;
  for (size_t n = 1; !logoutSent && n < 100 && sso.waitForRequests(n, 30000); ++n)
    logoutSent = sso.requests()[n - 1].path == pwtest::FakeSsoServer::LOGOUT_PATH;
  ASSERT_TRUE(logoutSent) << "the logout went out";

  size_t logins = 0;
  for (const pwtest::HttpRequestRecord& r : sso.requests()) {
    if (r.path == pwtest::FakeSsoServer::LOGIN_PATH) ++logins;
    if (r.path == pwtest::FakeSsoServer::LOGOUT_PATH) {
      EXPECT_EQ(std::vector<std::string>(cookies.begin(), cookies.end()), pwtest::FakeSsoServer::cookiePairs(r));
    }
  }
  EXPECT_EQ(static_cast<size_t>(kSenders), logins) << "no login after the held ones";
  EXPECT_TRUE(sso.waitNoLiveTgt(kAlice, 10000)) << "the user stays logged out at the server";
  EXPECT_EQ(0u, disk.http().requestCount()) << "no block went out";

  // The user's next login: the net-disk session opens again.
  login(kAlice, "pw1");
  EXPECT_TRUE(ExchangeRegistry::sessionOpen(kAlice));
  EXPECT_TRUE(sso.hasLiveTgt(kAlice));
}

// One step thread.

class LoginAndUsersSerialTest : public UploadFixture {};

TEST_F(LoginAndUsersSerialTest, AnotherUserLoggingInEndsTheUploadsOfTheFirst) {
  login(kAlice, "pw1");
  disk.holdUploads(true);
  std::string aliceFile = add(home.write("alice.bin", pattern(kThreeBlocks, 14)));
  ASSERT_TRUE(disk.waitHeld(1, 10000));
  ASSERT_GT(client->init(kBob, "pw2"), 0);
  listAndWait();
  size_t switched = listener.size();
  // Bob's upload waits while Alice's block is still out.
  Event added;
  std::string bobFile = add(home.write("bob.bin", pattern(3000, 15)), &added);
  EXPECT_EQ(2, added.task.state);
  disk.holdUploads(false);
  disk.release(10);
  ASSERT_TRUE(listener.waitState(bobFile, UploadTaskStatus::FINISHED, nullptr, switched));
  EXPECT_TRUE(disk.isComplete(kBob, bobFile));
  EXPECT_FALSE(disk.isComplete(kAlice, aliceFile));
  EXPECT_EQ(0, disk.sends(kAlice, aliceFile, 1));
  std::vector<Event> events = listener.events();
  for (size_t i = switched; i < events.size(); ++i) EXPECT_NE(aliceFile, events[i].task.relpath) << events[i].op;
  // Alice's rows stay in her own database for a later resume.
  client->init(kAlice, "pw1");
  listAndWait();
  Event tasks = barrier();
  ASSERT_EQ(1u, tasks.tasks.size());
  EXPECT_EQ(aliceFile, tasks.tasks[0].relpath);
}

}  // namespace
}  // namespace ndtest
