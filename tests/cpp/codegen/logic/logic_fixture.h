// A generator whose sections ran over the given declarations and
// constraints, for the tests of the logic encoders, which then continue
// its constraint pass; and the node builders those tests share.
#pragma once

#include "codegen/generator.h"
#include "core/value.h"
#include "../eval_nodes.h"

namespace ostrel::codegen::logic_fixture {

inline Value con(const char* op, Value l, Value r) {
  return Value::map({{"type", "constraint"}, {"op", op}, {"left", l}, {"right", r}});
}
inline Value dvar(const char* n, const char* type) { return nodes::decl("dvar", n, {{"var_type", type}}); }

struct Generated {
  explicit Generated(ValueVector decls, ValueVector constraints = {})
      : gen([&] {
          Value m = nodes::model(std::move(decls));
          m.as_map().set("constraints", Value::list(std::move(constraints)));
          return m;
        }()) {
    gen._generate_data_declarations(gen.data_dict);
    gen._build_variables();
    gen._build_objective();
    gen._build_constraints();
  }
  SciPyCSCCodeGenerator gen;
};

}  // namespace ostrel::codegen::logic_fixture
