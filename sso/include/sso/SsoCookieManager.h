// The process-wide store of HTTP cookies, kept per system id and user; the single sign-on
// client's login cookies (the ticket-granting cookie among them) are those of SSO_SYSTEM_ID.
//
// Thread rule: every operation may be called from any thread. The store's lock is its own: each
// operation takes it once for its whole run, and nothing outside the store takes it. A step that
// must see the store and a user's session at once (save an answer's cookies only while the
// session it came for is current, end a user's session with every cookie of it) is one operation
// of the store. No operation waits for a server: a silent server never stalls another user of
// the store.
#pragma once

#include "sso/ExchangeRegistry.h"
#include "util/ThreadSafety.h"

#include <list>
#include <map>
#include <string>
#include <vector>

namespace http {
class HTTPRequest;
class HTTPResponse;
}  // namespace http
using http::HTTPRequest;
using http::HTTPResponse;

// One stored cookie: what a Cookie header replays, and where the server said it belongs. Its
// name, domain and path make it what it is: a cookie of the same three replaces it.
struct SsoCookie {
  std::string text;    // "name=value"
  std::string domain;  // the Domain attribute in lower case without its leading dot; "" for none
  std::string path;    // the Path attribute when it starts with "/"; "" for none (the default)
  std::string name() const { return text.substr(0, text.find('=')); }
  bool sameKey(const SsoCookie& other) const {
    return name() == other.name() && domain == other.domain && path == other.path;
  }
  bool operator==(const SsoCookie& other) const {
    return text == other.text && domain == other.domain && path == other.path;
  }
};
typedef std::list<SsoCookie> SsoCookies;

class SsoCookieManager {
 public:
  // System id under which the single sign-on client keeps its login cookies.
  static constexpr const char* SSO_SYSTEM_ID = "sso";
  // Name of the single sign-on ticket-granting cookie.
  static constexpr const char* TGC_COOKIE_NAME = "CASTGC";

  // A pair (system id, user) keeps at most MAX_COOKIES cookies, each of at most
  // MAX_COOKIE_BYTES ("name=value").
  static constexpr size_t MAX_COOKIES = 50;
  static constexpr size_t MAX_COOKIE_BYTES = 4096;

  SsoCookieManager() {}

  // True when the store holds cookies for the user under the system id.
  static bool hasCookie(const std::string& systemId, const std::string& user) PW_EXCLUDES(cookiesMapMutex_);

  // Takes the response's cookies into the pair's, by afterAnswer's rule. A response without
  // cookies changes nothing; a pair left without cookies loses its entry.
  static void saveCookies(const std::string& systemId, const std::string& user, HTTPResponse& response)
      PW_EXCLUDES(cookiesMapMutex_);

  // Adds one Cookie header per stored cookie ("name=value"), in stored order.
  static void restoreCookie(const std::string& systemId, const std::string& user, HTTPRequest& request)
      PW_EXCLUDES(cookiesMapMutex_);

  // A copy of the pair's stored cookie texts (empty when there are none).
  static std::list<std::string> getCookies(const std::string& systemId, const std::string& user)
      PW_EXCLUDES(cookiesMapMutex_);

  // Removes the pair's entry; the same user's cookies of other systems stay.
  static void clearCookie(const std::string& systemId, const std::string& user) PW_EXCLUDES(cookiesMapMutex_);

  // Removes the user's cookies under every system id, and the login sessions kept for the
  // user's logout.
  static void clearCookie(const std::string& user) PW_EXCLUDES(cookiesMapMutex_);

  // The rule of an answer's cookies, as a browser keeps them. Each Set-Cookie line, in order,
  // replaces the stored cookie of its name, domain and path where that one stood, or comes last;
  // a removal (an empty value, a Max-Age of 0 or less, an Expires date at or before `now` in any
  // form a server may write one) takes that one cookie out and is not kept. The last valid
  // Max-Age wins and comes before any Expires; a value that is no number or no date is no
  // attribute. A cookie longer than MAX_COOKIE_BYTES is not taken. Beyond MAX_COOKIES the oldest
  // goes, a ticket-granting cookie only when no other is left. `removed` (when given) gets the
  // stored cookies that a removal took out. `now`: seconds since 1970 (UTC).
  static SsoCookies afterAnswer(const SsoCookies& stored, const std::vector<std::string>& setCookies,
                                long long now, SsoCookies* removed = 0);
  // One Set-Cookie line read by that rule (HTTPCookie reads the line): the cookie it sets and
  // whether it is a removal at `now`; false when it holds no cookie (no name=value pair with a name).
  static bool readSetCookie(const std::string& header, long long now, SsoCookie& cookie, bool& removal);
  static std::list<std::string> texts(const SsoCookies& cookies);

  // True when the cookies name a login session: they hold a ticket-granting cookie.
  static bool namesSession(const std::list<std::string>& cookies);

  // The steps of other clients that must see the user's session with the store: the pair's
  // cookies are saved, or cleared, only while `session` is the user's session now (an answer that
  // comes after the user's logout is kept by no one). True when they were.
  static bool saveSessionCookies(const std::string& systemId, const std::string& user,
                                 ExchangeRegistry::Session session, HTTPResponse& response)
      PW_EXCLUDES(cookiesMapMutex_);
  static bool clearSessionCookies(const std::string& systemId, const std::string& user,
                                  ExchangeRegistry::Session session) PW_EXCLUDES(cookiesMapMutex_);

  // Login sessions of a user that the store no longer offers for logins but that the server may
  // still know: a session whose login by cookie failed, whose ticket-granting cookie a successful
  // login replaced, that a failed login's answer opened, or that a login answered after the
  // user's logout brought. A session is named by its "CASTGC" cookies, else by its whole list.
  // Each stays until a logout request with its cookies was answered (sessionEnded), or the user's
  // logout takes it. keepForLogout keeps `cookies` unless they are empty, name the session of the
  // user's login cookies or one kept already; `replaced` marks a value a successful login
  // replaced, which may still name the live session and is sent with the user's logout only. At
  // most MAX_KEPT_SESSIONS are kept a user, against a server that makes sessions without end and
  // answers no logout: beyond them the oldest replaced value is forgotten first, else the oldest.
  static constexpr size_t MAX_KEPT_SESSIONS = 64;
  static void keepForLogout(const std::string& user, const std::list<std::string>& cookies, bool replaced = false)
      PW_EXCLUDES(cookiesMapMutex_);
  // The logout request with `cookies` was answered: the session they name leaves the store.
  static void sessionEnded(const std::string& user, const std::list<std::string>& cookies)
      PW_EXCLUDES(cookiesMapMutex_);
  // The user's login cookies (first, when there are any) and every session kept; the store
  // forgets them all.
  static std::vector<std::list<std::string> > takeLoginSessions(const std::string& user) PW_EXCLUDES(cookiesMapMutex_);

  // The steps of the single sign-on client. loginCookies: the user's login cookies for a login
  // of `session` (CURRENT_SESSION: the user's session now, written back), read in one step with
  // it; none while that session is not open (after a logout, until a login by password).
  static SsoCookies loginCookies(const std::string& user, ExchangeRegistry::Session& session)
      PW_EXCLUDES(cookiesMapMutex_);

  // What a login's answer does to the store, decided in one step with the user's session.
  // `sent`: the cookies the login went with (none for a login by password); `ticket`: the
  // answer gave a service ticket; `answered`: an answer came at all (else `response` is empty).
  struct LoginAnswer {
    std::string user;
    ExchangeRegistry::Session session = 0;
    SsoCookies sent;
    bool byPassword = false;
    bool ticket = false;
    HTTPResponse* response = 0;
  };
  struct LoginOutcome {
    // The login's session had ended (a logout came first): nothing of the answer was kept.
    bool late = false;
    // Sessions to end now by a logout request each; each is kept for the logout meanwhile.
    std::vector<std::list<std::string> > toEnd;
    // The answer set a ticket-granting cookie that the login did not send: a session of its own.
    bool opened = false;
  };
  // A ticket: the answer's cookies become the user's login cookies (a login by password opens
  // the user's session); ticket-granting values it replaced are kept for the user's logout. No
  // ticket after a login by cookie: those cookies, while they are still the user's login cookies,
  // are not offered for logins any more, and their session is to be ended, unless the answer
  // removed every ticket-granting cookie of it (the server said it is over). No ticket after a
  // login by password: the login cookies stay. A session the failed answer opened (a
  // ticket-granting cookie the login did not send) is to be ended. An answer for an ended session
  // keeps nothing; a session it brought is to be ended.
  static LoginOutcome settleLogin(const LoginAnswer& answer) PW_EXCLUDES(cookiesMapMutex_);

  // The user's logout, in one step: takes every login session held for the user (as
  // takeLoginSessions), drops the user's cookies of every other system and ends the user's session
  // in ExchangeRegistry.
  static std::vector<std::list<std::string> > endUserSession(const std::string& user) PW_EXCLUDES(cookiesMapMutex_);

 private:
  struct KeptSession {
    std::list<std::string> cookies;
    bool replaced;
  };
  typedef std::map<std::string, std::map<std::string, SsoCookies> > CookiesMap;

  static SsoCookies cookiesOf(const std::string& systemId, const std::string& user) PW_REQUIRES(cookiesMapMutex_);
  static void store(const std::string& systemId, const std::string& user, const SsoCookies& cookies)
      PW_REQUIRES(cookiesMapMutex_);
  static void saveLocked(const std::string& systemId, const std::string& user, HTTPResponse& response)
      PW_REQUIRES(cookiesMapMutex_);
  // The response's Set-Cookie lines, in order; none for no response.
  static std::vector<std::string> setCookies(HTTPResponse* response);
  // True when the session was not kept yet and is now.
  static bool keepLocked(const std::string& user, const std::list<std::string>& cookies, bool replaced)
      PW_REQUIRES(cookiesMapMutex_);
  // Keeps a session to end now (a logout request each) and hands it to `out`, unless it is kept
  // or held already.
  static void endNowLocked(const std::string& user, const SsoCookies& cookies, LoginOutcome& out)
      PW_REQUIRES(cookiesMapMutex_);
  static std::vector<std::list<std::string> > takeLocked(const std::string& user) PW_REQUIRES(cookiesMapMutex_);

  // Guards every map below. Private: only the store's operations take it, each once.
  static pw::RecursiveMutex cookiesMapMutex_;
  static CookiesMap cookiesMap_ PW_GUARDED_BY(cookiesMapMutex_);
  // user -> login sessions kept for the logout, oldest first
  static std::map<std::string, std::list<KeptSession> > keptSessions_ PW_GUARDED_BY(cookiesMapMutex_);
};
