#include "python/common/interrupt.h"

#include <atomic>

namespace ostrel::py {

namespace pyb = pybind11;

namespace {

// One handler per module at a time: scopes nest, the outermost installs it.
int depth = 0;
struct sigaction previous_action;
std::atomic<core::StopFlag*> target{nullptr};

void on_interrupt(int sig, siginfo_t* info, void* context) {
  if (core::StopFlag* flag = target.load(std::memory_order_acquire)) flag->request(core::StopReason::Interrupt);
  const struct sigaction& p = previous_action;
  if (p.sa_flags & SA_SIGINFO) {
    if (p.sa_sigaction) p.sa_sigaction(sig, info, context);
  } else if (p.sa_handler != SIG_DFL && p.sa_handler != SIG_IGN && p.sa_handler) {
    p.sa_handler(sig);
  }
}

// The thread the runtime runs its signal handlers in (the main thread of
// the main interpreter, as threading.main_thread() names it, a forked
// child's included), asked without importing anything where the runtime
// says it directly.
bool in_main_thread() {
#if PY_VERSION_HEX < 0x030d0000
  return _PyOS_IsMainThread() != 0;
#else
  pyb::module_ threading = pyb::module_::import("threading");
  pyb::object main_ident = threading.attr("main_thread")().attr("ident");
  return main_ident.equal(threading.attr("get_ident")());
#endif
}

// Whether someone (as a rule the runtime) handles SIGINT now.
bool sigint_handled() {
  struct sigaction now {};
  if (::sigaction(SIGINT, nullptr, &now) != 0) return false;
  if (now.sa_flags & SA_SIGINFO) return now.sa_sigaction != nullptr;
  return now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
}

}  // namespace

InterruptScope::InterruptScope() {
  std::shared_ptr<core::StopFlag> flag = core::current_stop_flag();
  const bool main = in_main_thread();
  if (!main) return;
  if (depth > 0) {
    ++depth;
    installed_ = true;
    return;
  }
  if (!sigint_handled()) return;
  if (!flag) {
    flag = std::make_shared<core::StopFlag>();
    scope_.emplace(flag);
  }
  target.store(flag.get(), std::memory_order_release);
  struct sigaction action {};
  action.sa_sigaction = &on_interrupt;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGINT, &action, &previous_action) != 0) {
    target.store(nullptr);
    scope_.reset();
    return;
  }
  depth = 1;
  installed_ = true;
}

InterruptScope::~InterruptScope() {
  if (!installed_) return;
  if (--depth > 0) return;
  ::sigaction(SIGINT, &previous_action, nullptr);
  target.store(nullptr, std::memory_order_release);
  scope_.reset();
}

void set_stopped_error(const core::Stopped& e) {
  if (e.reason() == core::StopReason::Interrupt) {
    if (PyErr_CheckSignals() != 0) return;  // the runtime's handler raised it
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    return;
  }
  PyErr_SetString(PyExc_RuntimeError, "the call was cancelled");
}

void throw_host_raised(pyb::error_already_set& e) {
  throw core::HostRaised(std::make_shared<pyb::error_already_set>(std::move(e)));
}

void set_host_raised_error(const core::HostRaised& e) {
  static_cast<pyb::error_already_set*>(e.original().get())->restore();
}

}  // namespace ostrel::py
