// The one registry of the exchanges with servers under way in this process, and the one record
// of each user's session. Keyvale's single sign-on exchanges and the net-disk transport's
// requests register here, so that one call ends what has to end, whoever runs it:
//
// - stop / allow, the program's stop: every exchange under way ends at once (its HTTP client is
//   stopped, whatever the server does) and every later one fails unsent, until allow has come as
//   often as stop. The end of the program and the net-disk client's shutdown use it, so that
//   nothing they wait for waits for a server.
// - endSession / openSession, a user's session: the user's logout ends it (SsoClient::logout
//   calls endSession). What belongs to the ended session ends at once or fails unsent: requests
//   at other servers, single sign-on logins by the session's cookies, and every login that began
//   before the logout. One exchange is not cut off: a login by password already out runs to its
//   answer, because the server made a session for it when the request came and only that answer
//   can name it; its caller then finds its session over (isCurrent) and ends the new one too.
//   Requests for the user at other servers wait for the session to open again (openSession: a
//   login by password of the user, or the net-disk client's init at the user's next login).
//
// An exchange that a stop or the end of its session ended is a stopped one: it says nothing of
// any session, so its caller changes no cookie and tries nothing further.
//
// Thread rule: any thread; no call waits for a server. The registry's lock is the innermost
// lock: under it only an HTTP client's stop runs. The cookie store calls in under its own lock;
// the logout ends a session in one step of the store (SsoCookieManager::endUserSession), so a
// step of the store that checks isCurrent sees the end or none of it. The registry is
// never destroyed: a signal's thread may stop the exchanges while the process ends.
#pragma once

#include "util/ThreadSafety.h"

#include <map>
#include <string>

namespace http {
class HTTPClient;
}  // namespace http

class ExchangeRegistry {
 public:
  // A user's session: the number of times the user's session had ended when it began. Each
  // endSession makes a new one; openSession does not.
  typedef unsigned long Session;
  // Stands for "the session current when the login begins" where a session is asked for.
  static constexpr Session CURRENT_SESSION = ~0UL;

  // What an exchange belongs to.
  struct Owner {
    // To no user's session (a validation, a logout request): only the program's stop ends it.
    Owner() {}
    // To `user`'s session `session`; `endsWithSession` false for a login by password, which
    // the end of its session leaves running to its answer.
    Owner(const std::string& u, Session s, bool ends) : user(u), session(s), endsWithSession(ends) {}
    std::string user;
    Session session = 0;
    bool endsWithSession = true;
  };

  // One exchange, registered for as long as its HTTP call runs, so that a stop from another
  // thread can end it. Made right before the call and left right after it, on the thread that
  // makes the call; the client must outlive it.
  class Exchange {
   public:
    Exchange(http::HTTPClient& client, const Owner& owner);
    ~Exchange();
    // False when the exchange may not go out: the program's stop, or its session is over.
    bool admitted() const { return admitted_; }
    // Ends the registration; true when a stop or the end of its session ended the call (what
    // came back, if anything, is not to be trusted whole).
    bool leave();

   private:
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    http::HTTPClient& client_;
    bool admitted_;
    bool registered_;
  };

  static void stop();
  static void allow();
  static bool stopped();

  // The user's session now, ended or open. A user never seen has session 0, open.
  static Session session(const std::string& user);
  // True when the user's session is open; `session` (when given) gets it either way, read in
  // one step with the answer.
  static bool sessionOpen(const std::string& user, Session* session = 0);
  // True while `session` is the user's session now (no logout since it began).
  static bool isCurrent(const std::string& user, Session session);
  static void endSession(const std::string& user);
  static void openSession(const std::string& user);

 private:
  struct UserSession {
    Session ends = 0;
    bool open = true;
  };

  ExchangeRegistry() {}
  static ExchangeRegistry& self();
  UserSession sessionOf(const std::string& user) const PW_REQUIRES(lock_);
  bool enter(http::HTTPClient* client, const Owner& owner) PW_EXCLUDES(lock_);
  bool leave(http::HTTPClient* client) PW_EXCLUDES(lock_);

  pw::Mutex lock_;
  int stops_ PW_GUARDED_BY(lock_) = 0;                                 // stops not yet allowed
  std::map<http::HTTPClient*, Owner> running_ PW_GUARDED_BY(lock_);    // the exchanges under way
  std::map<std::string, UserSession> sessions_ PW_GUARDED_BY(lock_);   // users whose session ended once
};
