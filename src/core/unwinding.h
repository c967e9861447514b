// Exceptions that end a piece of work without being a failure of it. No
// handler of the core reports one as an error of the model, or takes the
// work back to try another road: a handler that catches everything lets
// them pass first (catch (const core::Unwinding&) { throw; }). None is a
// std::exception, so handlers of std::exception never see them.
#pragma once

#include <memory>
#include <utility>

namespace ostrel::core {

class Unwinding {
 public:
  virtual ~Unwinding() = default;

 protected:
  Unwinding() = default;
  Unwinding(const Unwinding&) = default;
  Unwinding& operator=(const Unwinding&) = default;
};

// An exception of the host runtime raised while the core called back into
// it (a logging handler taking a warning, a callback a caller gave): the
// user's Ctrl-C landing there, or any other. It leaves the core as itself;
// the bindings raise the host's own exception again.
class HostRaised : public Unwinding {
 public:
  explicit HostRaised(std::shared_ptr<void> original) : original_(std::move(original)) {}
  // The host's exception, as the bindings keep it.
  const std::shared_ptr<void>& original() const { return original_; }

 private:
  std::shared_ptr<void> original_;
};

}  // namespace ostrel::core
