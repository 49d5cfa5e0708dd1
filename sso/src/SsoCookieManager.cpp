/*
 * Holds, under one recursive lock, the cookies of every system and user and, per user, the login
 * sessions kept for the next logout. afterAnswer is the single rule by which a response's
 * Set-Cookie headers change a cookie list; saveCookies and settleLogin apply it. Logins read the
 * SSO cookies through loginCookies and report back through settleLogin. settleLogin checks with
 * ExchangeRegistry that the user's session is still current, so an answer arriving after a logout
 * never lands in the store. endUserSession takes every session out and ends the user's session in
 * one locked step.
 */
#include "sso/SsoCookieManager.h"

#include "http/HTTPCookie.h"
#include "http/HTTPRequest.h"
#include "http/HTTPResponse.h"
#include "log/IM_LogManager.h"

#include <ace/OS_NS_sys_time.h>

#include <algorithm>
#include <cctype>

pw::RecursiveMutex SsoCookieManager::cookiesMapMutex_;
SsoCookieManager::CookiesMap SsoCookieManager::cookiesMap_;
std::map<std::string, std::list<SsoCookieManager::KeptSession> > SsoCookieManager::keptSessions_;

typedef pw::RecursiveMutexGuard StoreGuard;

namespace {

bool isTgc(const std::string& text) {
  // A text is ticket-granting when what precedes its first '=' equals TGC_COOKIE_NAME exactly. A
  // text without '=' is compared whole.
  return text.compare(0, text.find('='), SsoCookieManager::TGC_COOKIE_NAME) == 0;
}

long long now() { return ACE_OS::gettimeofday().sec(); }

// What names a login session: its ticket-granting cookies, else the whole list.
std::string sessionName(const std::list<std::string>& cookies) {
  // Ticket-granting texts are sorted, so their order does not matter, and other cookies are
  // ignored. Without them, the whole list counts in its own order. Example: lists holding t2, t1
  // and t1, t2 (both ticket-granting) plus different other cookies both give "t1\nt2\n".
  std::vector<std::string> named;
  for (const std::string& text : cookies)
    if (isTgc(text)) named.push_back(text);
  if (named.empty()) named.assign(cookies.begin(), cookies.end());
  else std::sort(named.begin(), named.end());
  std::string all;
  for (const std::string& text : named) all += text + "\n";
  return all;
}

// True when `after` holds a ticket-granting cookie that `sent` did not: a session of its own.
bool opensSession(const SsoCookies& sent, const SsoCookies& after) {
  for (const SsoCookie& cookie : after) {
    if (!isTgc(cookie.text)) continue;
    if (std::find(sent.begin(), sent.end(), cookie) == sent.end()) return true;
  }
  return false;
}

// True when `sent` named a session and the answer removed every ticket-granting cookie of it.
bool saidOver(const SsoCookies& sent, const SsoCookies& removed) {
  bool named = false;
  for (const SsoCookie& cookie : sent) {
    if (!isTgc(cookie.text)) continue;
    named = true;
    if (std::find(removed.begin(), removed.end(), cookie) == removed.end()) return false;
  }
  // A `sent` list with no ticket-granting cookie gives false, as it named no session that could be
  // over.
  return named;
}

}  // namespace

// ---- the rule of an answer's cookies ----

bool SsoCookieManager::readSetCookie(const std::string& header, long long now, SsoCookie& cookie, bool& removal) {
  const HTTPCookie parsed(header);
  if (!parsed.isValid()) return false;
  cookie = SsoCookie();
  cookie.text = parsed.toString();
  cookie.domain = parsed.getDomain();
  cookie.path = parsed.getPath();
  // A cookie with an empty value, or one expiredAt `now`, counts as a removal.
  removal = parsed.getValue().empty() || parsed.expiredAt(now);
  return true;
}

SsoCookies SsoCookieManager::afterAnswer(const SsoCookies& stored, const std::vector<std::string>& setCookies,
                                         long long now, SsoCookies* removed) {
  SsoCookies result = stored;
  SsoCookies gone;  // stored cookies whose last word in the answer is a removal
  for (const std::string& header : setCookies) {
    SsoCookie cookie;
    bool removal = false;
    if (!readSetCookie(header, now, cookie, removal)) continue;
    // Oversized cookies are skipped, but a removal is applied whatever its size.
    if (!removal && cookie.text.size() > MAX_COOKIE_BYTES) continue;
    auto sameKey = [&](const SsoCookie& other) { return other.sameKey(cookie); };
    // A later header for the same key cancels an earlier removal, so gone keeps only the removals
    // that were the last word.
    gone.remove_if(sameKey);
    SsoCookies::iterator at = std::find_if(result.begin(), result.end(), sameKey);
    if (removal) {
      if (at != result.end()) result.erase(at);
      // Only a key that was in `stored` is reported as removed; a key added and removed within
      // this answer leaves no trace. Example: stored [A=1, B=2], with headers removing A and then
      // setting A=3, gives result [B=2, A=3] and removed empty.
      SsoCookies::const_iterator was = std::find_if(stored.begin(), stored.end(), sameKey);
      if (was != stored.end()) gone.push_back(*was);
      continue;
    }
    if (at != result.end()) {
      *at = cookie;
      continue;
    }
    result.push_back(cookie);
    if (result.size() > MAX_COOKIES) {
      // Past MAX_COOKIES, the first non-ticket-granting cookie goes. That can be the one just
      // added, when every earlier cookie is ticket-granting. Only when all are ticket-granting
      // does the first cookie go.
      SsoCookies::iterator oldest =
          std::find_if(result.begin(), result.end(), [](const SsoCookie& c) { return !isTgc(c.text); });
      result.erase(oldest == result.end() ? result.begin() : oldest);
    }
  }
  if (removed) *removed = gone;
  return result;
}

std::list<std::string> SsoCookieManager::texts(const SsoCookies& cookies) {
  std::list<std::string> out;
  for (const SsoCookie& cookie : cookies) out.push_back(cookie.text);
  return out;
}

bool SsoCookieManager::namesSession(const std::list<std::string>& cookies) {
  for (const std::string& text : cookies)
    if (isTgc(text)) return true;
  return false;
}

// ---- helpers under the lock ----

SsoCookies SsoCookieManager::cookiesOf(const std::string& systemId, const std::string& user) {
  CookiesMap::const_iterator sys = cookiesMap_.find(systemId);
  if (sys == cookiesMap_.end()) return SsoCookies();
  std::map<std::string, SsoCookies>::const_iterator u = sys->second.find(user);
  return u == sys->second.end() ? SsoCookies() : u->second;
}

void SsoCookieManager::store(const std::string& systemId, const std::string& user, const SsoCookies& cookies) {
  // An empty list erases the user's entry, so the map never holds an empty list and hasCookie
  // means the user has cookies.
  if (!cookies.empty()) {
    cookiesMap_[systemId][user] = cookies;
    return;
  }
  CookiesMap::iterator sys = cookiesMap_.find(systemId);
  if (sys != cookiesMap_.end()) sys->second.erase(user);
}

void SsoCookieManager::saveLocked(const std::string& systemId, const std::string& user, HTTPResponse& response) {
  const std::vector<std::string> headers = setCookies(&response);
  // An answer without Set-Cookie headers leaves the stored list as it is.
  if (headers.empty()) return;
  store(systemId, user, afterAnswer(cookiesOf(systemId, user), headers, now()));
}

std::vector<std::string> SsoCookieManager::setCookies(HTTPResponse* response) {
  std::vector<std::string> headers;
  if (response) response->getAll(HTTPResponse::SET_COOKIE, headers);
  return headers;
}

bool SsoCookieManager::keepLocked(const std::string& user, const std::list<std::string>& cookies, bool replaced) {
  if (cookies.empty()) return false;
  const std::string name = sessionName(cookies);
  const std::list<std::string> held = texts(cookiesOf(SSO_SYSTEM_ID, user));
  // A session equal by sessionName to the held SSO cookies is not kept, since takeLocked already
  // returns those. Neither is one that is already kept. true means the session was appended.
  if (!held.empty() && sessionName(held) == name) return false;
  std::list<KeptSession>& kept = keptSessions_[user];
  for (const KeptSession& session : kept)
    if (sessionName(session.cookies) == name) return false;
  kept.push_back(KeptSession{cookies, replaced});
  // Above MAX_KEPT_SESSIONS, the oldest replaced session goes first, else the oldest of all. The
  // session just appended goes when it is the only replaced one.
  while (kept.size() > MAX_KEPT_SESSIONS) {
    std::list<KeptSession>::iterator oldest =
        std::find_if(kept.begin(), kept.end(), [](const KeptSession& s) { return s.replaced; });
    kept.erase(oldest == kept.end() ? kept.begin() : oldest);
    IM_LOG_WARN("SsoClient, [user = %s, status = too many sessions kept for the logout, the oldest is forgotten]",
                user.c_str());
  }
  return true;
}

void SsoCookieManager::endNowLocked(const std::string& user, const SsoCookies& cookies, LoginOutcome& out) {
  const std::list<std::string> list = texts(cookies);
  // Only a newly kept session is listed in toEnd, so the same session is not listed to end twice.
  if (keepLocked(user, list, false)) out.toEnd.push_back(list);
}

std::vector<std::list<std::string> > SsoCookieManager::takeLocked(const std::string& user) {
  std::vector<std::list<std::string> > sessions;
  const std::list<std::string> held = texts(cookiesOf(SSO_SYSTEM_ID, user));
  // The held SSO cookies come first, then every kept session other than the held one. Both the
  // kept list and the SSO store are emptied for the user.
  if (!held.empty()) sessions.push_back(held);
  std::map<std::string, std::list<KeptSession> >::iterator kept = keptSessions_.find(user);
  if (kept != keptSessions_.end()) {
    for (const KeptSession& session : kept->second)
      if (held.empty() || sessionName(session.cookies) != sessionName(held)) sessions.push_back(session.cookies);
    keptSessions_.erase(kept);
  }
  store(SSO_SYSTEM_ID, user, SsoCookies());
  return sessions;
}

// ---- operations ----

bool SsoCookieManager::hasCookie(const std::string& systemId, const std::string& user) {
  StoreGuard guard(cookiesMapMutex_);
  CookiesMap::const_iterator sys = cookiesMap_.find(systemId);
  return sys != cookiesMap_.end() && sys->second.find(user) != sys->second.end();
}

void SsoCookieManager::saveCookies(const std::string& systemId, const std::string& user, HTTPResponse& response) {
  StoreGuard guard(cookiesMapMutex_);
  saveLocked(systemId, user, response);
}

void SsoCookieManager::restoreCookie(const std::string& systemId, const std::string& user, HTTPRequest& request) {
  StoreGuard guard(cookiesMapMutex_);
  for (const SsoCookie& cookie : cookiesOf(systemId, user)) request.add(HTTPRequest::COOKIE, cookie.text);
}

std::list<std::string> SsoCookieManager::getCookies(const std::string& systemId, const std::string& user) {
  StoreGuard guard(cookiesMapMutex_);
  return texts(cookiesOf(systemId, user));
}

void SsoCookieManager::clearCookie(const std::string& systemId, const std::string& user) {
  StoreGuard guard(cookiesMapMutex_);
  store(systemId, user, SsoCookies());
}

void SsoCookieManager::clearCookie(const std::string& user) {
  StoreGuard guard(cookiesMapMutex_);
  for (CookiesMap::iterator sys = cookiesMap_.begin(); sys != cookiesMap_.end(); ++sys) sys->second.erase(user);
  keptSessions_.erase(user);
}

bool SsoCookieManager::saveSessionCookies(const std::string& systemId, const std::string& user,
                                          ExchangeRegistry::Session session, HTTPResponse& response) {
  StoreGuard guard(cookiesMapMutex_);
  // The store's lock is held while the registry's lock is taken, the order every method here uses.
  // A save therefore cannot slip between endUserSession's take and its session end.
  if (!ExchangeRegistry::isCurrent(user, session)) return false;
  saveLocked(systemId, user, response);
  return true;
}

bool SsoCookieManager::clearSessionCookies(const std::string& systemId, const std::string& user,
                                           ExchangeRegistry::Session session) {
  StoreGuard guard(cookiesMapMutex_);
  if (!ExchangeRegistry::isCurrent(user, session)) return false;
  store(systemId, user, SsoCookies());
  return true;
}

void SsoCookieManager::keepForLogout(const std::string& user, const std::list<std::string>& cookies, bool replaced) {
  StoreGuard guard(cookiesMapMutex_);
  keepLocked(user, cookies, replaced);
}

void SsoCookieManager::sessionEnded(const std::string& user, const std::list<std::string>& cookies) {
  StoreGuard guard(cookiesMapMutex_);
  std::map<std::string, std::list<KeptSession> >::iterator kept = keptSessions_.find(user);
  if (kept == keptSessions_.end()) return;
  const std::string name = sessionName(cookies);
  // Matching is by sessionName, so a kept session with the same ticket-granting cookies is dropped
  // even if its other cookies differ.
  kept->second.remove_if([&](const KeptSession& s) { return sessionName(s.cookies) == name; });
  if (kept->second.empty()) keptSessions_.erase(kept);
}

std::vector<std::list<std::string> > SsoCookieManager::takeLoginSessions(const std::string& user) {
  StoreGuard guard(cookiesMapMutex_);
  return takeLocked(user);
}

SsoCookies SsoCookieManager::loginCookies(const std::string& user, ExchangeRegistry::Session& session) {
  StoreGuard guard(cookiesMapMutex_);
  ExchangeRegistry::Session current = 0;
  const bool open = ExchangeRegistry::sessionOpen(user, &current);
  // CURRENT_SESSION is replaced by the user's current counter and handed back, so the login can
  // later be judged against it. The result is empty when the session is not open or no longer
  // current.
  if (session == ExchangeRegistry::CURRENT_SESSION) session = current;
  if (!open || session != current) return SsoCookies();
  return cookiesOf(SSO_SYSTEM_ID, user);
}

SsoCookieManager::LoginOutcome SsoCookieManager::settleLogin(const LoginAnswer& answer) {
  LoginOutcome out;
  // The answer is read once, by one clock: what it stores and what it is judged by are the same.
  const std::vector<std::string> headers = setCookies(answer.response);
  const long long at = now();
  StoreGuard guard(cookiesMapMutex_);
  // Late answer: the store is left alone. A ticket-granting cookie the answer added beyond `sent`
  // is kept and listed to end, so the server session it started does not stay open.
  if (!ExchangeRegistry::isCurrent(answer.user, answer.session)) {
    out.late = true;
    const SsoCookies after = afterAnswer(answer.sent, headers, at);
    out.opened = opensSession(answer.sent, after);
    if (out.opened) endNowLocked(answer.user, after, out);
    return out;
  }
  // With a ticket, the answer is applied to what the store holds now, not to `sent`.
  if (answer.ticket) {
    const SsoCookies before = cookiesOf(SSO_SYSTEM_ID, answer.user);
    SsoCookies removed;
    const SsoCookies after = afterAnswer(before, headers, at, &removed);
    if (!headers.empty()) store(SSO_SYSTEM_ID, answer.user, after);
    // A ticket-granting value the answer replaced (not removed) may still name the live session:
    // it goes with the user's logout.
    for (const SsoCookie& cookie : before) {
      if (!isTgc(cookie.text)) continue;
      if (std::find(after.begin(), after.end(), cookie) != after.end()) continue;
      if (std::find(removed.begin(), removed.end(), cookie) != removed.end()) continue;
      // The whole earlier list is kept, marked replaced, once per answer however many
      // ticket-granting values changed.
      keepLocked(answer.user, texts(before), true);
      break;
    }
    // Only a password login marks the session open; a login by cookies leaves the flag as it was.
    if (answer.byPassword) ExchangeRegistry::openSession(answer.user);
    return out;
  }
  SsoCookies removed;
  const SsoCookies after = afterAnswer(answer.sent, headers, at, &removed);
  // Without a ticket, a cookie login whose cookies are still the stored ones clears them. Unless
  // the answer removed every ticket-granting cookie they hold, that session is kept and listed to
  // end.
  if (!answer.byPassword && !answer.sent.empty() && cookiesOf(SSO_SYSTEM_ID, answer.user) == answer.sent) {
    store(SSO_SYSTEM_ID, answer.user, SsoCookies());
    if (!saidOver(answer.sent, removed)) {
      const std::list<std::string> dead = texts(answer.sent);
      keepLocked(answer.user, dead, false);
      out.toEnd.push_back(dead);
    }
  }
  out.opened = opensSession(answer.sent, after);
  if (out.opened) endNowLocked(answer.user, after, out);
  return out;
}

std::vector<std::list<std::string> > SsoCookieManager::endUserSession(const std::string& user) {
  StoreGuard guard(cookiesMapMutex_);
  std::vector<std::list<std::string> > sessions = takeLocked(user);
  // Nothing of the ended session stays: the other servers' sessions it opened go with it.
  for (CookiesMap::iterator sys = cookiesMap_.begin(); sys != cookiesMap_.end(); ++sys) sys->second.erase(user);
  // The session ends under the store's lock. Once the lock is released, the old counter is no
  // longer current, and any login answering afterwards takes the late path in settleLogin.
  ExchangeRegistry::endSession(user);
  return sessions;
}
