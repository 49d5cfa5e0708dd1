#include "client/ListingPace.h"

#include <algorithm>

namespace {

const ListingPace::Clock::duration kGap = std::chrono::milliseconds(ListingPace::GAP_MS);
const ListingPace::Clock::duration kRetake = std::chrono::milliseconds(ListingPace::RETAKE_MS);

}  // namespace

const ListingPace::User* ListingPace::find(const std::string& user) const {
  std::map<std::string, User>::const_iterator it = users_.find(user);
  return it == users_.end() ? 0 : &it->second;
}

void ListingPace::stepBegins(const std::string& user) {
  User& u = users_[user];
  ++u.stepsOut;
  ++u.stepsBegun;
}

void ListingPace::stepEnded(const std::string& user) {
  User& u = users_[user];
  if (u.stepsOut > 0) --u.stepsOut;
}

int ListingPace::stepsOut(const std::string& user) const {
  const User* u = find(user);
  return u == 0 ? 0 : u->stepsOut;
}

int64_t ListingPace::stepsBegun(const std::string& user) const {
  const User* u = find(user);
  return u == 0 ? 0 : u->stepsBegun;
}

void ListingPace::oweBy(User& u, Clock::time_point latest) {
  if (!u.owed || latest < u.latest) u.latest = latest;
  u.owed = true;
}

ListingPace::Verdict ListingPace::ask(const std::string& user, Reason reason, Clock::time_point now) {
  User& u = users_[user];
  const Clock::time_point latest = reason == RETAKE ? now + kRetake : now;
  if (u.inFlight) {
    if (reason == RETAKE) oweBy(u, latest);
    return IN_FLIGHT;
  }
  oweBy(u, latest);
  Clock::time_point when;
  if (due(user, when) && when <= now) return SEND;
  return OWED;
}

void ListingPace::sent(const std::string& user, Clock::time_point now) {
  User& u = users_[user];
  u.inFlight = true;
  u.owed = false;
  u.sentOnce = true;
  u.lastSent = now;
  u.grown = 0;
  u.shrunk = 0;
}

void ListingPace::answered(const std::string& user) {
  std::map<std::string, User>::iterator it = users_.find(user);
  if (it != users_.end()) it->second.inFlight = false;
}

void ListingPace::owe(const std::string& user, Clock::time_point now) { oweBy(users_[user], now + kRetake); }

bool ListingPace::inFlight(const std::string& user) const {
  const User* u = find(user);
  return u != 0 && u->inFlight;
}

bool ListingPace::owed(const std::string& user) const {
  const User* u = find(user);
  return u != 0 && u->owed;
}

bool ListingPace::due(const std::string& user, Clock::time_point& when) const {
  const User* u = find(user);
  if (u == 0 || !u->owed || u->inFlight) return false;
  // Steps out: a retake waits for them to settle, up to its latest time.
  when = u->stepsOut > 0 ? u->latest : Clock::time_point();
  if (u->sentOnce) when = std::max(when, u->lastSent + kGap);
  return true;
}

void ListingPace::followed(const std::string& user, int64_t delta) {
  std::map<std::string, User>::iterator it = users_.find(user);
  if (it == users_.end() || !it->second.inFlight) return;
  if (delta > 0)
    it->second.grown += delta;
  else
    it->second.shrunk -= delta;
}

int64_t ListingPace::straddledUsed(const std::string& user, int64_t listed, int64_t followedUsed) const {
  const User* u = find(user);
  const int64_t grown = u == 0 ? 0 : u->grown, shrunk = u == 0 ? 0 : u->shrunk;
  return std::min(std::max(followedUsed, listed - shrunk), listed + grown);
}

void ListingPace::clear() { users_.clear(); }
