#include "sso/SsoCookieManager.h"

#include "http/HTTPRequest.h"
#include "http/HTTPResponse.h"

#include <ace/Guard_T.h>
#include <ace/OS_NS_sys_time.h>

#include <vector>

pw::RecursiveMutex SsoCookieManager::cookiesMapMutex_;
SsoCookieManager::CookiesMap SsoCookieManager::cookiesMap_;
std::map<std::string, SsoTgc> SsoCookieManager::tgcMap;
std::map<std::string, std::list<std::list<std::string> > > SsoCookieManager::keptSessions_;

typedef pw::RecursiveMutexGuard StoreGuard;

namespace {

std::string cookieName(const std::string& text) { return text.substr(0, text.find('=')); }

// A cookie the server sets to remove it: an empty value, Max-Age 0 or less,
// or an Expires date in the past.
bool isRemoval(const HTTPCookie& cookie) {
  if (cookie.getValue().empty()) return true;
  if (cookie.getMaxAge() != -1 && cookie.getMaxAge() <= 0) return true;
  if (!cookie.getExpires().empty()) {
    struct tm tm = {};
    const char* end = strptime(cookie.getExpires().c_str(), "%a, %d %b %Y %H:%M:%S", &tm);
    if (end && timegm(&tm) <= ACE_OS::gettimeofday().sec()) return true;
  }
  return false;
}

bool isTgc(const std::string& text) { return cookieName(text) == SsoCookieManager::TGC_COOKIE_NAME; }

// What names a login session: its ticket-granting cookie, else the whole list.
std::string sessionName(const std::list<std::string>& cookies) {
  for (const std::string& text : cookies)
    if (isTgc(text)) return text;
  std::string all;
  for (const std::string& text : cookies) all += text + "\n";
  return all;
}

}  // namespace

SsoTgc::SsoTgc(const std::string& value) : value_(value) {
  if (!value_.empty()) time_ = ACE_OS::gettimeofday();
}

bool SsoCookieManager::hasCookie(const std::string& systemId, const std::string& user) {
  StoreGuard guard(cookiesMapMutex_);
  CookiesMap::const_iterator sys = cookiesMap_.find(systemId);
  return sys != cookiesMap_.end() && sys->second.find(user) != sys->second.end();
}

std::list<std::string> SsoCookieManager::afterSave(const std::list<std::string>& stored,
                                                   HTTPResponse& response) {
  std::vector<HTTPCookie> cookies;
  response.getCookies(cookies);
  if (cookies.empty()) return stored;
  // The last word of the response on each name, in the order the names first came.
  std::vector<HTTPCookie> last;
  std::map<std::string, size_t> at;  // name -> its place in `last`
  for (const HTTPCookie& cookie : cookies) {
    const std::pair<std::map<std::string, size_t>::iterator, bool> place =
        at.insert(std::make_pair(cookie.getName(), last.size()));
    if (place.second) last.push_back(cookie);
    else last[place.first->second] = cookie;
  }
  std::list<std::string> wanted;  // the ticket-granting cookie first, then the rest in order
  bool tgcSaid = false;
  for (const HTTPCookie& cookie : last) {
    if (cookie.getName() == TGC_COOKIE_NAME) tgcSaid = true;
    if (isRemoval(cookie)) continue;
    if (cookie.getName() == TGC_COOKIE_NAME) wanted.push_front(cookie.toString());
    else wanted.push_back(cookie.toString());
  }
  if (!tgcSaid) {
    for (const std::string& text : stored)
      if (isTgc(text)) wanted.push_front(text);
  }
  std::list<std::string> result;
  size_t bytes = 0;
  for (const std::string& text : wanted) {
    if (result.size() == MAX_COOKIES) break;
    if (text.size() > MAX_COOKIE_BYTES - bytes) continue;
    bytes += text.size();
    result.push_back(text);
  }
  return result;
}

bool SsoCookieManager::namesSession(const std::list<std::string>& cookies) {
  for (const std::string& text : cookies)
    if (isTgc(text)) return true;
  return false;
}

void SsoCookieManager::saveCookies(const std::string& systemId, const std::string& user,
                                   HTTPResponse& response) {
  std::vector<HTTPCookie> cookies;
  response.getCookies(cookies);
  if (cookies.empty()) return;

  StoreGuard guard(cookiesMapMutex_);
  std::list<std::string> stored;
  CookiesMap::iterator sys = cookiesMap_.find(systemId);
  if (sys != cookiesMap_.end()) {
    std::map<std::string, std::list<std::string> >::iterator u = sys->second.find(user);
    if (u != sys->second.end()) stored = u->second;
  }
  for (const HTTPCookie& cookie : cookies)
    if (cookie.getName() == TGC_COOKIE_NAME) tgcMap[user] = SsoTgc(cookie.getValue());
  std::list<std::string> result = afterSave(stored, response);
  if (result.empty()) {
    if (sys != cookiesMap_.end()) sys->second.erase(user);
  } else {
    cookiesMap_[systemId][user] = result;
  }
}

void SsoCookieManager::restoreCookie(const std::string& systemId, const std::string& user,
                                     HTTPRequest& request) {
  StoreGuard guard(cookiesMapMutex_);
  CookiesMap::const_iterator sys = cookiesMap_.find(systemId);
  if (sys == cookiesMap_.end()) return;
  std::map<std::string, std::list<std::string> >::const_iterator u = sys->second.find(user);
  if (u == sys->second.end()) return;
  for (const std::string& text : u->second) request.add(HTTPRequest::COOKIE, text);
}

std::list<std::string> SsoCookieManager::getCookies(const std::string& systemId,
                                                    const std::string& user) {
  StoreGuard guard(cookiesMapMutex_);
  CookiesMap::const_iterator sys = cookiesMap_.find(systemId);
  if (sys == cookiesMap_.end()) return std::list<std::string>();
  std::map<std::string, std::list<std::string> >::const_iterator u = sys->second.find(user);
  if (u == sys->second.end()) return std::list<std::string>();
  return u->second;
}

void SsoCookieManager::clearCookie(const std::string& systemId, const std::string& user) {
  StoreGuard guard(cookiesMapMutex_);
  CookiesMap::iterator sys = cookiesMap_.find(systemId);
  if (sys == cookiesMap_.end()) return;
  std::map<std::string, std::list<std::string> >::iterator u = sys->second.find(user);
  if (u == sys->second.end()) return;
  sys->second.erase(u);
}

void SsoCookieManager::clearCookie(const std::string& user) {
  StoreGuard guard(cookiesMapMutex_);
  for (CookiesMap::iterator sys = cookiesMap_.begin(); sys != cookiesMap_.end(); ++sys) {
    sys->second.erase(user);
  }
  keptSessions_.erase(user);
}

std::vector<std::list<std::string> > SsoCookieManager::keepForLogout(const std::string& user,
                                                                     const std::list<std::string>& cookies) {
  std::vector<std::list<std::string> > over;
  if (cookies.empty()) return over;
  StoreGuard guard(cookiesMapMutex_);
  const std::string name = sessionName(cookies);
  const std::list<std::string> held = getCookies(SSO_SYSTEM_ID, user);
  if (!held.empty() && sessionName(held) == name) return over;
  std::list<std::list<std::string> >& kept = keptSessions_[user];
  for (const std::list<std::string>& session : kept)
    if (sessionName(session) == name) return over;
  kept.push_back(cookies);
  while (kept.size() > MAX_KEPT_SESSIONS) {
    over.push_back(kept.front());
    kept.pop_front();
  }
  return over;
}

std::vector<std::list<std::string> > SsoCookieManager::takeLoginSessions(const std::string& user) {
  StoreGuard guard(cookiesMapMutex_);
  std::vector<std::list<std::string> > sessions;
  std::list<std::string> held = getCookies(SSO_SYSTEM_ID, user);
  if (!held.empty()) sessions.push_back(held);
  std::map<std::string, std::list<std::list<std::string> > >::iterator kept = keptSessions_.find(user);
  if (kept != keptSessions_.end()) {
    for (const std::list<std::string>& session : kept->second)
      if (held.empty() || sessionName(session) != sessionName(held)) sessions.push_back(session);
    keptSessions_.erase(kept);
  }
  clearCookie(SSO_SYSTEM_ID, user);
  return sessions;
}

SsoTgc SsoCookieManager::getTgc(const std::string& user) {
  StoreGuard guard(cookiesMapMutex_);
  std::map<std::string, SsoTgc>::const_iterator it = tgcMap.find(user);
  return it == tgcMap.end() ? SsoTgc() : it->second;
}
