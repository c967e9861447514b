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

// A Python exception raised inside the core's work, as core::HostRaised:
// it passes every handler of the core and is raised again as itself
// (KeyboardInterrupt stays KeyboardInterrupt, with its traceback) by
// set_host_raised_error.
[[noreturn]] void throw_host_raised(pybind11::error_already_set& e);
void set_host_raised_error(const core::HostRaised& e);

// Runs f, a call into Python made from inside the core's work (a logging
// handler, a caller's callback), with the GIL held: whatever Python raises
// there leaves as itself.
template <class F>
decltype(auto) host_callback(F&& f) {
  try {
    return f();
  } catch (pybind11::error_already_set& e) {
    throw_host_raised(e);
  }
}

}  // namespace ostrel::py
