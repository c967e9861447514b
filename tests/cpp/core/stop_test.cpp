#include "core/stop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "frontend/compiler.h"

namespace ostrel::core {
namespace {

// A model whose generation runs for minutes: 4e8 combinations, none kept.
const char* kLongGeneration =
    "range R = 1..20000;\n"
    "dvar float+ x;\n"
    "minimize x;\n"
    "subject to {\n"
    "  forall(i in R, j in R : i * j < 0) x >= i + j;\n"
    "}\n";

TEST(Stop, AFlagStopsOnlyTheWorkOfItsOwnThreadAndScope) {
  auto mine = std::make_shared<StopFlag>();
  auto other = std::make_shared<StopFlag>();
  other->request(StopReason::Interrupt);
  std::optional<StopReason> seen_by_other;
  std::thread t([&] {
    StopScope scope(other);
    try {
      check_stop();
    } catch (const Stopped& e) {
      seen_by_other = e.reason();
    }
  });
  t.join();
  EXPECT_EQ(seen_by_other, StopReason::Interrupt);
  {
    StopScope scope(mine);
    EXPECT_NO_THROW(check_stop());  // another thread's raised flag is not ours
    {
      StopScope inner(other);
      EXPECT_THROW(check_stop(), Stopped);
    }
    EXPECT_NO_THROW(check_stop());  // the outer flag is back
    mine->request(StopReason::Cancel);
    mine->request(StopReason::Interrupt);  // the first reason stays
    try {
      check_stop();
      ADD_FAILURE() << "not stopped";
    } catch (const Stopped& e) {
      EXPECT_EQ(e.reason(), StopReason::Cancel);
    }
  }
  EXPECT_NO_THROW(check_stop());  // outside every scope nothing stops
  mine.reset();
  other.reset();
  EXPECT_EQ(detail::raised_flags.load(), 0);  // the cheap test is cheap again
}

// A model on one line whose execute blocks take seconds to read (blocks
// of 'i++;' that change no model data).
std::string long_blocks() {
  std::string block = "execute { var i = 0; ";
  for (int k = 0; k < 2000; ++k) block += "i++; ";
  block += "} ";
  std::string model;
  for (int k = 0; k < 3000; ++k) model += block;
  return model + "dvar float+ x; minimize x; subject to { x >= 1; }";
}

class StopsWork : public ::testing::TestWithParam<std::string (*)()> {};

TEST_P(StopsWork, ARaisedFlagEndsTheWorkAsStoppedNotAsAModelError) {
  const std::string model = GetParam()();
  auto flag = std::make_shared<StopFlag>();
  bool stopped = false;
  std::thread work([&] {
    StopScope scope(flag);
    try {
      frontend::OPLCompiler().build_model(model, std::nullopt);
    } catch (const Stopped&) {
      stopped = true;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto asked = std::chrono::steady_clock::now();
  flag->request(StopReason::Cancel);
  work.join();
  EXPECT_TRUE(stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(GenerationAndReading, StopsWork,
                         ::testing::Values(+[] { return std::string(kLongGeneration); }, &long_blocks));

}  // namespace
}  // namespace ostrel::core
