/*
 * Routes each record a Logger logs. A LogHold current on this thread takes warnings and worse of
 * its own logger, and they go nowhere else. Otherwise, warnings and worse also go to the thread's
 * collector, and the process-wide sink gets whatever its enabled() accepts. The sink pointer is
 * guarded by a mutex and copied out before use, so a sink replaced during a call stays alive until
 * that call ends. Holds and collectors are per thread, and each scope restores the one it
 * replaced.
 */
#include "core/log.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace ostrel {

namespace {
std::mutex g_sink_mutex;
std::shared_ptr<LogSink> g_sink;
thread_local std::shared_ptr<LogCollector> t_collector;
thread_local LogHold* t_hold = nullptr;

bool collected(LogLevel level) { return t_collector && level >= LogLevel::Warning; }
}  // namespace

void LogCollector::add(Record record) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(std::move(record));
}

std::vector<LogCollector::Record> LogCollector::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(records_, {});
}

std::shared_ptr<LogCollector> current_log_collector() { return t_collector; }

LogCollectorScope::LogCollectorScope(std::shared_ptr<LogCollector> collector)
    : previous_(std::exchange(t_collector, std::move(collector))) {}

LogCollectorScope::~LogCollectorScope() { t_collector = std::move(previous_); }

LogHold::LogHold(std::string logger) : logger_(std::move(logger)), previous_(std::exchange(t_hold, this)) {}

LogHold::~LogHold() { t_hold = previous_; }

void set_log_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  g_sink = std::move(sink);
}

std::shared_ptr<LogSink> log_sink() {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  return g_sink;
}

bool Logger::enabled(LogLevel level) const {
  // Held or collected levels count as enabled even when no sink wants them, so log_lazy still
  // builds their message.
  if ((t_hold && t_hold->holds(name_, level)) || collected(level)) return true;
  auto sink = log_sink();
  return sink && sink->enabled(name_, level);
}

void Logger::log(LogLevel level, const std::string& message) const {
  if (t_hold && t_hold->holds(name_, level)) {
    t_hold->add({name_, level, message});
    return;
  }
  if (collected(level)) t_collector->add({name_, level, message});
  auto sink = log_sink();
  if (sink && sink->enabled(name_, level)) sink->write(name_, level, message);
}

}  // namespace ostrel
