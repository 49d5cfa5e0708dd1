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
std::map<std::string, SsoTgc> SsoCookieManager::tgcMap;
std::map<std::string, std::list<SsoCookieManager::KeptSession> > SsoCookieManager::keptSessions_;

typedef pw::RecursiveMutexGuard StoreGuard;

namespace {

bool isTgc(const std::string& text) {
  return text.compare(0, text.find('='), SsoCookieManager::TGC_COOKIE_NAME) == 0;
}

std::string trim(const std::string& text) {
  const std::string::size_type begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

bool equalsIgnoreCase(const std::string& a, const char* b) {
  std::string::size_type i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && b[i] == '\0';
}

long long now() { return ACE_OS::gettimeofday().sec(); }

// Where the attributes of a Set-Cookie line begin: after the ';' that ends its name=value pair,
// a quoted value being one value whatever it holds (as HTTPCookie reads the pair).
std::string::size_type attributesAt(const std::string& header) {
  std::string::size_type semi = header.find(';');
  const std::string::size_type eq = header.find('=');
  const std::string::size_type open = eq == std::string::npos ? std::string::npos : header.find_first_not_of(" \t", eq + 1);
  if (open != std::string::npos && (semi == std::string::npos || open < semi) && header[open] == '"') {
    const std::string::size_type close = header.find('"', open + 1);
    if (close != std::string::npos) semi = header.find(';', close + 1);
  }
  return semi == std::string::npos ? std::string::npos : semi + 1;
}

// A Max-Age value: an optional "-" and digits, nothing else. `removes`: it is 0 or less.
bool readMaxAge(const std::string& value, bool& removes) {
  const std::string::size_type digits = !value.empty() && value[0] == '-' ? 1 : 0;
  if (digits == value.size()) return false;
  bool zero = true;
  for (std::string::size_type i = digits; i < value.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(value[i]))) return false;
    if (value[i] != '0') zero = false;
  }
  removes = digits == 1 || zero;
  return true;
}

// The characters that part the tokens of a cookie date.
bool isDateDelimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Between `least` and `most` digits at `pos`, not followed by another digit; `pos` moves past them.
bool readNumber(const std::string& token, std::string::size_type& pos, size_t least, size_t most, int& value) {
  std::string::size_type end = pos;
  while (end < token.size() && isDigit(token[end]) && end - pos < most) ++end;
  if (end - pos < least || (end < token.size() && isDigit(token[end]))) return false;
  value = std::stoi(token.substr(pos, end - pos));
  pos = end;
  return true;
}

// A number of `least` to `most` digits, then nothing or a non-digit and anything.
bool leadingNumber(const std::string& token, size_t least, size_t most, int& value) {
  std::string::size_type pos = 0;
  return readNumber(token, pos, least, most, value);
}

// hh:mm:ss, each of one or two digits, then nothing or a non-digit and anything.
bool readTime(const std::string& token, int& hour, int& minute, int& second) {
  std::string::size_type pos = 0;
  int* fields[] = {&hour, &minute, &second};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= token.size() || token[pos] != ':') return false;
      ++pos;
    }
    if (!readNumber(token, pos, 1, 2, *fields[i])) return false;
  }
  return true;
}

// A token that begins with a month's three letters, in any case.
bool readMonth(const std::string& token, int& month) {
  static const char* const names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                      "jul", "aug", "sep", "oct", "nov", "dec"};
  if (token.size() < 3) return false;
  for (int i = 0; i < 12; ++i) {
    if (equalsIgnoreCase(token.substr(0, 3), names[i])) {
      month = i + 1;
      return true;
    }
  }
  return false;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
long long daysFromCivil(long long y, int m, int d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int daysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}


// What names a login session: its ticket-granting cookies, else the whole list.
std::string sessionName(const std::list<std::string>& cookies) {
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
  return named;
}

}  // namespace

SsoTgc::SsoTgc(const std::string& value) : value_(value) {
  if (!value_.empty()) time_ = ACE_OS::gettimeofday();
}

// ---- the rule of an answer's cookies ----

bool SsoCookieManager::parseCookieDate(const std::string& text, long long& seconds) {
  bool timeFound = false, dayFound = false, monthFound = false, yearFound = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  std::string::size_type pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && isDateDelimiter(static_cast<unsigned char>(text[pos]))) ++pos;
    std::string::size_type end = pos;
    while (end < text.size() && !isDateDelimiter(static_cast<unsigned char>(text[end]))) ++end;
    if (end == pos) break;
    const std::string token = text.substr(pos, end - pos);
    pos = end;
    int h = 0, m = 0, s = 0, n = 0;
    if (!timeFound && readTime(token, h, m, s)) {
      timeFound = true;
      hour = h;
      minute = m;
      second = s;
    } else if (!dayFound && leadingNumber(token, 1, 2, n)) {
      dayFound = true;
      day = n;
    } else if (!monthFound && readMonth(token, n)) {
      monthFound = true;
      month = n;
    } else if (!yearFound && leadingNumber(token, 2, 4, n)) {
      yearFound = true;
      year = n;
    }
  }
  if (!timeFound || !dayFound || !monthFound || !yearFound) return false;
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return false;
  if (day > daysInMonth(year, month)) return false;
  seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

bool SsoCookieManager::readSetCookie(const std::string& header, long long now, SsoCookie& cookie, bool& removal) {
  const HTTPCookie parsed(header);
  if (!parsed.isValid()) return false;
  cookie = SsoCookie();
  cookie.text = parsed.toString();
  bool maxAgeSeen = false, maxAgeRemoves = false, expiresSeen = false;
  long long expires = 0;
  std::string::size_type pos = attributesAt(header);
  while (pos != std::string::npos && pos <= header.size()) {
    const std::string::size_type semi = header.find(';', pos);
    const std::string piece = header.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
    pos = semi == std::string::npos ? std::string::npos : semi + 1;
    const std::string::size_type eq = piece.find('=');
    const std::string name = trim(piece.substr(0, eq));
    const std::string value = eq == std::string::npos ? std::string() : trim(piece.substr(eq + 1));
    if (equalsIgnoreCase(name, "Max-Age")) {
      bool removes = false;
      if (readMaxAge(value, removes)) {
        maxAgeSeen = true;
        maxAgeRemoves = removes;
      }
    } else if (equalsIgnoreCase(name, "Expires")) {
      long long seconds = 0;
      if (parseCookieDate(value, seconds)) {
        expiresSeen = true;
        expires = seconds;
      }
    } else if (equalsIgnoreCase(name, "Domain")) {
      if (value.empty()) continue;
      std::string domain = value[0] == '.' ? value.substr(1) : value;
      for (char& c : domain) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      cookie.domain = domain;
    } else if (equalsIgnoreCase(name, "Path")) {
      cookie.path = !value.empty() && value[0] == '/' ? value : std::string();
    }
  }
  removal = parsed.getValue().empty() || (maxAgeSeen ? maxAgeRemoves : expiresSeen && expires <= now);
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
    if (!removal && cookie.text.size() > MAX_COOKIE_BYTES) continue;
    auto sameKey = [&](const SsoCookie& other) { return other.sameKey(cookie); };
    gone.remove_if(sameKey);
    SsoCookies::iterator at = std::find_if(result.begin(), result.end(), sameKey);
    if (removal) {
      if (at != result.end()) result.erase(at);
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
  if (!cookies.empty()) {
    cookiesMap_[systemId][user] = cookies;
    return;
  }
  CookiesMap::iterator sys = cookiesMap_.find(systemId);
  if (sys != cookiesMap_.end()) sys->second.erase(user);
}

void SsoCookieManager::saveLocked(const std::string& systemId, const std::string& user, HTTPResponse& response) {
  std::vector<std::string> headers;
  response.getAll(HTTPResponse::SET_COOKIE, headers);
  if (headers.empty()) return;
  std::vector<HTTPCookie> cookies;
  response.getCookies(cookies);
  for (const HTTPCookie& cookie : cookies)
    if (cookie.getName() == TGC_COOKIE_NAME) tgcMap[user] = SsoTgc(cookie.getValue());
  store(systemId, user, afterAnswer(cookiesOf(systemId, user), headers, now()));
}

bool SsoCookieManager::keepLocked(const std::string& user, const std::list<std::string>& cookies, bool replaced) {
  if (cookies.empty()) return false;
  const std::string name = sessionName(cookies);
  const std::list<std::string> held = texts(cookiesOf(SSO_SYSTEM_ID, user));
  if (!held.empty() && sessionName(held) == name) return false;
  std::list<KeptSession>& kept = keptSessions_[user];
  for (const KeptSession& session : kept)
    if (sessionName(session.cookies) == name) return false;
  kept.push_back(KeptSession{cookies, replaced});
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
  if (keepLocked(user, list, false)) out.toEnd.push_back(list);
}

std::vector<std::list<std::string> > SsoCookieManager::takeLocked(const std::string& user) {
  std::vector<std::list<std::string> > sessions;
  const std::list<std::string> held = texts(cookiesOf(SSO_SYSTEM_ID, user));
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

SsoTgc SsoCookieManager::getTgc(const std::string& user) {
  StoreGuard guard(cookiesMapMutex_);
  std::map<std::string, SsoTgc>::const_iterator it = tgcMap.find(user);
  return it == tgcMap.end() ? SsoTgc() : it->second;
}

bool SsoCookieManager::saveSessionCookies(const std::string& systemId, const std::string& user,
                                          ExchangeRegistry::Session session, HTTPResponse& response) {
  StoreGuard guard(cookiesMapMutex_);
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
  if (session == ExchangeRegistry::CURRENT_SESSION) session = current;
  if (!open || session != current) return SsoCookies();
  return cookiesOf(SSO_SYSTEM_ID, user);
}

SsoCookieManager::LoginOutcome SsoCookieManager::settleLogin(const LoginAnswer& answer) {
  LoginOutcome out;
  std::vector<std::string> headers;
  if (answer.response) answer.response->getAll(HTTPResponse::SET_COOKIE, headers);
  const long long at = now();
  StoreGuard guard(cookiesMapMutex_);
  if (!ExchangeRegistry::isCurrent(answer.user, answer.session)) {
    out.late = true;
    const SsoCookies after = afterAnswer(answer.sent, headers, at);
    if (opensSession(answer.sent, after)) endNowLocked(answer.user, after, out);
    return out;
  }
  if (answer.ticket) {
    const SsoCookies before = cookiesOf(SSO_SYSTEM_ID, answer.user);
    SsoCookies removed;
    const SsoCookies after = afterAnswer(before, headers, at, &removed);
    if (answer.response) saveLocked(SSO_SYSTEM_ID, answer.user, *answer.response);
    // A ticket-granting value the answer replaced (not removed) may still name the live session:
    // it goes with the user's logout.
    for (const SsoCookie& cookie : before) {
      if (!isTgc(cookie.text)) continue;
      if (std::find(after.begin(), after.end(), cookie) != after.end()) continue;
      if (std::find(removed.begin(), removed.end(), cookie) != removed.end()) continue;
      keepLocked(answer.user, texts(before), true);
      break;
    }
    if (answer.byPassword) ExchangeRegistry::openSession(answer.user);
    return out;
  }
  SsoCookies removed;
  const SsoCookies after = afterAnswer(answer.sent, headers, at, &removed);
  if (!answer.byPassword && !answer.sent.empty() && cookiesOf(SSO_SYSTEM_ID, answer.user) == answer.sent) {
    store(SSO_SYSTEM_ID, answer.user, SsoCookies());
    if (!saidOver(answer.sent, removed)) {
      const std::list<std::string> dead = texts(answer.sent);
      keepLocked(answer.user, dead, false);
      out.toEnd.push_back(dead);
    }
  }
  if (opensSession(answer.sent, after)) endNowLocked(answer.user, after, out);
  return out;
}

std::vector<std::list<std::string> > SsoCookieManager::endUserSession(const std::string& user) {
  StoreGuard guard(cookiesMapMutex_);
  std::vector<std::list<std::string> > sessions = takeLocked(user);
  // Nothing of the ended session stays: the other servers' sessions it opened go with it.
  for (CookiesMap::iterator sys = cookiesMap_.begin(); sys != cookiesMap_.end(); ++sys) sys->second.erase(user);
  ExchangeRegistry::endSession(user);
  return sessions;
}
