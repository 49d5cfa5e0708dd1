// The single sign-on client against the fake CAS-style server on 127.0.0.1:
// login in each password form and by cookie, ticket validation, logout, the
// server's failures within the time-out, operators and the asynchronous forms.
#include "sso/ExchangeRegistry.h"
#include "sso/SsoClient.h"
#include "sso/SsoCommand.h"
#include "sso/SsoCookieManager.h"
#include "sso/SsoTask.h"

#include "http/HTTPRequest.h"
#include "http/HTTPResponse.h"
#include "testing/FakeSsoServer.h"
#include "testing/PrivateNetwork.h"
#include "util/Config.h"
#include "LogoutQueue.h"
#include "SsoProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using pwtest::FakeSsoServer;
using pwtest::HttpRequestRecord;

const std::string SSO = SsoCookieManager::SSO_SYSTEM_ID;
const std::string SERVICE = "http://127.0.0.1:9/xcap/resource-lists/users/alice/buddys";
const std::string ERROR_URL = "http://127.0.0.1:9/error";
// A password whose Base64 text holds '+' and '/' and needs padding.
const std::string PASSWORD = "a?>b c&=+%\xD5\xC5~";

typedef std::chrono::steady_clock Clock;

// The value of the user's stored ticket-granting cookie, or "".
std::string tgcOf(const std::string& user) {
  const std::string name = std::string(SsoCookieManager::TGC_COOKIE_NAME) + "=";
  for (const std::string& cookie : SsoCookieManager::getCookies(SsoCookieManager::SSO_SYSTEM_ID, user))
    if (cookie.compare(0, name.size(), name) == 0) return cookie.substr(name.size());
  return std::string();
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class SsoClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.isListening());
    server_.addUser("alice", PASSWORD);
    server_.addUser("bob", "bob-pw");
    Config* config = Config::instance();
    config->setValue("SSO", "httpTimeout", "1");
    config->setValue("SSO", "ssoTaskNumber", "4");
    config->removeValue("SSO", "useMD5");
    config->removeValue("SSO", "useBase64");
    SsoClient::destroy();
    client_ = SsoClient::instance();
    client_->setServer(server_.hostPort());
    for (const char* u : {"alice", "bob"}) SsoCookieManager::clearCookie(u);
  }
  void TearDown() override {
    SsoClient::destroy();
    Config* config = Config::instance();
    for (const char* key : {"httpTimeout", "ssoTaskNumber", "useMD5", "useBase64"}) config->removeValue("SSO", key);
  }

  int login(const std::string& user, const std::string& password, std::string& ticket,
            std::string& location, const std::string& op = "") {
    return client_->authenticate(user, password, SERVICE, ERROR_URL, "xcap", ticket, location, op);
  }
  int login(const std::string& user, const std::string& password) {
    std::string ticket, location;
    return login(user, password, ticket, location);
  }
  // Returns once every command queued so far for `user` has run (its logouts' answers read):
  // one user's commands run on one worker in the order they were put, so a marker put now runs
  // after them.
  bool userCommandsDone(const std::string& user) {
    struct Marker : SsoCommand {
      Marker(const std::string& u, std::shared_ptr<std::promise<void> > r) : user(u), ran(r) {}
      int execute() override {
        ran->set_value();
        return 0;
      }
      std::string key() const override { return user; }
      std::string user;
      std::shared_ptr<std::promise<void> > ran;
    };
    std::shared_ptr<std::promise<void> > ran(new std::promise<void>);
    std::future<void> done = ran->get_future();
    SsoCommand* marker = new Marker(user, ran);
    if (SsoTask::instance()->put(marker) == -1) {
      marker->release();
      return false;
    }
    return done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  }

  FakeSsoServer server_;
  SsoClient* client_ = nullptr;
};

// Each configured password form, then a login by the stored cookies alone.
TEST_F(SsoClientTest, LoginByPasswordInEachFormThenByCookie) {
  struct Form {
    const char* useMD5;
    const char* useBase64;
    FakeSsoServer::PasswordForm form;
  } forms[] = {{"false", "false", FakeSsoServer::PLAIN},
               {"true", "false", FakeSsoServer::MD5_HEX},
               {"false", "true", FakeSsoServer::BASE64},
               {"true", "true", FakeSsoServer::MD5_HEX}};  // MD5 wins
  for (const Form& f : forms) {
    SCOPED_TRACE(std::string("useMD5=") + f.useMD5 + " useBase64=" + f.useBase64);
    Config::instance()->setValue("SSO", "useMD5", f.useMD5);
    Config::instance()->setValue("SSO", "useBase64", f.useBase64);
    server_.setPasswordForm(f.form);
    server_.clearRequests();
    SsoCookieManager::clearCookie("alice");

    std::string ticket, location;
    ASSERT_EQ(0, login("alice", PASSWORD, ticket, location));
    ASSERT_EQ(1u, server_.requestCount());
    HttpRequestRecord first = server_.requests()[0];
    std::string line = FakeSsoServer::requestLine(first);
    EXPECT_EQ(0u, line.find("GET /casserver/login?outer=true&username=alice&password=")) << line;
    EXPECT_EQ(2, std::count(line.begin(), line.end(), ' ')) << "no raw blank in the target: " << line;
    EXPECT_EQ(std::string::npos, line.find('\n')) << line;
    EXPECT_EQ(FakeSsoServer::encodePassword(PASSWORD, f.form), first.queryParam("password"));
    EXPECT_EQ(SERVICE, first.queryParam("service"));
    EXPECT_EQ(ERROR_URL, first.queryParam("errorReturnUrl"));
    EXPECT_EQ("xcap", first.queryParam("systemid"));
    EXPECT_EQ(server_.hostPort(), first.header("Host"));
    EXPECT_TRUE(FakeSsoServer::cookieHeaders(first).empty());

    std::vector<FakeSsoServer::Ticket> issued = server_.issuedTickets();
    EXPECT_EQ(issued.back().ticket, ticket);
    EXPECT_EQ(SERVICE + "?ticket=" + ticket, location);
    EXPECT_TRUE(SsoCookieManager::hasCookie(SSO, "alice"));
    std::string tgc = tgcOf("alice");
    EXPECT_EQ(0u, tgc.find("TGT-"));

    // The stored cookies log in without sending the password.
    std::string ticket2, location2;
    ASSERT_EQ(0, login("alice", PASSWORD, ticket2, location2));
    ASSERT_EQ(2u, server_.requestCount());
    HttpRequestRecord second = server_.requests()[1];
    EXPECT_EQ("GET /casserver/login?service=" + std::string("http%3A%2F%2F127.0.0.1%3A9%2Fxcap%2Fresource-lists%2Fusers%2Falice%2Fbuddys") +
                  " HTTP/1.1",
              FakeSsoServer::requestLine(second));
    std::vector<std::string> cookies = FakeSsoServer::cookiePairs(second);
    ASSERT_EQ(2u, cookies.size());
    EXPECT_EQ("CASTGC=" + tgc, cookies[0]);
    EXPECT_EQ(0u, cookies[1].find("JSESSIONID="));
    EXPECT_NE(ticket, ticket2);
    EXPECT_EQ(server_.issuedTickets().back().ticket, ticket2);
    // That answer refreshed only the session cookie: the CASTGC stays.
    std::list<std::string> stored = SsoCookieManager::getCookies(SSO, "alice");
    ASSERT_EQ(2u, stored.size());
    EXPECT_EQ("CASTGC=" + tgc, stored.front());
    EXPECT_NE(cookies[1], stored.back());
  }
}

// A bracketed IPv6 server address, as the configuration writes one.
TEST_F(SsoClientTest, LoginAndValidationOverIPv6Loopback) {
  if (server_.http().ipv6Port() == 0) GTEST_SKIP() << "no ::1 on this machine";
  const std::string address = server_.http().ipv6HostPort();
  client_->setServer(address);
  std::string ticket, location;
  ASSERT_EQ(0, login("alice", PASSWORD, ticket, location));
  ASSERT_EQ(1u, server_.requestCount());
  EXPECT_EQ(address, server_.requests()[0].header("Host"));
  std::string user;
  std::map<std::string, std::string> attributes;
  EXPECT_EQ(0, client_->validate(SERVICE, ticket, user, attributes));
  EXPECT_EQ("alice", user);
  EXPECT_EQ(0, client_->authenticateWithPassword("alice", PASSWORD, SERVICE, ERROR_URL, "xcap", ticket, location));
}

// The user name and the ticket are query values like any other.
TEST_F(SsoClientTest, UserNameAndTicketAreEncoded) {
  const std::string user = "x&systemid=evil #+\xD5\xC5";
  server_.addUser(user, "pw");
  std::string ticket, location;
  ASSERT_EQ(0, login(user, "pw", ticket, location));
  HttpRequestRecord request = server_.requests().at(0);
  EXPECT_EQ(user, request.queryParam("username"));
  EXPECT_EQ("xcap", request.queryParam("systemid"));
  std::string line = FakeSsoServer::requestLine(request);
  for (unsigned char c : line) EXPECT_LT(c, 0x80) << line;

  std::string who;
  std::map<std::string, std::string> attributes;
  EXPECT_EQ(4, client_->validate(SERVICE, ticket + "&service=x", who, attributes));
  EXPECT_EQ(ticket + "&service=x", server_.requests().back().queryParam("ticket"));
}

TEST_F(SsoClientTest, ValidateGoodReusedAndUnknownTickets) {
  server_.setAttributes("alice", {{"mail", "alice@corp.cn"}, {"name", "Alice"}, {"mail", "other"}});
  std::string ticket, location;
  ASSERT_EQ(0, login("alice", PASSWORD, ticket, location));

  std::string user;
  std::map<std::string, std::string> attributes;
  ASSERT_EQ(0, client_->validate(SERVICE, ticket, user, attributes));
  EXPECT_EQ("alice", user);
  EXPECT_EQ((std::map<std::string, std::string>{{"mail", "alice@corp.cn"}, {"name", "Alice"}}), attributes);
  HttpRequestRecord request = server_.requests().back();
  EXPECT_EQ("/casserver/proxyValidate", request.path);
  EXPECT_TRUE(FakeSsoServer::cookieHeaders(request).empty());

  std::string again = "untouched";
  std::map<std::string, std::string> none;
  EXPECT_EQ(4, client_->validate(SERVICE, ticket, again, none)) << "a ticket is good once";
  EXPECT_EQ(4, client_->validate(SERVICE, "ST-999-unknown", again, none));
  EXPECT_EQ("untouched", again);
  EXPECT_TRUE(none.empty());

  server_.setFault(FakeSsoServer::SERVER_ERROR, 1);
  EXPECT_EQ(2, client_->validate(SERVICE, "ST-1", again, none));
  server_.setFault(FakeSsoServer::EMPTY_OK, 1);
  EXPECT_EQ(3, client_->validate(SERVICE, "ST-1", again, none));
  server_.setFault(FakeSsoServer::DROP, 1);
  EXPECT_EQ(1, client_->validate(SERVICE, "ST-1", again, none));
}

// Every failure of the server gives its code within the time-out and leaves the outputs alone.
// With a stored cookie, whatever the failure, the login cookies leave the store: the session they
// name is ended by a logout request with them, and the password is tried once.
TEST_F(SsoClientTest, ServerFailuresGiveTheirCodesWithinTheTimeOut) {
  struct Case {
    FakeSsoServer::Fault fault;
    int code;
  } cases[] = {{FakeSsoServer::REDIRECT_NO_TICKET, 3}, {FakeSsoServer::REDIRECT_EMPTY_TICKET, 3},
               {FakeSsoServer::LOGIN_PAGE, 2},         {FakeSsoServer::SERVER_ERROR, 2},
               {FakeSsoServer::DROP, 1},              {FakeSsoServer::STALL, 1}};
  for (const Case& c : cases) {
    for (bool withCookie : {false, true}) {
      SCOPED_TRACE(testing::Message() << "fault " << c.fault << (withCookie ? " with cookie" : ""));
      server_.setFault(FakeSsoServer::NONE);
      // A client of its own: the case before may have had the password refused.
      SsoClient::destroy();
      client_ = SsoClient::instance();
      client_->setServer(server_.hostPort());
      SsoCookieManager::clearCookie("alice");
      if (withCookie) {
        ASSERT_EQ(0, login("alice", PASSWORD));
      }
      const std::list<std::string> cookies = SsoCookieManager::getCookies(SSO, "alice");
      server_.clearRequests();
      server_.setFault(c.fault);

      std::string ticket = "old-ticket", location = "old-location";
      Clock::time_point start = Clock::now();
      EXPECT_EQ(c.code, login("alice", PASSWORD, ticket, location));
      EXPECT_LT(secondsSince(start), 8.0) << "three exchanges of a 1 s time-out at most";
      EXPECT_EQ("old-ticket", ticket);
      EXPECT_EQ("old-location", location);
      EXPECT_FALSE(SsoCookieManager::hasCookie(SSO, "alice"));
      const size_t sent = withCookie ? 3 : 1;
      ASSERT_TRUE(server_.waitForRequests(sent, 5000));
      std::vector<HttpRequestRecord> requests = server_.requests();
      ASSERT_EQ(sent, requests.size());
      EXPECT_EQ(withCookie, !requests[0].hasQueryParam("password"));
      if (withCookie) {
        EXPECT_EQ(FakeSsoServer::LOGOUT_PATH, requests[1].path);
        EXPECT_EQ(std::vector<std::string>(cookies.begin(), cookies.end()), FakeSsoServer::cookiePairs(requests[1]));
        EXPECT_EQ("alice", requests[2].queryParam("username"));
      }
    }
  }
  server_.setFault(FakeSsoServer::NONE);
}

TEST_F(SsoClientTest, UnreachableOrUnparsableServerGivesOne) {
  std::string deadServer;
  {
    FakeSsoServer dead;
    deadServer = dead.hostPort();
  }
  client_->setServer(deadServer);
  EXPECT_EQ(1, login("alice", PASSWORD));

  client_->setServer(server_.hostPort());
  ASSERT_EQ(0, login("alice", PASSWORD));
  server_.clearRequests();
  client_->setServer("");
  EXPECT_EQ(1, login("alice", PASSWORD));
  client_->setServer("no-port-here");
  EXPECT_EQ(1, login("alice", PASSWORD));
  EXPECT_EQ(0u, server_.requestCount());
  EXPECT_TRUE(SsoCookieManager::hasCookie(SSO, "alice")) << "no server said the session was over";
}

// A cookie the server no longer knows: the first request carries only the
// service, the second ends the session it named, the third the password.
TEST_F(SsoClientTest, StaleCookieFallsBackToThePassword) {
  ASSERT_EQ(0, login("alice", PASSWORD));
  server_.expireAllTgts();
  server_.clearRequests();
  std::string ticket, location;
  ASSERT_EQ(0, login("alice", PASSWORD, ticket, location));
  ASSERT_EQ(3u, server_.requestCount());
  EXPECT_FALSE(server_.requests()[0].hasQueryParam("password"));
  EXPECT_EQ(FakeSsoServer::LOGOUT_PATH, server_.requests()[1].path) << "the login form did not say it is over";
  EXPECT_TRUE(server_.requests()[2].hasQueryParam("password"));
  EXPECT_TRUE(server_.hasLiveTgt("alice"));

  server_.expireAllTgts();
  EXPECT_EQ(2, login("alice", "wrong"));
  EXPECT_FALSE(SsoCookieManager::hasCookie(SSO, "alice"));
}

// A silent server holds up only its own caller: the cookie store stays free.
TEST_F(SsoClientTest, StalledLoginDoesNotHoldTheCookieStore) {
  ASSERT_EQ(0, login("alice", PASSWORD));
  server_.clearRequests();
  server_.setFault(FakeSsoServer::STALL, 1);
  std::atomic<bool> finished(false);
  std::thread stalled([&] {
    login("alice", PASSWORD);
    finished = true;
  });
  ASSERT_TRUE(server_.waitForRequests(1, 5000));
  HTTPResponse response;
  response.add(HTTPResponse::SET_COOKIE, "xs=1");
  SsoCookieManager::saveCookies("xcap", "bob", response);
  EXPECT_TRUE(SsoCookieManager::hasCookie("xcap", "bob"));
  EXPECT_TRUE(SsoCookieManager::hasCookie(SSO, "alice"));
  EXPECT_FALSE(finished.load()) << "the store answered while the login was still waiting";
  stalled.join();
  EXPECT_TRUE(finished.load());
}

// Logout forgets the login cookies at once and sends them to the server; a
// later login must then give the right password, whatever cookies remain. A
// session whose logout was not answered goes with the next logout.
TEST_F(SsoClientTest, LogoutClearsCookiesAndRequiresThePasswordAgain) {
  ASSERT_EQ(0, login("alice", PASSWORD));
  std::list<std::string> cookies = SsoCookieManager::getCookies(SSO, "alice");
  std::string tgc = tgcOf("alice");
  HTTPResponse other;
  other.add(HTTPResponse::SET_COOKIE, "xs=1");
  SsoCookieManager::saveCookies("xcap", "alice", other);
  server_.clearRequests();

  client_->addServer("op&1", server_.hostPort());
  ASSERT_EQ(0, client_->logout("alice", SERVICE, "op&1"));
  EXPECT_FALSE(SsoCookieManager::hasCookie(SSO, "alice"));
  EXPECT_FALSE(SsoCookieManager::hasCookie("xcap", "alice")) << "the other servers' sessions went with it";
  ASSERT_TRUE(server_.waitForRequests(1, 5000));
  HttpRequestRecord request = server_.requests()[0];
  EXPECT_EQ("/casserver/logout", request.path);
  EXPECT_EQ(SERVICE, request.queryParam("service"));
  EXPECT_EQ("op&1", request.queryParam("oid"));
  EXPECT_EQ(std::vector<std::string>(cookies.begin(), cookies.end()), FakeSsoServer::cookiePairs(request));

  server_.clearRequests();
  EXPECT_EQ(2, login("alice", "wrong"));
  EXPECT_EQ(1u, server_.requestCount());

  // A logout whose request is lost leaves the TGT alive on the server; even
  // with the old cookies back in the store a wrong password must fail.
  ASSERT_EQ(0, login("alice", PASSWORD));
  cookies = SsoCookieManager::getCookies(SSO, "alice");
  server_.setFault(FakeSsoServer::DROP, 1, "/casserver/logout");
  server_.clearRequests();
  ASSERT_EQ(0, client_->logout("alice", SERVICE));
  ASSERT_TRUE(server_.waitForRequests(1, 5000));
  HTTPResponse replay;
  for (const std::string& c : cookies) replay.add(HTTPResponse::SET_COOKIE, c + "; Path=/casserver");
  SsoCookieManager::saveCookies(SSO, "alice", replay);
  ASSERT_TRUE(server_.hasLiveTgt("alice"));
  server_.clearRequests();
  EXPECT_EQ(2, login("alice", "wrong"));
  ASSERT_EQ(1u, server_.requestCount());
  EXPECT_EQ("wrong", server_.requests()[0].queryParam("password"));

  // Once the password was right, the cookies serve again.
  ASSERT_EQ(0, login("alice", PASSWORD));
  server_.clearRequests();
  EXPECT_EQ(0, login("alice", PASSWORD));
  EXPECT_FALSE(server_.requests().at(0).hasQueryParam("password"));

  // The session whose logout was lost was kept: the next logout ends it with the new one.
  EXPECT_EQ(2, server_.liveSessions("alice"));
  ASSERT_EQ(0, client_->logout("alice", SERVICE));
  EXPECT_TRUE(server_.waitLiveSessions("alice", 0, 10000)) << server_.liveSessions("alice") << " stayed alive";
}

// A password the user typed is checked by the server even while the user's
// login cookies are valid: a wrong one fails and leaves the cookies (and the
// session of every other subsystem) as they were; a right one logs in.
TEST_F(SsoClientTest, TypedPasswordIsCheckedWhileCookiesAreValid) {
  ASSERT_EQ(0, login("alice", PASSWORD));
  std::list<std::string> cookies = SsoCookieManager::getCookies(SSO, "alice");
  ASSERT_FALSE(cookies.empty());
  ASSERT_TRUE(server_.hasLiveTgt("alice"));

  struct Case {
    std::string password;
    int code;
  } cases[] = {{"wrong", 2}, {"", 2}, {PASSWORD + "x", 2}, {PASSWORD, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    server_.clearRequests();
    std::string ticket = "untouched", location = "untouched";
    EXPECT_EQ(c.code, client_->authenticateWithPassword("alice", c.password, SERVICE, ERROR_URL, "xcap", ticket,
                                                        location));
    ASSERT_EQ(1u, server_.requestCount());
    HttpRequestRecord request = server_.requests()[0];
    EXPECT_EQ(c.password, request.queryParam("password"));
    EXPECT_TRUE(FakeSsoServer::cookieHeaders(request).empty()) << "the cookies prove nothing here";
    if (c.code != 0) {
      EXPECT_EQ("untouched", ticket);
      EXPECT_EQ("untouched", location);
      EXPECT_EQ(cookies, SsoCookieManager::getCookies(SSO, "alice")) << "a refused password changes no cookie";
    } else {
      EXPECT_EQ(server_.issuedTickets().back().ticket, ticket);
      EXPECT_TRUE(SsoCookieManager::hasCookie(SSO, "alice"));
    }
  }
  // The cookies still serve the logins of the other subsystems.
  server_.clearRequests();
  EXPECT_EQ(0, login("alice", PASSWORD));
  EXPECT_FALSE(server_.requests().at(0).hasQueryParam("password"));

  // After a logout, a refused typed password does not bring the old cookies
  // back, and a right one ends the password-only time.
  ASSERT_EQ(0, client_->logout("alice", SERVICE));
  std::string ticket, location;
  EXPECT_EQ(2, client_->authenticateWithPassword("alice", "wrong", SERVICE, ERROR_URL, "xcap", ticket, location));
  EXPECT_FALSE(SsoCookieManager::hasCookie(SSO, "alice"));
  EXPECT_EQ(0, client_->authenticateWithPassword("alice", PASSWORD, SERVICE, ERROR_URL, "xcap", ticket, location));
  EXPECT_TRUE(SsoCookieManager::hasCookie(SSO, "alice"));
}

// Without stored cookies a logout sends nothing.
TEST_F(SsoClientTest, LogoutWithoutCookiesSendsNothing) {
  struct Done : ISsoAuthenticateHandler {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    void onAuthenticateSuccess(const std::string&, const std::string&, const std::string&) override { finish(); }
    void onAuthenticateFailure(const std::string&, const std::string&, int) override { finish(); }
    void finish() {
      std::lock_guard<std::mutex> lock(m);
      done = true;
      cv.notify_all();
    }
  };
  Done* done = new Done;
  Sptr<ISsoAuthenticateHandler> handler(done);
  ASSERT_EQ(0, client_->logout("bob", SERVICE));
  // Same user, same worker: the login runs after the logout.
  ASSERT_EQ(0, client_->authenticate("bob", "bob-pw", SERVICE, ERROR_URL, "xcap", handler));
  {
    std::unique_lock<std::mutex> lock(done->m);
    ASSERT_TRUE(done->cv.wait_for(lock, std::chrono::seconds(10), [&] { return done->done; }));
  }
  ASSERT_EQ(1u, server_.requestCount());
  EXPECT_EQ("/casserver/login", server_.requests()[0].path);
}

TEST_F(SsoClientTest, OperatorsSelectServersAndMarkTheLocation) {
  client_->setServer("");
  client_->addServer("op 1", server_.hostPort());
  EXPECT_EQ(server_.hostPort(), client_->getServer("op 1"));
  EXPECT_EQ("", client_->getServer("unknown"));
  EXPECT_EQ("", client_->getServer());

  std::string ticket, location;
  ASSERT_EQ(0, login("alice", PASSWORD, ticket, location, "op 1"));
  EXPECT_EQ(SERVICE + "?ticket=" + ticket + "&oid=op+1", location);

  server_.clearRequests();
  EXPECT_EQ(1, login("alice", PASSWORD, ticket, location, "unknown"));
  EXPECT_EQ(0u, server_.requestCount());

  // A default operator that the table lacks gives no server, even with a
  // default server set: the table is not bypassed.
  client_->setServer(server_.hostPort());
  client_->setDefaultOperator("missing");
  EXPECT_EQ(1, login("alice", PASSWORD));
  client_->setDefaultOperator("op 1");
  EXPECT_EQ(0, login("alice", PASSWORD));
}

TEST_F(SsoClientTest, ConfigurationIsReadAtConstruction) {
  Config* config = Config::instance();
  config->setValue("SSO", "ssoServer", "127.0.0.1:1");
  config->setValue("SSO", "defaultOperator", "a");
  config->setValue("SSO", "ssoServers", "a->h1:80;b->;c;a->h2:81");
  config->setValue("SSO", "loginUrl", "/cas/login");
  SsoClient::destroy();
  SsoClient* client = SsoClient::instance();
  EXPECT_EQ("127.0.0.1:1", client->getServer());
  EXPECT_EQ("a", client->getDefaultOperator());
  EXPECT_EQ("h2:81", client->getServer("a"));
  EXPECT_EQ("", client->getServer("b"));
  EXPECT_EQ("", client->getServer("c"));
  EXPECT_EQ("/cas/login", client->getAuthenticateUrl());
  EXPECT_EQ("/casserver/STValidateAuthentication", client->getProxyAuthenticateUrl());
  EXPECT_EQ("/casserver/logout", client->getLogoutUrl());
  EXPECT_EQ("/casserver/proxyValidate", client->getValidateUrl());
  for (const char* key : {"ssoServer", "defaultOperator", "ssoServers", "loginUrl"}) config->removeValue("SSO", key);
}

// What the handlers of the asynchronous calls saw.
struct Outcomes {
  std::mutex mutex;
  std::condition_variable changed;
  struct Outcome {
    std::string user, ticket;
    int code;
    std::thread::id thread;
  };
  std::vector<Outcome> list;
  std::atomic<int> handlersAlive{0};

  void add(const Outcome& o) {
    std::lock_guard<std::mutex> lock(mutex);
    list.push_back(o);
    changed.notify_all();
  }
  // Waits for n outcomes while they keep coming: fails only when none came for 20 s.
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    while (list.size() < n) {
      size_t had = list.size();
      if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return list.size() > had; })) return false;
    }
    return true;
  }
};

class RecordingAuthHandler : public ISsoAuthenticateHandler {
 public:
  explicit RecordingAuthHandler(Outcomes* out) : out_(out) { ++out_->handlersAlive; }
  ~RecordingAuthHandler() override { --out_->handlersAlive; }
  void onAuthenticateSuccess(const std::string& user, const std::string& ticket, const std::string&) override {
    out_->add({user, ticket, 0, std::this_thread::get_id()});
  }
  void onAuthenticateFailure(const std::string& user, const std::string&, int code) override {
    out_->add({user, "", code, std::this_thread::get_id()});
  }

 private:
  Outcomes* out_;
};

class RecordingValidateHandler : public ISsoValidateHandler {
 public:
  explicit RecordingValidateHandler(Outcomes* out) : out_(out) {}
  void onValidateSuccess(const std::string& ticket, const std::string& user,
                         std::map<std::string, std::string>& attributes) override {
    out_->add({user + "/" + attributes["mail"], ticket, 0, std::this_thread::get_id()});
  }
  void onValidateFailure(const std::string& ticket, int code) override {
    out_->add({"", ticket, code, std::this_thread::get_id()});
  }

 private:
  Outcomes* out_;
};

TEST_F(SsoClientTest, AsynchronousFormsReportOnceOnAWorker) {
  EXPECT_EQ(-1, client_->authenticate("alice", PASSWORD, SERVICE, ERROR_URL, "xcap",
                                      Sptr<ISsoAuthenticateHandler>()));
  EXPECT_EQ(-1, client_->validate(SERVICE, "ST-1", Sptr<ISsoValidateHandler>()));
  EXPECT_EQ(0u, server_.requestCount());

  Outcomes outcomes;
  {
    Sptr<ISsoAuthenticateHandler> handler(new RecordingAuthHandler(&outcomes));
    ASSERT_EQ(0, client_->authenticate("alice", PASSWORD, SERVICE, ERROR_URL, "xcap", handler));
    ASSERT_EQ(0, client_->authenticate("alice", "wrong", SERVICE, ERROR_URL, "xcap", handler, "nowhere"));
  }  // the caller drops its reference at once
  ASSERT_TRUE(outcomes.waitFor(2));
  SsoTask::destroy();  // joins the workers, so the commands are gone
  EXPECT_EQ(0, outcomes.handlersAlive.load());
  ASSERT_EQ(2u, outcomes.list.size());
  EXPECT_EQ(0, outcomes.list[0].code);
  EXPECT_EQ(1, outcomes.list[1].code);
  EXPECT_NE(std::this_thread::get_id(), outcomes.list[0].thread);
  EXPECT_EQ(outcomes.list[0].thread, outcomes.list[1].thread) << "one user, one worker";

  // With the pool gone, queued calls are refused.
  EXPECT_EQ(-1, client_->authenticate("alice", PASSWORD, SERVICE, ERROR_URL, "xcap",
                                      Sptr<ISsoAuthenticateHandler>(new RecordingAuthHandler(&outcomes))));
  EXPECT_EQ(0, outcomes.handlersAlive.load()) << "a refused command releases its handler";
  EXPECT_EQ(0, client_->logout("alice", SERVICE)) << "a logout needs no worker";
  EXPECT_TRUE(LogoutQueue::self().idle(30000));

  SsoClient::destroy();
  client_ = SsoClient::instance();
  client_->setServer(server_.hostPort());
  Outcomes validated;
  ASSERT_EQ(0, client_->validate(SERVICE, outcomes.list[0].ticket,
                                 Sptr<ISsoValidateHandler>(new RecordingValidateHandler(&validated))));
  ASSERT_EQ(0, client_->validate(SERVICE, outcomes.list[0].ticket,
                                 Sptr<ISsoValidateHandler>(new RecordingValidateHandler(&validated))));
  ASSERT_TRUE(validated.waitFor(2));
  std::multiset<int> codes = {validated.list[0].code, validated.list[1].code};
  EXPECT_EQ((std::multiset<int>{0, 4}), codes);
  for (const auto& o : validated.list) {
    if (o.code == 0) {
      EXPECT_EQ("alice/alice", o.user);
    }
  }
}

// Many threads log many users in at once through the workers: each login
// gets its own ticket, each user its own cookies, and a user's commands all
// run on one worker.
TEST_F(SsoClientTest, ManyUsersLogInAtOnceThroughTheWorkers) {
  const int kUsers = 8;
  const int kRounds = 3;
  for (int u = 0; u < kUsers; ++u) {
    server_.addUser("user" + std::to_string(u), "pw" + std::to_string(u));
    SsoCookieManager::clearCookie("user" + std::to_string(u));
  }
  Outcomes outcomes;
  // A worker releases each command, and with it the handler that points at `outcomes`, after
  // reporting: the workers are joined before `outcomes` goes out of scope, on every way out.
  struct JoinWorkers {
    ~JoinWorkers() { SsoTask::destroy(); }
  } joinWorkers;
  std::vector<std::thread> callers;
  for (int u = 0; u < kUsers; ++u) {
    callers.emplace_back([&, u] {
      for (int r = 0; r < kRounds; ++r) {
        Sptr<ISsoAuthenticateHandler> handler(new RecordingAuthHandler(&outcomes));
        EXPECT_EQ(0, client_->authenticate("user" + std::to_string(u), "pw" + std::to_string(u), SERVICE,
                                           ERROR_URL, "xcap", handler));
      }
    });
  }
  for (std::thread& t : callers) t.join();
  ASSERT_TRUE(outcomes.waitFor(kUsers * kRounds));

  std::set<std::string> tickets;
  std::map<std::string, std::set<std::thread::id> > threadsOf;
  std::lock_guard<std::mutex> lock(outcomes.mutex);
  for (const auto& o : outcomes.list) {
    EXPECT_EQ(0, o.code) << o.user;
    tickets.insert(o.ticket);
    threadsOf[o.user].insert(o.thread);
  }
  EXPECT_EQ(static_cast<size_t>(kUsers * kRounds), tickets.size());
  std::set<std::string> tgcs;
  for (int u = 0; u < kUsers; ++u) {
    std::string user = "user" + std::to_string(u);
    EXPECT_EQ(1u, threadsOf[user].size()) << user;
    tgcs.insert(tgcOf(user));
  }
  EXPECT_EQ(static_cast<size_t>(kUsers), tgcs.size()) << "each user has a TGC of its own";
  // Each ticket was issued to the user whose handler received it.
  std::map<std::string, std::string> ownerOf;
  for (const FakeSsoServer::Ticket& t : server_.issuedTickets()) ownerOf[t.ticket] = t.user;
  for (const auto& o : outcomes.list) EXPECT_EQ(o.user, ownerOf[o.ticket]);
}

// The program's stop (ExchangeRegistry::stop) ends each exchange under way, whatever the server
// does (silent, or stalled after the first byte of its answer) and long before the time-out: a
// login by password, a login by cookie (with no password attempt after it), a validation, a
// logout on a worker (whose pool then closes at once). Until it is allowed again, later
// exchanges fail at once and send nothing.
TEST_F(SsoClientTest, StopExchangesEndsEveryExchangeUnderWayAndKeepsLaterOnesUnsent) {
  Config::instance()->setValue("SSO", "httpTimeout", "30");
  struct Road {
    const char* name;
    bool withCookie;
    std::function<int(SsoClient*)> run;  // returns once its exchange has ended
    int code;
  } roads[] = {
      {"login by password", false, [](SsoClient* c) {
         std::string t, l;
         return c->authenticate("alice", PASSWORD, SERVICE, ERROR_URL, "xcap", t, l);
       }, 1},
      {"login by cookie", true, [](SsoClient* c) {
         std::string t, l;
         return c->authenticate("alice", PASSWORD, SERVICE, ERROR_URL, "xcap", t, l);
       }, 1},
      {"typed password", true, [](SsoClient* c) {
         std::string t, l;
         return c->authenticateWithPassword("alice", PASSWORD, SERVICE, ERROR_URL, "xcap", t, l);
       }, 1},
      {"validation", false, [](SsoClient* c) {
         std::string user;
         std::map<std::string, std::string> attributes;
         return c->validate(SERVICE, "ST-1", user, attributes);
       }, 1},
      {"logout request", true, [](SsoClient* c) {
         int queued = c->logout("alice", SERVICE);
         LogoutQueue::self().idle();  // until the request has ended
         return queued;
       }, 0},
  };
  for (FakeSsoServer::Fault fault : {FakeSsoServer::STALL, FakeSsoServer::STALL_AFTER_BYTE}) {
    for (const Road& road : roads) {
      SCOPED_TRACE(testing::Message() << road.name << ", fault " << fault);
      SsoClient::destroy();
      client_ = SsoClient::instance();
      client_->setServer(server_.hostPort());
      server_.setFault(FakeSsoServer::NONE);
      SsoCookieManager::clearCookie("alice");
      if (road.withCookie) {
        ASSERT_EQ(0, login("alice", PASSWORD));
      }
      server_.clearRequests();
      server_.setFault(fault, 1);

      std::atomic<bool> done(false);
      int code = -99;
      std::thread caller([&] {
        code = road.run(client_);
        done = true;
      });
      ASSERT_TRUE(server_.waitForRequests(1, 5000));
      EXPECT_FALSE(done.load()) << "the server holds the exchange";
      Clock::time_point start = Clock::now();
      ExchangeRegistry::stop();
      EXPECT_TRUE(ExchangeRegistry::stopped());
      caller.join();
      EXPECT_LT(secondsSince(start), 10.0) << "ended by the stop, not by the 30 s time-out";
      EXPECT_EQ(road.code, code);
      EXPECT_EQ(1u, server_.requestCount()) << "nothing more was sent";

      // Stopped: every later exchange fails at once, unsent.
      server_.setFault(FakeSsoServer::NONE);
      EXPECT_EQ(1, login("alice", PASSWORD));
      std::string user;
      std::map<std::string, std::string> attributes;
      EXPECT_EQ(1, client_->validate(SERVICE, "ST-1", user, attributes));
      EXPECT_EQ(1u, server_.requestCount());

      ExchangeRegistry::allow();
      EXPECT_FALSE(ExchangeRegistry::stopped());
      EXPECT_EQ(0, login("alice", PASSWORD)) << "allowed again";
    }
  }
}

// A server known by a host name whose lookup the name server holds (a minute's time-out): a
// logout request waits in the lookup, and the program's end (ExchangeRegistry::stop, then
// destroy, which waits for the logout requests) comes at once, not when the lookup gives up.
TEST_F(SsoClientTest, StopExchangesEndsALogoutWhoseServerNameIsBeingLookedUp) {
  pwtest::PrivateNetwork net;
  if (!net.available()) GTEST_SKIP() << "no private network namespace can be made here: " << net.why();
  const std::string name = "sso.postwing.test";
  net.answer(name, 1);  // the login's lookup; the logout's is held
  Config::instance()->setValue("SSO", "httpTimeout", "60");
  SsoClient::destroy();
  std::unique_ptr<FakeSsoServer> server;
  int rc = -1;
  ASSERT_TRUE(net.run([&] {
    server.reset(new FakeSsoServer);
    server->addUser("alice", PASSWORD);
    client_ = SsoClient::instance();  // its workers start in the namespace
    client_->setServer(name + ":" + std::to_string(server->port()));
    rc = login("alice", PASSWORD);
  }));
  ASSERT_EQ(0, rc);
  rc = -1;
  ASSERT_TRUE(net.run([&] { rc = client_->logout("alice", SERVICE); }));  // its sender starts in the namespace
  ASSERT_EQ(0, rc);
  ASSERT_TRUE(net.waitLookups(name, 2, 30000));

  Clock::time_point start = Clock::now();
  ExchangeRegistry::stop();
  SsoClient::destroy();
  EXPECT_LT(secondsSince(start), 5.0) << "the lookup holds half a minute";
  ExchangeRegistry::allow();
  EXPECT_EQ(1u, server->requestCount()) << "the login only";
}

// Stops nest: the exchanges run again once every stop has been allowed.
TEST_F(SsoClientTest, ExchangesRunAgainOnlyWhenEveryStopIsAllowed) {
  ExchangeRegistry::stop();
  ExchangeRegistry::stop();
  ExchangeRegistry::allow();
  EXPECT_TRUE(ExchangeRegistry::stopped());
  EXPECT_EQ(1, login("alice", PASSWORD));
  EXPECT_EQ(0u, server_.requestCount());
  ExchangeRegistry::allow();
  EXPECT_FALSE(ExchangeRegistry::stopped());
  ExchangeRegistry::allow();  // one too many changes nothing
  EXPECT_FALSE(ExchangeRegistry::stopped());
  EXPECT_EQ(0, login("alice", PASSWORD));
  ExchangeRegistry::stop();
  EXPECT_TRUE(ExchangeRegistry::stopped()) << "a surplus allow does not swallow the next stop";
  ExchangeRegistry::allow();
}

}  // namespace

namespace {

// A login held by the server ends when exchanges are stopped, or, when it is a login by the
// session's cookies, when its user logs out, and changes nothing else: the login cookies stay
// for the logout, which sends them and ends the session at the server, and nothing of that
// login is sent afterwards. With a stop, the held login has returned before the logout takes
// the cookies (whatever it does after its stop is done by then). A login by password out at the
// logout is not cut off: the next test but one follows it.
TEST_F(SsoClientTest, AStoppedLoginChangesNothingAndTheLogoutSendsTheCookies) {
  Config::instance()->setValue("SSO", "httpTimeout", "30");
  struct Road {
    const char* name;
    bool passwordOnly;
  } roads[] = {{"login by cookie", false}, {"typed password", true}};
  for (FakeSsoServer::Fault fault : {FakeSsoServer::STALL, FakeSsoServer::STALL_AFTER_BYTE}) {
    for (const Road& road : roads) {
      for (bool byLogout : {false, true}) {
        if (byLogout && road.passwordOnly) continue;
        SCOPED_TRACE(testing::Message() << road.name << ", fault " << fault
                                        << (byLogout ? ", ended by the logout" : ", ended by a stop"));
        server_.setFault(FakeSsoServer::NONE);
        server_.expireAllTgts();
        SsoCookieManager::clearCookie("alice");
        ASSERT_EQ(0, login("alice", PASSWORD));
        const std::list<std::string> cookies = SsoCookieManager::getCookies(SSO, "alice");
        ASSERT_FALSE(cookies.empty());
        server_.clearRequests();
        server_.setFault(fault, -1, FakeSsoServer::LOGIN_PATH);

        std::atomic<bool> done(false);
        int code = -99;
        bool stopped = false;
        std::thread caller([&] {
          std::string t, l;
          code = road.passwordOnly
                     ? client_->authenticateWithPassword("alice", PASSWORD, SERVICE, ERROR_URL, "xcap", t, l, "",
                                                         stopped)
                     : client_->authenticate("alice", PASSWORD, SERVICE, ERROR_URL, "xcap", t, l, "", stopped);
          done = true;
        });
        ASSERT_TRUE(server_.waitForRequests(1, 5000));
        EXPECT_FALSE(done.load()) << "the server holds the login";
        Clock::time_point start = Clock::now();
        if (byLogout) {
          ASSERT_EQ(0, client_->logout("alice", SERVICE));
          caller.join();
        } else {
          ExchangeRegistry::stop();
          caller.join();
          ExchangeRegistry::allow();
          EXPECT_EQ(cookies, SsoCookieManager::getCookies(SSO, "alice")) << "the stop cleared nothing";
          ASSERT_EQ(0, client_->logout("alice", SERVICE));
        }
        EXPECT_LT(secondsSince(start), 10.0) << "ended at once, not by the 30 s time-out";
        EXPECT_EQ(1, code);
        EXPECT_TRUE(stopped) << "the caller is told";

        ASSERT_TRUE(server_.waitForRequests(2, 10000)) << "the logout went out";
        std::vector<HttpRequestRecord> requests = server_.requests();
        ASSERT_EQ(2u, requests.size()) << "no password attempt after the ended login";
        EXPECT_EQ(FakeSsoServer::LOGIN_PATH, requests[0].path);
        EXPECT_EQ(FakeSsoServer::LOGOUT_PATH, requests[1].path);
        EXPECT_EQ(std::vector<std::string>(cookies.begin(), cookies.end()), FakeSsoServer::cookiePairs(requests[1]));
        EXPECT_TRUE(server_.waitNoLiveTgt("alice", 10000)) << "the session ended at the server";
        // The server has answered the logout, but the worker may still be reading the answer: a
        // stop in the next round would end that read, and the session would rightly be kept for
        // the next logout.
        ASSERT_TRUE(userCommandsDone("alice"));

        // The next login of the user, a later operation, runs as usual: by password.
        server_.setFault(FakeSsoServer::NONE);
        server_.clearRequests();
        EXPECT_EQ(0, login("alice", PASSWORD));
        ASSERT_EQ(1u, server_.requestCount());
        EXPECT_TRUE(server_.requests()[0].hasQueryParam("password"));
      }
    }
  }
}

}  // namespace

namespace {

// A login by password that is out when its user logs out is not cut off: the server made its
// session when the request came, so the login runs to its answer, and that answer's session is
// ended by a logout request of its own, with the answer's cookies; the caller is told the login
// failed (code 1) and nothing of it is kept. The answer is held by the server until the logout
// has been asked for, so the logout always comes first.
TEST_F(SsoClientTest, ALoginByPasswordAnsweredAfterTheLogoutHasItsSessionEnded) {
  Config::instance()->setValue("SSO", "httpTimeout", "30");
  struct Road {
    const char* name;
    bool typed;
  } roads[] = {{"login without cookies", false}, {"typed password", true}};
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    server_.expireAllTgts();
    SsoCookieManager::clearCookie("alice");
    server_.clearRequests();
    server_.holdLoginAnswers(1);
    int code = -99;
    std::thread caller([&] {
      std::string t, l;
      code = road.typed ? client_->authenticateWithPassword("alice", PASSWORD, SERVICE, ERROR_URL, "xcap", t, l)
                        : client_->authenticate("alice", PASSWORD, SERVICE, ERROR_URL, "xcap", t, l);
    });
    ASSERT_TRUE(server_.waitHeldLoginAnswers(1, 10000)) << "the login is out";
    EXPECT_EQ(1, server_.liveSessions("alice")) << "the server made its session when the request came";
    ASSERT_EQ(0, client_->logout("alice", SERVICE));
    server_.releaseLoginAnswers();
    caller.join();
    EXPECT_EQ(1, code);
    EXPECT_TRUE(server_.waitLiveSessions("alice", 0, 10000)) << "the late answer's session was ended";
    std::vector<HttpRequestRecord> requests = server_.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(FakeSsoServer::LOGOUT_PATH, requests[1].path);
    std::vector<std::string> sent = FakeSsoServer::cookiePairs(requests[1]);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(0u, sent[0].find("CASTGC=TGT-")) << "the answer's own cookies";
    EXPECT_FALSE(SsoCookieManager::hasCookie(SSO, "alice")) << "nothing of the ended session is kept";

    // The next login of the user runs as usual: by password.
    server_.clearRequests();
    EXPECT_EQ(0, login("alice", PASSWORD));
    EXPECT_TRUE(server_.requests().at(0).hasQueryParam("password"));
    EXPECT_EQ(1, server_.liveSessions("alice"));
  }
}

// authenticate tells its caller when the login was stopped, apart from a login that failed
// (code 1 either way): the program's stop before it or while it runs, the logout of its
// session while its login by cookie runs, a logout of the session it was made for that came
// before it began. A refused password and an unreachable server are failures, not stops.
TEST_F(SsoClientTest, ALoginTellsItsCallerThatItWasStopped) {
  Config::instance()->setValue("SSO", "httpTimeout", "30");
  std::string deadServer;
  {
    FakeSsoServer dead;
    deadServer = dead.hostPort();
  }
  struct Case {
    const char* name;
    bool withCookie;
    std::function<void()> before;        // runs before the login
    std::function<void()> whileHeld;     // when set, the server holds the login until this ran
    std::function<void()> after;         // tidies up
    std::string password;
    bool givenSession;  // made for the session current before `before`
    int code;
    bool stopped;
  } cases[] = {
      {"the program's stop before", false, [] { ExchangeRegistry::stop(); }, nullptr,
       [] { ExchangeRegistry::allow(); }, PASSWORD, false, 1, true},
      {"the program's stop while it runs", true, nullptr, [] { ExchangeRegistry::stop(); },
       [] { ExchangeRegistry::allow(); }, PASSWORD, false, 1, true},
      {"the logout while its login by cookie runs", true, nullptr, [this] { client_->logout("alice", SERVICE); },
       nullptr, PASSWORD, false, 1, true},
      {"a logout of its session before it began", true,
       [this] {
         client_->logout("alice", SERVICE);
         EXPECT_TRUE(server_.waitLiveSessions("alice", 0, 10000));
       },
       nullptr, nullptr, PASSWORD, true, 1, true},
      {"a refused password", false, nullptr, nullptr, nullptr, "wrong", false, 2, false},
      {"an unreachable server", false, [&] { client_->setServer(deadServer); }, nullptr,
       [this] { client_->setServer(server_.hostPort()); }, PASSWORD, false, 1, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.setFault(FakeSsoServer::NONE);
    server_.expireAllTgts();
    SsoCookieManager::clearCookie("alice");
    if (c.withCookie) {
      ASSERT_EQ(0, login("alice", PASSWORD));
    }
    const ExchangeRegistry::Session session = ExchangeRegistry::session("alice");
    if (c.before) c.before();
    if (c.whileHeld) server_.setFault(FakeSsoServer::STALL, -1, FakeSsoServer::LOGIN_PATH);
    // A logout sends the requests of the user's kept sessions beside the current one's: the
    // case counts requests only once all of them have ended.
    ASSERT_TRUE(LogoutQueue::self().idle(30000));
    server_.clearRequests();
    int code = -99;
    bool stopped = !c.stopped;
    std::thread caller([&] {
      std::string t, l;
      code = c.givenSession
                 ? client_->authenticate("alice", c.password, SERVICE, ERROR_URL, "xcap", t, l, "", stopped, session)
                 : client_->authenticate("alice", c.password, SERVICE, ERROR_URL, "xcap", t, l, "", stopped);
    });
    if (c.whileHeld) {
      ASSERT_TRUE(server_.waitForRequests(1, 10000));
      c.whileHeld();
    }
    caller.join();
    if (c.after) c.after();
    EXPECT_EQ(c.code, code);
    EXPECT_EQ(c.stopped, stopped);
    if (c.givenSession) {
      EXPECT_EQ(0u, server_.requestCount()) << "nothing of the ended session went out";
    }
  }
}

// Every session the client made for a user and may still hold is ended by the user's logout:
// the one whose cookies it holds, one whose cookies a later login by password replaced, and one
// whose login by cookie the server refused and whose own logout was not answered (its cookies
// forgotten for the logins, the server may still know it).
TEST_F(SsoClientTest, TheLogoutEndsEverySessionTheClientMade) {
  ASSERT_EQ(0, login("alice", PASSWORD));
  std::string t, l;
  ASSERT_EQ(0, client_->authenticateWithPassword("alice", PASSWORD, SERVICE, ERROR_URL, "xcap", t, l));
  EXPECT_EQ(2, server_.liveSessions("alice")) << "the typed password made a second session";
  server_.setCookieLoginFault(FakeSsoServer::LOGIN_PAGE, 1);
  server_.setLogoutFault(FakeSsoServer::SERVER_ERROR, 1);
  ASSERT_EQ(0, login("alice", PASSWORD)) << "by cookie, refused; its logout failed; then by password";
  EXPECT_EQ(3, server_.liveSessions("alice"));

  ASSERT_EQ(0, client_->logout("alice", SERVICE));
  EXPECT_TRUE(server_.waitLiveSessions("alice", 0, 10000));
  EXPECT_FALSE(SsoCookieManager::hasCookie(SSO, "alice"));
}

}  // namespace

namespace {

// The logout requests the server got, in order.
size_t logoutsSent(const FakeSsoServer& server) {
  size_t n = 0;
  for (const HttpRequestRecord& r : server.requests())
    if (r.path == FakeSsoServer::LOGOUT_PATH) ++n;
  return n;
}

// The logins by password the server got.
size_t passwordsSent(const FakeSsoServer& server) {
  size_t n = 0;
  for (const HttpRequestRecord& r : server.requests())
    if (r.hasQueryParam("password")) ++n;
  return n;
}

// A login by cookie that gets no word on its session from the server (a 5xx, a dropped
// connection, no answer within the time-out) ends that session by a logout request of its own
// and gives the password, however often it happens: each login leaves one session, the one its
// password made, and the logout ends it.
TEST_F(SsoClientTest, LoginsByCookieThatGetNoWordOnTheirSessionEachEndItAndLeaveOne) {
  struct Case {
    FakeSsoServer::Fault fault;
    int times;
  } cases[] = {{FakeSsoServer::SERVER_ERROR, 20}, {FakeSsoServer::DROP, 20}, {FakeSsoServer::STALL, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fault " << c.fault);
    server_.expireAllTgts();
    SsoCookieManager::clearCookie("alice");
    ASSERT_EQ(0, login("alice", PASSWORD));
    server_.clearRequests();
    server_.setCookieLoginFault(c.fault, c.times);
    for (int i = 0; i < c.times; ++i) {
      EXPECT_EQ(0, login("alice", PASSWORD));
      EXPECT_EQ(1, server_.liveSessions("alice")) << i;
    }
    EXPECT_EQ(static_cast<size_t>(c.times), logoutsSent(server_)) << "one a session";
    EXPECT_EQ(static_cast<size_t>(c.times), passwordsSent(server_));

    EXPECT_EQ(0, login("alice", PASSWORD));
    EXPECT_FALSE(server_.requests().back().hasQueryParam("password")) << "the last session logs in again";
    ASSERT_EQ(0, client_->logout("alice", SERVICE));
    EXPECT_TRUE(server_.waitLiveSessions("alice", 0, 10000));
  }
}

// A login whose answer opened a session but carried no ticket (the server took the password but
// refused the service) fails, and its session is ended at once by a logout request of its own;
// when that logout is not answered, the user's logout ends it. Nothing logs in by it.
TEST_F(SsoClientTest, ASessionThatAFailedLoginOpenedIsEndedAtOnceOrByTheLogout) {
  // Every answer comes, or the connection drops: no exchange here ends by the time-out.
  Config::instance()->setValue("SSO", "httpTimeout", "30");
  const int kLogins = 20;
  struct Case {
    FakeSsoServer::Fault fault;
    int code;
  } cases[] = {{FakeSsoServer::SESSION_NO_TICKET, 3},
               {FakeSsoServer::SESSION_EMPTY_TICKET, 3},
               {FakeSsoServer::SESSION_NOT_AUTHORIZED, 2}};
  for (const Case& c : cases) {
    for (bool logoutsFail : {false, true}) {
      SCOPED_TRACE(testing::Message() << "fault " << c.fault << (logoutsFail ? ", its logouts fail" : ""));
      server_.setFault(FakeSsoServer::NONE);
      server_.expireAllTgts();
      SsoCookieManager::clearCookie("alice");
      server_.clearRequests();
      server_.setFault(c.fault, -1, FakeSsoServer::LOGIN_PATH);
      std::string ticket = "untouched", location;
      server_.setLogoutFault(logoutsFail ? FakeSsoServer::DROP : FakeSsoServer::NONE);
      for (int i = 0; i < kLogins; ++i) EXPECT_EQ(c.code, login("alice", PASSWORD, ticket, location));
      EXPECT_EQ("untouched", ticket);
      EXPECT_FALSE(SsoCookieManager::hasCookie(SSO, "alice")) << "nothing logs in by them";
      EXPECT_EQ(static_cast<size_t>(kLogins), logoutsSent(server_));
      EXPECT_EQ(logoutsFail ? kLogins : 0, server_.liveSessions("alice"));

      server_.setFault(FakeSsoServer::NONE);
      server_.setLogoutFault(FakeSsoServer::NONE);
      ASSERT_EQ(0, client_->logout("alice", SERVICE));
      EXPECT_TRUE(server_.waitLiveSessions("alice", 0, 30000)) << server_.liveSessions("alice") << " stayed alive";
    }
  }
}

// The store keeps what the server says: a quoted value goes back whole; a server that sets 200
// new cookie names at every answer leaves at most the store's bounds, and every request carries
// no more; the session's ticket-granting cookie stays through it all, so every login after the
// first is by cookie.
TEST_F(SsoClientTest, TheStoreKeepsWhatTheServerSaysWithinItsBounds) {
  const int kLogins = 60;
  server_.setExtraLoginCookies({"semi=\"a;b\"; Path=/casserver", "JSESSIONID=J-0; Path=/casserver"});
  ASSERT_EQ(0, login("alice", PASSWORD));
  server_.setFreshCookieNames(200);
  const std::string tgc = SsoCookieManager::getCookies(SSO, "alice").front();
  ASSERT_EQ(0u, tgc.find("CASTGC=TGT-"));
  std::vector<std::string> first = FakeSsoServer::cookieHeaders(server_.requests().at(0));
  EXPECT_TRUE(first.empty());
  ASSERT_EQ(0, login("alice", PASSWORD));
  std::vector<std::string> sent = FakeSsoServer::cookieHeaders(server_.requests().at(1));
  ASSERT_EQ(1u, sent.size()) << "one Cookie header";
  EXPECT_NE(std::string::npos, sent[0].find("semi=\"a;b\"")) << sent[0];

  for (int i = 2; i < kLogins; ++i) ASSERT_EQ(0, login("alice", PASSWORD));
  const std::list<std::string> stored = SsoCookieManager::getCookies(SSO, "alice");
  EXPECT_LE(stored.size(), SsoCookieManager::MAX_COOKIES);
  EXPECT_EQ(tgc, stored.front());
  std::vector<HttpRequestRecord> requests = server_.requests();
  ASSERT_EQ(static_cast<size_t>(kLogins), requests.size());
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_FALSE(requests[i].hasQueryParam("password"));
    size_t bytes = 0;
    for (const std::string& header : FakeSsoServer::cookieHeaders(requests[i])) bytes += header.size();
    EXPECT_LE(bytes, SsoCookieManager::MAX_COOKIES * (SsoCookieManager::MAX_COOKIE_BYTES + 2)) << "request " << i;
  }
  EXPECT_EQ(1, server_.liveSessions("alice"));
  ASSERT_EQ(0, client_->logout("alice", SERVICE));
  EXPECT_TRUE(server_.waitLiveSessions("alice", 0, 10000));
}

}  // namespace

namespace {

// Polls `done` until it holds or `timeoutMs` has passed.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<HttpRequestRecord> requestsTo(const FakeSsoServer& server, const std::string& path) {
  std::vector<HttpRequestRecord> out;
  for (const HttpRequestRecord& r : server.requests())
    if (r.path == path) out.push_back(r);
  return out;
}

const char* const LOGIN_FORM = "<html><body><form action='/casserver/login'>login</form></body></html>";

// A login by the session's cookies that brings no ticket ends with the password, whatever the
// server answered: before the password goes, the client ends the session those cookies name
// with a logout request of its own, unless the answer said the session is over (it removed the
// ticket-granting cookie). The session the password opens is the only one left, and the user's
// logout ends it.
TEST_F(SsoClientTest, ALoginByCookieWithoutATicketEndsItsSessionThenGivesThePassword) {
  const std::string form = "http://" + server_.hostPort() + "/casserver/login?service=x";
  auto page = [](int status, const std::string& body) { return pwtest::HttpReply(status, body, "text/html"); };
  pwtest::HttpReply dropped;
  dropped.drop = true;
  struct Case {
    const char* name;
    pwtest::HttpReply reply;
    bool saysOver;  // the answer ends the session itself
  } cases[] = {
      {"200 login form", page(200, LOGIN_FORM), false},
      {"200 other page", page(200, "<html><body>maintenance</body></html>"), false},
      {"301 to the form", pwtest::HttpReply::redirect(301, form), false},
      {"302 to the form", pwtest::HttpReply::redirect(302, form), false},
      {"303 to the form", pwtest::HttpReply::redirect(303, form), false},
      {"307 to the form", pwtest::HttpReply::redirect(307, form), false},
      {"400", page(400, "bad request"), false},
      {"401", page(401, "unauthorized"), false},
      {"403", page(403, "forbidden"), false},
      {"404", page(404, "not found"), false},
      {"410", page(410, "gone"), false},
      {"500 for an unknown session", page(500, "no such session"), false},
      {"a dropped connection", dropped, false},
      {"200 form removing the ticket-granting cookie",
       page(200, LOGIN_FORM).header("Set-Cookie", "CASTGC=; Path=/casserver; Max-Age=0"), true},
      {"302 removing it by a dashed date",
       pwtest::HttpReply::redirect(302, form)
           .header("Set-Cookie", "CASTGC=gone; Path=/casserver; Expires=Thu, 01-Jan-1970 00:00:00 GMT"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.setCookieLoginFault(FakeSsoServer::NONE);
    server_.expireAllTgts();
    SsoCookieManager::clearCookie("alice");
    ASSERT_EQ(0, login("alice", PASSWORD));
    const std::list<std::string> dead = SsoCookieManager::getCookies(SSO, "alice");
    server_.setCookieLoginReply(c.reply, 1);
    if (c.saysOver) server_.expireAllTgts();  // as its answer says
    server_.clearRequests();

    std::string ticket, location;
    EXPECT_EQ(0, login("alice", PASSWORD, ticket, location));
    EXPECT_EQ(server_.issuedTickets().back().ticket, ticket);
    std::vector<HttpRequestRecord> requests = server_.requests();
    ASSERT_EQ(c.saysOver ? 2u : 3u, requests.size());
    EXPECT_FALSE(requests[0].hasQueryParam("password"));
    if (!c.saysOver) {
      EXPECT_EQ(FakeSsoServer::LOGOUT_PATH, requests[1].path) << "the dead session is ended first";
      EXPECT_EQ(std::vector<std::string>(dead.begin(), dead.end()), FakeSsoServer::cookiePairs(requests[1]));
    }
    EXPECT_EQ(PASSWORD, requests.back().queryParam("password"));
    EXPECT_EQ(1, server_.liveSessions("alice")) << "the password's session alone";

    server_.clearRequests();
    EXPECT_EQ(0, login("alice", PASSWORD)) << "the new session logs in by its cookies";
    EXPECT_FALSE(server_.requests().at(0).hasQueryParam("password"));
    ASSERT_EQ(0, client_->logout("alice", SERVICE));
    EXPECT_TRUE(server_.waitLiveSessions("alice", 0, 10000)) << server_.liveSessions("alice") << " stayed alive";
  }
}

// The server refuses every login by cookie with its form while it keeps the sessions alive, so
// each login ends the refused session early and makes one more by password. A session whose
// early logout fails (answered 500, dropped, or answered after the client gave up) is never
// forgotten: it stays for the user's logout, which sends it again.
TEST_F(SsoClientTest, ASessionWhoseEarlyLogoutFailsIsEndedByTheUsersLogout) {
  struct Case {
    FakeSsoServer::Fault logoutFault;
    int logins;
    bool ended;  // the server ended each session (its answer never came)
    int kept;    // the sessions the client keeps for the user's logout
  } cases[] = {{FakeSsoServer::NONE, 20, true, 0},
               {FakeSsoServer::SERVER_ERROR, 40, false, 40},
               {FakeSsoServer::DROP, 40, false, 40},
               {FakeSsoServer::LATE, 3, true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "early logouts: fault " << c.logoutFault);
    // Only the unanswered early logouts end by the client's time-out.
    Config::instance()->setValue("SSO", "httpTimeout", c.logoutFault == FakeSsoServer::LATE ? "2" : "30");
    server_.setFault(FakeSsoServer::NONE);
    server_.setCookieLoginFault(FakeSsoServer::NONE);
    server_.expireAllTgts();
    SsoCookieManager::clearCookie("alice");
    ASSERT_EQ(0, login("alice", PASSWORD));
    server_.clearRequests();
    server_.setCookieLoginFault(FakeSsoServer::LOGIN_PAGE);
    server_.setLogoutFault(c.logoutFault);
    for (int i = 0; i < c.logins; ++i) ASSERT_EQ(0, login("alice", PASSWORD)) << i;
    EXPECT_EQ(static_cast<size_t>(c.logins), requestsTo(server_, FakeSsoServer::LOGOUT_PATH).size())
        << "one early logout a refused session";
    EXPECT_EQ(c.ended ? 1 : c.logins + 1, server_.liveSessions("alice"));

    server_.setLogoutFault(FakeSsoServer::NONE);
    server_.setCookieLoginFault(FakeSsoServer::NONE);
    server_.clearRequests();
    ASSERT_EQ(0, client_->logout("alice", SERVICE));
    EXPECT_TRUE(server_.waitLiveSessions("alice", 0, 30000)) << server_.liveSessions("alice") << " stayed alive";
    EXPECT_TRUE(waitUntil([&] { return requestsTo(server_, FakeSsoServer::LOGOUT_PATH).size() ==
                                       static_cast<size_t>(c.kept + 1); }, 30000))
        << "every kept session and the live one";
  }
}

// An early logout that the server holds does not hold the user's logout: the user's logout
// ends the early one's exchange and sends every session itself, at once, not at the time-out.
TEST_F(SsoClientTest, TheUsersLogoutIsNotHeldBehindAnEarlyOne) {
  Config::instance()->setValue("SSO", "httpTimeout", "30");
  const int kLogins = 17;
  ASSERT_EQ(0, login("alice", PASSWORD));
  server_.setCookieLoginFault(FakeSsoServer::LOGIN_PAGE);
  server_.setLogoutFault(FakeSsoServer::STALL, 1);
  std::thread logins([&] {
    for (int i = 0; i < kLogins; ++i)
      if (login("alice", PASSWORD) != 0) break;
  });
  ASSERT_TRUE(waitUntil([&] { return !requestsTo(server_, FakeSsoServer::LOGOUT_PATH).empty(); }, 30000))
      << "an early logout is out";
  server_.setCookieLoginFault(FakeSsoServer::NONE);
  Clock::time_point start = Clock::now();
  ASSERT_EQ(0, client_->logout("alice", SERVICE));
  EXPECT_TRUE(server_.waitLiveSessions("alice", 0, 20000)) << server_.liveSessions("alice") << " stayed alive";
  EXPECT_LT(secondsSince(start), 10.0) << "not after the held logout's 30 s time-out";
  logins.join();
}

// A server that gives a new ticket-granting cookie at every login keeps taking the old values
// for the same session: none is sent in an early logout (which would end the live session);
// every value goes with the user's logout.
TEST_F(SsoClientTest, ARotatingTicketGrantingCookieIsEndedOnlyByTheUsersLogout) {
  const int kLogins = 40;
  server_.setRotatingTgt(true);
  ASSERT_EQ(0, login("alice", PASSWORD));
  std::set<std::string> values;
  for (int i = 0; i < kLogins; ++i) {
    ASSERT_EQ(0, login("alice", PASSWORD)) << i;
    values.insert(tgcOf("alice"));
  }
  EXPECT_EQ(static_cast<size_t>(kLogins), values.size()) << "a new value each time";
  EXPECT_EQ(1u, passwordsSent(server_)) << "every login after the first by the session's cookies";
  EXPECT_TRUE(requestsTo(server_, FakeSsoServer::LOGOUT_PATH).empty()) << "no early logout";
  EXPECT_EQ(1, server_.liveSessions("alice"));

  ASSERT_EQ(0, client_->logout("alice", SERVICE));
  EXPECT_TRUE(server_.waitLiveSessions("alice", 0, 10000));
  server_.setRotatingTgt(false);
}

// Callers that meet a dead session at once wait for one login by password and share its
// session: one password goes out, each caller gets a ticket of its own, one session is made.
TEST_F(SsoClientTest, CallersAtOnceOnADeadSessionShareOneLoginByPassword) {
  for (int callers : {2, 4, 8}) {
    SCOPED_TRACE(testing::Message() << callers << " callers");
    server_.setCookieLoginFault(FakeSsoServer::NONE);
    server_.expireAllTgts();
    SsoCookieManager::clearCookie("alice");
    ASSERT_EQ(0, login("alice", PASSWORD));
    server_.expireAllTgts();  // the session died at the server
    // Each refusal comes a moment after its request, so that the callers meet it together.
    pwtest::HttpReply refusal(200, LOGIN_FORM, "text/html");
    refusal.delayMs = 200;
    server_.setCookieLoginReply(refusal, -1, true);
    server_.clearRequests();

    std::vector<int> codes(callers, -99);
    std::vector<std::string> tickets(callers);
    std::atomic<int> ready(0);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < callers) std::this_thread::yield();
        std::string location;
        codes[i] = login("alice", PASSWORD, tickets[i], location);
      });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < callers; ++i) EXPECT_EQ(0, codes[i]) << "caller " << i;
    EXPECT_EQ(static_cast<size_t>(callers), std::set<std::string>(tickets.begin(), tickets.end()).size());
    EXPECT_EQ(1u, passwordsSent(server_));
    EXPECT_EQ(1, server_.liveSessions("alice"));

    server_.setCookieLoginFault(FakeSsoServer::NONE);
    ASSERT_EQ(0, client_->logout("alice", SERVICE));
    EXPECT_TRUE(server_.waitLiveSessions("alice", 0, 10000)) << server_.liveSessions("alice") << " stayed alive";
  }
}

// A login answer that sets the ticket-granting cookie for /casserver and removes one for / keeps
// the session's name: later logins go by cookie, and the logout ends the one session.
TEST_F(SsoClientTest, ARemovalOfTheTicketGrantingCookieOfAnotherPathKeepsTheSession) {
  server_.setExtraLoginCookies({"CASTGC=; Path=/; Max-Age=0", "JSESSIONID=J-0; Path=/casserver"});
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, login("alice", PASSWORD)) << i;
  EXPECT_EQ(1u, passwordsSent(server_));
  EXPECT_EQ(1, server_.liveSessions("alice"));
  ASSERT_EQ(0, client_->logout("alice", SERVICE));
  EXPECT_TRUE(server_.waitLiveSessions("alice", 0, 10000));
}


// Callers at once on a user without a session wait for one login by password and share its
// outcome, a failed one too: one password goes out, each caller gets its code when that login
// ends, and a server that says nothing costs them one time-out together. A password the server
// refused is not sent again by any login until the user types one; a 5xx, a drop or a silence
// refuses nothing.
TEST_F(SsoClientTest, CallersAtOnceShareALoginByPasswordThatFails) {
  const int kCallers = 8;
  struct Case {
    const char* name;
    const char* password;
    FakeSsoServer::Fault fault;
    bool redirect;
    const char* timeout;
    int code;
    bool refused;
  } cases[] = {{"wrong password, the 200 form", "wrong", FakeSsoServer::NONE, false, "30", 2, true},
               {"wrong password, a 302 to the error page", "wrong", FakeSsoServer::NONE, true, "30", 3, true},
               {"500", PASSWORD.c_str(), FakeSsoServer::SERVER_ERROR, false, "30", 2, false},
               {"dropped", PASSWORD.c_str(), FakeSsoServer::DROP, false, "30", 1, false},
               {"no answer", PASSWORD.c_str(), FakeSsoServer::STALL, false, "3", 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config::instance()->setValue("SSO", "httpTimeout", c.timeout);
    server_.setFault(FakeSsoServer::NONE);
    server_.setFailureRedirect(c.redirect);
    server_.expireAllTgts();
    SsoCookieManager::clearCookie("alice");
    std::string ticket, location;
    ASSERT_EQ(0, client_->authenticateWithPassword("alice", PASSWORD, SERVICE, ERROR_URL, "xcap", ticket, location))
        << "a typed password clears what an earlier case refused";
    ASSERT_EQ(0, client_->logout("alice", SERVICE));
    ASSERT_TRUE(server_.waitLiveSessions("alice", 0, 30000));
    ASSERT_EQ(0, client_->authenticateWithPassword("alice", PASSWORD, SERVICE, ERROR_URL, "xcap", ticket, location));
    server_.expireAllTgts();
    SsoCookieManager::clearCookie("alice");  // no session here: every caller needs the password
    if (c.fault != FakeSsoServer::NONE) server_.setFault(c.fault, -1, FakeSsoServer::LOGIN_PATH);
    server_.holdLoginAnswers(1);
    server_.clearRequests();

    std::vector<int> codes(kCallers, -99);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCallers; ++i)
      threads.emplace_back([&, i] { codes[i] = login("alice", c.password); });
    const bool met = waitUntil([&] {
      return server_.waitHeldLoginAnswers(1, 0) &&
             sso_protocol::loginsWaitingForPassword("alice") == static_cast<size_t>(kCallers - 1);
    }, 60000);
    server_.releaseLoginAnswers();
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(met) << "the callers met at the login by password";
    for (int i = 0; i < kCallers; ++i) EXPECT_EQ(c.code, codes[i]) << "caller " << i;
    EXPECT_EQ(1u, passwordsSent(server_)) << "one password for all";

    // A later login by itself: a refused password stays unsent; after any other failure the
    // password is tried again.
    server_.setFault(FakeSsoServer::NONE);
    server_.clearRequests();
    EXPECT_EQ(c.refused ? c.code : 0, login("alice", c.refused ? c.password : PASSWORD.c_str()));
    EXPECT_EQ(c.refused ? 0u : 1u, passwordsSent(server_));
  }
  server_.setFailureRedirect(false);
  ASSERT_EQ(0, client_->logout("alice", SERVICE));
  EXPECT_TRUE(server_.waitLiveSessions("alice", 0, 30000));
}

// The password changed at the server while the user's session died: the first login by itself
// sends the old password once, by its cookies' fall-back, and no login sends it again (by cookie
// or not, whatever the caller) until the user types a password; the typed one that the server
// takes is sent and opens the session, and the logins by themselves go by its cookies again.
TEST_F(SsoClientTest, APasswordTheServerRefusedIsNotSentAgainUntilTheUserTypesOne) {
  ASSERT_EQ(0, login("alice", PASSWORD));
  server_.addUser("alice", "changed");
  server_.expireAllTgts();
  server_.clearRequests();
  EXPECT_EQ(2, login("alice", PASSWORD));
  EXPECT_EQ(1u, passwordsSent(server_));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(2, login("alice", PASSWORD)) << i;
  std::string ticket, location;
  bool stopped = false;
  SsoCookieManager::clearCookie("alice");
  EXPECT_EQ(2, client_->authenticate("alice", PASSWORD, SERVICE, ERROR_URL, "npmp", ticket, location, "", stopped));
  EXPECT_FALSE(stopped);
  EXPECT_EQ(1u, passwordsSent(server_)) << "the refused password went once";

  EXPECT_EQ(2, client_->authenticateWithPassword("alice", PASSWORD, SERVICE, ERROR_URL, "xcap", ticket, location))
      << "typed, it is sent and refused again";
  EXPECT_EQ(2u, passwordsSent(server_));
  EXPECT_EQ(2, login("alice", PASSWORD));
  EXPECT_EQ(2u, passwordsSent(server_));
  EXPECT_EQ(0, client_->authenticateWithPassword("alice", "changed", SERVICE, ERROR_URL, "xcap", ticket, location));
  EXPECT_EQ(3u, passwordsSent(server_));
  EXPECT_EQ(0, login("alice", PASSWORD)) << "by the new session's cookies";
  EXPECT_EQ(3u, passwordsSent(server_));
  server_.expireAllTgts();
  EXPECT_EQ(0, login("alice", "changed")) << "the taken password goes by itself again";
  EXPECT_EQ(4u, passwordsSent(server_));
  ASSERT_EQ(0, client_->logout("alice", SERVICE));
  EXPECT_TRUE(server_.waitLiveSessions("alice", 0, 30000));
}


// The logout requests that name the sessions of the user's earlier logins: with a server that
// holds them, another user's logout, and the same user's next one, go out at once all the same.
// The held ones, ended by the program's stop, are kept: the user's next logout ends them.
TEST_F(SsoClientTest, NoLogoutWaitsBehindAnothersHeldRequests) {
  Config::instance()->setValue("SSO", "httpTimeout", "30");
  Config::instance()->setValue("SSO", "ssoTaskNumber", "1");
  SsoClient::destroy();
  client_ = SsoClient::instance();
  client_->setServer(server_.hostPort());
  const int kReplaced = 10;
  server_.setRotatingTgt(true);
  ASSERT_EQ(0, login("alice", PASSWORD));
  for (int i = 0; i < kReplaced; ++i) ASSERT_EQ(0, login("alice", PASSWORD)) << i;
  server_.setRotatingTgt(false);
  ASSERT_EQ(0, login("bob", "bob-pw"));
  auto logoutsOf = [&](const std::string& tgt) {
    size_t n = 0;
    for (const HttpRequestRecord& r : requestsTo(server_, FakeSsoServer::LOGOUT_PATH))
      for (const std::string& pair : FakeSsoServer::cookiePairs(r))
        if (pair == tgt) ++n;
    return n;
  };
  server_.clearRequests();
  // The live session's request and as many kept ones as may be out for one user are held; the
  // others wait in the queue.
  server_.setLogoutFault(FakeSsoServer::STALL, 1 + LogoutQueue::MAX_KEPT_OUT);
  ASSERT_EQ(0, client_->logout("alice", SERVICE));
  ASSERT_TRUE(waitUntil([&] { return server_.logoutFaultsLeft() == 0; }, 30000));

  const std::string bobTgt = SsoCookieManager::getCookies(SSO, "bob").front();
  ASSERT_EQ(0, client_->logout("bob", SERVICE));
  EXPECT_TRUE(waitUntil([&] { return logoutsOf(bobTgt) == 1; }, 20000)) << "another user's logout went out at once";
  EXPECT_TRUE(server_.waitLiveSessions("bob", 0, 20000));

  std::string ticket, location;
  ASSERT_EQ(0, client_->authenticateWithPassword("alice", PASSWORD, SERVICE, ERROR_URL, "xcap", ticket, location));
  const std::string aliceTgt = SsoCookieManager::getCookies(SSO, "alice").front();
  ASSERT_EQ(0, client_->logout("alice", SERVICE));
  EXPECT_TRUE(waitUntil([&] { return logoutsOf(aliceTgt) == 1; }, 20000)) << "the user's next logout went out at once";
  EXPECT_EQ(1, server_.liveSessions("alice")) << "the first session's logouts are held";

  // The held requests end with the program's stop; their sessions are kept, none forgotten.
  ExchangeRegistry::stop();
  SsoClient::destroy();
  ExchangeRegistry::allow();
  client_ = SsoClient::instance();
  client_->setServer(server_.hostPort());
  server_.clearRequests();
  ASSERT_EQ(0, client_->logout("alice", SERVICE));
  EXPECT_TRUE(LogoutQueue::self().idle(60000));
  EXPECT_EQ(0, server_.liveSessions("alice"));
  // Every value of the held session went again; so did the next session's when the stop met the
  // client still reading its answer (kept, as the client cannot know it was taken).
  EXPECT_LE(static_cast<size_t>(kReplaced + 1), logoutsSent(server_));
  EXPECT_GE(static_cast<size_t>(kReplaced + 2), logoutsSent(server_));
}

}  // namespace
