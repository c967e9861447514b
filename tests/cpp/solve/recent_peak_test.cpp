// The most solves at once within the last minute, on a clock the test sets.
#include "solve/recent_peak.h"

#include <gtest/gtest.h>

namespace ostrel::solve {
namespace {

using std::chrono::seconds;

TEST(RecentPeak, TheMostOfTheWindowFallsAsItsPeaksLeaveIt) {
  RecentPeak recent(seconds(60));
  const RecentPeak::Clock::time_point t0{};
  EXPECT_EQ(recent.most(t0), 0u);
  EXPECT_EQ(recent.next_fall(), RecentPeak::Clock::time_point::max());
  recent.note(8, t0);               // eight at once
  recent.note(3, t0 + seconds(30));  // three at once, later
  recent.note(1, t0 + seconds(40));
  EXPECT_EQ(recent.most(t0 + seconds(59)), 8u);
  EXPECT_EQ(recent.next_fall(), t0 + seconds(60));
  // a minute after the eight, the three of the last minute remain
  EXPECT_EQ(recent.most(t0 + seconds(60)), 3u);
  EXPECT_EQ(recent.next_fall(), t0 + seconds(90));
  EXPECT_EQ(recent.most(t0 + seconds(95)), 1u);
  EXPECT_EQ(recent.most(t0 + seconds(100)), 0u);
}

TEST(RecentPeak, ALaterNoteOfAsManyKeepsThemLonger) {
  RecentPeak recent(seconds(60));
  const RecentPeak::Clock::time_point t0{};
  recent.note(4, t0);
  recent.note(4, t0 + seconds(50));  // four at once again
  recent.note(2, t0 + seconds(55));
  EXPECT_EQ(recent.most(t0 + seconds(100)), 4u);
  EXPECT_EQ(recent.most(t0 + seconds(110)), 2u);
  recent.note(6, t0 + seconds(111));  // more than any before: the others go
  EXPECT_EQ(recent.most(t0 + seconds(111)), 6u);
  EXPECT_EQ(recent.most(t0 + seconds(171)), 0u);
}

}  // namespace
}  // namespace ostrel::solve
