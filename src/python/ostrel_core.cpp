// ostrel.ostrel_core: the OPL front end (OPLCompiler and the package-level solve).
#include <malloc.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "frontend/compiler.h"
#include "codegen/linear_solve.h"
#include "python/common/interrupt.h"
#include "python/common/pyvalue.h"

namespace pyb = pybind11;
using ostrel::frontend::CompileResult;
using ostrel::frontend::OPLCompiler;
using ostrel::py::to_python;

namespace {

// A path as messages name it: text, with bytes that are not UTF-8 escaped.
std::string file_name(const pyb::object& path) {
  pyb::module_ os = pyb::module_::import("os");
  pyb::object name = os.attr("fsdecode")(os.attr("fspath")(path));
  return name.attr("encode")("utf-8", "backslashreplace").attr("decode")("utf-8").cast<std::string>();
}

// A text file read the way the host reads text (UTF-8, universal
// newlines); bytes that are not UTF-8 are an OPLError at the first of them.
std::string read_text(const pyb::object& path, const std::string& name) {
  pyb::object f = pyb::module_::import("io").attr("open")(path, "rb");
  pyb::object bytes;
  try {
    bytes = f.attr("read")();
  } catch (...) {
    f.attr("close")();
    throw;
  }
  f.attr("close")();
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0) throw pyb::error_already_set();
  return ostrel::frontend::decode_source_text(name, std::string_view(data, static_cast<std::size_t>(size)));
}

CompileResult compile(OPLCompiler& compiler, const std::string& model_text, const std::optional<std::string>& data_text,
                      const std::string& solver, const std::string& model_name, const std::string& data_name) {
  ostrel::py::InterruptScope interrupts;
  pyb::gil_scoped_release nogil;
  return compiler.compile_model(model_text, data_text, solver, model_name, data_name);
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
             const std::string& solver, const std::string& model_name, const std::string& data_name) {
            CompileResult r = compile(self, model_text, data_text, solver, model_name, data_name);
            return pyb::make_tuple(to_python(r.tree), r.script, to_python(r.data));
          },
          pyb::arg("model_text"), pyb::arg("data_text") = pyb::none(), pyb::arg("solver") = "scipy",
          pyb::kw_only(), pyb::arg("model_name") = "<model>", pyb::arg("data_name") = "<data>",
          "Returns (model tree, script text, data dictionary). Every error of the model or the data, also a "
          "refusal of the script generator, raises OPLError (a ValueError) as 'name:line:col: error: message' "
          "with the source line and a caret; model_name and data_name are the names used there. Running out of "
          "memory raises MemoryError; an unknown solver name ValueError.");

  m.def(
      "solve",
      [](const pyb::object& model_path, const pyb::object& data_path, const std::string& solver) {
        ostrel::frontend::check_solver(solver);
        ostrel::py::InterruptScope interrupts;
        std::string model_name = file_name(model_path);
        std::string model_text = read_text(model_path, model_name);
        std::optional<std::string> data_text;
        std::string data_name = "<data>";
        if (!data_path.is_none() && pyb::bool_(data_path)) {
          data_name = file_name(data_path);
          data_text = read_text(data_path, data_name);
        }
        ostrel::py::StdoutToStderr quiet_stdout;
        OPLCompiler compiler;
        ostrel::codegen::LinearModel model;
        {
          pyb::gil_scoped_release nogil;
          model = compiler.build_model(model_text, data_text, solver, model_name, data_name);
          // The generator's many small blocks are free now: hand the pages
          // back before the solver makes its own copies.
          ::malloc_trim(0);
        }
        return ostrel::py::solve_linear_model(std::move(model));
      },
      pyb::arg("model_path"), pyb::arg("data_path") = pyb::none(), pyb::arg("solver") = "scipy",
      "Solves the model file (with its data file) and returns the results dictionary: status, objective_value, "
      "solution, stats or message, exactly as the exported script computes it. The model goes to the solver as "
      "arrays (no script is compiled); nothing is written to standard output meanwhile. Errors: OSError "
      "(FileNotFoundError, IsADirectoryError, PermissionError...) for a file that cannot be read; OPLError, located "
      "in the model or data file, for everything else about the model and its data (also text that is not UTF-8); "
      "MemoryError when memory runs out; ValueError for an unknown solver name.");

  m.def(
      "_parse",
      [](const std::string& model_text, std::optional<std::string> data_text) {
        ostrel::frontend::CompiledModel c;
        ostrel::py::InterruptScope interrupts;
        {
          pyb::gil_scoped_release nogil;
          c = ostrel::frontend::parse_inputs(model_text, data_text);
        }
        return pyb::make_tuple(to_python(c.tree), to_python(c.data));
      },
      pyb::arg("model_text"), pyb::arg("data_text") = pyb::none(),
      "Parses and checks a model and its data without generating: (model tree, data dictionary).");
}
