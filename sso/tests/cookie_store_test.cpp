// The cookie store: each answer's cookies replacing a pair's list (within its bounds), their
// replay, the sessions kept for the logout, the ticket-granting record, and its recursive lock
// under concurrent use.
#include "sso/SsoCookieManager.h"

#include "http/HTTPRequest.h"
#include "http/HTTPResponse.h"

#include <gtest/gtest.h>

#include <ace/Guard_T.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const std::string SSO = SsoCookieManager::SSO_SYSTEM_ID;

HTTPResponse responseSetting(const std::vector<std::string>& setCookies) {
  HTTPResponse response;
  response.setStatus(302);
  for (const std::string& c : setCookies) response.add(HTTPResponse::SET_COOKIE, c);
  return response;
}

std::vector<std::string> replayed(const std::string& sys, const std::string& user) {
  HTTPRequest request(HTTPRequest::HTTP_GET, "/x");
  SsoCookieManager::restoreCookie(sys, user, request);
  std::vector<std::string> out;
  request.getAll(HTTPRequest::COOKIE, out);
  return out;
}

class CookieStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* u : {"alice", "bob", "carol"}) SsoCookieManager::clearCookie(u);
  }
};

TEST_F(CookieStoreTest, SavesAndReplaysNameValuePairsInResponseOrder) {
  HTTPResponse r = responseSetting({"CASTGC=TGT-1; Path=/casserver; HttpOnly", "JSESSIONID=S1; Path=/",
                                    "lang=zh"});
  SsoCookieManager::saveCookies(SSO, "alice", r);
  EXPECT_TRUE(SsoCookieManager::hasCookie(SSO, "alice"));
  EXPECT_EQ((std::vector<std::string>{"CASTGC=TGT-1", "JSESSIONID=S1", "lang=zh"}), replayed(SSO, "alice"));
  EXPECT_TRUE(replayed(SSO, "bob").empty());
  EXPECT_TRUE(replayed("xcap", "alice").empty());
}

TEST_F(CookieStoreTest, ResponseWithoutCookiesChangesNothing) {
  HTTPResponse first = responseSetting({"a=1"});
  SsoCookieManager::saveCookies(SSO, "alice", first);
  HTTPResponse none = responseSetting({});
  SsoCookieManager::saveCookies(SSO, "alice", none);
  SsoCookieManager::saveCookies(SSO, "bob", none);
  EXPECT_EQ(std::vector<std::string>{"a=1"}, replayed(SSO, "alice"));
  EXPECT_FALSE(SsoCookieManager::hasCookie(SSO, "bob"));
}

// An answer's cookies replace the pair's list, in the answer's order (a name set twice takes
// its last word where it first came); the ticket-granting cookie, which names the session, stays
// unless the answer sets or removes it, and comes first.
TEST_F(CookieStoreTest, AnAnswersCookiesReplaceTheListButTheTicketGrantingOneStays) {
  struct Case {
    std::vector<std::string> stored, answer, kept;
  } cases[] = {
      {{"CASTGC=TGT-1", "JSESSIONID=S1", "lang=zh"}, {"JSESSIONID=S2", "route=r7"},
       {"CASTGC=TGT-1", "JSESSIONID=S2", "route=r7"}},
      {{"a=1", "b=2"}, {"c=3", "b=4"}, {"c=3", "b=4"}},
      {{"a=1"}, {"b=1", "c=2", "b=3"}, {"b=3", "c=2"}},
      {{"CASTGC=TGT-1", "a=1"}, {"a=2", "CASTGC=TGT-2"}, {"CASTGC=TGT-2", "a=2"}},
      {{"CASTGC=TGT-1", "a=1"}, {"a=2", "CASTGC=; Max-Age=0"}, {"a=2"}},
      {{"a=1", "b=2", "c=3", "d=4"},
       {"a=; Path=/", "b=x; Max-Age=0", "c=y; Expires=Thu, 01 Jan 1970 00:00:00 GMT", "e=5; Max-Age=60",
        "f=6; Expires=Fri, 01 Jan 2100 00:00:00 GMT"},
       {"e=5", "f=6"}},
      {{"CASTGC=TGT-1", "d=4"}, {"d=; Max-Age=0"}, {"CASTGC=TGT-1"}},
      {{"d=4"}, {"d=; Max-Age=0", "x=; Max-Age=0"}, {}},
      {{"a=1"}, {"semi=\"a;b\"; Path=/", "b=2"}, {"semi=\"a;b\"", "b=2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.answer));
    SsoCookieManager::clearCookie("alice");
    HTTPResponse first = responseSetting(c.stored);
    SsoCookieManager::saveCookies("xcap", "alice", first);
    ASSERT_EQ(c.stored, replayed("xcap", "alice"));
    HTTPResponse answer = responseSetting(c.answer);
    SsoCookieManager::saveCookies("xcap", "alice", answer);
    EXPECT_EQ(c.kept, replayed("xcap", "alice"));
    EXPECT_EQ(!c.kept.empty(), SsoCookieManager::hasCookie("xcap", "alice"));
  }
}

// However many cookies an answer sets, and however long they are, the pair keeps at most
// MAX_COOKIES of at most MAX_COOKIE_BYTES together; the ticket-granting cookie goes first.
TEST_F(CookieStoreTest, AnAnswerKeepsItsCookiesWithinTheBounds) {
  const size_t maxCount = SsoCookieManager::MAX_COOKIES;
  const size_t maxBytes = SsoCookieManager::MAX_COOKIE_BYTES;
  auto many = [](size_t n, const std::string& value) {
    std::vector<std::string> cookies;
    for (size_t i = 0; i < n; ++i) cookies.push_back("c" + std::to_string(i) + "=" + value);
    return cookies;
  };
  std::vector<std::string> tenThousand = many(10000, "v");
  tenThousand.push_back("CASTGC=TGT-1");
  std::vector<std::string> large = many(3, std::string(maxBytes / 2, 'x'));
  large.push_back("CASTGC=TGT-2");
  struct Case {
    const char* name;
    std::vector<std::string> answer;
    size_t count;
    std::string first;
  } cases[] = {
      {"10,000 cookies, the ticket-granting one last", tenThousand, maxCount, "CASTGC=TGT-1"},
      {"three of half the bytes each", large, 2, "CASTGC=TGT-2"},
      {"one longer than all the bytes", {std::string(maxBytes + 1, 'y') + "=1", "b=2"}, 1, "b=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SsoCookieManager::clearCookie("alice");
    HTTPResponse answer = responseSetting(c.answer);
    SsoCookieManager::saveCookies(SSO, "alice", answer);
    std::vector<std::string> kept = replayed(SSO, "alice");
    ASSERT_EQ(c.count, kept.size());
    EXPECT_EQ(c.first, kept.front());
    size_t bytes = 0;
    for (const std::string& text : kept) bytes += text.size();
    EXPECT_LE(bytes, maxBytes);
  }
}

TEST_F(CookieStoreTest, TicketGrantingCookieLastOneWins) {
  // Records are never removed: a user no test has used before has none.
  const std::string dave = "dave";
  EXPECT_EQ(0, SsoCookieManager::getTgc(dave).getTime().sec());
  EXPECT_EQ("", SsoCookieManager::getTgc(dave).getValue());
  HTTPResponse r = responseSetting({"CASTGC=TGT-1", "x=1", "CASTGC=TGT-2"});
  SsoCookieManager::saveCookies(SSO, dave, r);
  SsoTgc tgc = SsoCookieManager::getTgc(dave);
  EXPECT_EQ("TGT-2", tgc.getValue());
  EXPECT_NE(0, tgc.getTime().sec());
  EXPECT_EQ((std::vector<std::string>{"CASTGC=TGT-2", "x=1"}), replayed(SSO, dave));
  SsoCookieManager::clearCookie(dave);
}

TEST_F(CookieStoreTest, ClearOnePairOrEverySystemOfAUser) {
  HTTPResponse r = responseSetting({"CASTGC=TGT-9", "s=1"});
  for (const char* sys : {"sso", "xcap", "npmp"}) SsoCookieManager::saveCookies(sys, "alice", r);
  SsoCookieManager::saveCookies(SSO, "bob", r);

  SsoCookieManager::clearCookie(SSO, "alice");
  EXPECT_FALSE(SsoCookieManager::hasCookie(SSO, "alice"));
  EXPECT_TRUE(SsoCookieManager::hasCookie("xcap", "alice"));
  EXPECT_TRUE(SsoCookieManager::hasCookie(SSO, "bob"));

  SsoCookieManager::clearCookie("alice");
  EXPECT_FALSE(SsoCookieManager::hasCookie("xcap", "alice"));
  EXPECT_FALSE(SsoCookieManager::hasCookie("npmp", "alice"));
  EXPECT_TRUE(SsoCookieManager::hasCookie(SSO, "bob"));
  EXPECT_EQ("TGT-9", SsoCookieManager::getTgc("bob").getValue());
}

// Sessions kept for the logout: a list that names the session of the login cookies or one kept
// already is not kept again (by "CASTGC", else by the whole list); takeLoginSessions gives the
// login cookies first, then the kept ones in order, and forgets them all; clearing the user
// forgets them too; beyond the limit the oldest leaves and is handed back, to be ended at once.
TEST_F(CookieStoreTest, SessionsKeptForTheLogoutAreTakenWithTheLoginCookies) {
  typedef std::list<std::string> L;
  HTTPResponse login = responseSetting({"CASTGC=TGT-1", "JSESSIONID=J1"});
  SsoCookieManager::saveCookies(SSO, "alice", login);
  SsoCookieManager::keepForLogout("alice", L{"CASTGC=TGT-1", "JSESSIONID=J0"});  // the held one
  SsoCookieManager::keepForLogout("alice", L{});
  SsoCookieManager::keepForLogout("alice", L{"CASTGC=TGT-2", "JSESSIONID=J2"});
  SsoCookieManager::keepForLogout("alice", L{"JSESSIONID=J9", "CASTGC=TGT-2"});  // the same
  SsoCookieManager::keepForLogout("alice", L{"x=1"});
  SsoCookieManager::keepForLogout("alice", L{"x=1"});
  SsoCookieManager::keepForLogout("alice", L{"x=1", "y=2"});
  SsoCookieManager::keepForLogout("bob", L{"CASTGC=TGT-3"});
  SsoCookieManager::saveCookies("xcap", "alice", login);

  EXPECT_EQ((std::vector<L>{{"CASTGC=TGT-1", "JSESSIONID=J1"},
                            {"CASTGC=TGT-2", "JSESSIONID=J2"},
                            {"x=1"},
                            {"x=1", "y=2"}}),
            SsoCookieManager::takeLoginSessions("alice"));
  EXPECT_FALSE(SsoCookieManager::hasCookie(SSO, "alice"));
  EXPECT_TRUE(SsoCookieManager::hasCookie("xcap", "alice")) << "other systems' cookies stay";
  EXPECT_TRUE(SsoCookieManager::takeLoginSessions("alice").empty());

  SsoCookieManager::clearCookie("bob");
  EXPECT_TRUE(SsoCookieManager::takeLoginSessions("bob").empty());

  std::vector<L> over;
  for (size_t i = 0; i < SsoCookieManager::MAX_KEPT_SESSIONS + 2; ++i) {
    std::vector<L> out = SsoCookieManager::keepForLogout("alice", L{"CASTGC=T" + std::to_string(i)});
    over.insert(over.end(), out.begin(), out.end());
  }
  EXPECT_EQ((std::vector<L>{{"CASTGC=T0"}, {"CASTGC=T1"}}), over) << "the oldest, handed back";
  std::vector<L> kept = SsoCookieManager::takeLoginSessions("alice");
  ASSERT_EQ(SsoCookieManager::MAX_KEPT_SESSIONS, kept.size());
  EXPECT_EQ(L{"CASTGC=T2"}, kept.front());
}

// afterSave gives what saveCookies would store, and stores nothing; namesSession tells a list
// with a ticket-granting cookie.
TEST_F(CookieStoreTest, AfterSaveIsTheSavedListWithoutSavingIt) {
  HTTPResponse r = responseSetting({"b=3", "a=; Max-Age=0", "c=4"});
  EXPECT_EQ((std::list<std::string>{"b=3", "c=4"}), SsoCookieManager::afterSave({"a=1", "b=2"}, r));
  EXPECT_EQ((std::list<std::string>{"CASTGC=T", "b=3", "c=4"}), SsoCookieManager::afterSave({"CASTGC=T", "b=2"}, r));
  EXPECT_FALSE(SsoCookieManager::hasCookie(SSO, "alice"));
  HTTPResponse first = responseSetting({"a=1", "b=2"});
  SsoCookieManager::saveCookies(SSO, "alice", first);
  SsoCookieManager::saveCookies(SSO, "alice", r);
  EXPECT_EQ((std::vector<std::string>{"b=3", "c=4"}), replayed(SSO, "alice"));
  EXPECT_FALSE(SsoCookieManager::namesSession({"b=3", "c=4"}));
  EXPECT_TRUE(SsoCookieManager::namesSession({"b=3", "CASTGC=T"}));
}

// Nothing takes a ticket-granting record away: clearing either way keeps the
// last one with its time stamp, and a later "CASTGC" (a removal too) only
// replaces it.
TEST_F(CookieStoreTest, TicketGrantingRecordsAreReplacedNeverRemoved) {
  HTTPResponse login = responseSetting({"CASTGC=TGT-9", "s=1"});
  SsoCookieManager::saveCookies(SSO, "alice", login);
  SsoCookieManager::saveCookies("xcap", "alice", login);
  SsoTgc stored = SsoCookieManager::getTgc("alice");
  ASSERT_EQ("TGT-9", stored.getValue());

  SsoCookieManager::clearCookie(SSO, "alice");
  EXPECT_EQ("TGT-9", SsoCookieManager::getTgc("alice").getValue());
  SsoCookieManager::clearCookie("alice");
  EXPECT_FALSE(SsoCookieManager::hasCookie("xcap", "alice"));
  EXPECT_EQ("TGT-9", SsoCookieManager::getTgc("alice").getValue());
  EXPECT_EQ(stored.getTime(), SsoCookieManager::getTgc("alice").getTime());

  struct Case {
    const char* setCookie;
    const char* record;
  } cases[] = {
      {"CASTGC=TGT-10", "TGT-10"},
      {"CASTGC=gone; Max-Age=0", "gone"},
      {"CASTGC=old; Expires=Thu, 01 Jan 1970 00:00:00 GMT", "old"},
      {"CASTGC=; Path=/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setCookie);
    HTTPResponse r = responseSetting({c.setCookie});
    SsoCookieManager::saveCookies(SSO, "alice", r);
    EXPECT_EQ(c.record, SsoCookieManager::getTgc("alice").getValue());
  }
  EXPECT_EQ(0, SsoCookieManager::getTgc("alice").getTime().sec()) << "an empty value is the empty record";
}

// The owner of the lock may call every operation again; another thread
// cannot take it meanwhile.
TEST_F(CookieStoreTest, LockIsReentrantAndExcludesOtherThreads) {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(SsoCookieManager::cookiesMapMutex_);
  HTTPResponse r = responseSetting({"a=1"});
  SsoCookieManager::saveCookies(SSO, "alice", r);
  EXPECT_TRUE(SsoCookieManager::hasCookie(SSO, "alice"));
  EXPECT_EQ(1u, replayed(SSO, "alice").size());
  SsoCookieManager::clearCookie(SSO, "alice");
  int otherTry = 0;
  std::thread([&] {
    otherTry = SsoCookieManager::cookiesMapMutex_.tryacquire();
    if (otherTry == 0) SsoCookieManager::cookiesMapMutex_.release();
  }).join();
  EXPECT_EQ(-1, otherTry);
}

// Save, restore and clear from many threads at once (run under ThreadSanitizer
// too): every replayed list is one that some save could have produced.
TEST_F(CookieStoreTest, ConcurrentSaveRestoreAndClear) {
  const int kThreads = 8;
  const int kRounds = 300;
  std::atomic<int> bad(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &bad] {
      const std::string user = (t % 2) ? "alice" : "bob";
      const std::string sys = (t % 3) ? "sso" : "xcap";
      for (int i = 0; i < kRounds; ++i) {
        switch ((i + t) % 4) {
          case 0: {
            HTTPResponse r = responseSetting({"CASTGC=T" + std::to_string(i), "k=" + std::to_string(t)});
            SsoCookieManager::saveCookies(sys, user, r);
            break;
          }
          case 1: {
            std::vector<std::string> c = replayed(sys, user);
            if (!c.empty() && (c.size() != 2 || c[0].compare(0, 7, "CASTGC=") != 0)) ++bad;
            break;
          }
          case 2:
            if (i % 8 == 2) SsoCookieManager::clearCookie(user);
            else SsoCookieManager::clearCookie(sys, user);
            break;
          default:
            SsoCookieManager::getTgc(user);
            SsoCookieManager::hasCookie(sys, user);
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(0, bad.load());
}

}  // namespace
