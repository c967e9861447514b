// ostrel.lp_codegen: the generator facade. LpCodeGenerator(ast, data_dict,
// mode) hands out the generator for the mode.
#include <pybind11/pybind11.h>

#include "codegen/facade.h"
#include "python/common/pyvalue.h"

namespace pyb = pybind11;

// The module imports its sibling modules while it loads, so any of them failing to import makes
// this import fail too.
PYBIND11_MODULE(lp_codegen, m) {
  ostrel::py::init_module_common(m);
  m.attr("logging") = pyb::module_::import("logging");
  m.attr("LpCodeGeneratorBase") = pyb::module_::import("ostrel.lp_codegen_base").attr("LpCodeGeneratorBase");
  m.attr("SciPyCSCCodeGenerator") = pyb::module_::import("ostrel.lp_codegen_sparse").attr("SciPyCSCCodeGenerator");
  m.attr("ModelError") = pyb::module_::import("ostrel.model_error").attr("ModelError");
  m.attr("logger") = m.attr("logging").attr("getLogger")(m.attr("__name__"));

  // A plain handle is captured, so the function holds no reference of its own to the module.
  pyb::handle module = m;
  pyb::cpp_function hook(
      [module](pyb::object /*cls*/, pyb::object ast, pyb::object data_dict, pyb::object mode) -> pyb::object {
        // Python equality is used, so a str-valued enum member equal to the sparse mode also
        // passes; any other mode goes through format(mode, "") into the error text.
        if (!mode.equal(pyb::str(ostrel::codegen::kSparseMode))) {
          const std::string text = pyb::module_::import("builtins").attr("format")(mode, "").cast<std::string>();
          throw ostrel::codegen::unknown_mode_error(text);
        }
        // Looked up at call time, as a module-level name.
        pyb::dict ns = module.attr("__dict__");
        pyb::object cls;
        // Like a global name in Python, the class is looked up in the module dict and then in
        // builtins, so rebinding lp_codegen.SciPyCSCCodeGenerator changes what gets built.
        if (ns.contains("SciPyCSCCodeGenerator")) {
          cls = ns["SciPyCSCCodeGenerator"];
        } else {
          pyb::object builtins = pyb::module_::import("builtins");
          if (!pyb::hasattr(builtins, "SciPyCSCCodeGenerator")) {
            PyErr_SetString(PyExc_NameError, "name 'SciPyCSCCodeGenerator' is not defined");
            throw pyb::error_already_set();
          }
          cls = builtins.attr("SciPyCSCCodeGenerator");
        }
        // The result is not an LpCodeGenerator, so Python never runs __init__ on it; mode is not
        // passed on.
        return cls(ast, data_dict);
      },
      pyb::name("__new__"), pyb::arg("cls"), pyb::arg("ast"), pyb::arg("data_dict") = pyb::none(),
      pyb::arg("mode") = ostrel::codegen::kSparseMode);

  pyb::dict attrs;
  // Wrapped in staticmethod, as Python does implicitly for a __new__ defined in a class body, so
  // that cls arrives as the first argument.
  attrs["__new__"] = pyb::module_::import("builtins").attr("staticmethod")(hook);
  attrs["__module__"] = m.attr("__name__");
  attrs["__qualname__"] = "LpCodeGenerator";
  attrs["__doc__"] = pyb::none();
  m.attr("LpCodeGenerator") = pyb::module_::import("builtins").attr("type")("LpCodeGenerator", pyb::make_tuple(), attrs);
  pyb::list all;
  for (const char* name : {"LpCodeGenerator", "SciPyCSCCodeGenerator", "LpCodeGeneratorBase", "ModelError"}) all.append(name);
  m.attr("__all__") = all;
}
