// ostrel.ostrel_cli: the console program (`ostrel`, `python -m ostrel`,
// `python -m ostrel.ostrel_cli`). The module is the `__init__` of a package
// of that name, so that its launcher `__main__.py` beside it lets the runtime
// run it with -m (an extension module cannot be run with -m itself).
#include <pybind11/pybind11.h>

#include "cli/command_tree.h"
#include "cli/commands.h"
#include "app/files.h"
#include "app/front_end.h"
#include "core/file_descriptor.h"
#include "python/common/pyhost.h"
#include "python/common/pyvalue.h"

namespace pyb = pybind11;
using ostrel::py::PyHost;

namespace {

const char* const kModuleDoc =
    "Command-line interface for Ostrel.\n"
    "\n"
    "Behavior:\n"
    "- Running with no CLI flags launches the IDE (preserves current behavior).\n"
    "- Use `solve model.mod [data.dat]` to run a model from the command-line.\n"
    "- Solver selection: `--solver highs` (default) or `--solver gurobi`.\n"
    "- Output: `--out json` (default) prints JSON result to stdout (or file with `--out-file`).\n"
    "  Use `--out py` to export the compiled model code as a Python module.\n"
    "\n"
    "This module intentionally avoids extra dependencies and uses `argparse`.\n";

// The "expected exactly str" refusal of a parameter.
void require_text(pyb::handle value, const char* name) {
  if (PyUnicode_CheckExact(value.ptr())) return;
  std::string message = std::string("Argument '") + name + "' has incorrect type (expected str, got " +
                        Py_TYPE(value.ptr())->tp_name + ")";
  if (PyUnicode_Check(value.ptr())) message += ". Subclasses of built-in types are not accepted";
  throw pyb::type_error(message);
}

// A path argument as the bytes the operating system sees.
std::string fs_path(pyb::handle path) {
  pyb::object b = pyb::module_::import("os").attr("fsencode")(path);
  return b.cast<std::string>();
}

std::optional<std::string> data_text(pyb::handle data_path) {
  if (data_path.is_none() || !PyObject_IsTrue(data_path.ptr())) return std::nullopt;
  return ostrel::py::text_bytes(pyb::str(data_path));
}

// Writes out what standard output holds, so that a reader that has gone is
// found here and not at the runtime's exit.
void flush_stdout() {
  try {
    pyb::object out = pyb::module_::import("sys").attr("stdout");
    if (out.is_none()) return;  // closed before the program started
    out.attr("flush")();
  } catch (pyb::error_already_set& e) {
    if (e.matches(PyExc_BrokenPipeError)) throw ostrel::app::OutputClosed(nullptr);
    if (e.matches(PyExc_OSError)) throw ostrel::app::OutputFailed(pyb::str(e.value()).cast<std::string>(), nullptr);
    throw;
  }
}

// Points standard output's file descriptor at the null device, so that the
// runtime's own flush at exit writes what is left there instead of failing.
void silence_stdout() {
  try {
    pyb::object os = pyb::module_::import("os");
    pyb::object fd = pyb::module_::import("sys").attr("stdout").attr("fileno")();
    pyb::object null_fd = os.attr("open")(os.attr("devnull"), os.attr("O_WRONLY"));
    os.attr("dup2")(null_fd, fd);
    os.attr("close")(null_fd);
  } catch (pyb::error_already_set& e) {
    // a standard output without a descriptor (replaced in the process)
    if (!e.matches(PyExc_Exception)) throw;
  }
}

int run_main(pyb::object argv) {
  if (argv.is_none()) {
    pyb::object sys_argv = pyb::module_::import("sys").attr("argv");
    argv = sys_argv[pyb::slice(1, PY_SSIZE_T_MAX, 1)];
  } else if (!PyList_Check(argv.ptr())) {
    throw pyb::type_error(std::string("Argument 'argv' has incorrect type (expected list, got ") +
                          Py_TYPE(argv.ptr())->tp_name + ")");
  }
  std::vector<std::string> words;
  std::optional<std::string> unencodable;
  for (pyb::handle w : argv) {
    if (!PyUnicode_Check(w.ptr()))
      throw pyb::type_error(std::string("argv items must be str, not ") + Py_TYPE(w.ptr())->tp_name);
    try {
      words.push_back(ostrel::py::text_bytes(w));
    } catch (pyb::error_already_set& e) {
      // a lone surrogate (only a list handed to main can hold one): no file
      // name or text the system could take
      if (!e.matches(PyExc_UnicodeEncodeError)) throw;
      if (!unencodable) unencodable = pyb::repr(w).cast<std::string>();
    }
  }
  PyHost host;
  // A standard stream closed before the program started stays None in the
  // runtime (nothing is printed there); its descriptor is held, so that no
  // file the command opens, nor a solver it starts, writes under its number.
  const int closed = ostrel::hold_standard_descriptors();
  // one open the wrong way round is closed to the runtime too, so a result
  // is not printed into the null device in silence, nor commands read from it
  pyb::object sys_module = pyb::module_::import("sys");
  if (closed & 1) sys_module.attr("stdin") = pyb::none();
  if (closed & 2) sys_module.attr("stdout") = pyb::none();
  if (closed & 4) sys_module.attr("stderr") = pyb::none();
  if (unencodable) {
    host.print_err("Error: the argument " + *unencodable + " is not valid text (it holds a lone surrogate)");
    return 2;
  }
  try {
    const int status = ostrel::cli::run_command_line(host, words);
    flush_stdout();
    return status;
  } catch (const ostrel::app::OutputClosed&) {
    // the reader of standard output has gone (a pipe into `head`): the
    // command ends quietly, as shell tools do
    silence_stdout();
    return 0;
  } catch (const ostrel::app::NoOutput& e) {
    host.print_err(std::string("Error: ") + e.what());
    return 1;
  } catch (const ostrel::app::NoInput& e) {
    host.print_err(std::string("Error: ") + e.what());
    return 1;
  } catch (const ostrel::app::OutputFailed& e) {
    // what is left in the buffer goes nowhere, so the runtime's flush at
    // exit does not fail a second time
    silence_stdout();
    host.print_err(std::string("Error: cannot write to standard output: ") + e.what());
    return 1;
  } catch (const ostrel::cli::ParseExit& e) {
    pyb::object sys = pyb::module_::import("sys");
    pyb::object stream = sys.attr(e.to_stderr ? "stderr" : "stdout");
    // a stream closed before the program started is None: the text is dropped
    if (!stream.is_none()) stream.attr("write")(ostrel::py::bytes_text(e.text));
    PyErr_SetObject(PyExc_SystemExit, pyb::int_(e.status).ptr());
    throw pyb::error_already_set();
  }
}

// The names the module binds as it loads, in this order: the runtime's
// facilities, then the package's own components, found from the module's own
// package. Each is mandatory: one that cannot be bound stops the load.
void bind_outside_names(pyb::module_& m) {
  using ostrel::py::import_name;
  for (const char* name : {"argparse", "json", "sys"}) m.attr(name) = pyb::module_::import(name);
  m.attr("Path") = import_name("pathlib", "Path");
  m.attr("Optional") = import_name("typing", "Optional");
  const std::string module_name = pyb::str(m.attr("__name__"));
  const std::string package = module_name.substr(0, module_name.rfind('.'));
  struct Binding {
    const char* module;  // under the package; "" for the package itself
    const char* name;
  };
  constexpr Binding kBindings[] = {
      {"", "generative_feedback"},
      {"", "generative_solve"},
      {"", "solve"},
      {"genai._strategy_base", "list_gemini_models"},
      {"genai._strategy_base", "list_ollama_models"},
      {"genai._strategy_base", "list_openai_models"},
      {"ostrel_core", "OPLCompiler"},
      {"ostrel_ide_bootstrap", "OPLIDE"},
  };
  for (const Binding& b : kBindings) {
    const std::string from = *b.module ? package + "." + b.module : package;
    m.attr(b.name) = import_name(from.c_str(), b.name);
  }
}

}  // namespace

PYBIND11_MODULE(ostrel_cli, m) {
  ostrel::py::init_module_common(m);
  ostrel::py::register_host_translators();
  m.doc() = kModuleDoc;
  bind_outside_names(m);

  m.def("_read_text", [](pyb::object path) { return ostrel::py::bytes_text(ostrel::app::read_text(fs_path(path))); },
        pyb::arg("path"), "The whole content of a model, data or text file (UTF-8, else Windows-1252; regular files of bounded size only).");
  m.def(
      "_write_text",
      [](pyb::object path, pyb::object text) {
        require_text(text, "text");
        std::string bytes = pyb::reinterpret_borrow<pyb::str>(text).cast<std::string>();
        ostrel::app::write_text(fs_path(path), bytes);
      },
      pyb::arg("path"), pyb::arg("text"),
      "Writes text to a file as UTF-8, replacing it in one step (a failed write leaves it as it was).");
  m.def(
      "_run_solve",
      [](pyb::object model_path, pyb::object data_path, pyb::object solver_key) {
        require_text(solver_key, "solver_key");
        PyHost host;
        return PyHost::unwrap(ostrel::app::run_solve(host, ostrel::py::text_bytes(pyb::str(model_path)),
                                                     data_text(data_path), solver_key.cast<std::string>(),
                                                     ostrel::cli::kCliSolve));
      },
      pyb::arg("model_path"), pyb::arg("data_path"), pyb::arg("solver_key"),
      "Solves a model file (and data file) with the package-level solve; returns its results.");
  m.def(
      "_export_py",
      [](pyb::object model_path, pyb::object data_path, pyb::object solver_key) -> pyb::object {
        require_text(solver_key, "solver_key");
        PyHost host;
        std::optional<std::string> data;
        if (auto d = data_text(data_path)) data = fs_path(data_path);
        auto code = ostrel::app::export_py(host, fs_path(model_path), data, solver_key.cast<std::string>(),
                                           ostrel::cli::kCliCompiler);
        if (!code) return pyb::none();
        return ostrel::py::bytes_text(*code);
      },
      pyb::arg("model_path"), pyb::arg("data_path"), pyb::arg("solver_key"),
      "The solver script that OPLCompiler makes of a model file (and data file), or None.");
  m.def("main", &run_main, pyb::arg("argv") = pyb::none(),
        "Runs the command line (the words after the program name; None reads sys.argv) and returns the exit "
        "status.");
}
