// The most solves that ran at once within a window of time that ends now,
// for keeping as many idle solver processes as recent solves needed. The
// clock is the caller's: every call says what time it is.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <utility>

namespace ostrel::solve {

class RecentPeak {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RecentPeak(Clock::duration window) : window_(window) {}

  // Notes that `count` solves ran at once at `now` (times never go back).
  void note(std::size_t count, Clock::time_point now) {
    while (!peaks_.empty() && peaks_.back().second <= count) peaks_.pop_back();
    peaks_.emplace_back(now, count);
  }

  // The most noted within the window that ends at `now`; 0 when none was.
  std::size_t most(Clock::time_point now) {
    while (!peaks_.empty() && peaks_.front().first + window_ <= now) peaks_.pop_front();
    return peaks_.empty() ? 0 : peaks_.front().second;
  }

  // When most() next falls (its peak leaves the window); Clock's end of
  // time when nothing is noted.
  Clock::time_point next_fall() const {
    return peaks_.empty() ? Clock::time_point::max() : peaks_.front().first + window_;
  }

 private:
  Clock::duration window_;
  // each peak with the time it was noted: times rising, counts falling, so
  // that the front is the most of the window
  std::deque<std::pair<Clock::time_point, std::size_t>> peaks_;
};

}  // namespace ostrel::solve
