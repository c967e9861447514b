/*
 * Keeps the process-wide count of raised flags that check_stop reads first. A compare-exchange
 * from zero lets only a flag's first request set its reason and add one to the count. A flag
 * destroyed while raised takes its one back, so the count returns to zero once no raised flag is
 * alive. Each thread's current flag sits in a thread-local that StopScope swaps in and later
 * restores.
 */
#include "core/stop.h"

namespace ostrel::core {

namespace detail {
std::atomic<int> raised_flags{0};
}

namespace {
thread_local std::shared_ptr<StopFlag> current_flag;
}

StopFlag::~StopFlag() {
  if (requested()) detail::raised_flags.fetch_sub(1, std::memory_order_relaxed);
}

void StopFlag::request(StopReason reason) noexcept {
  int expected = 0;
  if (reason_.compare_exchange_strong(expected, static_cast<int>(reason), std::memory_order_acq_rel))
    detail::raised_flags.fetch_add(1, std::memory_order_relaxed);
}

StopScope::StopScope(std::shared_ptr<StopFlag> flag) {
  if (!flag) return;
  previous_ = std::move(current_flag);
  current_flag = std::move(flag);
  active_ = true;
}

StopScope::~StopScope() {
  if (active_) current_flag = std::move(previous_);
}

std::shared_ptr<StopFlag> current_stop_flag() { return current_flag; }

void detail::check_stop_slow() {
  const StopFlag* flag = current_flag.get();
  if (flag && flag->requested()) throw Stopped(flag->reason());
}

bool stop_requested() {
  const StopFlag* flag = current_flag.get();
  return flag && flag->requested();
}

}  // namespace ostrel::core
