/*
 * Paces the file-listing requests of each user and tracks the space-changing steps that can make a
 * listing's used-space figure stale. ask() records that a listing is owed and says whether to send
 * it now, leave it to the one in flight, or keep it owed. sent() and answered() mark a request as
 * out and back. due() gives the earliest time an owed listing may go, which is never sooner than
 * GAP_MS after the last send. stepBegins() and stepEnded() keep each open step's expected space
 * change so that straddledUsed() can hold a followed used figure within what a listing allows, and
 * all of this arithmetic saturates at the int64 limits.
 */
#include "client/ListingPace.h"

#include <algorithm>
#include <limits>

namespace {

const ListingPace::Clock::duration kGap = std::chrono::milliseconds(ListingPace::GAP_MS);
const ListingPace::Clock::duration kRetake = std::chrono::milliseconds(ListingPace::RETAKE_MS);

}  // namespace

// Saturating add: with a = max - 5 and b = 10 the result is max instead of a wrapped negative, so
// the bounds built from it never overflow.
int64_t ListingPace::sum(int64_t a, int64_t b) {
  const int64_t hi = std::numeric_limits<int64_t>::max(), lo = std::numeric_limits<int64_t>::min();
  if (b > 0 && a > hi - b) return hi;
  if (b < 0 && a < lo - b) return lo;
  return a + b;
}

int64_t ListingPace::negated(int64_t a) {
  // The minimum has no positive counterpart, so it maps to the maximum; every other value negates
  // exactly.
  return a == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -a;
}

const ListingPace::User* ListingPace::find(const std::string& user) const {
  std::map<std::string, User>::const_iterator it = users_.find(user);
  return it == users_.end() ? 0 : &it->second;
}

// Step numbers start at 1 for each user and only grow, so callers can use 0 for "no step". The
// effect is the step's expected change of used bytes and may be positive or negative.
int64_t ListingPace::stepBegins(const std::string& user, int64_t effect) {
  User& u = users_[user];
  const int64_t step = ++u.stepsBegun;
  u.out[step] = effect;
  return step;
}

// An unknown user or step is ignored. stepsBegun is not lowered, so step numbers stay unique.
void ListingPace::stepEnded(const std::string& user, int64_t step) {
  std::map<std::string, User>::iterator it = users_.find(user);
  if (it != users_.end()) it->second.out.erase(step);
}

int ListingPace::stepsOut(const std::string& user) const {
  const User* u = find(user);
  return u == 0 ? 0 : static_cast<int>(u->out.size());
}

int64_t ListingPace::stepsBegun(const std::string& user) const {
  const User* u = find(user);
  return u == 0 ? 0 : u->stepsBegun;
}

// While a listing is owed the earliest deadline wins: an ASKED request (latest = now) pulls an
// owed retake forward, and a later retake never pushes it back.
void ListingPace::oweBy(User& u, Clock::time_point latest) {
  if (!u.owed || latest < u.latest) u.latest = latest;
  u.owed = true;
}

// A RETAKE asked at t gets the deadline t + RETAKE_MS, and an ASKED request gets t. While a
// listing is in flight only a retake is remembered; an ASKED request adds nothing.
ListingPace::Verdict ListingPace::ask(const std::string& user, Reason reason, Clock::time_point now) {
  User& u = users_[user];
  const Clock::time_point latest = reason == RETAKE ? now + kRetake : now;
  if (u.inFlight) {
    if (reason == RETAKE) oweBy(u, latest);
    return IN_FLIGHT;
  }
  oweBy(u, latest);
  Clock::time_point when;
  // The verdict is SEND only once the due time has come; otherwise the caller has to schedule the
  // owed listing.
  if (due(user, when) && when <= now) return SEND;
  return OWED;
}

// Resetting grown and shrunk means they count only the changes followed while this listing is out.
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
  when = !u->out.empty() ? u->latest : Clock::time_point();
  // With no steps out, when starts at the epoch, so only the gap applies. For example, with
  // lastSent at 100 ms and a gap of 500 ms the listing is due at 600 ms or later.
  if (u->sentOnce) when = std::max(when, u->lastSent + kGap);
  return true;
}

void ListingPace::followed(const std::string& user, int64_t delta) {
  std::map<std::string, User>::iterator it = users_.find(user);
  // Changes are counted only while a listing is in flight. A zero delta goes to shrunk and leaves
  // it unchanged.
  if (it == users_.end() || !it->second.inFlight) return;
  if (delta > 0)
    it->second.grown = sum(it->second.grown, delta);
  else
    it->second.shrunk = sum(it->second.shrunk, negated(delta));
}

// Worked example: listed 1000, shrunk 50, grown 20, and open steps of +300 and -100 give lowest
// 650 and highest 1120, so a followed 1200 returns 1120. An unknown user is read as a
// default-constructed User.
int64_t ListingPace::straddledUsed(const std::string& user, int64_t listed, int64_t followedUsed) const {
  const User none;
  const User* u = find(user);
  if (u == 0) u = &none;
  // The listed count holds each ended step's change or not, and each step out's or not: without
  // the steps out, the server's count lies within [listed - shrunk - adds, listed + grown + gives].
  int64_t adds = 0, gives = 0;
  for (std::map<int64_t, int64_t>::const_iterator it = u->out.begin(); it != u->out.end(); ++it) {
    if (it->second > 0)
      adds = sum(adds, it->second);
    else
      gives = sum(gives, negated(it->second));
  }
  const int64_t lowest = sum(sum(listed, negated(u->shrunk)), negated(adds));
  const int64_t highest = sum(sum(listed, u->grown), gives);
  return std::min(std::max(followedUsed, lowest), highest);
}

void ListingPace::clear() { users_.clear(); }
