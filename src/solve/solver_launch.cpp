#include "solve/solver_launch.h"

#include "solve/solver_aid.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

extern char** environ;

namespace pyb = pybind11;

namespace ostrel::py {

namespace {

// An attribute of sys as it is now (null when absent), read without an
// import.
pyb::object sys_attribute(const char* name) {
  return pyb::reinterpret_borrow<pyb::object>(PySys_GetObject(name));  // borrowed; null when absent
}

// The interpreter options that run Python as the caller runs it, as
// Python's subprocess passes them on (sys.flags, sys.warnoptions and the
// -X options), with -P always (the solver's program does not import from
// the folder it runs in).
std::vector<std::string> interpreter_flags(const pyb::object& flags, const pyb::object& warnoptions,
                                           const pyb::object& xoptions) {
  auto flag = [&](const char* name) -> long {
    return flags && pyb::hasattr(flags, name) ? pyb::int_(flags.attr(name)).cast<long>() : 0;
  };
  std::vector<std::string> args;
  if (flag("optimize") > 0) args.push_back("-" + std::string(static_cast<std::size_t>(flag("optimize")), 'O'));
  const std::initializer_list<std::pair<const char*, char>> letters{
      {"debug", 'd'}, {"dont_write_bytecode", 'B'}, {"no_site", 'S'}, {"verbose", 'v'}, {"bytes_warning", 'b'},
      {"quiet", 'q'}};
  for (const auto& [name, letter] : letters) {
    const long v = flag(name);
    if (v > 0) args.push_back("-" + std::string(static_cast<std::size_t>(std::min(v, 3L)), letter));
  }
  if (flag("isolated")) {
    args.push_back("-I");
  } else {
    if (flag("ignore_environment")) args.push_back("-E");
    if (flag("no_user_site")) args.push_back("-s");
    if (PY_VERSION_HEX >= 0x030b0000) args.push_back("-P");
  }
  std::vector<std::string> warnings;
  if (warnoptions)
    for (const pyb::handle w : pyb::list(warnoptions)) warnings.push_back(pyb::str(w));
  auto drop = [&](const std::string& option) {
    const auto it = std::find(warnings.begin(), warnings.end(), option);
    if (it != warnings.end()) warnings.erase(it);
  };
  const long bytes_warning = flag("bytes_warning");
  if (bytes_warning > 1) drop("error::BytesWarning");
  else if (bytes_warning) drop("default::BytesWarning");
  if (flag("dev_mode")) drop("default");
  for (const std::string& w : warnings) args.push_back("-W" + w);
  if (flag("dev_mode")) args.insert(args.end(), {"-X", "dev"});
  const pyb::dict options = xoptions ? pyb::dict(xoptions) : pyb::dict();
  for (const char* option : {"faulthandler", "tracemalloc", "importtime", "frozen_modules", "showrefcount", "utf8"}) {
    if (!options.contains(option)) continue;
    const pyb::object value = options[option];
    args.insert(args.end(), {"-X", value.is(pyb::bool_(true)) ? std::string(option)
                                                              : std::string(option) + "=" + std::string(pyb::str(value))});
  }
  return args;
}

// A copy of a list or dict of sys (which the caller may change in place),
// to tell later whether it changed; another object is kept as it is.
pyb::object snapshot(const pyb::object& o) {
  if (!o) return o;
  PyObject* copy = PyList_Check(o.ptr()) ? PyList_GetSlice(o.ptr(), 0, PyList_GET_SIZE(o.ptr()))
                   : PyDict_Check(o.ptr()) ? PyDict_Copy(o.ptr())
                                           : nullptr;
  if (!copy) {
    PyErr_Clear();
    return o;
  }
  return pyb::reinterpret_steal<pyb::object>(copy);
}

// Whether an attribute of sys equals what was kept of it.
bool unchanged(const pyb::object& now, const pyb::object& kept) {
  if (!now || !kept) return !now && !kept;
  const int same = PyObject_RichCompareBool(now.ptr(), kept.ptr(), Py_EQ);
  if (same < 0) PyErr_Clear();
  return same == 1;
}

// What the last launch was made from, and the launch.
struct Kept {
  pyb::object executable, flags, warnoptions, xoptions;
  std::vector<std::string> environment;  // as the process had it (without our additions)
  std::shared_ptr<const SolverLaunch> launch;

  bool holds(const pyb::object& exe, const pyb::object& fl, const pyb::object& warn, const pyb::object& x) const {
    // sys.flags cannot change in place: the object itself is compared
    if (fl.ptr() != flags.ptr() || !unchanged(exe, executable) || !unchanged(warn, warnoptions) ||
        !unchanged(x, xoptions))
      return false;
    std::size_t k = 0;
    for (char** e = environ; e && *e; ++e, ++k)
      if (k >= environment.size() || environment[k] != *e) return false;
    return k == environment.size();
  }
};

// Read and replaced with the GIL held. Never destroyed (its Python objects
// would outlive the interpreter).
std::shared_ptr<const Kept>& kept_launch() {
  static auto* kept = new std::shared_ptr<const Kept>();
  return *kept;
}

}  // namespace

std::shared_ptr<const SolverLaunch> SolverLaunch::current() {
  const pyb::object executable = sys_attribute("executable"), flags = sys_attribute("flags"),
                    warnoptions = sys_attribute("warnoptions"), xoptions = sys_attribute("_xoptions");
  // a copy of the handle: another thread may replace it while this one
  // compares (a comparison can run Python code)
  const std::shared_ptr<const Kept> last = kept_launch();
  if (last && last->holds(executable, flags, warnoptions, xoptions)) return last->launch;

  auto kept = std::make_shared<Kept>();
  kept->executable = snapshot(executable);
  kept->flags = flags;
  kept->warnoptions = snapshot(warnoptions);
  kept->xoptions = snapshot(xoptions);
  auto launch = std::make_shared<SolverLaunch>();
  if (executable && !executable.is_none()) launch->python = executable.cast<std::string>();
  launch->flags = interpreter_flags(flags, warnoptions, xoptions);
  bool blas = false;
  for (char** e = environ; e && *e; ++e) {
    kept->environment.emplace_back(*e);
    if (std::strncmp(*e, "OPENBLAS_NUM_THREADS=", 21) == 0) blas = true;
  }
  launch->environment = kept->environment;
  // the process does no linear algebra of NumPy's: no pool of its threads
  if (!blas) launch->environment.emplace_back("OPENBLAS_NUM_THREADS=1");
  launch->aid = solve::solver_aid_module();
  kept->launch = std::move(launch);
  kept_launch() = kept;
  return kept->launch;
}

}  // namespace ostrel::py
