// The process-wide store of HTTP cookies, kept per system id and user, and of
// the single sign-on ticket-granting cookie per user.
//
// Thread rule: every operation may be called from any thread. Each one holds
// cookiesMapMutex_ (recursive) for its whole run, so a thread that already
// holds it may call them again. Callers never hold it across a network
// exchange: a silent server must not stall every other user of the store.
#pragma once

#include "util/ThreadSafety.h"

#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Time_Value.h>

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

// A ticket-granting cookie value with the time it was stored. Value type.
class SsoTgc {
 public:
  SsoTgc() {}
  // Stamped with the current time when `value` is not empty, else zero.
  explicit SsoTgc(const std::string& value);

  const ACE_Time_Value& getTime() const { return time_; }
  const std::string& getValue() const { return value_; }

 private:
  ACE_Time_Value time_;  // zero when no value
  std::string value_;
};

class SsoCookieManager {
 public:
  // System id under which the single sign-on client keeps its login cookies.
  static constexpr const char* SSO_SYSTEM_ID = "sso";
  // Name of the single sign-on ticket-granting cookie.
  static constexpr const char* TGC_COOKIE_NAME = "CASTGC";

  SsoCookieManager() {}

  // True when the store holds cookies for the user under the system id.
  static bool hasCookie(const std::string& systemId, const std::string& user);

  // At most this many cookies, of at most this many bytes together ("name=value" texts), are
  // kept for a pair: what an answer sets beyond them is not kept.
  static constexpr size_t MAX_COOKIES = 50;
  static constexpr size_t MAX_COOKIE_BYTES = 4096;

  // The cookies the response sets replace the pair's list, in response order, within the
  // bounds above; a cookie with an empty value, a Max-Age of 0 or less, or an Expires date in
  // the past removes its name and is not kept. The ticket-granting cookie ("CASTGC") names the
  // login session: it is kept unless the response sets or removes it (a login by cookie is
  // answered with a refreshed session cookie alone), and goes first within the bounds.
  // A response without cookies changes nothing; a list left empty removes the pair's entry.
  // A "CASTGC" cookie also sets the user's ticket-granting record to its value (the last one of
  // the response wins; a removal's value too: an empty one gives the empty record).
  static void saveCookies(const std::string& systemId, const std::string& user,
                          HTTPResponse& response);

  // Adds one Cookie header per stored cookie ("name=value"), in stored order.
  static void restoreCookie(const std::string& systemId, const std::string& user,
                            HTTPRequest& request);

  // A copy of the pair's stored cookie texts (empty when there are none).
  static std::list<std::string> getCookies(const std::string& systemId, const std::string& user);

  // Removes the pair's entry; the same user's cookies of other systems stay.
  static void clearCookie(const std::string& systemId, const std::string& user);

  // Removes the user's cookies under every system id, and the login sessions kept for the
  // user's logout.
  static void clearCookie(const std::string& user);

  // The list `stored` as saveCookies would leave it after `response`, without storing it.
  static std::list<std::string> afterSave(const std::list<std::string>& stored, HTTPResponse& response);

  // True when the cookies name a login session: they hold a ticket-granting cookie.
  static bool namesSession(const std::list<std::string>& cookies);

  // Login sessions of a user that the store no longer offers for logins but that the server
  // may still know (a later login's cookies replaced them, the server refused them for a
  // login, or a failed login's answer opened them): kept only for the user's logout, which
  // ends them too. A session is named by its "CASTGC" cookie, else by its whole list.
  // keepForLogout keeps `cookies` unless they are empty, name the session of the user's login
  // cookies (under SSO_SYSTEM_ID) or one kept already. At most MAX_KEPT_SESSIONS are kept a
  // user: beyond them the oldest leaves the store and is returned, for its caller to end at
  // once (a session is never forgotten while the server may know it). takeLoginSessions gives
  // the user's login cookies (first, when there are any) and every session kept, and the store
  // forgets them all.
  static constexpr size_t MAX_KEPT_SESSIONS = 16;
  static std::vector<std::list<std::string> > keepForLogout(const std::string& user,
                                                            const std::list<std::string>& cookies);
  static std::vector<std::list<std::string> > takeLoginSessions(const std::string& user);

  // A copy of the user's ticket-granting record, or an empty one. A record is
  // only ever replaced by a later "CASTGC", never removed: clearing a user's
  // cookies leaves the last record readable.
  static SsoTgc getTgc(const std::string& user);

  // Guards cookiesMap_, tgcMap and keptSessions_. Public so that a caller can make several
  // store calls one step; never hold it across a network exchange. The analysis checks that
  // what it guards is touched with it held; the functions that take it say nothing of it, as
  // their callers may hold it already (a recursive lock, which the analysis cannot follow).
  static pw::RecursiveMutex cookiesMapMutex_;

 private:
  typedef std::map<std::string, std::map<std::string, std::list<std::string> > > CookiesMap;
  static CookiesMap cookiesMap_ PW_GUARDED_BY(cookiesMapMutex_);
  static std::map<std::string, SsoTgc> tgcMap PW_GUARDED_BY(cookiesMapMutex_);
  // user -> login sessions kept for the logout, oldest first
  static std::map<std::string, std::list<std::list<std::string> > > keptSessions_
      PW_GUARDED_BY(cookiesMapMutex_);
};
