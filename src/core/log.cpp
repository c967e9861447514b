#include "core/log.h"

#include <atomic>
#include <mutex>

namespace ostrel {

namespace {
std::mutex g_sink_mutex;
std::shared_ptr<LogSink> g_sink;
}  // namespace

void set_log_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  g_sink = std::move(sink);
}

std::shared_ptr<LogSink> log_sink() {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  return g_sink;
}

bool Logger::enabled(LogLevel level) const {
  auto sink = log_sink();
  return sink && sink->enabled(name_, level);
}

void Logger::log(LogLevel level, const std::string& message) const {
  auto sink = log_sink();
  if (sink && sink->enabled(name_, level)) sink->write(name_, level, message);
}

}  // namespace ostrel
