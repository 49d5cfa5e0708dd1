// The process-wide client of the single sign-on server (CAS style): it logs a
// user in for a service and obtains a service ticket, validates tickets and
// logs out, over plain HTTP GET. Login cookies are kept in SsoCookieManager
// under SSO_SYSTEM_ID and the user.
//
// Thread rule: any thread may call every operation. The synchronous forms
// block the caller for the exchange (bounded by SSO/httpTimeout seconds,
// default 30, or ended at once by ExchangeRegistry::stop); the asynchronous
// forms queue a command on SsoTask, and logout its requests on the logout
// senders, and return at once. Every
// exchange is registered in ExchangeRegistry while it runs.
//
// Configuration, section SSO: ssoServer, defaultOperator, ssoServers,
// loginUrl, proxyLogin, logoutUrl, validateUrl (read once, at construction);
// useMD5, useBase64, useSSL, httpTimeout (read at every request).
//
// Result codes of authenticate: 0 success; 1 the server text is not host:port
// or the exchange failed (refused, dropped, timed out); 2 the status was not
// 302; 3 a 302 without a service ticket. Of validate: 0; 1 as above; 2 status
// not 200; 3 status 200 with an empty body; 4 the body holds no user or a
// malformed attribute. The asynchronous forms: 0 queued, -1 not; logout: 0.
//
// Operators: a request names an operator (or gets the default operator) and
// its server is the table's entry for it. An operator the table lacks, the
// configured default one included, has no server and gives code 1: the
// default server is used only when the real operator is empty.
#pragma once

#include "corvane/Sptr.h"
#include "sso/ExchangeRegistry.h"
#include "sso/ISsoHandler.h"
#include "util/ThreadSafety.h"

#include <ace/Thread_Mutex.h>

#include <atomic>
#include <map>
#include <string>

class SsoClient {
 public:
  // The client, built from the configuration on the first call (Config must
  // be loaded before), which also opens the worker pool. Any thread.
  static SsoClient* instance();
  // Waits for the logout requests (each bounded by the time-out, or ended at once by the
  // program's stop), closes and deletes the worker pool, forgets the refused passwords, then
  // deletes the client. Any thread but a worker of the pool; no other call may run meanwhile.
  static void destroy();

  // Default server text "host:port". Lock 1.
  void setServer(const std::string& server);
  std::string getServer();
  // Empty name: the default server; else the table's entry or "" (no fall-back).
  std::string getServer(const std::string& name);
  // Empty name sets the default server; else inserts or replaces the entry.
  void addServer(const std::string& name, const std::string& server);
  void setDefaultOperator(const std::string& op);
  std::string getDefaultOperator();

  // Request paths. Locks 2 (login, proxy login), 3 (logout), 4 (validate).
  void setAuthenticateUrl(const std::string& url);
  std::string getAuthenticateUrl();
  void setProxyAuthenticateUrl(const std::string& url);
  std::string getProxyAuthenticateUrl();
  void setLogoutUrl(const std::string& url);
  std::string getLogoutUrl();
  void setValidateUrl(const std::string& url);
  std::string getValidateUrl();

  // Synchronous login on the caller's thread: by the user's login cookies while the user's
  // session is open, then, when there are none or their login brought no ticket (whatever the
  // answer, or none), by the password; the session of cookies that failed is ended first by a
  // logout request of its own, unless the server's answer removed it. Callers that find the
  // session dead at once wait for one login by password and share its session. On success
  // writes the service ticket and
  // the redirect location (with "&oid=" + the encoded operator when there is one); on failure
  // leaves both untouched. The second form also tells whether the login was stopped: the
  // program's stop or the end of the user's session (a logout) ended it or kept it from going
  // out; its code is then 1, it changed no cookie and made no further attempt. It belongs to
  // `session` (ExchangeRegistry::sessionOpen gave it to a caller that acts for an open
  // session): a logout of that session, even one that came before the login began, stops it.
  int authenticate(const std::string& user, const std::string& password,
                   const std::string& service, const std::string& errorReturnUrl,
                   const std::string& systemid, std::string& ticket, std::string& location,
                   const std::string& op = "");
  int authenticate(const std::string& user, const std::string& password,
                   const std::string& service, const std::string& errorReturnUrl,
                   const std::string& systemid, std::string& ticket, std::string& location,
                   const std::string& op, bool& stopped,
                   ExchangeRegistry::Session session = ExchangeRegistry::CURRENT_SESSION);
  // Synchronous login by this password alone, for a password the user typed:
  // the stored cookies are neither sent nor trusted, so it succeeds only when
  // the server accepts the password. Success saves the answer's cookies in
  // the store (as authenticate does) and opens the user's session; a refused
  // password leaves the stored cookies as they were (a session its answer
  // opened is kept for the logout). Outputs, codes and
  // `stopped` as authenticate.
  int authenticateWithPassword(const std::string& user, const std::string& password,
                               const std::string& service, const std::string& errorReturnUrl,
                               const std::string& systemid, std::string& ticket,
                               std::string& location, const std::string& op = "");
  int authenticateWithPassword(const std::string& user, const std::string& password,
                               const std::string& service, const std::string& errorReturnUrl,
                               const std::string& systemid, std::string& ticket,
                               std::string& location, const std::string& op, bool& stopped);
  // Asynchronous login: the handler is told on a worker thread.
  int authenticate(const std::string& user, const std::string& password,
                   const std::string& service, const std::string& errorReturnUrl,
                   const std::string& systemid, Sptr<ISsoAuthenticateHandler> handler,
                   const std::string& op = "");

  // Synchronous validation; attributes are inserted into the caller's map
  // (a key already present keeps its value); on success writes the user.
  int validate(const std::string& service, const std::string& ticket, std::string& user,
               std::map<std::string, std::string>& attributes, const std::string& op = "");
  int validate(const std::string& service, const std::string& ticket,
               Sptr<ISsoValidateHandler> handler, const std::string& op = "");

  // Ends the user's session: takes every login session the client holds for the user (the
  // login cookies, and the sessions kept for the logout, see SsoCookieManager) out of the store,
  // drops the user's cookies of every other system (the XCAP and net-disk sessions that the
  // ended one opened) and ends the user's session in ExchangeRegistry, in one step of the store
  // (SsoCookieManager::endUserSession), then queues one logout request for each of those
  // sessions, carrying its cookies (one request that sends nothing when there are none), on the
  // logout senders (LogoutQueue), not on the workers: no request waits behind another user's,
  // nor behind the held requests of the user's earlier sessions; a
  // request the server does not answer keeps its session in the store for the next logout. An
  // early logout of a login of the ended session (of a session it found dead) ends with the
  // session, so the user's requests never wait behind one. From then on the session's requests at other
  // servers and its logins by cookie end, every login that began before the logout sends
  // nothing more, and a login by password already out runs to its answer, whose session is
  // then ended by a logout request of its own; the next login of the user gives the password.
  // Other exchanges, an earlier logout request included, are left alone. Returns 0: the requests
  // need no worker, and every one is queued.
  int logout(const std::string& user, const std::string& service, const std::string& op = "");

  // The password's guard. A password that the server refused (an answer without a ticket and
  // without a session of its own, of a status below 500) is sent by no login of its own accord
  // until the user types one (authenticateWithPassword, whose password is always sent): the
  // logins that would send it fail at once with the refusal's code, and a password the server
  // takes lifts the guard. The handler (one for the process, kept through destroy; an empty one
  // removes it) is told of each refusal of a password that a login sent by itself, on that
  // login's thread, with no lock of the client held. tellPasswordRefused is the logins' own report.
  static void setPasswordHandler(Sptr<ISsoPasswordHandler> handler);
  static void tellPasswordRefused(const std::string& user);

 private:
  // The operator a request uses: `op`, or the default operator when empty.
  std::string getRealOperator(const std::string& op);

  SsoClient();
  ~SsoClient() {}
  SsoClient(const SsoClient&) = delete;
  SsoClient& operator=(const SsoClient&) = delete;

  static std::atomic<SsoClient*> instance_;  // written under instanceMutex_
  static pw::Mutex instanceMutex_;

  pw::Mutex serverLock_;  // lock 1
  std::string server_ PW_GUARDED_BY(serverLock_);
  std::string defaultOperator_ PW_GUARDED_BY(serverLock_);
  std::map<std::string, std::string> servers_ PW_GUARDED_BY(serverLock_);

  pw::Mutex loginUrlLock_;  // lock 2
  std::string loginUrl_ PW_GUARDED_BY(loginUrlLock_);
  std::string proxyLoginUrl_ PW_GUARDED_BY(loginUrlLock_);

  pw::Mutex logoutUrlLock_;  // lock 3
  std::string logoutUrl_ PW_GUARDED_BY(logoutUrlLock_);

  pw::Mutex validateUrlLock_;  // lock 4
  std::string validateUrl_ PW_GUARDED_BY(validateUrlLock_);

  static pw::Mutex handlerLock_;  // lock 5
  static Sptr<ISsoPasswordHandler> passwordHandler_ PW_GUARDED_BY(handlerLock_);
};
