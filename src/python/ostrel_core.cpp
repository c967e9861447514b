// ostrel.ostrel_core: the OPL front end (OPLCompiler and the package-level solve).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "frontend/compiler.h"
#include "python/common/linear_solve.h"
#include "python/common/pyvalue.h"

namespace pyb = pybind11;
using ostrel::frontend::CompileResult;
using ostrel::frontend::OPLCompiler;
using ostrel::py::to_python;

namespace {

// A text file read the way the host reads text: UTF-8 (strict), universal newlines.
std::string read_text(const pyb::object& path) {
  pyb::object f = pyb::module_::import("io").attr("open")(path, "r", pyb::arg("encoding") = "utf-8");
  pyb::object text;
  try {
    text = f.attr("read")();
  } catch (...) {
    f.attr("close")();
    throw;
  }
  f.attr("close")();
  return text.cast<std::string>();
}

CompileResult compile(OPLCompiler& compiler, const std::string& model_text, const std::optional<std::string>& data_text,
                      const std::string& solver, const std::string& model_name, const std::string& data_name) {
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
             const std::string& solver) {
            CompileResult r = compile(self, model_text, data_text, solver, "<model>", "<data>");
            return pyb::make_tuple(to_python(r.tree), r.script, to_python(r.data));
          },
          pyb::arg("model_text"), pyb::arg("data_text") = pyb::none(), pyb::arg("solver") = "scipy",
          "Returns (model tree, script text, data dictionary). Raises OPLError (a ValueError) for syntax errors, "
          "unsupported constructs and data that do not fit the model, and ModelError from script generation.");

  m.def(
      "solve",
      [](const pyb::object& model_path, const pyb::object& data_path, const std::string& solver) {
        ostrel::frontend::check_solver(solver);
        pyb::object os = pyb::module_::import("os");
        std::string model_name = pyb::str(os.attr("fspath")(model_path)).cast<std::string>();
        std::string model_text = read_text(model_path);
        std::optional<std::string> data_text;
        std::string data_name = "<data>";
        if (!data_path.is_none() && pyb::bool_(data_path)) {
          data_name = pyb::str(os.attr("fspath")(data_path)).cast<std::string>();
          data_text = read_text(data_path);
        }
        ostrel::py::StdoutToStderr quiet_stdout;
        OPLCompiler compiler;
        ostrel::codegen::LinearModel model;
        {
          pyb::gil_scoped_release nogil;
          model = compiler.build_model(model_text, data_text, solver, model_name, data_name);
        }
        return ostrel::py::solve_linear_model(std::move(model));
      },
      pyb::arg("model_path"), pyb::arg("data_path") = pyb::none(), pyb::arg("solver") = "scipy",
      "Solves the model file (with its data file) and returns the results dictionary: status, objective_value, "
      "solution, stats or message, exactly as the exported script computes it. The model goes to the solver as "
      "arrays (no script is compiled); nothing is written to standard output meanwhile.");

  m.def(
      "_parse",
      [](const std::string& model_text, std::optional<std::string> data_text) {
        ostrel::frontend::CompiledModel c;
        {
          pyb::gil_scoped_release nogil;
          c = ostrel::frontend::parse_inputs(model_text, data_text);
        }
        return pyb::make_tuple(to_python(c.tree), to_python(c.data));
      },
      pyb::arg("model_text"), pyb::arg("data_text") = pyb::none(),
      "Parses and checks a model and its data without generating: (model tree, data dictionary).");
}
