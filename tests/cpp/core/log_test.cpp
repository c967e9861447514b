/*
 * Tests per-thread log collection and holding. A LogCollectorScope installs a collector for its
 * own thread until the scope ends, and the collector gathers warnings and errors but not info. A
 * LogHold on one logger name keeps that logger's warnings and errors from both the sink and the
 * collector, and hands them back through take().
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <thread>

namespace ostrel {
namespace {

// Flattens records to "logger|level|message" so whole sequences compare at once; a warning from
// "ostrel" saying w1 becomes "ostrel|30|w1".
std::vector<std::string> messages(const std::vector<LogCollector::Record>& records) {
  std::vector<std::string> out;
  for (const auto& r : records)
    out.push_back(r.logger + "|" + std::to_string(static_cast<int>(r.level)) + "|" + r.message);
  return out;
}

TEST(LogCollector, GathersThisThreadsWarningsWithOrWithoutASink) {
  auto mine = std::make_shared<LogCollector>();
  auto theirs = std::make_shared<LogCollector>();
  {
    LogCollectorScope scope(mine);
    // Below warning level, so it never reaches the collector.
    Logger("ostrel").info("not a warning");
    Logger("ostrel").warning("w1");
    // built although no sink would take it
    Logger("ostrel.frontend").log_lazy(LogLevel::Error, [] { return std::string("e1"); });
    // The new thread starts with no collector, and installing theirs there leaves mine untouched.
    std::thread other([&] {
      Logger("ostrel").warning("from a thread without a collector");
      LogCollectorScope their_scope(theirs);
      Logger("ostrel").warning("w2");
    });
    other.join();
    {
      // A null scope suspends collection. The outer collector returns when it ends, which is why
      // w3 is gathered.
      LogCollectorScope none(nullptr);
      Logger("ostrel").warning("while none is installed");
    }
    Logger("ostrel").warning("w3");
  }
  Logger("ostrel").warning("after the scope");
  EXPECT_EQ(current_log_collector(), nullptr);
  EXPECT_EQ(messages(mine->take()),
            (std::vector<std::string>{"ostrel|30|w1", "ostrel.frontend|40|e1", "ostrel|30|w3"}));
  // take() empties the collector, so a second call finds nothing.
  EXPECT_TRUE(mine->take().empty());
  EXPECT_EQ(messages(theirs->take()), (std::vector<std::string>{"ostrel|30|w2"}));
}

TEST(LogHold, HoldsOneLoggersWarningsFromTheSinkAndTheCollectorWhileItLives) {
  struct Sink : LogSink {
    std::vector<std::string> written;
    bool enabled(const std::string&, LogLevel) override { return true; }
    void write(const std::string& logger, LogLevel, const std::string& message) override {
      written.push_back(logger + "|" + message);
    }
  };
  auto sink = std::make_shared<Sink>();
  // The sink is process-wide and is cleared once the test ends.
  set_log_sink(sink);
  auto collector = std::make_shared<LogCollector>();
  std::vector<LogCollector::Record> outer_held, inner_held;
  {
    LogCollectorScope scope(collector);
    LogHold outer("ostrel");
    Logger("ostrel").warning("held");
    Logger("ostrel").info("not a warning");
    Logger("ostrel.genai").warning("another logger");
    {
      // The innermost hold of the same logger takes the error, and the outer hold never sees it.
      LogHold inner("ostrel");
      Logger("ostrel").error("held inside");
      inner_held = inner.take();
    }
    Logger("ostrel").warning("held again");
    outer_held = outer.take();
  }
  Logger("ostrel").warning("after");
  set_log_sink(nullptr);
  EXPECT_EQ(messages(outer_held), (std::vector<std::string>{"ostrel|30|held", "ostrel|30|held again"}));
  EXPECT_EQ(messages(inner_held), (std::vector<std::string>{"ostrel|40|held inside"}));
  // Only what no hold took reaches the sink, including info and the warning written after the
  // holds ended.
  EXPECT_EQ(sink->written, (std::vector<std::string>{"ostrel|not a warning", "ostrel.genai|another logger",
                                                      "ostrel|after"}));
  EXPECT_EQ(messages(collector->take()), (std::vector<std::string>{"ostrel.genai|30|another logger"}));
}

}  // namespace
}  // namespace ostrel
