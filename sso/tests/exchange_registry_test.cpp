// The registry of exchanges under way and of users' sessions, without a server: what each user's
// session is and when it ends and opens, which exchanges are admitted, and which the program's
// stop and the end of a session stop.
#include "sso/ExchangeRegistry.h"

#include "http/HTTPClient.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

typedef ExchangeRegistry::Owner Owner;
typedef ExchangeRegistry::Exchange Exchange;

TEST(ExchangeRegistryTest, AUsersSessionEndsAndOpensAgain) {
  const std::string user = "registry-user";
  const std::string other = "registry-other";
  const ExchangeRegistry::Session first = ExchangeRegistry::session(user);
  ExchangeRegistry::Session seen = first + 100;
  EXPECT_TRUE(ExchangeRegistry::sessionOpen(user, &seen));
  EXPECT_EQ(first, seen);
  EXPECT_TRUE(ExchangeRegistry::isCurrent(user, first));

  ExchangeRegistry::endSession(user);
  EXPECT_FALSE(ExchangeRegistry::sessionOpen(user, &seen));
  EXPECT_EQ(first + 1, seen) << "an end makes a new session";
  EXPECT_FALSE(ExchangeRegistry::isCurrent(user, first));
  EXPECT_TRUE(ExchangeRegistry::sessionOpen(other)) << "other users are untouched";

  ExchangeRegistry::openSession(user);
  EXPECT_TRUE(ExchangeRegistry::sessionOpen(user, &seen));
  EXPECT_EQ(first + 1, seen) << "opening makes none";
  EXPECT_FALSE(ExchangeRegistry::isCurrent(user, first)) << "the ended session stays ended";
}

// Admission: the program's stop keeps every exchange from going out; a user's exchange goes out
// only for the user's session now, ended or open (a login after the logout is the next
// session's). Under way: the program's stop ends every exchange; the end of a session ends its
// exchanges, but for one that runs to its answer, whose caller finds its session over.
TEST(ExchangeRegistryTest, WhatGoesOutAndWhatAStopOrAnEndOfSessionEnds) {
  const std::string user = "registry-admission";
  auto client = [] { return std::unique_ptr<http::HTTPClient>(new http::HTTPClient("127.0.0.1", 9)); };

  ExchangeRegistry::stop();
  {
    std::unique_ptr<http::HTTPClient> c = client();
    Exchange e(*c, Owner());
    EXPECT_FALSE(e.admitted());
  }
  ExchangeRegistry::allow();

  const ExchangeRegistry::Session s = ExchangeRegistry::session(user);
  std::unique_ptr<http::HTTPClient> unowned = client(), request = client(), byPassword = client();
  Exchange a(*unowned, Owner());
  Exchange b(*request, Owner(user, s, true));
  Exchange c(*byPassword, Owner(user, s, false));
  ASSERT_TRUE(a.admitted() && b.admitted() && c.admitted());

  ExchangeRegistry::endSession(user);
  EXPECT_TRUE(b.leave()) << "the session's exchange ended with it";
  EXPECT_FALSE(c.leave()) << "a login by password runs to its answer";
  EXPECT_FALSE(ExchangeRegistry::isCurrent(user, s));
  {
    std::unique_ptr<http::HTTPClient> late = client(), next = client();
    Exchange stale(*late, Owner(user, s, false));
    EXPECT_FALSE(stale.admitted()) << "nothing of the ended session goes out";
    Exchange login(*next, Owner(user, s + 1, false));
    EXPECT_TRUE(login.admitted()) << "the next session's login goes out while the session is ended";
  }
  ExchangeRegistry::openSession(user);

  ExchangeRegistry::stop();
  EXPECT_TRUE(a.leave()) << "the program's stop ended the exchange under way";
  ExchangeRegistry::allow();
  EXPECT_FALSE(ExchangeRegistry::stopped());
}

}  // namespace
