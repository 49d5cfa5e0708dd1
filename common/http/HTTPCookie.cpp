/*
 * Parses one Set-Cookie header value into a cookie's name, value and attributes, and turns cookie
 * date text into seconds since 1970 UTC. The header constructor splits the text at ';', keeping a
 * quoted first value whole, and takes the first part as name=value. It matches each later part by
 * attribute name, handing Expires to parseDate and Max-Age to readMaxAge. parseDate cuts its text
 * into tokens and lets the first token that fits each of time, day, month and year claim that
 * field. It then range-checks the fields and converts them through daysFromCivil. expiredAt judges
 * a stored Max-Age before any expiry date.
 */
#include "http/HTTPCookie.h"
#include "http/NameValueCollection.h"

#include <cctype>
#include <climits>

namespace http {

namespace {

// Strips only blanks and tabs from both ends; an all-blank or empty string gives "".
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool equalsIgnoreCase(const std::string& a, const char* b) { return NameValueCollection::equalsIgnoreCase(a, b); }

// A Max-Age value: an optional "-" and digits, nothing else; out of range, the nearest bound.
bool readMaxAge(const std::string& value, long long& seconds) {
  // A lone "-" leaves no digits and is refused, as is an empty value; a leading "+" falls to the
  // digit check and is refused too.
  const bool negative = !value.empty() && value[0] == '-';
  const std::string::size_type digits = negative ? 1 : 0;
  if (digits == value.size()) return false;
  long long n = 0;
  for (std::string::size_type i = digits; i < value.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(value[i]))) return false;
    const int d = value[i] - '0';
    // Saturates instead of overflowing: once n * 10 + d would pass LLONG_MAX, n sticks at
    // LLONG_MAX. A negative value is negated after that, so the lowest result is -LLONG_MAX, not
    // LLONG_MIN.
    n = n > (LLONG_MAX - d) / 10 ? LLONG_MAX : n * 10 + d;
  }
  seconds = negative ? -n : n;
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
  // A run longer than `most` is refused, not cut: with most 2, "123" fails because a third digit
  // follows. Since at most `most` digits reach stoi, the value fits an int for the small bounds
  // used here.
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
    // Each field must be followed by ':' except the last; after the seconds anything may follow,
    // so "00:00:10GMT" still reads as a time.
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
    // Only the first three characters are compared, so "January" and "jan" both give 1. month is
    // always 1 to 12, which daysInMonth relies on for its table index.
    if (equalsIgnoreCase(token.substr(0, 3), names[i])) {
      month = i + 1;
      return true;
    }
  }
  return false;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
long long daysFromCivil(long long y, int m, int d) {
  // Counts years from March, so the leap day falls at the end of the counted year. Trace for
  // 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080. Then 4 * 146097 + 135080 -
  // 719468 = 0.
  y -= m <= 2;
  // Floors the division for negative years so that era stays correct before year 0.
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

}  // namespace

// Returns false, leaving `seconds` untouched, unless all four fields were found and pass the range
// checks.
bool HTTPCookie::parseDate(const std::string& text, long long& seconds) {
  bool timeFound = false, dayFound = false, monthFound = false, yearFound = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  std::string::size_type pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && isDateDelimiter(static_cast<unsigned char>(text[pos]))) ++pos;
    std::string::size_type end = pos;
    while (end < text.size() && !isDateDelimiter(static_cast<unsigned char>(text[end]))) ++end;
    // Only trailing delimiters leave an empty token, so a break here ends the scan.
    if (end == pos) break;
    const std::string token = text.substr(pos, end - pos);
    pos = end;
    int h = 0, m = 0, s = 0, n = 0;
    // The order of these tests matters. A time is tried first so "12:00:00" is not read as a day.
    // A day is tried before a year, so in "01 Jan 1970" the "01" becomes the day. "1970" cannot be
    // a day, because a third digit follows the first two. Tokens that fit nothing, such as "Thu"
    // or "GMT", are skipped, and once a field is found later matches for it are ignored.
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
  // Two-digit years map as 70..99 -> 1900s and 0..69 -> 2000s. A three-digit year such as 100 is
  // left as is and fails the 1601 floor below.
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return false;
  // The day > 31 check above runs first, and month is known to be valid here. As a result, this
  // rejects only dates such as 30 Feb or 29 Feb in a non-leap year.
  if (day > daysInMonth(year, month)) return false;
  // Example: "Thu, 01 Jan 1970 00:00:10 GMT" gives 0 days, 0 hours, 0 minutes and 10 seconds, so
  // 10.
  seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

HTTPCookie::HTTPCookie()
    : hasMaxAge_(false), maxAge_(0), hasExpiryDate_(false), expiryDate_(0), secure_(false), httpOnly_(false) {}

// Delegates to the default constructor so the flags and numbers start at false and 0 before the
// name and value are set.
HTTPCookie::HTTPCookie(const std::string& name, const std::string& value) : HTTPCookie() {
  name_ = name;
  value_ = value;
}

HTTPCookie::HTTPCookie(const std::string& header) : HTTPCookie() {
  size_t pos = 0;
  bool first = true;
  // Uses <= so that a header ending in ';' runs once more with an empty part, which matches no
  // attribute.
  while (pos <= header.size()) {
    size_t semi = header.find(';', pos);
    if (first) {
      // A quoted value is one value, whatever it holds: "a;b" does not end at its ';'.
      size_t eq = header.find('=', pos);
      // The '=' and the opening quote are looked for across the whole header. For "novalue;
      // a=\"1;2\"" the quote lies past the first ';', so the condition fails and the first part
      // stays "novalue".
      size_t open = eq == std::string::npos ? std::string::npos : header.find_first_not_of(" \t", eq + 1);
      if (open != std::string::npos && (semi == std::string::npos || open < semi) && header[open] == '"') {
        size_t close = header.find('"', open + 1);
        // With a closing quote, the first part ends at the first ';' after it, so "semi=\"a;b\"c"
        // keeps "\"a;b\"c". With no closing quote, `semi` keeps the first ';' and the value
        // becomes "\"a".
        if (close != std::string::npos) semi = header.find(';', close + 1);
      }
    }
    std::string part = header.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
    size_t eq = part.find('=');
    std::string key = trim(part.substr(0, eq));
    // Only the first '=' splits, so "TGT-1-abc=" or "2=3" keep their later '=' characters. The
    // quotes stay in the stored value.
    std::string val = eq == std::string::npos ? std::string() : trim(part.substr(eq + 1));
    if (first) {
      // Returns with name_ still empty, so isValid reports false and no attribute is read.
      if (eq == std::string::npos || key.empty()) return;  // no name=value: not a cookie
      name_ = key;
      value_ = val;
      first = false;
    } else if (equalsIgnoreCase(key, "Path")) {
      // A value that does not begin with '/' clears any path taken from an earlier Path attribute.
      path_ = !val.empty() && val[0] == '/' ? val : std::string();
    } else if (equalsIgnoreCase(key, "Domain")) {
      // An empty Domain changes nothing, so an earlier Domain survives. Only one leading dot is
      // dropped.
      if (!val.empty()) {
        domain_ = val[0] == '.' ? val.substr(1) : val;
        for (char& c : domain_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    } else if (equalsIgnoreCase(key, "Expires")) {
      // The raw text is always replaced, but expiryDate_ changes only on a parsable date. For
      // "Expires=<1970 date>; Expires=yesterday" the 1970 date therefore still counts.
      expires_ = val;
      long long seconds = 0;
      if (parseDate(val, seconds)) {
        hasExpiryDate_ = true;
        expiryDate_ = seconds;
      }
    } else if (equalsIgnoreCase(key, "Max-Age")) {
      long long seconds = 0;
      // A malformed Max-Age leaves any earlier valid one in place, so "Max-Age=0; Max-Age=x" keeps
      // 0.
      if (readMaxAge(val, seconds)) {
        hasMaxAge_ = true;
        maxAge_ = seconds;
      }
    } else if (equalsIgnoreCase(key, "Secure")) {
      // Any value after Secure or HttpOnly is ignored, and unknown attribute names fall through
      // with no effect.
      secure_ = true;
    } else if (equalsIgnoreCase(key, "HttpOnly")) {
      httpOnly_ = true;
    }
    if (semi == std::string::npos) break;
    pos = semi + 1;
  }
}

bool HTTPCookie::isValid() const { return !name_.empty(); }
const std::string& HTTPCookie::getName() const { return name_; }
const std::string& HTTPCookie::getValue() const { return value_; }
const std::string& HTTPCookie::getPath() const { return path_; }
const std::string& HTTPCookie::getDomain() const { return domain_; }
const std::string& HTTPCookie::getExpires() const { return expires_; }
bool HTTPCookie::hasMaxAge() const { return hasMaxAge_; }
long long HTTPCookie::getMaxAge() const { return maxAge_; }
bool HTTPCookie::hasExpiryDate() const { return hasExpiryDate_; }
long long HTTPCookie::getExpiryDate() const { return expiryDate_; }
bool HTTPCookie::getSecure() const { return secure_; }
bool HTTPCookie::getHttpOnly() const { return httpOnly_; }

bool HTTPCookie::expiredAt(long long now) const {
  // A Max-Age decides alone, without looking at `now`: 0 or less is expired and anything positive
  // is not, even with an Expires in the past. A cookie with neither attribute never expires here.
  if (hasMaxAge_) return maxAge_ <= 0;
  return hasExpiryDate_ && expiryDate_ <= now;
}

void HTTPCookie::setName(const std::string& name) { name_ = name; }
void HTTPCookie::setValue(const std::string& value) { value_ = value; }
// Joins name and value as stored, adding no quoting or escaping, so a quoted value replays with
// its quotes.
std::string HTTPCookie::toString() const { return name_ + "=" + value_; }

}  // namespace http
