// ostrel.lp_codegen_base: the common base class of the code generators.
#include <pybind11/pybind11.h>

#include "codegen/generator_base.h"
#include "python/common/pyvalue.h"

namespace pyb = pybind11;
using ostrel::Value;
using ostrel::codegen::LpCodeGeneratorBase;
using ostrel::py::to_python;
using ostrel::py::to_model_tree;
using ostrel::py::to_value;

namespace {

// This trampoline lets a Python subclass's generate_code be reached from C++; without a Python
// override, the base implementation runs.
class PyLpCodeGeneratorBase : public LpCodeGeneratorBase {
 public:
  using LpCodeGeneratorBase::LpCodeGeneratorBase;
  std::string generate_code() override {
    PYBIND11_OVERRIDE(std::string, LpCodeGeneratorBase, generate_code, );
  }
};

// The getter builds a fresh Python object on every read, so an in-place change such as
// gen.var_names.append(x) is lost; only assigning the attribute stores the change, after
// conversion by to_value.
template <Value LpCodeGeneratorBase::*Field>
void field(pyb::class_<LpCodeGeneratorBase, PyLpCodeGeneratorBase>& cls, const char* name) {
  cls.def_property(
      name, [](const LpCodeGeneratorBase& self) { return to_python(self.*Field); },
      [](LpCodeGeneratorBase& self, pyb::handle v) { self.*Field = to_value(v); });
}

}  // namespace

PYBIND11_MODULE(lp_codegen_base, m) {
  ostrel::py::init_module_common(m);
  m.doc() = "Common base class of the code generators.";
  // dynamic_attr lets instances and subclasses carry attributes beyond the listed fields.
  pyb::class_<LpCodeGeneratorBase, PyLpCodeGeneratorBase> cls(
      m, "LpCodeGeneratorBase", pyb::dynamic_attr(),
      "Abstract base class of the code generators; subclasses must implement the required methods.");
  // Both arguments go through to_model_tree, so over-deep nesting raises ModelError naming "model
  // tree" or "data"; the default None is stored as a None Value.
  cls.def(pyb::init([](pyb::handle ast, pyb::handle data_dict) {
            return new PyLpCodeGeneratorBase(to_model_tree(ast, "model tree"), to_model_tree(data_dict, "data"));
          }),
          pyb::arg("ast"), pyb::arg("data_dict") = pyb::none());
  // Calling it from Python dispatches through the trampoline to a subclass override when there is
  // one.
  cls.def("generate_code", &LpCodeGeneratorBase::generate_code,
          "Returns the script text; the base class only raises NotImplementedError.");
  // Each field becomes a property that reads and writes the Value member named in the template
  // argument.
  field<&LpCodeGeneratorBase::ast>(cls, "ast");
  field<&LpCodeGeneratorBase::data_dict>(cls, "data_dict");
  field<&LpCodeGeneratorBase::scipy_code_lines>(cls, "scipy_code_lines");
  field<&LpCodeGeneratorBase::indent_level>(cls, "indent_level");
  field<&LpCodeGeneratorBase::var_names>(cls, "var_names");
  field<&LpCodeGeneratorBase::var_indices>(cls, "var_indices");
  field<&LpCodeGeneratorBase::bounds>(cls, "bounds");
  field<&LpCodeGeneratorBase::c>(cls, "c");
  field<&LpCodeGeneratorBase::A_eq>(cls, "A_eq");
  field<&LpCodeGeneratorBase::b_eq>(cls, "b_eq");
  field<&LpCodeGeneratorBase::A_ub>(cls, "A_ub");
  field<&LpCodeGeneratorBase::b_ub>(cls, "b_ub");
  field<&LpCodeGeneratorBase::results_varname>(cls, "results_varname");
  field<&LpCodeGeneratorBase::integrality>(cls, "integrality");
  field<&LpCodeGeneratorBase::tuple_types>(cls, "tuple_types");
}
