// The pace of the full listings (space and folder) and the count of each user's steps that
// change what the server counts of the user's space (a create, a merge, a removal).
//
// For each user: at most one listing in flight and one owed, and at most one sent a second.
// A listing asked for while one is out, or within the second after the last one went, is owed
// and goes once it may. A listing that a step straddled (a step of its user began or ended
// between its sending and its answer, so its space and folder may not be one view of the
// server) is owed again, to go once no such step is out any more, or at the latest RETAKE_MS
// after it was owed: never at once, never in a loop faster than the pace.
//
// The steps out are kept per user: a step out when another user logs in is still counted when
// its user comes back, and its end (whoever is logged in then) ends it for its own user. Each
// step out carries what it may change of the user's used space on the server, so that an answer
// straddled by steps still bounds the used space (another client's bytes show at once).
//
// Thread rule: the engine thread only (pure bookkeeping; the time is given by the caller).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

class ListingPace {
 public:
  typedef std::chrono::steady_clock Clock;
  static constexpr int GAP_MS = 1000;     // at least this long from one listing's sending to the next
  static constexpr int RETAKE_MS = 5000;  // an owed retake goes at the latest this long after it was owed

  // Why a listing is asked for.
  enum Reason {
    ASKED,   // the user's (the dialog), or the engine's after a deletion: goes as soon as the pace allows
    RETAKE   // the last one was straddled: goes once the steps settle, or after RETAKE_MS
  };
  // What to do with a listing asked for now.
  enum Verdict {
    SEND,       // send it now (sent() books it)
    IN_FLIGHT,  // one is out: its answer serves
    OWED        // owed: goes at due()
  };

  // A step of `user` that changes the server's space went out: `effect` is what it may change of
  // the used space (bytes added when > 0, given back when < 0). The number given (never 0) ends
  // it once its result was taken, or it never went.
  int64_t stepBegins(const std::string& user, int64_t effect);
  void stepEnded(const std::string& user, int64_t step);
  int stepsOut(const std::string& user) const;
  // The steps of the user begun so far (a listing sent while none was out carries it; its
  // answer is one view of the server when no step began since).
  int64_t stepsBegun(const std::string& user) const;

  // A listing for `user` asked for at `now`. IN_FLIGHT books nothing for ASKED (its answer
  // serves the asker) and owes a RETAKE.
  Verdict ask(const std::string& user, Reason reason, Clock::time_point now);
  // The listing asked for went at `now`: it is in flight, nothing is owed.
  void sent(const std::string& user, Clock::time_point now);
  // The listing's answer came (for its user, whoever is logged in now).
  void answered(const std::string& user);
  // A listing of the user that the last answer owes (straddled): owed as a RETAKE.
  void owe(const std::string& user, Clock::time_point now);
  bool inFlight(const std::string& user) const;
  bool owed(const std::string& user) const;
  // When the user's owed listing may go (none in flight): true with `when` (which may be past).
  bool due(const std::string& user, Clock::time_point& when) const;

  // The user's space as this client followed it changed by `delta` through a step's result
  // since the listing in flight was sent (what a straddled answer may or may not hold).
  void followed(const std::string& user, int64_t delta);
  // The used space to take from a straddled answer of `listed` bytes: the one this client followed
  // (the steps still out not in it), held within what the listing allows given the steps that
  // ended while it was out and those still out (each may or may not be in the listed count).
  // Another client's bytes thus show even while the user's own steps straddle every listing.
  int64_t straddledUsed(const std::string& user, int64_t listed, int64_t followedUsed) const;

  void clear();

  // a + b and -a held within int64_t: sizes and space values come from the server and may be
  // anything a JSON number gives.
  static int64_t sum(int64_t a, int64_t b);
  static int64_t negated(int64_t a);

 private:
  struct User {
    std::map<int64_t, int64_t> out;  // the steps out and what each may change
    int64_t stepsBegun = 0;
    bool inFlight = false;
    bool owed = false;
    bool sentOnce = false;
    Clock::time_point lastSent;
    Clock::time_point latest;  // an owed listing goes by then, steps out or not
    int64_t grown = 0;         // followed growth and shrinkage since the listing in flight went
    int64_t shrunk = 0;
  };
  void oweBy(User& u, Clock::time_point latest);
  const User* find(const std::string& user) const;

  std::map<std::string, User> users_;
};
