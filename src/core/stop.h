// Stopping work on request: Ctrl-C in the command line and the IDE, a call
// cancelled by a client, a server whose client went away. Whoever may ask
// holds a StopFlag; the thread that works makes it current with a StopScope,
// and its long loops call check_stop(), which throws Stopped once the flag
// is raised. While no flag anywhere is raised, check_stop() costs one load
// of a shared counter.
#pragma once

#include <atomic>
#include <memory>

#include "core/unwinding.h"

namespace ostrel::core {

enum class StopReason : int {
  None = 0,
  Interrupt = 1,  // the user's Ctrl-C
  Cancel = 2,     // the caller no longer wants the result
};

class StopFlag {
 public:
  StopFlag() = default;
  ~StopFlag();
  StopFlag(const StopFlag&) = delete;
  StopFlag& operator=(const StopFlag&) = delete;

  // Raises the flag; the first reason stays. Safe in a signal handler.
  void request(StopReason reason) noexcept;
  StopReason reason() const noexcept { return static_cast<StopReason>(reason_.load(std::memory_order_acquire)); }
  bool requested() const noexcept { return reason() != StopReason::None; }

 private:
  std::atomic<int> reason_{0};
};

// Thrown by check_stop(). An Unwinding, not a std::exception: code that
// catches std::exception to try another road lets it pass, and so does the
// front end's error reporting. The few catch-all handlers that take work
// back rethrow it first.
class Stopped : public Unwinding {
 public:
  explicit Stopped(StopReason reason) : reason_(reason) {}
  const char* what() const noexcept {
    return reason_ == StopReason::Interrupt ? "interrupted" : "cancelled";
  }
  StopReason reason() const { return reason_; }

 private:
  StopReason reason_;
};

// Makes `flag` the calling thread's stop flag while it lives; the previous
// one comes back afterwards. A null flag leaves the current one in place.
class StopScope {
 public:
  explicit StopScope(std::shared_ptr<StopFlag> flag);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  std::shared_ptr<StopFlag> previous_;
  bool active_ = false;
};

// The calling thread's stop flag, null outside every StopScope.
std::shared_ptr<StopFlag> current_stop_flag();

namespace detail {
// How many raised flags exist anywhere in the process.
extern std::atomic<int> raised_flags;
void check_stop_slow();
}  // namespace detail

// Throws Stopped when the calling thread's flag is raised.
inline void check_stop() {
  if (detail::raised_flags.load(std::memory_order_relaxed) != 0) [[unlikely]]
    detail::check_stop_slow();
}

// Whether the calling thread's flag is raised (no throw).
bool stop_requested();

}  // namespace ostrel::core
