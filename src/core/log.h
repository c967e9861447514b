// Logging through a sink. The core never writes diagnostics itself: each
// Logger forwards to the installed sink (the Python bindings install one
// that hands records to the host's logging module). With no sink installed
// nothing is logged.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ostrel {

enum class LogLevel : int { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual bool enabled(const std::string& logger, LogLevel level) = 0;
  virtual void write(const std::string& logger, LogLevel level, const std::string& message) = 0;
};

// Installs the process-wide sink (none to disable logging).
void set_log_sink(std::shared_ptr<LogSink> sink);
std::shared_ptr<LogSink> log_sink();

// Gathers the warnings (and worse) logged by one piece of work, besides
// what the sink does with them: a server hands them to the client that
// asked for the work. It is installed per thread (LogCollectorScope); a
// thread started for the work installs the same collector.
class LogCollector {
 public:
  struct Record {
    std::string logger;
    LogLevel level;
    std::string message;
  };
  void add(Record record);
  // The records so far, in the order logged; the collector is left empty.
  std::vector<Record> take();

 private:
  std::mutex mutex_;
  std::vector<Record> records_;
};

// The collector of this thread, null when none.
std::shared_ptr<LogCollector> current_log_collector();

// Installs a collector for this thread while it lives (null: none).
class LogCollectorScope {
 public:
  explicit LogCollectorScope(std::shared_ptr<LogCollector> collector);
  ~LogCollectorScope();
  LogCollectorScope(const LogCollectorScope&) = delete;
  LogCollectorScope& operator=(const LogCollectorScope&) = delete;

 private:
  std::shared_ptr<LogCollector> previous_;
};

// Holds back the warnings (and worse) that this thread logs under one
// logger while it lives: they reach neither the sink nor a collector, and
// stay here for take(). For work whose warnings are told again, or told
// better, by the work that follows it. Holds nest: the innermost holds.
class LogHold {
 public:
  explicit LogHold(std::string logger);
  ~LogHold();
  LogHold(const LogHold&) = delete;
  LogHold& operator=(const LogHold&) = delete;
  bool holds(const std::string& logger, LogLevel level) const {
    return level >= LogLevel::Warning && logger == logger_;
  }
  void add(LogCollector::Record record) { records_.push_back(std::move(record)); }
  // The records held so far, in the order logged; the hold is left empty.
  std::vector<LogCollector::Record> take() { return std::exchange(records_, {}); }

 private:
  std::string logger_;
  std::vector<LogCollector::Record> records_;
  LogHold* previous_;
};

class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  bool enabled(LogLevel level) const;
  void log(LogLevel level, const std::string& message) const;
  // Builds the message only when the level is enabled.
  template <class F>
  void log_lazy(LogLevel level, F&& make) const {
    if (enabled(level)) log(level, make());
  }
  void debug(const std::string& m) const { log(LogLevel::Debug, m); }
  void info(const std::string& m) const { log(LogLevel::Info, m); }
  void warning(const std::string& m) const { log(LogLevel::Warning, m); }
  void error(const std::string& m) const { log(LogLevel::Error, m); }

 private:
  std::string name_;
};

}  // namespace ostrel
