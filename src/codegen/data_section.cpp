// Stub: replaced by the data section implementation.
#include "codegen/generator.h"

namespace ostrel::codegen {

// Least the frame needs: records the tuple types, writes no data line.
void SciPyCSCCodeGenerator::_generate_data_declarations(const Value&) {
  if (!tuple_types) tuple_types = Value::map();
  for (const Value& decl : ast.get("declarations", Value::list()).items()) {
    if (decl.get("type") == Value("tuple_type")) tuple_types->as_map().set(decl.at("name"), decl.at("fields"));
  }
}

}  // namespace ostrel::codegen
