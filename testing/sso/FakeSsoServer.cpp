/*
 * Implements a CAS-style fake sign-on server on top of LoopbackHttpServer. Every request reaches
 * handle under mutex_. handle either picks an injected fault (general, logout-only or
 * cookie-login) or calls answer, which sends GET requests to login, logout or validate. Password
 * logins create sessions through grant and makeSession: tgts_ maps each TGT value to a session
 * number, and sessions_ maps that number to its user. Cookie logins look up tgts_ to reuse a
 * session, and service tickets pile up in tickets_ until validate or consumeTicket spends them.
 * changed_ is notified whenever sessions end or appear or held answers change, so each wait method
 * re-checks its condition under the same mutex.
 */
#include "testing/FakeSsoServer.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>

namespace pwtest {

const char* const FakeSsoServer::LOGIN_PATH = "/casserver/login";
const char* const FakeSsoServer::LOGOUT_PATH = "/casserver/logout";
const char* const FakeSsoServer::VALIDATE_PATH = "/casserver/proxyValidate";

namespace {

// Gives two upper-case hex digits per digest byte, high nibble first. An empty input gives an
// empty string rather than a digest, so an empty stored password expects an empty parameter under
// MD5_HEX.
std::string md5UpperHex(const std::string& text) {
  if (text.empty()) return std::string();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), out, &n, EVP_md5(), nullptr);
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) {
    hex += digits[out[i] >> 4];
    hex += digits[out[i] & 15];
  }
  return hex;
}

std::string base64Encode(const std::string& bytes) {
  // EVP_EncodeBlock writes 4 characters per started 3-byte group plus a NUL. For example, 5 bytes
  // need 4*2+1 = 9 chars of buffer; the resize to the returned 8 drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n);
  return out;
}

// Strict: only the Base64 alphabet with its padding; false otherwise.
bool base64Decode(const std::string& text, std::string& bytes) {
  // The length must be a multiple of 4, and '=' is accepted only in the last two positions. Any
  // other character rejects the whole text.
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '/' || (c == '=' && i + 2 >= text.size());
    if (!ok) return false;
  }
  // EVP_DecodeBlock counts the bytes behind padding too, so the '=' count is subtracted. For
  // example, 8 chars ending in "==" return n = 6 and keep 4 bytes. An empty text decodes to empty
  // bytes and succeeds.
  std::string out(text.size() / 4 * 3 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  size_t pad = 0;
  if (!text.empty() && text[text.size() - 1] == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(n - pad);
  bytes = out;
  return true;
}

}  // namespace

// http_ is declared last, so its handler lambda, which calls handle on this, starts only after
// every state member above is initialised.
FakeSsoServer::FakeSsoServer()
    : form_(PLAIN),
      failureRedirect_(false),
      extraCookiesSet_(false),
      cookieFault_(NONE),
      cookieFaultCount_(0),
      cookieReplyUnknownOnly_(false),
      logoutFault_(NONE),
      logoutFaultCount_(0),
      rotating_(false),
      freshNames_(0),
      fault_(NONE),
      faultCount_(0),
      faultSkip_(0),
      serial_(0),
      holdCount_(0),
      held_(0),
      releases_(0),
      ending_(false),
      http_([this](const HttpRequestRecord& r) { return handle(r); }) {}

// ending_ is set and waiters are woken first, so a handler parked in holdPasswordLogin returns.
// The lock is released before stop() because such handlers need mutex_ to finish.
FakeSsoServer::~FakeSsoServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    changed_.notify_all();
  }
  http_.stop();
}

void FakeSsoServer::addUser(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  passwords_[user] = password;
}

void FakeSsoServer::setPasswordForm(PasswordForm form) {
  std::lock_guard<std::mutex> lock(mutex_);
  form_ = form;
}

void FakeSsoServer::setFailureRedirect(bool redirect) {
  std::lock_guard<std::mutex> lock(mutex_);
  failureRedirect_ = redirect;
}

// Once called, even with an empty vector, these cookies replace the default JSESSIONID on every
// password login.
void FakeSsoServer::setExtraLoginCookies(const std::vector<std::string>& setCookies) {
  std::lock_guard<std::mutex> lock(mutex_);
  extraCookies_ = setCookies;
  extraCookiesSet_ = true;
}

void FakeSsoServer::setAttributes(const std::string& user,
                                  const std::vector<std::pair<std::string, std::string> >& attributes) {
  std::lock_guard<std::mutex> lock(mutex_);
  attributes_[user] = attributes;
}

// handle decrements only positive counts, so a negative count never runs out and 0 disables the
// fault. skip is spent only by requests that would otherwise match.
void FakeSsoServer::setFault(Fault fault, int count, const std::string& pathPrefix, int skip) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
  faultCount_ = count;
  faultSkip_ = skip;
  faultPrefix_ = pathPrefix;
}

void FakeSsoServer::setCookieLoginFault(Fault fault, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  cookieFault_ = fault;
  cookieFaultCount_ = count;
}

// This sets cookieFault_ itself, so a later setCookieLoginFault replaces the reply and vice versa.
void FakeSsoServer::setCookieLoginReply(const HttpReply& reply, int count, bool unknownOnly) {
  std::lock_guard<std::mutex> lock(mutex_);
  cookieFault_ = GIVEN_REPLY;
  cookieFaultCount_ = count;
  cookieReply_ = reply;
  cookieReplyUnknownOnly_ = unknownOnly;
}

void FakeSsoServer::setLogoutFault(Fault fault, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  logoutFault_ = fault;
  logoutFaultCount_ = count;
}

// An unlimited logout fault reports -1 here.
int FakeSsoServer::logoutFaultsLeft() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logoutFault_ == NONE ? 0 : logoutFaultCount_;
}

void FakeSsoServer::setRotatingTgt(bool rotating) {
  std::lock_guard<std::mutex> lock(mutex_);
  rotating_ = rotating;
}

void FakeSsoServer::setFreshCookieNames(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  freshNames_ = count;
}

std::vector<FakeSsoServer::Ticket> FakeSsoServer::issuedTickets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tickets_;
}

// A matching ticket is marked used even when the check fails, so a wrong service spends it. An
// unknown ticket changes nothing, and user is written only on success.
bool FakeSsoServer::consumeTicket(const std::string& ticket, const std::string& service, std::string* user) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Ticket& t : tickets_) {
    if (t.ticket != ticket) continue;
    bool good = !t.used && (service.empty() || service == t.service);
    t.used = true;
    if (good && user) *user = t.user;
    return good;
  }
  return false;
}

bool FakeSsoServer::hasLiveTgt(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return liveSessionsLocked(user) > 0;
}

bool FakeSsoServer::waitNoLiveTgt(const std::string& user, int timeoutMs) const {
  return waitLiveSessions(user, 0, timeoutMs);
}

// The caller must hold mutex_. Rotated TGT values share one sessions_ entry, so they count once.
int FakeSsoServer::liveSessionsLocked(const std::string& user) const {
  int n = 0;
  for (const auto& session : sessions_)
    if (session.second == user) ++n;
  return n;
}

int FakeSsoServer::liveSessions(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return liveSessionsLocked(user);
}

// The predicate runs under the lock at each notify and once more at the timeout, whose result is
// returned. Equality is exact, so 3 live sessions do not satisfy count 2.
bool FakeSsoServer::waitLiveSessions(const std::string& user, int count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return liveSessionsLocked(user) == count; });
}

// tickets_ is left alone, so service tickets issued before still validate.
void FakeSsoServer::expireAllTgts() {
  std::lock_guard<std::mutex> lock(mutex_);
  tgts_.clear();
  sessions_.clear();
  changed_.notify_all();
}

// Replaces the remaining count; answers already parked stay parked until a release.
void FakeSsoServer::holdLoginAnswers(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  holdCount_ = count;
}

bool FakeSsoServer::waitHeldLoginAnswers(int count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return held_ >= count; });
}

// A counter rather than a flag: each parked handler compares it with the value it saw on parking,
// so every handler parked so far wakes. Zeroing holdCount_ lets later logins through.
void FakeSsoServer::releaseLoginAnswers() {
  std::lock_guard<std::mutex> lock(mutex_);
  holdCount_ = 0;
  ++releases_;
  changed_.notify_all();
}

// With no CRLF, the whole head is returned.
std::string FakeSsoServer::requestLine(const HttpRequestRecord& request) {
  return request.rawHead.substr(0, request.rawHead.find("\r\n"));
}

std::vector<std::string> FakeSsoServer::cookieHeaders(const HttpRequestRecord& request) {
  return request.headerValues("Cookie");
}

// Each header is split on ';', leading spaces are trimmed and empty pieces are skipped. For
// example, "a=1; b=2;;" yields "a=1" and "b=2"; trailing spaces stay.
std::vector<std::string> FakeSsoServer::cookiePairs(const HttpRequestRecord& request) {
  std::vector<std::string> pairs;
  for (const std::string& header : request.headerValues("Cookie")) {
    size_t pos = 0;
    while (pos < header.size()) {
      size_t end = header.find(';', pos);
      if (end == std::string::npos) end = header.size();
      size_t start = header.find_first_not_of(' ', pos);
      if (start != std::string::npos && start < end) pairs.push_back(header.substr(start, end - start));
      pos = end + 1;
    }
  }
  return pairs;
}

// PLAIN, and any value without a case, return the password unchanged.
std::string FakeSsoServer::encodePassword(const std::string& password, PasswordForm form) {
  switch (form) {
    case MD5_HEX: return md5UpperHex(password);
    case BASE64: return base64Encode(password);
    default: return password;
  }
}

HttpReply FakeSsoServer::handle(const HttpRequestRecord& request) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The prefix comparison with an empty faultPrefix_ matches every path. A nonzero count includes
  // negative, unlimited ones.
  bool matches = fault_ != NONE && faultCount_ != 0 && request.path.compare(0, faultPrefix_.size(), faultPrefix_) == 0;
  if (matches && faultSkip_ > 0) {
    --faultSkip_;
    matches = false;
  }
  Fault fault = matches ? fault_ : NONE;
  if (matches && faultCount_ > 0) --faultCount_;
  // A logout fault applies only when no general fault was chosen for this request, so its count is
  // not spent then.
  if (fault == NONE && logoutFault_ != NONE && logoutFaultCount_ != 0 && request.path == LOGOUT_PATH) {
    fault = logoutFault_;
    if (logoutFaultCount_ > 0) --logoutFaultCount_;
  }
  // LATE runs the usual handling, so its session, logout or validation takes effect now. It then
  // returns the same silent delayMs -1 reply that STALL uses.
  if (fault == LATE) {
    answer(request);
    HttpReply silence;
    silence.delayMs = -1;
    return silence;
  }
  if (fault != NONE) {
    HttpReply reply = faultReply(fault, request);
    // A faulted password login can still be held, after its fault reply is built (SESSION_* faults
    // may already have made its session).
    if (request.path == LOGIN_PATH) holdPasswordLogin(lock, request);
    return reply;
  }
  // Cookie-login faults reach only login requests without a username and no general or logout
  // fault. With unknownOnly, a cookie naming a live TGT is answered normally. These replies are
  // never held.
  if (cookieFault_ != NONE && cookieFaultCount_ != 0 && request.path == LOGIN_PATH &&
      !request.hasQueryParam("username") &&
      !(cookieFault_ == GIVEN_REPLY && cookieReplyUnknownOnly_ && tgts_.count(tgtOf(request)) != 0)) {
    if (cookieFaultCount_ > 0) --cookieFaultCount_;
    if (cookieFault_ == GIVEN_REPLY) return cookieReply_;
    return faultReply(cookieFault_, request);
  }
  HttpReply reply = answer(request);
  // Only GET logins are held; other methods have just been refused by answer with 405.
  if (request.method == "GET" && request.path == LOGIN_PATH) holdPasswordLogin(lock, request);
  return reply;
}

// Called with mutex_ locked; wait_for releases it while parked, so other requests and test calls
// proceed. The session made by the handling already exists and counts in liveSessions. The wait
// ends on a release after parking, on ending_, or after 60 seconds.
void FakeSsoServer::holdPasswordLogin(std::unique_lock<std::mutex>& lock, const HttpRequestRecord& request) {
  if (holdCount_ <= 0 || !request.hasQueryParam("username")) return;
  // Handled now (its session, if any, exists from here on), answered later.
  --holdCount_;
  ++held_;
  changed_.notify_all();
  const unsigned long release = releases_;
  changed_.wait_for(lock, std::chrono::seconds(60), [&] { return releases_ != release || ending_; });
  --held_;
}

// Anything but GET gets 405 and unknown paths get 404, before any path handler runs.
HttpReply FakeSsoServer::answer(const HttpRequestRecord& request) {
  if (request.method != "GET") return HttpReply(405);
  if (request.path == LOGIN_PATH) return login(request);
  if (request.path == LOGOUT_PATH) return logout(request);
  if (request.path == VALIDATE_PATH) return validate(request);
  return HttpReply(404);
}

// NONE, LATE, GIVEN_REPLY and any value without a case fall to an empty 200.
HttpReply FakeSsoServer::faultReply(Fault fault, const HttpRequestRecord& request) {
  HttpReply reply;
  switch (fault) {
    case LOGIN_PAGE: return loginPage();
    case SERVER_ERROR: return HttpReply(500, "internal error", "text/plain");
    case EMPTY_OK: return HttpReply(200);
    case REDIRECT_NO_TICKET: {
      std::string target = request.queryParam("errorReturnUrl");
      return HttpReply::redirect(302, target.empty() ? "http://127.0.0.1/error?reason=1" : target);
    }
    case REDIRECT_EMPTY_TICKET: {
      std::string service = request.queryParam("service");
      return HttpReply::redirect(302, service + (service.find('?') == std::string::npos ? "?" : "&") + "ticket=");
    }
    case DROP: reply.drop = true; return reply;
    case STALL: reply.delayMs = -1; return reply;
    // The connection then waits for a next request that the client, still reading this
    // answer, never sends.
    case STALL_AFTER_BYTE: reply.raw = "H"; return reply;
    // These three share the session step. Only a login path with outer=true and the right password
    // gets a fresh session from ++serial_ and its CASTGC, and no ticket is recorded.
    case SESSION_NO_TICKET:
    case SESSION_EMPTY_TICKET:
    case SESSION_NOT_AUTHORIZED: {
      const std::string service = request.queryParam("service");
      const std::string target = request.queryParam("errorReturnUrl");
      if (fault == SESSION_NO_TICKET)
        reply = HttpReply::redirect(302, target.empty() ? "http://127.0.0.1/error?reason=2" : target);
      else if (fault == SESSION_EMPTY_TICKET)
        reply = HttpReply::redirect(302, service + (service.find('?') == std::string::npos ? "?" : "&") + "ticket=");
      else
        reply = HttpReply(200, "<html><body>not authorized</body></html>", "text/html");
      const std::string user = request.queryParam("username");
      if (request.path == LOGIN_PATH && request.queryParam("outer") == "true" &&
          passwordMatches(user, request.queryParam("password")))
        reply.header("Set-Cookie", "CASTGC=" + makeSession(user, ++serial_) + "; Path=/casserver; HttpOnly");
      return reply;
    }
    default: return HttpReply(200);
  }
}

HttpReply FakeSsoServer::loginPage() {
  return HttpReply(200, "<html><body><form action='/casserver/login'>login</form></body></html>",
                   "text/html");
}

// The last CASTGC pair wins when several are sent. No cookie gives "", which never names a TGT
// because every TGT is "TGT-<n>-fake".
std::string FakeSsoServer::tgtOf(const HttpRequestRecord& request) {
  std::string tgt;
  for (const std::string& pair : cookiePairs(request)) {
    if (pair.compare(0, 7, "CASTGC=") == 0) tgt = pair.substr(7);
  }
  return tgt;
}

// Unknown users never match. BASE64 strictly decodes what was sent and compares it with the stored
// text; malformed Base64 fails. Other forms compare against the encoded stored password.
bool FakeSsoServer::passwordMatches(const std::string& user, const std::string& sent) const {
  std::map<std::string, std::string>::const_iterator it = passwords_.find(user);
  if (it == passwords_.end()) return false;
  if (form_ == BASE64) {
    std::string decoded;
    return base64Decode(sent, decoded) && decoded == it->second;
  }
  return sent == encodePassword(it->second, form_);
}

// One serial number names everything in this answer. For example, with serial_ at 4, the ticket is
// ST-5-fake, the new session is 5 with CASTGC TGT-5-fake and JSESSIONID J-5, and fresh names are
// n5x0, n5x1 and so on.
HttpReply FakeSsoServer::grant(const std::string& user, const std::string& service, int session) {
  int n = ++serial_;
  Ticket ticket;
  ticket.ticket = "ST-" + std::to_string(n) + "-fake";
  ticket.user = user;
  ticket.service = service;
  tickets_.push_back(ticket);
  HttpReply reply = HttpReply::redirect(
      302, service + (service.find('?') == std::string::npos ? "?" : "&") + "ticket=" + ticket.ticket);
  if (session < 0) {
    reply.header("Set-Cookie", "CASTGC=" + makeSession(user, n) + "; Path=/casserver; HttpOnly");
    if (extraCookiesSet_) {
      for (const std::string& c : extraCookies_) reply.header("Set-Cookie", c);
    } else {
      reply.header("Set-Cookie", "JSESSIONID=J-" + std::to_string(n) + "; Path=/casserver");
    }
  } else {
    // A cookie login refreshes the session only; the CASTGC stays as it was, unless the server
    // rotates it: then a new value names the same session.
    if (rotating_) {
      const std::string tgt = "TGT-" + std::to_string(n) + "-fake";
      tgts_[tgt] = session;
      reply.header("Set-Cookie", "CASTGC=" + tgt + "; Path=/casserver; HttpOnly");
    }
    reply.header("Set-Cookie", "JSESSIONID=J-" + std::to_string(n) + "; Path=/casserver");
  }
  for (int i = 0; i < freshNames_; ++i)
    reply.header("Set-Cookie", "n" + std::to_string(n) + "x" + std::to_string(i) + "=v; Path=/casserver");
  return reply;
}

// The session number equals n, which keeps TGT-n-fake and session n in step. Waiters on
// live-session counts are woken.
std::string FakeSsoServer::makeSession(const std::string& user, int n) {
  std::string tgt = "TGT-" + std::to_string(n) + "-fake";
  tgts_[tgt] = n;
  sessions_[n] = user;
  changed_.notify_all();
  return tgt;
}

// Without a service, even correct credentials get the login page.
HttpReply FakeSsoServer::login(const HttpRequestRecord& request) {
  std::string service = request.queryParam("service");
  if (service.empty()) return loginPage();
  // A request with a username never falls back to its cookie. outer must be exactly "true" for the
  // password to be checked.
  if (request.hasQueryParam("username")) {
    std::string user = request.queryParam("username");
    if (request.queryParam("outer") == "true" && passwordMatches(user, request.queryParam("password"))) {
      return grant(user, service, -1);
    }
    if (failureRedirect_) {
      std::string target = request.queryParam("errorReturnUrl");
      return HttpReply::redirect(302, target.empty() ? "http://127.0.0.1/error" : target);
    }
    return loginPage();
  }
  std::map<std::string, int>::const_iterator tgt = tgts_.find(tgtOf(request));
  // tgts_ and sessions_ are changed together, so a live TGT's session always has a user here.
  if (tgt != tgts_.end()) return grant(sessions_[tgt->second], service, tgt->second);
  return loginPage();
}

// Removes the session and every TGT value naming it, including rotated ones. An unknown or missing
// cookie still gets the 200 page and a notify.
HttpReply FakeSsoServer::logout(const HttpRequestRecord& request) {
  std::map<std::string, int>::iterator tgt = tgts_.find(tgtOf(request));
  if (tgt != tgts_.end()) {
    const int session = tgt->second;
    sessions_.erase(session);
    for (std::map<std::string, int>::iterator it = tgts_.begin(); it != tgts_.end();)
      it = it->second == session ? tgts_.erase(it) : std::next(it);
  }
  changed_.notify_all();
  return HttpReply(200, "<html><body>logged out</body></html>", "text/html");
}

// Needs an exact service match, unlike consumeTicket's empty-service wildcard. The first ticket
// with this text is spent even when the check fails, and the loop then stops with the failure
// body.
HttpReply FakeSsoServer::validate(const HttpRequestRecord& request) {
  std::string ticketText = request.queryParam("ticket");
  std::string service = request.queryParam("service");
  for (Ticket& t : tickets_) {
    if (t.ticket != ticketText) continue;
    bool good = !t.used && service == t.service;
    t.used = true;
    if (!good) break;
    std::string body = "<cas:serviceResponse xmlns:cas='http://www.yale.edu/tp/cas'>\n"
                       "<cas:authenticationSuccess>\n<cas:user>" + t.user + "</cas:user>\n";
    std::map<std::string, std::vector<std::pair<std::string, std::string> > >::const_iterator a =
        attributes_.find(t.user);
    // A user without setAttributes gets a single mail attribute equal to the user name.
    if (a == attributes_.end()) {
      body += "<cas:attribute key='mail'>" + t.user + "</cas:attribute>\n";
    } else {
      for (const auto& kv : a->second) body += "<cas:attribute key='" + kv.first + "'>" + kv.second + "</cas:attribute>\n";
    }
    body += "</cas:authenticationSuccess>\n</cas:serviceResponse>\n";
    return HttpReply(200, body, "text/xml");
  }
  return HttpReply(200,
                   "<cas:serviceResponse xmlns:cas='http://www.yale.edu/tp/cas'>\n"
                   "<cas:authenticationFailure code='INVALID_TICKET'>Ticket " + ticketText +
                       " not recognized</cas:authenticationFailure>\n</cas:serviceResponse>\n",
                   "text/xml");
}

}  // namespace pwtest
