#include "SsoProtocol.h"

#include "sso/IHash.h"
#include "util/CodingTransform.h"
#include "util/StringParser.h"

#include "sso/SsoClient.h"
#include "sso/SsoCookieManager.h"
#include "http/HTTPClient.h"
#include "http/HTTPRequest.h"
#include "log/IM_LogManager.h"
#include "util/Config.h"

#include <ace/Codecs.h>
#include <ace/Condition_Thread_Mutex.h>

namespace sso_protocol {

bool extractTicket(const std::string& location, std::string& ticket) {
  static const std::string kName = "ticket=";
  std::string::size_type query = location.find('?');
  if (query == std::string::npos) return false;
  std::string::size_type pos = query + 1;
  while (pos <= location.size()) {
    std::string::size_type end = location.find('&', pos);
    if (end == std::string::npos) end = location.size();
    if (end - pos >= kName.size() && location.compare(pos, kName.size(), kName) == 0) {
      std::string value = location.substr(pos + kName.size(), end - pos - kName.size());
      if (value.empty()) return false;
      ticket = value;
      return true;
    }
    pos = end + 1;
  }
  return false;
}

int parseValidateBody(const std::string& body, std::string& user,
                      std::map<std::string, std::string>& attributes) {
  static const std::string kUser = "<cas:user>";
  static const std::string kUserEnd = "</cas:user>";
  static const std::string kAttr = "<cas:attribute";
  static const std::string kKey = "key='";
  static const std::string kKeyEnd = "'>";
  static const std::string kAttrEnd = "</cas:attribute>";

  std::string::size_type start = body.find(kUser);
  if (start == std::string::npos) return 4;
  start += kUser.size();
  std::string::size_type end = body.find(kUserEnd, start);
  // An empty user is no user.
  if (end == std::string::npos || end == start) return 4;
  std::string parsedUser = body.substr(start, end - start);

  std::string::size_type pos = end;
  while (pos < body.size()) {
    std::string::size_type attr = body.find(kAttr, pos);
    if (attr == std::string::npos) break;
    std::string::size_type key = body.find(kKey, attr);
    if (key == std::string::npos || key + kKey.size() >= body.size()) return 4;
    key += kKey.size();
    std::string::size_type keyEnd = body.find(kKeyEnd, key);
    if (keyEnd == std::string::npos) return 4;
    std::string::size_type value = keyEnd + kKeyEnd.size();
    if (value >= body.size()) return 4;
    std::string::size_type valueEnd = body.find(kAttrEnd, value);
    if (valueEnd == std::string::npos) break;  // unterminated: dropped
    attributes.insert(std::make_pair(body.substr(key, keyEnd - key), body.substr(value, valueEnd - value)));
    pos = valueEnd + kAttrEnd.size();
  }
  user = parsedUser;
  return 0;
}

std::map<std::string, std::string> parseServerTable(const std::string& text) {
  std::map<std::string, std::string> table;
  std::vector<std::string> pieces;
  StringParser::tokenize(text, ";", pieces);
  for (const std::string& piece : pieces) {
    std::string::size_type arrow = piece.find("->");
    if (arrow == std::string::npos || arrow + 2 >= piece.size()) continue;
    table[piece.substr(0, arrow)] = piece.substr(arrow + 2);
  }
  return table;
}

std::string passwordParameter(const std::string& password, bool useMD5, bool useBase64) {
  if (useMD5) {
    MD5 md5;
    std::string digest;
    if (!md5.hash(password, digest)) return std::string();
    return toHexString(digest, true);
  }
  if (useBase64) {
    if (password.empty()) return std::string();
    size_t length = 0;
    // Not chunked: the text must stay on the request line.
    ACE_Byte* encoded = ACE_Base64::encode(reinterpret_cast<const ACE_Byte*>(password.data()),
                                           password.size(), &length, false);
    if (!encoded) return std::string();
    std::string text;
    for (size_t i = 0; i < length; ++i) {
      char c = static_cast<char>(encoded[i]);
      if (c != '\n' && c != '\r') text += c;
    }
    delete[] encoded;
    // '+', '/' and '=' are not safe in a query value.
    return CodingTransform::urlencode(text, true, false);
  }
  return CodingTransform::urlencode(password, true, false);
}

namespace {

const int kDefaultTimeout = 30;  // seconds

std::string enc(const std::string& text) { return CodingTransform::urlencode(text, true, false); }

// The logins by password under way, counted per user and session, and the server's word on each
// user's password. The callers of one session that find its cookies dead wait for one login by
// password and share its outcome: the session it brings, or its failure. A password the server
// refused is sent by no login of its own accord until the user types one (a login with
// passwordOnly). Never destroyed: a login may still run while the process ends.
class PasswordLogins {
 public:
  static PasswordLogins& self() {
    static PasswordLogins* logins = new PasswordLogins();
    return *logins;
  }

  // How a login by password ended, for those that waited for it.
  struct Outcome {
    bool known = false;  // a login by password of the session ended (not stopped) while this one waited
    int code = 0;
    bool refused = false;   // the server refused its password
    std::string password;   // the password it sent
  };

  // Counts a login by password of (user, session) in; with `wait`, first waits while another of
  // the same session is out, and `outcome` gets how the last of them ended. False (nothing
  // counted) when the session ended or the program's stop came while it waited.
  bool enter(const std::string& user, ExchangeRegistry::Session session, bool wait, Outcome& outcome)
      PW_EXCLUDES(lock_) {
    const Key key(user, session);
    pw::MutexGuard guard(lock_);
    const unsigned long since = ended_;
    while (wait && out_.count(key) != 0) {
      if (!ExchangeRegistry::isCurrent(user, session) || ExchangeRegistry::stopped()) return false;
      ++waiting_[user];
      changed_.wait();
      if (--waiting_[user] == 0) waiting_.erase(user);
    }
    std::map<Key, Last>::const_iterator last = last_.find(key);
    if (last != last_.end() && last->second.serial > since) outcome = last->second.outcome;
    ++out_[key];
    return true;
  }

  // `outcome.known`: the login ended with the server's word or its silence (not stopped).
  void leave(const std::string& user, ExchangeRegistry::Session session, const Outcome& outcome) PW_EXCLUDES(lock_) {
    const Key key(user, session);
    pw::MutexGuard guard(lock_);
    if (outcome.known) {
      // One record a user: the outcomes of the user's ended sessions are no one's.
      for (std::map<Key, Last>::iterator it = last_.begin(); it != last_.end();)
        it = it->first.first == user && it->first.second != session ? last_.erase(it) : std::next(it);
      last_[key] = Last{++ended_, outcome};
      if (outcome.refused) refused_[user] = outcome;
      else if (outcome.code == 0) refused_.erase(user);
    }
    std::map<Key, int>::iterator it = out_.find(key);
    if (it != out_.end() && --it->second == 0) out_.erase(it);
    changed_.broadcast();
  }

  // True when the server refused this password of the user and no password was taken since;
  // `code` gets the refusal's code.
  bool refused(const std::string& user, const std::string& password, int& code) PW_EXCLUDES(lock_) {
    pw::MutexGuard guard(lock_);
    std::map<std::string, Outcome>::const_iterator it = refused_.find(user);
    if (it == refused_.end() || it->second.password != password) return false;
    code = it->second.code;
    return true;
  }

  void forgetRefusals() PW_EXCLUDES(lock_) {
    pw::MutexGuard guard(lock_);
    refused_.clear();
  }

  size_t waiting(const std::string& user) PW_EXCLUDES(lock_) {
    pw::MutexGuard guard(lock_);
    std::map<std::string, size_t>::const_iterator it = waiting_.find(user);
    return it == waiting_.end() ? 0 : it->second;
  }

  // A session ended: those that wait look again.
  void wake() PW_EXCLUDES(lock_) {
    pw::MutexGuard guard(lock_);
    changed_.broadcast();
  }

 private:
  typedef std::pair<std::string, ExchangeRegistry::Session> Key;
  struct Last {
    unsigned long serial;
    Outcome outcome;
  };
  PasswordLogins() : changed_(lock_.native()) {}

  pw::Mutex lock_;
  ACE_Condition_Thread_Mutex changed_;  // a login by password ended, or a session
  std::map<Key, int> out_ PW_GUARDED_BY(lock_);
  std::map<std::string, size_t> waiting_ PW_GUARDED_BY(lock_);  // user -> logins waiting
  unsigned long ended_ PW_GUARDED_BY(lock_) = 0;                // logins by password ended so far
  std::map<Key, Last> last_ PW_GUARDED_BY(lock_);               // the last one ended, per session
  std::map<std::string, Outcome> refused_ PW_GUARDED_BY(lock_); // user -> the refused password
};

// A login by password of the user's session for as long as it lives; end() tells how it ended.
class PasswordLogin {
 public:
  PasswordLogin(const std::string& user, ExchangeRegistry::Session session, bool wait)
      : user_(user), session_(session), entered_(PasswordLogins::self().enter(user, session, wait, waitedFor_)) {}
  ~PasswordLogin() {
    if (entered_) PasswordLogins::self().leave(user_, session_, outcome_);
  }
  bool entered() const { return entered_; }
  // How the login by password that this one waited for ended (known false when none).
  const PasswordLogins::Outcome& waitedFor() const { return waitedFor_; }
  void end(int code, bool refused, const std::string& password) {
    outcome_.known = true;
    outcome_.code = code;
    outcome_.refused = refused;
    outcome_.password = password;
  }

 private:
  PasswordLogin(const PasswordLogin&) = delete;
  PasswordLogin& operator=(const PasswordLogin&) = delete;
  std::string user_;
  ExchangeRegistry::Session session_;
  PasswordLogins::Outcome waitedFor_;
  PasswordLogins::Outcome outcome_;
  bool entered_;
};

std::string logoutUri(const std::string& service, const std::string& op) {
  std::string uri = SsoClient::instance()->getLogoutUrl() + "?service=" + enc(service);
  if (!op.empty()) uri += "&oid=" + enc(op);
  return uri;
}

// A logout request was answered when the server took it: a 2xx or 3xx status.
bool logoutAnswered(int exchanged, const HTTPResponse& response) {
  return exchanged == EXCHANGE_OK && response.getStatus() >= 200 && response.getStatus() < 400;
}

// Ends a session that a login learned of, by a logout request with its cookies, now. The session
// is kept in the store for the user's logout until this request is answered. False when the
// exchange was stopped (the program's stop, or the end of the session it belongs to).
bool endEarly(const LoginRequest& login, const std::list<std::string>& cookies, const ExchangeRegistry::Owner& owner) {
  SsoClient* client = SsoClient::instance();
  HTTPResponse response;
  const int rc = exchange(client->getServer(login.op), logoutUri("", login.op), cookies, response, owner);
  if (logoutAnswered(rc, response)) {
    SsoCookieManager::sessionEnded(login.user, cookies);
    return true;
  }
  if (rc == EXCHANGE_STOPPED) return false;
  IM_LOG_WARN("SsoClient, [user = %s, status = a session's logout failed, it is kept for the user's logout]",
              login.user.c_str());
  return true;
}

// One login attempt: by the given cookies, or by password when there are none. `stopped` tells
// that a stop or the end of the login's session ended it (the code is then 1): a stopped attempt
// clears and saves no cookie. What the answer says is settled in the store (settleLogin), and
// every session it says to end is ended before the attempt returns: a dead session's before the
// password goes.
int attempt(const LoginRequest& login, ExchangeRegistry::Session session, const SsoCookies& cookies,
            std::string& ticket, std::string& location, bool& stopped, bool* refused = 0) {
  SsoClient* client = SsoClient::instance();
  std::string server = client->getServer(login.op);
  std::string uri = client->getAuthenticateUrl() + "?";
  if (!cookies.empty()) {
    uri += "service=" + enc(login.service);
  } else {
    Config* config = Config::instance();
    bool useMD5 = config->getBoolValue("SSO", "useMD5", false);
    bool useBase64 = config->getBoolValue("SSO", "useBase64", false);
    uri += "outer=true&username=" + enc(login.user) +
           "&password=" + passwordParameter(login.password, useMD5, useBase64) +
           "&service=" + enc(login.service) + "&errorReturnUrl=" + enc(login.errorReturnUrl) +
           "&systemid=" + enc(login.systemid);
  }
  HTTPResponse response;
  // A login by password is not cut off when its session ends: the server made a session for it
  // when the request came, and only the answer names that session.
  ExchangeRegistry::Owner owner(login.user, session, !cookies.empty());
  int code = exchange(server, uri, SsoCookieManager::texts(cookies), response, owner);
  stopped = code == EXCHANGE_STOPPED;
  if (stopped) {
    IM_LOG_WARN("SsoClient, [user = %s, status = authenticate failed, code = 1, reason = exchanges stopped]",
                login.user.c_str());
    return 1;
  }
  // A server that is no host:port was not asked: nothing was said of any session.
  if (code == EXCHANGE_NO_SERVER) {
    IM_LOG_WARN("SsoClient, [user = %s, status = authenticate failed, code = 1]", login.user.c_str());
    return 1;
  }
  std::string redirect, found;
  if (code == EXCHANGE_OK) {
    if (response.getStatus() != 302) {
      code = 2;
    } else {
      redirect = response.get(HTTPResponse::LOCATION);
      if (!extractTicket(redirect, found)) code = 3;
    }
  }
  SsoCookieManager::LoginAnswer answer;
  answer.user = login.user;
  answer.session = session;
  answer.sent = cookies;
  answer.byPassword = cookies.empty();
  answer.ticket = code == 0;
  answer.response = &response;
  const SsoCookieManager::LoginOutcome outcome = SsoCookieManager::settleLogin(answer);
  // The server's word on the password: an answer without a ticket that opened no session. A 5xx,
  // a drop or a silence says nothing of it.
  if (refused)
    *refused = answer.byPassword && (code == 2 || code == 3) && response.getStatus() < 500 && !outcome.opened;
  if (outcome.late) {
    stopped = true;
    IM_LOG_WARN("SsoClient, [user = %s, status = authenticate failed, code = 1, reason = the user logged out]",
                login.user.c_str());
    if (!outcome.toEnd.empty())
      IM_LOG_WARN("SsoClient, [user = %s, status = login answered after the logout, its session is ended]",
                  login.user.c_str());
    // The user's session is over: these logouts belong to no session, only the program's stop
    // ends them.
    for (const std::list<std::string>& ended : outcome.toEnd) endEarly(login, ended, ExchangeRegistry::Owner());
    return 1;
  }
  for (const std::list<std::string>& ended : outcome.toEnd) {
    // A logout of the session, or the program's stop, ends this one too: the user's logout
    // sends what it kept.
    if (!endEarly(login, ended, ExchangeRegistry::Owner(login.user, session, true))) {
      stopped = true;
      IM_LOG_WARN("SsoClient, [user = %s, status = authenticate failed, code = 1, reason = exchanges stopped]",
                  login.user.c_str());
      return 1;
    }
  }
  if (code == 0) {
    if (!login.op.empty()) redirect += "&oid=" + enc(login.op);
    ticket = found;
    location = redirect;
    return 0;
  }
  IM_LOG_WARN("SsoClient, [user = %s, status = authenticate failed, code = %d]", login.user.c_str(), code);
  return code;
}

}  // namespace

int exchange(const std::string& server, const std::string& uri,
             const std::list<std::string>& cookies, HTTPResponse& response,
             const ExchangeRegistry::Owner& owner) {
  std::string host;
  int port = 0;
  if (!StringParser::parseAddr(server, host, port)) return EXCHANGE_NO_SERVER;
  Config* config = Config::instance();
  int timeout = config->getIntValue("SSO", "httpTimeout", kDefaultTimeout);
  if (timeout < 1) timeout = kDefaultTimeout;

  HTTPClient client(host, port);
  client.useSSL(config->getBoolValue("SSO", "useSSL", false));
  client.setTimeout(timeout, timeout);
  HTTPRequest request(HTTPRequest::HTTP_GET, uri, HTTPMessage::HTTP_1_1);
  request.setHost(server);
  for (const std::string& cookie : cookies) request.add(HTTPRequest::COOKIE, cookie);
  ExchangeRegistry::Exchange registered(client, owner);
  if (!registered.admitted()) {
    IM_LOG_WARN("SsoClient, [server = %s, status = exchanges stopped]", server.c_str());
    return EXCHANGE_STOPPED;
  }
  int rc = client.call(request, response);
  if (registered.leave()) {
    IM_LOG_WARN("SsoClient, [server = %s, status = exchange stopped]", server.c_str());
    return EXCHANGE_STOPPED;
  }
  if (rc != 0) {
    IM_LOG_WARN("SsoClient, [server = %s, status = exchange failed, reason = %s]", server.c_str(),
                client.getLastError().c_str());
    return EXCHANGE_FAILED;
  }
  // The path only: the query may hold a password.
  IM_LOG_DEBUG("SsoClient, [server = %s, path = %s, status = %d]", server.c_str(),
               uri.substr(0, uri.find('?')).c_str(), response.getStatus());
  return EXCHANGE_OK;
}

namespace {

// The login by password of `out`: sends the password and tells those that waited how it ended.
// A refused password that the user did not type is told to the client's handler.
int sendPassword(const LoginRequest& login, ExchangeRegistry::Session session, PasswordLogin& out,
                 std::string& ticket, std::string& location, bool& stopped) {
  bool refused = false;
  const int code = attempt(login, session, SsoCookies(), ticket, location, stopped, &refused);
  if (stopped) return code;
  out.end(code, refused, login.password);
  if (refused) {
    IM_LOG_WARN("SsoClient, [user = %s, status = the password was refused]", login.user.c_str());
    if (!login.passwordOnly) SsoClient::tellPasswordRefused(login.user);
  }
  return code;
}

}  // namespace

int authenticate(const LoginRequest& login, std::string& ticket, std::string& location, bool& stopped) {
  stopped = false;
  // The session and the cookies are read in one step, as the logout ends the one and takes the
  // other; after a logout no cookie is tried until a login by password succeeds.
  ExchangeRegistry::Session session = login.session;
  SsoCookies cookies = SsoCookieManager::loginCookies(login.user, session);
  if (login.passwordOnly) {
    // A typed password is always sent: it waits for no other login, but those that come meanwhile
    // wait for it.
    PasswordLogin out(login.user, session, false);
    return sendPassword(login, session, out, ticket, location, stopped);
  }
  SsoCookies dead;  // the cookies this login found dead
  for (int round = 0;; ++round) {
    if (!cookies.empty()) {
      const int code = attempt(login, session, cookies, ticket, location, stopped);
      // Whatever else the answer was, the session those cookies name is over for this client
      // (ended above, or kept for the user's logout): the password follows.
      if (code == 0 || stopped) return code;
      dead = cookies;
    }
    PasswordLogin out(login.user, session, true);
    if (!out.entered()) {
      stopped = true;
      IM_LOG_WARN("SsoClient, [user = %s, status = authenticate failed, code = 1, reason = exchanges stopped]",
                  login.user.c_str());
      return 1;
    }
    // Another login by password of the session may have ended while this one came here: its
    // session serves this login too (by its cookies, once), and its failure is this one's, but
    // for a refusal of another password than this one.
    if (round == 0) {
      cookies = SsoCookieManager::loginCookies(login.user, session);
      if (!cookies.empty() && cookies != dead) continue;
    }
    const PasswordLogins::Outcome& shared = out.waitedFor();
    if (shared.known && shared.code != 0 && (!shared.refused || shared.password == login.password)) {
      IM_LOG_WARN("SsoClient, [user = %s, status = authenticate failed, code = %d, reason = the login by password "
                  "it waited for failed]", login.user.c_str(), shared.code);
      return shared.code;
    }
    int refusal = 0;
    if (PasswordLogins::self().refused(login.user, login.password, refusal)) {
      IM_LOG_WARN("SsoClient, [user = %s, status = authenticate failed, code = %d, reason = the password was "
                  "refused, the user must type it]", login.user.c_str(), refusal);
      return refusal;
    }
    return sendPassword(login, session, out, ticket, location, stopped);
  }
}

void wakeWaitingLogins() { PasswordLogins::self().wake(); }

size_t loginsWaitingForPassword(const std::string& user) { return PasswordLogins::self().waiting(user); }

void forgetRefusedPasswords() { PasswordLogins::self().forgetRefusals(); }

int validate(const std::string& service, const std::string& ticket, const std::string& op,
             std::string& user, std::map<std::string, std::string>& attributes) {
  SsoClient* client = SsoClient::instance();
  std::string uri = client->getValidateUrl() + "?service=" + enc(service) + "&ticket=" + enc(ticket);
  HTTPResponse response;
  if (exchange(client->getServer(op), uri, std::list<std::string>(), response) != 0) return 1;
  if (response.getStatus() != 200) return 2;
  std::string body = response.getBodyText();
  if (body.empty()) return 3;
  return parseValidateBody(body, user, attributes);
}

int logout(const std::string& user, const std::string& service, const std::string& op,
           const std::list<std::string>& cookies, bool* stopped) {
  if (stopped) *stopped = false;
  if (cookies.empty()) return -1;
  HTTPResponse response;
  const int rc = exchange(SsoClient::instance()->getServer(op), logoutUri(service, op), cookies, response);
  if (logoutAnswered(rc, response)) return 0;
  if (rc == EXCHANGE_STOPPED && stopped) {
    *stopped = true;
    return -1;
  }
  IM_LOG_WARN("SsoClient, [user = %s, status = logout failed, the session is kept for the next logout]", user.c_str());
  return -1;
}

}  // namespace sso_protocol
