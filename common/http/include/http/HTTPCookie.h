// One cookie as a server set it (a Set-Cookie header), read as RFC 6265 reads one: name, value and
// the attributes. toString gives the "name=value" pair to replay in a Cookie header. The one
// reader of Set-Cookie lines: the cookie store judges what it keeps by what this class reads.
//
// Thread rule: a value type; not synchronised.
#pragma once

#include <string>

namespace http {

class HTTPCookie {
 public:
  HTTPCookie();
  HTTPCookie(const std::string& name, const std::string& value);
  // Parses one Set-Cookie header value ("a=1; Path=/; HttpOnly"). A quoted value is one value,
  // whatever it holds. An attribute whose value is not of its form is no attribute; of several
  // valid ones of a name, the last counts.
  explicit HTTPCookie(const std::string& setCookieHeader);

  // False when the header had no "name=value" pair with a non-empty name.
  bool isValid() const;

  const std::string& getName() const;
  const std::string& getValue() const;
  // The Path attribute when it begins with "/", else "" (none: the default path).
  const std::string& getPath() const;
  // The Domain attribute in lower case without its leading dot; "" for none.
  const std::string& getDomain() const;
  const std::string& getExpires() const;  // the last Expires as the server wrote it
  // A Max-Age: an optional "-" and digits, nothing else (one out of range is the nearest bound).
  bool hasMaxAge() const;
  long long getMaxAge() const;  // 0 when there is none
  // The last Expires that is a date, as seconds since 1970 (UTC).
  bool hasExpiryDate() const;
  long long getExpiryDate() const;  // 0 when there is none
  bool getSecure() const;
  bool getHttpOnly() const;

  // True when the cookie is over at `now` (seconds since 1970, UTC): a Max-Age of 0 or less, or,
  // without a Max-Age, an Expires date at or before `now`.
  bool expiredAt(long long now) const;

  void setName(const std::string& name);
  void setValue(const std::string& value);

  // "name=value", replayable as a Cookie header value.
  std::string toString() const;

  // A cookie date in any form a server may write one, as seconds since 1970 (UTC); false when it
  // is no date.
  static bool parseDate(const std::string& text, long long& seconds);

 private:
  std::string name_;
  std::string value_;
  std::string path_;
  std::string domain_;
  std::string expires_;
  bool hasMaxAge_;
  long long maxAge_;
  bool hasExpiryDate_;
  long long expiryDate_;
  bool secure_;
  bool httpOnly_;
};

}  // namespace http

using http::HTTPCookie;
