/*
 * Keeps, under one lock, the HTTP exchanges now running with the owner each belongs to, a count of
 * program-wide stops, and per user a session counter with an open flag. An Exchange enters the
 * registry on construction and leaves on destruction or an explicit leave(). enter refuses while
 * any stop is counted, or when the owner's captured session counter is no longer the user's.
 * stop() and endSession() call stop() on the matching running clients, and leave() hands back the
 * client's stopped() state.
 */
#include "sso/ExchangeRegistry.h"

#include "http/HTTPClient.h"

ExchangeRegistry& ExchangeRegistry::self() {
  static ExchangeRegistry* registry = new ExchangeRegistry();
  return *registry;
}

// Callers hold lock_. An unknown user reads as a default-constructed UserSession, and no entry is
// added for it.
ExchangeRegistry::UserSession ExchangeRegistry::sessionOf(const std::string& user) const {
  std::map<std::string, UserSession>::const_iterator it = sessions_.find(user);
  return it == sessions_.end() ? UserSession() : it->second;
}

bool ExchangeRegistry::enter(http::HTTPClient* client, const Owner& owner) {
  pw::MutexGuard guard(lock_);
  if (stops_ > 0) return false;
  // An owner with no user is not tied to a session. Otherwise the counter it captured must still
  // be current: if it captured 3 and endSession has since made it 4, the exchange is refused.
  if (!owner.user.empty() && owner.session != sessionOf(owner.user).ends) return false;
  running_[client] = owner;
  return true;
}

bool ExchangeRegistry::leave(http::HTTPClient* client) {
  pw::MutexGuard guard(lock_);
  running_.erase(client);
  return client->stopped();
}

ExchangeRegistry::Exchange::Exchange(http::HTTPClient& client, const Owner& owner)
    : client_(client), admitted_(self().enter(&client, owner)), registered_(admitted_) {}

ExchangeRegistry::Exchange::~Exchange() {
  if (registered_) leave();
}

bool ExchangeRegistry::Exchange::leave() {
  // registered_ is cleared first, so the destructor does not leave a second time.
  registered_ = false;
  return self().leave(&client_);
}

void ExchangeRegistry::stop() {
  ExchangeRegistry& r = self();
  pw::MutexGuard guard(r.lock_);
  // Stops are counted, so each stop() needs its own allow() before enter admits exchanges again.
  ++r.stops_;
  for (const auto& running : r.running_) running.first->stop();
}

void ExchangeRegistry::allow() {
  ExchangeRegistry& r = self();
  pw::MutexGuard guard(r.lock_);
  if (r.stops_ > 0) --r.stops_;
}

bool ExchangeRegistry::stopped() {
  ExchangeRegistry& r = self();
  pw::MutexGuard guard(r.lock_);
  return r.stops_ > 0;
}

ExchangeRegistry::Session ExchangeRegistry::session(const std::string& user) {
  ExchangeRegistry& r = self();
  pw::MutexGuard guard(r.lock_);
  return r.sessionOf(user).ends;
}

bool ExchangeRegistry::sessionOpen(const std::string& user, Session* session) {
  ExchangeRegistry& r = self();
  pw::MutexGuard guard(r.lock_);
  UserSession s = r.sessionOf(user);
  if (session != 0) *session = s.ends;
  return s.open;
}

bool ExchangeRegistry::isCurrent(const std::string& user, Session session) {
  ExchangeRegistry& r = self();
  pw::MutexGuard guard(r.lock_);
  return r.sessionOf(user).ends == session;
}

void ExchangeRegistry::endSession(const std::string& user) {
  ExchangeRegistry& r = self();
  pw::MutexGuard guard(r.lock_);
  // operator[] creates the entry for a user never seen, so the counter also moves for that user.
  UserSession& s = r.sessions_[user];
  ++s.ends;
  s.open = false;
  // What runs for the ended session ends now; what would begin for it is refused by enter.
  for (const auto& running : r.running_)
    if (running.second.user == user && running.second.endsWithSession) running.first->stop();
}

void ExchangeRegistry::openSession(const std::string& user) {
  ExchangeRegistry& r = self();
  pw::MutexGuard guard(r.lock_);
  std::map<std::string, UserSession>::iterator it = r.sessions_.find(user);
  if (it != r.sessions_.end()) it->second.open = true;
}
