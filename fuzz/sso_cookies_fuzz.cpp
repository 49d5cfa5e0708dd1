// The cookie store's rule of an answer's cookies (SsoCookieManager::afterAnswer), fed what servers
// send. The first byte picks the part. Even: the rest is Set-Cookie lines, one a line; those
// before the first empty line make the stored cookies (taken into an empty store), the others
// are the answer. What is kept is within the bounds, each cookie once by its name, domain and
// path; every kept cookie is a stored one or the answer's last word on its key; a key whose last
// word is a removal is gone; a stored cookie the answer does not name stays, and so does the
// answer's last word, unless more keys than the store holds came by (a ticket-granting cookie
// only when more ticket-granting keys than that came by); the answer taken twice keeps the same
// cookies when no more keys came by than the store holds. Odd: the rest is a cookie date;
// one that reads is a moment between 1601 and 9999, and the forms a server writes it in
// (RFC 1123, the dashed RFC 850 and asctime's) read back as the same moment.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "http/HTTPCookie.h"
#include "sso/SsoCookieManager.h"

namespace {

const long long kNow = 1700000000;  // 2023-11-14, a moment of its own: no clock in a fuzz run
const size_t kMaxLines = 200;

typedef std::pair<std::string, std::pair<std::string, std::string> > Key;

Key keyOf(const SsoCookie& cookie) { return Key(cookie.name(), std::make_pair(cookie.domain, cookie.path)); }

bool isTgc(const SsoCookie& cookie) { return cookie.name() == SsoCookieManager::TGC_COOKIE_NAME; }

bool contains(const SsoCookies& cookies, const SsoCookie& cookie) {
  for (const SsoCookie& c : cookies)
    if (c == cookie) return true;
  return false;
}

const SsoCookie* withKey(const SsoCookies& cookies, const Key& key) {
  for (const SsoCookie& c : cookies)
    if (keyOf(c) == key) return &c;
  return 0;
}

void storeRule(const std::string& text) {
  std::vector<std::string> stored, answer;
  bool inAnswer = false;
  size_t start = 0;
  while (start <= text.size() && stored.size() + answer.size() < kMaxLines) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.empty() && !inAnswer) inAnswer = true;
    else (inAnswer ? answer : stored).push_back(line);
    start = end + 1;
  }
  const SsoCookies before = SsoCookieManager::afterAnswer(SsoCookies(), stored, kNow);
  SsoCookies removed;
  const SsoCookies after = SsoCookieManager::afterAnswer(before, answer, kNow, &removed);

  // Within the bounds, each key once, in the forms the rule keeps.
  PW_FUZZ_CHECK(after.size() <= SsoCookieManager::MAX_COOKIES);
  std::map<Key, int> seen;
  for (const SsoCookie& cookie : after) {
    PW_FUZZ_CHECK(!cookie.name().empty() && cookie.text.find('=') != std::string::npos);
    PW_FUZZ_CHECK(cookie.text.size() <= SsoCookieManager::MAX_COOKIE_BYTES);
    PW_FUZZ_CHECK(cookie.path.empty() || cookie.path[0] == '/');
    for (char c : cookie.domain) PW_FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    PW_FUZZ_CHECK(++seen[keyOf(cookie)] == 1);
  }

  // The answer's last word on each key it names, and every key that was in the store on the way.
  std::map<Key, std::pair<SsoCookie, bool> > last;  // key -> (cookie, removal)
  std::map<Key, bool> cameBy;                         // key -> is a ticket-granting one
  for (const SsoCookie& cookie : before) cameBy[keyOf(cookie)] = isTgc(cookie);
  for (const std::string& line : answer) {
    SsoCookie cookie;
    bool removal = false;
    if (!SsoCookieManager::readSetCookie(line, kNow, cookie, removal)) continue;
    if (!removal && cookie.text.size() > SsoCookieManager::MAX_COOKIE_BYTES) continue;  // not taken
    last[keyOf(cookie)] = std::make_pair(cookie, removal);
    if (!removal) cameBy[keyOf(cookie)] = isTgc(cookie);
  }
  size_t tgcsCameBy = 0;
  for (const auto& key : cameBy) tgcsCameBy += key.second ? 1 : 0;
  const bool crowded = cameBy.size() > SsoCookieManager::MAX_COOKIES;
  // Every kept cookie is a stored one the answer did not name, or the answer's last word.
  for (const SsoCookie& cookie : after) {
    std::map<Key, std::pair<SsoCookie, bool> >::const_iterator said = last.find(keyOf(cookie));
    if (said == last.end()) {
      PW_FUZZ_CHECK(contains(before, cookie));
    } else {
      PW_FUZZ_CHECK(!said->second.second && said->second.first == cookie);
    }
  }
  // What should be there and is not was pushed out by a full store.
  auto pushedOut = [&](const SsoCookie& cookie) {
    PW_FUZZ_CHECK(crowded);
    PW_FUZZ_CHECK(!isTgc(cookie) || tgcsCameBy > SsoCookieManager::MAX_COOKIES);
  };
  for (const SsoCookie& cookie : before) {
    if (last.count(keyOf(cookie)) == 0 && !contains(after, cookie)) pushedOut(cookie);
  }
  for (const auto& said : last) {
    const SsoCookie* kept = withKey(after, said.first);
    if (said.second.second) {
      PW_FUZZ_CHECK(kept == 0);
    } else if (kept == 0) {
      pushedOut(said.second.first);
    }
  }
  // The removed ones are stored ones whose key the answer's last word removed.
  for (const SsoCookie& cookie : removed) {
    PW_FUZZ_CHECK(contains(before, cookie));
    std::map<Key, std::pair<SsoCookie, bool> >::const_iterator said = last.find(keyOf(cookie));
    PW_FUZZ_CHECK(said != last.end() && said->second.second);
  }
  // Taken twice, the answer keeps the same cookies (their order may change), unless the store
  // filled on the way.
  if (!crowded) {
    const SsoCookies again = SsoCookieManager::afterAnswer(after, answer, kNow);
    PW_FUZZ_CHECK(again.size() == after.size());
    for (const SsoCookie& cookie : again) PW_FUZZ_CHECK(contains(after, cookie));
  }
}

std::string format(long long seconds, const char* pattern) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  if (gmtime_r(&t, &tm) == 0) return std::string();
  char text[64];
  const size_t n = strftime(text, sizeof text, pattern, &tm);
  return std::string(text, n);
}

void cookieDate(const std::string& text) {
  long long seconds = 0;
  if (!HTTPCookie::parseDate(text, seconds)) return;
  const long long first = -11644473600LL;  // 1601-01-01
  const long long end = 253402300800LL;    // 10000-01-01
  PW_FUZZ_CHECK(seconds >= first && seconds < end);
  if (seconds < 0 || sizeof(time_t) < 8) return;  // what the C library writes
  for (const char* pattern : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%Y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    const std::string written = format(seconds, pattern);
    long long again = -1;
    PW_FUZZ_CHECK(HTTPCookie::parseDate(written, again));
    PW_FUZZ_CHECK(again == seconds);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0)
    storeRule(text);
  else
    cookieDate(text);
  return 0;
}
