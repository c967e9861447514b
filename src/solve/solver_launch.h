// How a solver process is started: the caller's Python, its interpreter
// options and its environment, as they stand when a solve begins.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace ostrel::py {

// The Python that runs a solver process, in the words it needs: the
// program name (sys.executable), the caller's interpreter options and the
// environment, taken with the GIL held before a solve starts or a process
// is made ahead.
struct SolverLaunch {
  std::string python;
  std::vector<std::string> flags;  // the caller's interpreter options (sys.flags)
  std::vector<std::string> environment;
  // The file of the solver process's native checks (ostrel._solver_aid,
  // beside this package's modules), or empty where it is not found.
  std::string aid;
  // The launch as the caller's Python stands now. What was read last time
  // is kept and given again while sys.executable, sys.flags,
  // sys.warnoptions, sys._xoptions and the environment are as they were
  // (each compared on every call, which costs far less than reading them
  // afresh). Requires the GIL.
  static std::shared_ptr<const SolverLaunch> current();
};

}  // namespace ostrel::py
