// Waiting for a fixed amount of work (rounds, characters typed, windows found, uploads ended):
// a loaded machine under a sanitizer may take any total time over it, so a test judges a hang by
// progress that stops, never by a total time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace pwtest {

// Waits until done() holds. progress() is a count of the work done so far that only grows as
// the work goes on (so the wait is bounded by the work itself); the wait fails once it has not
// changed for stallMs (the work stopped moving), and in any case after overallMs (work that
// moves for ever without getting done: a fault too, and the test must end by itself).
inline bool waitWhileMoving(const std::function<bool()>& done, const std::function<long long()>& progress,
                            int stallMs = 10000, int overallMs = 600000) {
  using Clock = std::chrono::steady_clock;
  long long last = progress();
  const Clock::time_point started = Clock::now();
  Clock::time_point moved = started;
  while (!done()) {
    long long now = progress();
    if (now != last) {
      last = now;
      moved = Clock::now();
    } else if (Clock::now() - moved >= std::chrono::milliseconds(stallMs)) {
      return done();
    }
    if (Clock::now() - started >= std::chrono::milliseconds(overallMs)) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace pwtest
