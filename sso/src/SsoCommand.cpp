/*
 * Implements the single sign-on commands. Each command gathers its arguments and runs the matching
 * sso_protocol call. It then either hands the outcome to a handler (execute, on a pool worker) or
 * returns it to the caller (result, on the caller's thread). Every command embeds an ACE message
 * block whose base is the command itself, so the block can be queued and fromBlock turns it back
 * into the command.
 */
#include "sso/SsoCommand.h"

#include "SsoProtocol.h"
#include "sso/SsoCookieManager.h"
#include "log/IM_LogManager.h"

// data_ is a zero-sized data block whose base is this command. Both DONT_DELETE flags keep ACE
// from freeing the command or data_, which the command owns as members.
SsoCommand::SsoCommand()
    : data_(0, ACE_Message_Block::MB_DATA, reinterpret_cast<const char*>(this), 0, 0,
            ACE_Message_Block::DONT_DELETE, 0),
      block_(&data_, ACE_Message_Block::DONT_DELETE) {}

SsoCommand::~SsoCommand() {}

// Only for commands made with new. The synchronous paths keep their commands on the stack and
// never call this.
void SsoCommand::release() { delete this; }

SsoCommand* SsoCommand::fromBlock(ACE_Message_Block* block) {
  // A null block, or one with no base, gives 0 rather than a command.
  if (!block || !block->base()) return 0;
  return reinterpret_cast<SsoCommand*>(block->base());
}

SsoAuthenticateCommand::SsoAuthenticateCommand(const std::string& user, const std::string& password,
                                               const std::string& service,
                                               const std::string& errorReturnUrl,
                                               const std::string& systemid,
                                               Sptr<ISsoAuthenticateHandler> handler,
                                               const std::string& op, bool passwordOnly,
                                               ExchangeRegistry::Session session)
    : user_(user),
      password_(password),
      service_(service),
      errorReturnUrl_(errorReturnUrl),
      systemid_(systemid),
      handler_(handler),
      operator_(op),
      passwordOnly_(passwordOnly),
      session_(session) {}

int SsoAuthenticateCommand::run() {
  sso_protocol::LoginRequest login;
  login.user = user_;
  login.password = password_;
  login.service = service_;
  login.errorReturnUrl = errorReturnUrl_;
  login.systemid = systemid_;
  login.op = operator_;
  login.passwordOnly = passwordOnly_;
  login.session = session_;
  code_ = sso_protocol::authenticate(login, ticket_, location_, stopped_);
  return code_;
}

int SsoAuthenticateCommand::execute() {
  // Without a handler nothing runs and -1 is returned.
  if (!handler_) return -1;
  if (run() == 0) {
    handler_->onAuthenticateSuccess(user_, ticket_, location_);
    return 0;
  }
  handler_->onAuthenticateFailure(user_, service_, code_);
  return -1;
}

int SsoAuthenticateCommand::result(std::string& ticket, std::string& location) {
  // On failure, ticket and location are left untouched and the protocol's code is returned.
  if (run() != 0) return code_;
  ticket = ticket_;
  location = location_;
  return 0;
}

SsoValidateCommand::SsoValidateCommand(const std::string& service, const std::string& ticket,
                                       Sptr<ISsoValidateHandler> handler, const std::string& op,
                                       std::map<std::string, std::string>* attributes)
    : service_(service),
      ticket_(ticket),
      attributes_(attributes ? attributes : &ownAttributes_),
      handler_(handler),
      operator_(op) {}

int SsoValidateCommand::run() {
  std::string user;
  code_ = sso_protocol::validate(service_, ticket_, operator_, user, *attributes_);
  // user_ changes only on success; the attributes are whatever the protocol wrote into
  // *attributes_.
  if (code_ == 0) user_ = user;
  return code_;
}

int SsoValidateCommand::execute() {
  if (!handler_) return -1;
  if (run() == 0) {
    handler_->onValidateSuccess(ticket_, user_, *attributes_);
    return 0;
  }
  handler_->onValidateFailure(ticket_, code_);
  return -1;
}

int SsoValidateCommand::result(std::string& user) {
  if (run() != 0) return code_;
  user = user_;
  return 0;
}

SsoLogoutCommand::SsoLogoutCommand(const std::string& user, const std::string& service,
                                   const std::string& op, const std::list<std::string>& cookies)
    : user_(user), service_(service), operator_(op), cookies_(cookies) {}

int SsoLogoutCommand::execute() {
  bool stopped = false;
  const int rc = sso_protocol::logout(user_, service_, operator_, cookies_, &stopped);
  // Not answered: the session stays the user's to end, at the next logout.
  if (rc != 0 && !cookies_.empty()) SsoCookieManager::keepForLogout(user_, cookies_);
  if (stopped)
    IM_LOG_WARN("SsoClient, [user = %s, status = logout not sent, the program stops: the session stays open at "
                "the server]", user_.c_str());
  return rc;
}
