// ostrel.ostrel_core: the OPL front end (OPLCompiler and the package-level solve).
#include <malloc.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/text_file.h"
#include "frontend/compiler.h"
#include "solve/linear_solve.h"
#include "solve/solver_process.h"
#include "python/common/interrupt.h"
#include "python/common/pyvalue.h"

namespace pyb = pybind11;
using ostrel::frontend::CompileResult;
using ostrel::frontend::InputNames;
using ostrel::frontend::OPLCompiler;
using ostrel::py::to_python;

namespace {

pyb::object steal(PyObject* o) {
  if (!o) throw pyb::error_already_set();
  return pyb::reinterpret_steal<pyb::object>(o);
}

// A path argument as os.fspath gives it (text or bytes); TypeError for
// anything else.
pyb::object fs_path(const pyb::object& path) { return steal(PyOS_FSPath(path.ptr())); }

// A path (as fs_path gives it) as messages name it: text, as os.fsdecode
// makes it, with bytes that are not UTF-8 escaped.
std::string file_name(const pyb::object& path) {
  const pyb::object name =
      PyBytes_Check(path.ptr())
          ? steal(PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(path.ptr()), PyBytes_GET_SIZE(path.ptr())))
          : path;
  const pyb::object utf8 = steal(PyUnicode_AsEncodedString(name.ptr(), "utf-8", "backslashreplace"));
  return std::string(PyBytes_AS_STRING(utf8.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(utf8.ptr())));
}

// A model or data file (its path as fs_path gives it), read as every entry
// point reads one (regular files of bounded size, UTF-8 or else
// Windows-1252). Failures are OSError.
std::string read_text(const pyb::object& path) {
  // the path's bytes, as os.fsencode makes them
  const pyb::object bytes = PyBytes_Check(path.ptr()) ? path : steal(PyUnicode_EncodeFSDefault(path.ptr()));
  std::string name(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
  pyb::gil_scoped_release nogil;
  return ostrel::read_text_file(name);
}

// Inputs (model and data) of a megabyte or more.
constexpr std::size_t kLargeInput = std::size_t{1} << 20;

// Whether a generation was large enough that handing its freed pages back
// is worth a trim of the heap: a model of many entries (columns, rows,
// nonzeros), or large inputs.
bool large_generation(const ostrel::codegen::LinearModel& m, std::size_t input_bytes) {
  const std::size_t entries =
      m.var_names.size() + m.eq.rhs.size() + m.ub.rhs.size() + m.eq.data.size() + m.ub.data.size();
  return entries >= (std::size_t{1} << 16) || input_bytes >= kLargeInput;
}

// Hands the heap's free pages back when it goes. (Not under the address
// sanitizer: its allocator is not the C library's, whose trim then reads
// arenas that were never set up.)
struct HeapTrim {
  HeapTrim() = default;
  HeapTrim(const HeapTrim&) = delete;
  HeapTrim& operator=(const HeapTrim&) = delete;
  ~HeapTrim() {
#ifndef __SANITIZE_ADDRESS__
    ::malloc_trim(0);
#endif
  }
};

CompileResult compile(OPLCompiler& compiler, const std::string& model_text, const std::optional<std::string>& data_text,
                      const std::string& solver, const InputNames& names) {
  ostrel::py::InterruptScope interrupts;
  pyb::gil_scoped_release nogil;
  return compiler.compile_model(model_text, data_text, solver, names);
}

}  // namespace

PYBIND11_MODULE(ostrel_core, m) {
  ostrel::py::init_module_common(m);
  m.doc() = "The OPL front end: model and data parsers, OPLCompiler and solve.";
  pyb::register_local_exception<ostrel::frontend::OplError>(m, "OPLError", PyExc_ValueError);

  pyb::class_<OPLCompiler>(m, "OPLCompiler", "Compiles an OPL model and its data into a SciPy/HiGHS script.")
      .def(pyb::init<>())
      .def(
          "compile_model",
          [](OPLCompiler& self, const std::string& model_text, std::optional<std::string> data_text,
             const std::string& solver, const std::string& model_name, const std::string& data_name,
             bool allow_include) {
            CompileResult r = compile(self, model_text, data_text, solver, {model_name, data_name, allow_include});
            return pyb::make_tuple(to_python(r.tree), r.script, to_python(r.data));
          },
          pyb::arg("model_text"), pyb::arg("data_text") = pyb::none(), pyb::arg("solver") = "scipy",
          pyb::kw_only(), pyb::arg("model_name") = "<model>", pyb::arg("data_name") = "<data>",
          pyb::arg("allow_include") = false,
          "Returns (model tree, script text, data dictionary). Every error of the model or the data, also a "
          "refusal of the script generator, raises OPLError (a ValueError) as 'name:line:col: error: message' "
          "with the source line and a caret; model_name and data_name are the names used there. A model given "
          "as text may not include other files; allow_include=True is for a text read from the user's own file "
          "named model_name (its includes are found beside it). solver is the back-end key: 'scipy' (the default; "
          "'highs' and '' alike) names HiGHS, the only back end; any other name raises ValueError ('gurobi' is not "
          "available). Running out of memory raises MemoryError; an argument of the wrong type TypeError; the "
          "user's Ctrl-C KeyboardInterrupt.");

  m.def(
      "solve",
      [](const pyb::object& model_path, const pyb::object& data_path, const std::string& solver,
         const std::optional<std::string>& model_name, const std::optional<std::string>& data_name,
         bool allow_include) {
        ostrel::frontend::check_solver(solver);
        ostrel::py::InterruptScope interrupts;
        InputNames names;
        names.allow_include = allow_include;
        const pyb::object model_file = fs_path(model_path);
        names.model_path = file_name(model_file);
        names.model = model_name ? *model_name : names.model_path;
        std::string model_text = read_text(model_file);
        std::optional<std::string> data_text;
        if (!data_path.is_none() && pyb::bool_(data_path)) {
          const pyb::object data_file = fs_path(data_path);
          names.data = data_name ? *data_name : file_name(data_file);
          data_text = read_text(data_file);
        }
        // the solver process starts while the model is generated (an idle
        // one is woken for a small input only: a large one's generation
        // outlasts its wait)
        const std::size_t input_bytes = model_text.size() + (data_text ? data_text->size() : 0);
        ostrel::py::PrestartedSolver prestarted(input_bytes < kLargeInput);
        OPLCompiler compiler;
        ostrel::codegen::LinearModel model;
        std::shared_ptr<void> leftovers;  // what built the model: freed while the solver works
        {
          pyb::gil_scoped_release nogil;
          model = compiler.build_model(model_text, data_text, solver, names, &leftovers);
          // A small model's builders are freed once its request is sent,
          // while the solver works. A large one's are freed now, before the
          // request's copies are made, which take the freed pages first;
          // the rest are handed back once the request is sent, while the
          // solver works (for a small model the trim would cost more than
          // its solve, and the pages are wanted again by the next one).
          if (large_generation(model, input_bytes)) {
            leftovers.reset();
            leftovers = std::make_shared<HeapTrim>();
          }
        }
        return ostrel::py::solve_linear_model(std::move(model), std::move(leftovers));
      },
      pyb::arg("model_path"), pyb::arg("data_path") = pyb::none(), pyb::arg("solver") = "scipy", pyb::kw_only(),
      pyb::arg("model_name") = pyb::none(), pyb::arg("data_name") = pyb::none(), pyb::arg("allow_include") = true,
      "Solves the model file (with its data file) and returns the results dictionary: status, objective_value, "
      "solution, stats or message, as the exported script computes it. solver is the back-end key: 'scipy' (the "
      "default; 'highs' and '' alike) names HiGHS, the only back end, which this road runs as the current HiGHS "
      "through highspy, not SciPy's; any other name raises ValueError ('gurobi' is not available). The model "
      "goes to HiGHS (highspy) as "
      "arrays (no script is compiled), in a solver process of its own: a solver that crashes gives status ERROR; "
      "the caller's standard output and descriptors are left as they are (HiGHS writes nowhere). Errors: OSError "
      "(FileNotFoundError, IsADirectoryError, PermissionError...) for a file that cannot be read, is not a regular "
      "file or is too large; OPLError, located in the model or data file, for everything else about the model and "
      "its data; "
      "MemoryError when memory runs out; ValueError for a solver name it does not take or a path holding a NUL "
      "byte; TypeError for an argument of the wrong type (solve(123)); KeyboardInterrupt for the user's Ctrl-C. "
      "Files are read as UTF-8, or as "
      "Windows-1252 when they are not UTF-8; only regular files of at most OSTREL_MAX_FILE_SIZE bytes (default "
      "256 MiB) are read. model_name and data_name name the files in messages (default: their paths); "
      "allow_include=False refuses include (for a model that arrived as text or that an LLM wrote).");

  m.def(
      "_solve_arrays",
      [](const std::string& model_text, std::optional<std::string> data_text, const std::string& model_name,
         const std::string& data_name, bool allow_include) {
        ostrel::py::InterruptScope interrupts;
        ostrel::codegen::LinearModel model;
        {
          pyb::gil_scoped_release nogil;
          model = OPLCompiler().build_model(model_text, data_text, "scipy", {model_name, data_name, allow_include});
        }
        return ostrel::py::linear_model_arrays(std::move(model));
      },
      pyb::arg("model_text"), pyb::arg("data_text") = pyb::none(), pyb::kw_only(),
      pyb::arg("model_name") = "<model>", pyb::arg("data_name") = "<data>", pyb::arg("allow_include") = false,
      "What solve() hands to HiGHS for the model and its data, without solving: {piece name: bytes} in the "
      "solver process's layout (costs, offset, bounds, rows in compressed form, sides, integrality, default-M "
      "marks, statement runs and sites), with the columns' names; the names and include as compile_model takes "
      "them. For comparing two builds.");

  m.def(
      "_parse",
      [](const std::string& model_text, std::optional<std::string> data_text) {
        ostrel::frontend::CompiledModel c;
        ostrel::py::InterruptScope interrupts;
        {
          pyb::gil_scoped_release nogil;
          c = ostrel::frontend::parse_inputs(model_text, data_text, {"<model>", "<data>", false});
        }
        return pyb::make_tuple(to_python(c.tree), to_python(c.data));
      },
      pyb::arg("model_text"), pyb::arg("data_text") = pyb::none(),
      "Parses and checks a model and its data without generating: (model tree, data dictionary).");

  m.def(
      "_move_solver_clock", [](double seconds) { ostrel::py::move_solver_clock(seconds); }, pyb::arg("seconds"),
      "For tests only: moves the clock by which the solve road keeps idle solver processes `seconds` forward "
      "(those beyond what the solves of the last minute needed then end, as they would that much later).");
}
