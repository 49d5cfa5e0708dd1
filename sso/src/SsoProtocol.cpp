#include "SsoProtocol.h"

#include "sso/IHash.h"
#include "util/CodingTransform.h"
#include "util/StringParser.h"

#include "sso/SsoClient.h"
#include "sso/SsoCommand.h"
#include "sso/SsoCookieManager.h"
#include "sso/SsoTask.h"
#include "http/HTTPClient.h"
#include "http/HTTPRequest.h"
#include "log/IM_LogManager.h"
#include "util/Config.h"

#include <ace/Codecs.h>
#include <ace/Guard_T.h>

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

typedef ACE_Guard<ACE_Recursive_Thread_Mutex> StoreGuard;

// Ends sessions that nobody keeps, each by a logout request of its own, at once.
void endNow(const LoginRequest& login, const std::vector<std::list<std::string> >& sessions) {
  for (const std::list<std::string>& cookies : sessions) {
    SsoLogoutCommand* command = new SsoLogoutCommand(login.user, "", login.op, cookies);
    if (SsoTask::instance()->put(command) == -1) command->release();
  }
}

// The server's own word that the cookies of a login by cookie no longer log in: its login form
// (200), a redirect without a ticket, a refusal (401, 403). No answer, a 5xx or any other
// status says nothing of the session.
bool refusesCookies(int status) { return status == 200 || status == 302 || status == 401 || status == 403; }

// One login attempt: by the given cookies, or by password when there are none. `stopped` tells
// that a stop or the end of the login's session ended it (the code is then 1); a stopped attempt
// clears and saves no cookie. `refused` tells that the server refused the cookies, so that the
// password may be tried: a failure that says nothing of the session leaves them the user's.
int attempt(const LoginRequest& login, ExchangeRegistry::Session session, const std::list<std::string>& cookies,
            std::string& ticket, std::string& location, bool& stopped, bool& refused) {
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
  int code = exchange(server, uri, cookies, response, owner);
  stopped = code == EXCHANGE_STOPPED;
  refused = false;
  if (stopped) {
    IM_LOG_WARN("SsoClient, [user = %s, status = authenticate failed, code = 1, reason = exchanges stopped]",
                login.user.c_str());
    return 1;
  }
  std::string redirect, found;
  if (code == 0) {
    if (response.getStatus() != 302) {
      code = 2;
    } else {
      redirect = response.get(HTTPResponse::LOCATION);
      if (!extractTicket(redirect, found)) code = 3;
    }
    refused = code != 0 && !cookies.empty() && refusesCookies(response.getStatus());
  }
  std::vector<HTTPCookie> set;
  response.getCookies(set);
  std::vector<std::list<std::string> > late;  // the cookies of a session made for an ended one
  // Sessions kept for the logout; those the limit pushes out of the store are ended below, once
  // the store's lock is let go.
  std::vector<std::list<std::string> > over;
  auto keepForLogout = [&](const std::list<std::string>& kept) {
    const std::vector<std::list<std::string> > out = SsoCookieManager::keepForLogout(login.user, kept);
    over.insert(over.end(), out.begin(), out.end());
  };
  {
    // Under the store's lock, as the logout takes the cookies and ends the session: either the
    // logout takes what this answer brings, or this answer is the ended session's.
    StoreGuard guard(SsoCookieManager::cookiesMapMutex_);
    if (!ExchangeRegistry::isCurrent(login.user, session)) {
      stopped = true;
      if (!set.empty()) late.push_back(SsoCookieManager::afterSave(cookies, response));
    } else if (code == 0 || (!cookies.empty() && !refused)) {
      // The answer's cookies are the user's login cookies now: those of a success, and those of
      // a login by cookie whose failure says nothing of the session (which keeps the cookies
      // for the next login). When the answer brought another session, the one it replaced is
      // kept for the logout.
      const std::list<std::string> before =
          SsoCookieManager::getCookies(SsoCookieManager::SSO_SYSTEM_ID, login.user);
      SsoCookieManager::saveCookies(SsoCookieManager::SSO_SYSTEM_ID, login.user, response);
      keepForLogout(before);
      // A login by password opens the user's session (a logout had ended it, or it was open).
      if (code == 0 && cookies.empty()) ExchangeRegistry::openSession(login.user);
    } else {
      // Refused cookies no longer log in: the next login gives the password (unless another
      // login stored different ones meanwhile). The server may know their session still: kept
      // for the logout. So is a session that this failed answer opened (a ticket-granting
      // cookie without a ticket): nothing logs in by it, and the logout ends it.
      if (!cookies.empty() && SsoCookieManager::getCookies(SsoCookieManager::SSO_SYSTEM_ID, login.user) == cookies) {
        SsoCookieManager::clearCookie(SsoCookieManager::SSO_SYSTEM_ID, login.user);
        keepForLogout(cookies);
      }
      if (!set.empty()) {
        const std::list<std::string> opened = SsoCookieManager::afterSave(cookies, response);
        if (SsoCookieManager::namesSession(opened)) keepForLogout(opened);
      }
    }
  }
  if (!over.empty()) {
    IM_LOG_WARN("SsoClient, [user = %s, status = too many sessions kept for the logout, the oldest is ended now]",
                login.user.c_str());
    endNow(login, over);
  }
  if (stopped) {
    IM_LOG_WARN("SsoClient, [user = %s, status = authenticate failed, code = 1, reason = the user logged out]",
                login.user.c_str());
    if (!late.empty()) {
      IM_LOG_WARN("SsoClient, [user = %s, status = login answered after the logout, its session is ended]",
                  login.user.c_str());
      endNow(login, late);
    }
    return 1;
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
  if (!StringParser::parseAddr(server, host, port)) return EXCHANGE_FAILED;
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

int authenticate(const LoginRequest& login, std::string& ticket, std::string& location, bool& stopped) {
  // The store's lock is held only to read or write it, never across the exchange, so a silent
  // server cannot stall every other user of the store. The session and the cookies are read in
  // one step, as the logout ends the one and takes the other.
  std::list<std::string> cookies;
  ExchangeRegistry::Session session = login.session;
  {
    StoreGuard guard(SsoCookieManager::cookiesMapMutex_);
    if (session == ExchangeRegistry::CURRENT_SESSION) session = ExchangeRegistry::session(login.user);
    // After a logout the stored cookies are not tried until a login by password succeeds.
    if (!login.passwordOnly && ExchangeRegistry::sessionOpen(login.user))
      cookies = SsoCookieManager::getCookies(SsoCookieManager::SSO_SYSTEM_ID, login.user);
  }
  stopped = false;
  bool refused = false;
  if (!cookies.empty()) {
    int code = attempt(login, session, cookies, ticket, location, stopped, refused);
    // Only the server's refusal of the cookies sends the password: after a failure that says
    // nothing of the session (no answer, a 5xx) the cookies stay, and a new session made now
    // would be one more for the logout to end. A stopped attempt is not followed either: its
    // caller waits for no server.
    if (code == 0 || stopped || !refused) return code;
  }
  return attempt(login, session, std::list<std::string>(), ticket, location, stopped, refused);
}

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
           const std::list<std::string>& cookies) {
  if (cookies.empty()) return -1;
  SsoClient* client = SsoClient::instance();
  std::string uri = client->getLogoutUrl() + "?service=" + enc(service);
  if (!op.empty()) uri += "&oid=" + enc(op);
  HTTPResponse response;
  return exchange(client->getServer(op), uri, cookies, response) == 0 ? 0 : -1;
}

}  // namespace sso_protocol
