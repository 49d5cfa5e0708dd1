// The wire side of the single sign-on client: query building, one HTTP
// exchange, and the parsing of its answers. Internal to Keyvale.
#pragma once

#include "http/HTTPResponse.h"
#include "sso/ExchangeRegistry.h"

#include <list>
#include <map>
#include <string>
#include <vector>

namespace sso_protocol {

// The ticket of a login redirect: the value of a "ticket" query parameter
// (found only at the start of a parameter, after "?" or "&"), up to the next
// "&" or the end. False when there is none or it is empty.
bool extractTicket(const std::string& location, std::string& ticket);

// Parses a validation body: "<cas:user>U</cas:user>" then every
// "<cas:attribute ... key='K'>V</cas:attribute>". Attributes go into the map
// as they are read (a key already present keeps its value). 0 or code 4.
int parseValidateBody(const std::string& body, std::string& user,
                      std::map<std::string, std::string>& attributes);

// The operator table from "name->host:port;..." pieces; a piece without "->"
// or without a server is skipped; a later name replaces an earlier one.
std::map<std::string, std::string> parseServerTable(const std::string& text);

// The password as the login query carries it, from SSO/useMD5 and
// SSO/useBase64: upper-case MD5 hex, Base64 (one line, URL-encoded), or the
// URL-encoded text.
std::string passwordParameter(const std::string& password, bool useMD5, bool useBase64);

// One GET exchange with the server text "host:port", bounded by SSO/httpTimeout seconds
// (default 30), over TLS when SSO/useSSL, registered in ExchangeRegistry for `owner` while it
// runs. The Host header is the server text; each cookie text goes in a Cookie header of its own.
// EXCHANGE_OK with the response filled; EXCHANGE_FAILED when the exchange failed (refused,
// dropped, timed out); EXCHANGE_STOPPED when the program's stop or the end of the owner's session
// ended it or kept it from going out; EXCHANGE_NO_SERVER when the server text does not parse
// (nothing was sent).
enum { EXCHANGE_OK = 0, EXCHANGE_FAILED = 1, EXCHANGE_STOPPED = 2, EXCHANGE_NO_SERVER = 3 };
int exchange(const std::string& server, const std::string& uri,
             const std::list<std::string>& cookies, HTTPResponse& response,
             const ExchangeRegistry::Owner& owner = ExchangeRegistry::Owner());

// The whole login operation for the real operator `op`: by the user's login cookies, then by
// password; with passwordOnly, the password alone, whatever cookies are stored. The cookies are
// tried only while the user's session is open (after a logout, until a login by password
// succeeds, the password is needed). The login belongs to `session` (CURRENT_SESSION: the user's
// session when it begins). 0 with ticket and location written, or the code 1 to 3; `stopped`
// tells that a stop or the end of its session ended the login (the code is then 1; nothing was
// cleared or saved, and no further attempt made).
// A login by cookie that brings no ticket, whatever the answer (any status, none at all), ends
// with the password: first the session those cookies name is ended by a logout request of its
// own, unless the answer removed its ticket-granting cookie; a session whose logout is not
// answered stays kept for the user's logout. So is a session that a failed answer opened. The
// callers of one session that find its cookies dead wait for one login by password and then log
// in by the session it brought (SsoCookieManager::settleLogin says what each answer does to the
// store). An answer that comes after its session ended is kept by no one: a session the server
// made for it is ended at once.
struct LoginRequest {
  std::string user, password, service, errorReturnUrl, systemid, op;
  bool passwordOnly = false;
  ExchangeRegistry::Session session = ExchangeRegistry::CURRENT_SESSION;
};
int authenticate(const LoginRequest& login, std::string& ticket, std::string& location, bool& stopped);
// The logins waiting for another login by password look at their session again (a logout
// ended one).
void wakeWaitingLogins();
// The refused passwords are forgotten: the client's end (SsoClient::destroy).
void forgetRefusedPasswords();
// How many logins of the user wait now for another login by password to end (tests).
size_t loginsWaitingForPassword(const std::string& user);

// Validation of a service ticket. 0 with user written, or the code 1 to 4.
int validate(const std::string& service, const std::string& ticket, const std::string& op,
             std::string& user, std::map<std::string, std::string>& attributes);

// Sends the logout request carrying `cookies`; nothing when there are none. 0 when the server
// answered it (a 2xx or 3xx status), -1 otherwise; `stopped` (when given) tells that the
// program's stop ended it or kept it from going out.
int logout(const std::string& user, const std::string& service, const std::string& op,
           const std::list<std::string>& cookies, bool* stopped = 0);

}  // namespace sso_protocol
