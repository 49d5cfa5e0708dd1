/*
 * Public entry point of single sign-on: keeps the server names, operator and endpoint paths read
 * from the SSO config section, each group under its own lock, and turns each call into a command.
 * Synchronous calls run the command on the calling thread and return its code. Calls given a
 * handler queue the command on the SsoTask pool and report through that handler. Logout takes the
 * user's sessions out of the cookie store at once and hands one logout command per session to
 * LogoutQueue. instance() makes the client and opens the pool; destroy() drains the logouts and
 * the pool before deleting the client.
 */
#include "sso/SsoClient.h"

#include "LogoutQueue.h"
#include "SsoProtocol.h"
#include "sso/SsoCommand.h"
#include "sso/SsoCookieManager.h"
#include "sso/SsoTask.h"
#include "util/Config.h"

typedef pw::MutexGuard Guard;

std::atomic<SsoClient*> SsoClient::instance_(nullptr);
pw::Mutex SsoClient::instanceMutex_;
pw::Mutex SsoClient::handlerLock_;
Sptr<ISsoPasswordHandler> SsoClient::passwordHandler_;

SsoClient* SsoClient::instance() {
  // Double-checked creation: the acquire load pairs with the release store below, so a thread that
  // sees the pointer also sees the constructed client. The second load runs under instanceMutex_.
  SsoClient* client = instance_.load(std::memory_order_acquire);
  if (!client) {
    Guard guard(instanceMutex_);
    client = instance_.load(std::memory_order_relaxed);
    if (!client) {
      client = new SsoClient();
      instance_.store(client, std::memory_order_release);
      // The pool is opened only when the client is made, so after destroy() the next instance()
      // makes both anew.
      SsoTask::instance()->open();
    }
  }
  return client;
}

void SsoClient::destroy() {
  // The logout requests end first: each is bounded by the time-out, or ended at once by the
  // program's stop.
  LogoutQueue::self().idle();
  // This runs after the logouts. SsoTask::destroy runs the commands already queued and joins the
  // workers, so no pool command is left running when the client is deleted.
  SsoTask::destroy();
  sso_protocol::forgetRefusedPasswords();
  Guard guard(instanceMutex_);
  // exchange() clears the pointer and hands back the old one in one step, so a later instance()
  // builds a new client.
  delete instance_.exchange(nullptr);
}

SsoClient::SsoClient() {
  Config* config = Config::instance();
  server_ = config->getStrValue("SSO", "ssoServer", "");
  defaultOperator_ = config->getStrValue("SSO", "defaultOperator", "");
  servers_ = sso_protocol::parseServerTable(config->getStrValue("SSO", "ssoServers", ""));
  loginUrl_ = config->getStrValue("SSO", "loginUrl", "/casserver/login");
  proxyLoginUrl_ = config->getStrValue("SSO", "proxyLogin", "/casserver/STValidateAuthentication");
  logoutUrl_ = config->getStrValue("SSO", "logoutUrl", "/casserver/logout");
  validateUrl_ = config->getStrValue("SSO", "validateUrl", "/casserver/proxyValidate");
}

void SsoClient::setServer(const std::string& server) {
  Guard guard(serverLock_);
  server_ = server;
}

std::string SsoClient::getServer() {
  Guard guard(serverLock_);
  return server_;
}

std::string SsoClient::getServer(const std::string& name) {
  Guard guard(serverLock_);
  // An empty name means the default server; an unknown name gives an empty string.
  if (name.empty()) return server_;
  std::map<std::string, std::string>::const_iterator it = servers_.find(name);
  return it == servers_.end() ? std::string() : it->second;
}

void SsoClient::addServer(const std::string& name, const std::string& server) {
  Guard guard(serverLock_);
  // An empty name replaces the default server instead of adding a table entry.
  if (name.empty()) server_ = server;
  else servers_[name] = server;
}

void SsoClient::setDefaultOperator(const std::string& op) {
  Guard guard(serverLock_);
  defaultOperator_ = op;
}

std::string SsoClient::getDefaultOperator() {
  Guard guard(serverLock_);
  return defaultOperator_;
}

std::string SsoClient::getRealOperator(const std::string& op) {
  // The default operator is read under serverLock_ on each call, so setDefaultOperator only
  // affects commands made afterwards.
  if (!op.empty()) return op;
  return getDefaultOperator();
}

void SsoClient::setAuthenticateUrl(const std::string& url) {
  Guard guard(loginUrlLock_);
  loginUrl_ = url;
}

std::string SsoClient::getAuthenticateUrl() {
  Guard guard(loginUrlLock_);
  return loginUrl_;
}

void SsoClient::setProxyAuthenticateUrl(const std::string& url) {
  Guard guard(loginUrlLock_);
  proxyLoginUrl_ = url;
}

std::string SsoClient::getProxyAuthenticateUrl() {
  Guard guard(loginUrlLock_);
  return proxyLoginUrl_;
}

void SsoClient::setLogoutUrl(const std::string& url) {
  Guard guard(logoutUrlLock_);
  logoutUrl_ = url;
}

std::string SsoClient::getLogoutUrl() {
  Guard guard(logoutUrlLock_);
  return logoutUrl_;
}

void SsoClient::setValidateUrl(const std::string& url) {
  Guard guard(validateUrlLock_);
  validateUrl_ = url;
}

std::string SsoClient::getValidateUrl() {
  Guard guard(validateUrlLock_);
  return validateUrl_;
}

int SsoClient::authenticate(const std::string& user, const std::string& password,
                            const std::string& service, const std::string& errorReturnUrl,
                            const std::string& systemid, std::string& ticket, std::string& location,
                            const std::string& op) {
  bool stopped = false;
  return authenticate(user, password, service, errorReturnUrl, systemid, ticket, location, op, stopped);
}

int SsoClient::authenticate(const std::string& user, const std::string& password,
                            const std::string& service, const std::string& errorReturnUrl,
                            const std::string& systemid, std::string& ticket, std::string& location,
                            const std::string& op, bool& stopped, ExchangeRegistry::Session session) {
  // The command lives on this stack and runs on the calling thread through result(); it is never
  // queued or released. `session` is passed on to the login unchanged.
  SsoAuthenticateCommand command(user, password, service, errorReturnUrl, systemid,
                                 Sptr<ISsoAuthenticateHandler>(), getRealOperator(op), false, session);
  int code = command.result(ticket, location);
  // Copied from the command after the run, whatever the code.
  stopped = command.stopped();
  return code;
}

int SsoClient::authenticateWithPassword(const std::string& user, const std::string& password,
                                        const std::string& service, const std::string& errorReturnUrl,
                                        const std::string& systemid, std::string& ticket,
                                        std::string& location, const std::string& op) {
  bool stopped = false;
  return authenticateWithPassword(user, password, service, errorReturnUrl, systemid, ticket, location, op,
                                  stopped);
}

int SsoClient::authenticateWithPassword(const std::string& user, const std::string& password,
                                        const std::string& service, const std::string& errorReturnUrl,
                                        const std::string& systemid, std::string& ticket,
                                        std::string& location, const std::string& op, bool& stopped) {
  // passwordOnly is true here, and the session is left to the constructor's default.
  SsoAuthenticateCommand command(user, password, service, errorReturnUrl, systemid,
                                 Sptr<ISsoAuthenticateHandler>(), getRealOperator(op), true);
  int code = command.result(ticket, location);
  stopped = command.stopped();
  return code;
}

int SsoClient::authenticate(const std::string& user, const std::string& password,
                            const std::string& service, const std::string& errorReturnUrl,
                            const std::string& systemid, Sptr<ISsoAuthenticateHandler> handler,
                            const std::string& op) {
  // A null handler is refused before anything is allocated.
  if (!handler) return -1;
  SsoAuthenticateCommand* command = new SsoAuthenticateCommand(
      user, password, service, errorReturnUrl, systemid, handler, getRealOperator(op));
  // put gives -1 when the pool is not open or is closing. The command then still belongs to this
  // caller, so it is released here. On success the worker executes and then releases it.
  if (SsoTask::instance()->put(command) == -1) {
    command->release();
    return -1;
  }
  return 0;
}

int SsoClient::validate(const std::string& service, const std::string& ticket, std::string& user,
                        std::map<std::string, std::string>& attributes, const std::string& op) {
  // Passing &attributes makes the command write the attributes straight into the caller's map.
  SsoValidateCommand command(service, ticket, Sptr<ISsoValidateHandler>(), getRealOperator(op),
                             &attributes);
  return command.result(user);
}

int SsoClient::validate(const std::string& service, const std::string& ticket,
                        Sptr<ISsoValidateHandler> handler, const std::string& op) {
  // Same rules as the asynchronous authenticate: refused on a null handler, and released here when
  // put fails.
  if (!handler) return -1;
  SsoValidateCommand* command = new SsoValidateCommand(service, ticket, handler, getRealOperator(op));
  if (SsoTask::instance()->put(command) == -1) {
    command->release();
    return -1;
  }
  return 0;
}

int SsoClient::logout(const std::string& user, const std::string& service, const std::string& op) {
  // The sessions leave the store now, not when the worker sends the requests: a login that runs
  // in between must give the password. Taken in one step with the end of the user's session, so
  // nothing the session's logins do afterwards can change what the logout requests carry.
  std::vector<std::list<std::string> > sessions = SsoCookieManager::endUserSession(user);
  sso_protocol::wakeWaitingLogins();
  // With no stored session, one request with an empty cookie list is still queued, so a logout
  // request always goes out.
  if (sessions.empty()) sessions.push_back(std::list<std::string>());
  const std::string realOperator = getRealOperator(op);
  bool live = true;  // the first is the session of the user's login cookies, or none
  for (const std::list<std::string>& cookies : sessions) {
    // LogoutQueue owns each command from here on. Only the first is marked live, which lets it go
    // ahead of the user's other requests.
    LogoutQueue::self().put(new SsoLogoutCommand(user, service, realOperator, cookies), live);
    live = false;
  }
  // Always 0: the requests are sent later on the queue's threads, and their results are not
  // reported here.
  return 0;
}

void SsoClient::setPasswordHandler(Sptr<ISsoPasswordHandler> handler) {
  Guard guard(handlerLock_);
  passwordHandler_ = handler;
}

void SsoClient::tellPasswordRefused(const std::string& user) {
  Sptr<ISsoPasswordHandler> handler;
  {
    Guard guard(handlerLock_);
    // The handler is copied under the lock and called after the lock is released.
    // onPasswordRefused therefore runs without handlerLock_ held and may itself call
    // setPasswordHandler.
    handler = passwordHandler_;
  }
  if (handler) handler->onPasswordRefused(user);
}
