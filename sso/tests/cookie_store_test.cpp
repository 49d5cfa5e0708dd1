// The cookie store: each answer's cookies taken as a browser takes them (within the bounds), their
// replay, the sessions kept for the logout, the ticket-granting record, and the store's steps under
// concurrent use.
#include "sso/ExchangeRegistry.h"
#include "sso/SsoCookieManager.h"

#include "http/HTTPRequest.h"
#include "http/HTTPResponse.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// An answer's cookies take the places of those of the same name (the last word on a name counts,
// where it first came) or come last; the cookies it does not name stay; a removal takes its name
// out, the ticket-granting cookie too.
TEST_F(CookieStoreTest, AnAnswersCookiesTakeTheirPlacesAndTheOthersStay) {
  struct Case {
    std::vector<std::string> stored, answer, kept;
  } cases[] = {
      {{"CASTGC=TGT-1", "JSESSIONID=S1", "lang=zh"}, {"JSESSIONID=S2", "route=r7"},
       {"CASTGC=TGT-1", "JSESSIONID=S2", "lang=zh", "route=r7"}},
      {{"a=1", "b=2"}, {"c=3", "b=4"}, {"a=1", "b=4", "c=3"}},
      {{"a=1"}, {"b=1", "c=2", "b=3"}, {"a=1", "b=3", "c=2"}},
      {{"CASTGC=TGT-1", "a=1"}, {"a=2", "CASTGC=TGT-2"}, {"CASTGC=TGT-2", "a=2"}},
      {{"CASTGC=TGT-1", "a=1"}, {"a=2", "CASTGC=; Max-Age=0"}, {"a=2"}},
      {{"a=1", "b=2", "c=3", "d=4"},
       {"a=; Path=/", "b=x; Max-Age=0", "c=y; Expires=Thu, 01 Jan 1970 00:00:00 GMT", "e=5; Max-Age=60",
        "f=6; Expires=Fri, 01 Jan 2100 00:00:00 GMT"},
       {"a=1", "d=4", "e=5", "f=6"}},
      {{"CASTGC=TGT-1", "d=4"}, {"d=; Max-Age=0"}, {"CASTGC=TGT-1"}},
      {{"d=4"}, {"d=; Max-Age=0", "x=; Max-Age=0"}, {}},
      {{"a=1"}, {"semi=\"a;b\"; Path=/", "b=2"}, {"a=1", "semi=\"a;b\"", "b=2"}},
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
// MAX_COOKIES, each of at most MAX_COOKIE_BYTES; the ticket-granting cookie stays.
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
    std::string held;
  } cases[] = {
      {"10,000 cookies, the ticket-granting one last", tenThousand, maxCount, "CASTGC=TGT-1"},
      {"three of half the bytes each", large, 4, "CASTGC=TGT-2"},
      {"one longer than the bytes", {std::string(maxBytes + 1, 'y') + "=1", "b=2"}, 1, "b=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SsoCookieManager::clearCookie("alice");
    HTTPResponse answer = responseSetting(c.answer);
    SsoCookieManager::saveCookies(SSO, "alice", answer);
    std::vector<std::string> kept = replayed(SSO, "alice");
    ASSERT_EQ(c.count, kept.size());
    EXPECT_NE(kept.end(), std::find(kept.begin(), kept.end(), c.held));
    for (const std::string& text : kept) EXPECT_LE(text.size(), maxBytes);
  }
}

// A cookie is known by its name, domain and path, as a browser knows it: an answer replaces or
// removes only the cookies it names so, and the cookies it does not name stay.
TEST_F(CookieStoreTest, ACookieIsKnownByItsNameDomainAndPath) {
  struct Case {
    const char* name;
    std::vector<std::string> stored, answer, kept;
  } cases[] = {
      {"the ticket-granting cookie set for /casserver, one for / removed",
       {"CASTGC=TGT-1; Path=/casserver", "JSESSIONID=J1; Path=/casserver"},
       {"CASTGC=TGT-2; Path=/casserver", "CASTGC=; Path=/; Max-Age=0"},
       {"CASTGC=TGT-2", "JSESSIONID=J1"}},
      {"one name on two paths", {}, {"a=1; Path=/x", "a=2; Path=/y"}, {"a=1", "a=2"}},
      {"a removal of one path", {"a=1; Path=/x", "a=2; Path=/y"}, {"a=; Path=/x; Max-Age=0"}, {"a=2"}},
      {"a path not starting with / is the default one", {"a=1"}, {"a=2; Path=x"}, {"a=2"}},
      {"a domain with its dot and its case", {"a=1; Domain=.Corp.Example"}, {"a=2; Domain=corp.example"}, {"a=2"}},
      {"a domain cookie beside a host one", {"a=1; Domain=corp.example"}, {"a=2"}, {"a=1", "a=2"}},
      {"the cookies an answer does not name stay", {"a=1", "b=2"}, {"c=3"}, {"a=1", "b=2", "c=3"}},
      {"a replaced cookie keeps its place", {"a=1", "b=2", "c=3"}, {"b=4"}, {"a=1", "b=4", "c=3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SsoCookieManager::clearCookie("alice");
    HTTPResponse first = responseSetting(c.stored);
    SsoCookieManager::saveCookies("xcap", "alice", first);
    HTTPResponse answer = responseSetting(c.answer);
    SsoCookieManager::saveCookies("xcap", "alice", answer);
    EXPECT_EQ(c.kept, replayed("xcap", "alice"));
  }
}

// A Max-Age of 0 or less removes the cookie it names, and so does an Expires date in the past in
// every form a server may write one; the last valid Max-Age wins and comes before any Expires; a
// date that is no date is no attribute.
TEST_F(CookieStoreTest, RemovalsByMaxAgeAndByEveryFormOfAPastDate) {
  struct Case {
    const char* attributes;
    bool removed;
  } cases[] = {
      {"Max-Age=0", true},
      {"Max-Age=-1", true},
      {"Max-Age=-99999999999999999999", true},
      {"Max-Age=60", false},
      {"Max-Age=0; Max-Age=60", false},
      {"Max-Age=60; Max-Age=0", true},
      {"Max-Age=0; Max-Age=x", true},
      {"Max-Age=abc", false},
      {"Max-Age=+5; Expires=Thu, 01 Jan 1970 00:00:00 GMT", true},
      {"Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT", false},
      {"Expires=Thu, 01 Jan 1970 00:00:00 GMT", true},
      {"Expires=Thu, 01-Jan-1970 00:00:00 GMT", true},
      {"Expires=Thursday, 01-Jan-70 00:00:00 GMT", true},
      {"Expires=Thu Jan  1 00:00:00 1970", true},
      {"Expires=1 jan 1970 00:00:00", true},
      {"Expires=Wed, 09 Jun 2021 10:18:14 GMT", true},
      {"Expires=Fri, 01 Jan 2100 00:00:00 GMT", false},
      {"Expires=Sun, 01-Jan-69 00:00:00 GMT", false},  // 2069
      {"Expires=Thu, 32 Jan 1970 00:00:00 GMT", false},
      {"Expires=Sat, 31 Feb 2020 00:00:00 GMT", false},
      {"Expires=Thu, 01 Jan 1600 00:00:00 GMT", false},
      {"Expires=Thu, 01 Jan 1970 24:00:00 GMT", false},
      {"Expires=yesterday", false},
      {"Expires=Thu, 01 Jan 1970 00:00:00 GMT; Expires=yesterday", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    SsoCookieManager::clearCookie("alice");
    HTTPResponse first = responseSetting({"a=1", "b=1"});
    SsoCookieManager::saveCookies("xcap", "alice", first);
    HTTPResponse answer = responseSetting({std::string("a=2; ") + c.attributes});
    SsoCookieManager::saveCookies("xcap", "alice", answer);
    const std::vector<std::string> kept =
        c.removed ? std::vector<std::string>{"b=1"} : std::vector<std::string>{"a=2", "b=1"};
    EXPECT_EQ(kept, replayed("xcap", "alice"));
  }
}

// The bounds are each cookie's and each system's: a large cookie does not push another out; one
// beyond the bound is not kept at all; beyond the count the oldest goes, never the
// ticket-granting cookie while another can.
TEST_F(CookieStoreTest, TheBoundsArePerCookieAndPerSystem) {
  const size_t maxBytes = SsoCookieManager::MAX_COOKIE_BYTES;
  const std::string tgc = "CASTGC=" + std::string(3000, 't');
  const std::string session = "JSESSIONID=" + std::string(1200, 's');
  HTTPResponse large = responseSetting({tgc + "; Path=/casserver", session + "; Path=/casserver"});
  SsoCookieManager::saveCookies(SSO, "alice", large);
  EXPECT_EQ((std::vector<std::string>{tgc, session}), replayed(SSO, "alice"));

  const std::string longest = "b=" + std::string(maxBytes - 2, 'b');
  HTTPResponse over = responseSetting({"c=" + std::string(maxBytes - 1, 'c'), longest});
  SsoCookieManager::saveCookies(SSO, "alice", over);
  EXPECT_EQ((std::vector<std::string>{tgc, session, longest}), replayed(SSO, "alice"));

  SsoCookieManager::clearCookie("alice");
  std::vector<std::string> many = {"CASTGC=TGT-1"};
  for (size_t i = 0; i < SsoCookieManager::MAX_COOKIES + 5; ++i) many.push_back("c" + std::to_string(i) + "=v");
  HTTPResponse crowd = responseSetting(many);
  SsoCookieManager::saveCookies(SSO, "alice", crowd);
  std::vector<std::string> kept = replayed(SSO, "alice");
  ASSERT_EQ(SsoCookieManager::MAX_COOKIES, kept.size());
  EXPECT_EQ("CASTGC=TGT-1", kept.front());
  EXPECT_EQ("c6=v", kept[1]) << "the oldest others went";
  EXPECT_EQ("c54=v", kept.back());
}

// Of two ticket-granting cookies of one answer (one name, domain and path), the last one is kept,
// where the first stood.
TEST_F(CookieStoreTest, TicketGrantingCookieLastOneWins) {
  const std::string dave = "dave";
  HTTPResponse r = responseSetting({"CASTGC=TGT-1", "x=1", "CASTGC=TGT-2"});
  SsoCookieManager::saveCookies(SSO, dave, r);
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
  EXPECT_EQ((std::vector<std::string>{"CASTGC=TGT-9", "s=1"}), replayed(SSO, "bob"));
}

// Sessions kept for the logout: a list that names the session of the login cookies or one kept
// already is not kept again (by "CASTGC", else by the whole list); takeLoginSessions gives the
// login cookies first, then the kept ones in order, and forgets them all; clearing the user
// forgets them too; a session whose logout was answered leaves; beyond the limit the oldest
// replaced value is forgotten first, then the oldest.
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
  SsoCookieManager::keepForLogout("alice", L{"CASTGC=TGT-4"});
  SsoCookieManager::sessionEnded("alice", L{"CASTGC=TGT-4", "JSESSIONID=J4"});  // its logout was answered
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

  const size_t limit = SsoCookieManager::MAX_KEPT_SESSIONS;
  SsoCookieManager::keepForLogout("alice", L{"CASTGC=R0"}, true);
  SsoCookieManager::keepForLogout("alice", L{"CASTGC=R1"}, true);
  for (size_t i = 0; i < limit + 1; ++i) SsoCookieManager::keepForLogout("alice", L{"CASTGC=T" + std::to_string(i)});
  std::vector<L> kept = SsoCookieManager::takeLoginSessions("alice");
  ASSERT_EQ(limit, kept.size());
  EXPECT_EQ(L{"CASTGC=T1"}, kept.front()) << "the replaced values went first, then the oldest";
  EXPECT_EQ(L{"CASTGC=T" + std::to_string(limit)}, kept.back());
}

// afterAnswer gives what saveCookies would store, and stores nothing; it names the stored
// cookies that a removal took out. namesSession tells a list with a ticket-granting cookie.
TEST_F(CookieStoreTest, AfterAnswerIsTheSavedListWithoutSavingIt) {
  auto cookies = [](std::initializer_list<const char*> texts) {
    SsoCookies out;
    for (const char* text : texts) out.push_back(SsoCookie{text, "", ""});
    return out;
  };
  const std::vector<std::string> answer = {"b=3", "a=; Max-Age=0", "c=4", "CASTGC=; Path=/x; Max-Age=0"};
  SsoCookies removed;
  EXPECT_EQ(cookies({"b=3", "c=4"}), SsoCookieManager::afterAnswer(cookies({"a=1", "b=2"}), answer, 0, &removed));
  EXPECT_EQ(cookies({"a=1"}), removed);
  EXPECT_EQ(cookies({"CASTGC=T", "b=3", "c=4"}),
            SsoCookieManager::afterAnswer(cookies({"CASTGC=T", "b=2"}), answer, 0, &removed));
  EXPECT_TRUE(removed.empty()) << "the removal named another path";
  EXPECT_FALSE(SsoCookieManager::hasCookie(SSO, "alice"));
  EXPECT_FALSE(SsoCookieManager::namesSession({"b=3", "c=4"}));
  EXPECT_TRUE(SsoCookieManager::namesSession({"b=3", "CASTGC=T"}));
}

// The user's logout and an answer of the session it ends are one step each way: whichever
// comes first, no cookie of the ended session is left in the store, and a save for the session
// after its end is refused. Other threads use the store meanwhile.
TEST_F(CookieStoreTest, TheLogoutAndAnAnswerOfItsSessionAreOneStepEachWay) {
  const int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    ExchangeRegistry::openSession("carol");
    const ExchangeRegistry::Session session = ExchangeRegistry::session("carol");
    HTTPResponse login = responseSetting({"CASTGC=TGT-" + std::to_string(round)});
    ASSERT_TRUE(SsoCookieManager::saveSessionCookies(SSO, "carol", session, login));
    std::atomic<bool> go(false);
    std::vector<std::thread> answers;
    for (const char* system : {"xcap", "npmp"}) {
      answers.emplace_back([&go, session, system] {
        while (!go.load()) std::this_thread::yield();
        HTTPResponse answer = responseSetting({"S=" + std::string(system)});
        SsoCookieManager::saveSessionCookies(system, "carol", session, answer);
      });
    }
    go = true;
    const std::vector<std::list<std::string> > ended = SsoCookieManager::endUserSession("carol");
    for (std::thread& t : answers) t.join();
    ASSERT_EQ(1u, ended.size());
    EXPECT_EQ(std::list<std::string>{"CASTGC=TGT-" + std::to_string(round)}, ended.front());
    for (const char* system : {"sso", "xcap", "npmp"}) EXPECT_FALSE(SsoCookieManager::hasCookie(system, "carol")) << system;
    HTTPResponse late = responseSetting({"S=late"});
    EXPECT_FALSE(SsoCookieManager::saveSessionCookies("xcap", "carol", session, late));
    EXPECT_FALSE(SsoCookieManager::clearSessionCookies("xcap", "carol", session));
  }
  ExchangeRegistry::openSession("carol");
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
            SsoCookieManager::getCookies(SSO, user);
            SsoCookieManager::hasCookie(sys, user);
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(0, bad.load());
}

}  // namespace
