// Ctrl-C and cancellation in the modules: the work a module runs obeys the
// calling thread's stop flag (core/stop.h); these pieces connect that flag to
// the Python runtime.
#pragma once

#include <pybind11/pybind11.h>

#include <csignal>
#include <memory>
#include <optional>

#include "core/stop.h"

namespace ostrel::py {

// While one lives in the main thread, and the runtime handles SIGINT there,
// Ctrl-C raises the stop flag of the work (the thread's current flag, or a
// new one made current for the scope) and is then passed on to the
// runtime's own handler, so the KeyboardInterrupt follows as usual once the
// work has stopped. In other threads it only keeps their current flag.
// Construct and destroy with the GIL held.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  std::optional<core::StopScope> scope_;
  bool installed_ = false;
};

// Sets the Python error for work that stopped: KeyboardInterrupt for Ctrl-C
// (taking the pending signal, so it is raised once), RuntimeError for a
// cancelled call.
void set_stopped_error(const core::Stopped& e);

}  // namespace ostrel::py
