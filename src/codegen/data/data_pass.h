// The phases of the data declarations pass, run in this order by
// SciPyCSCCodeGenerator::_generate_data_declarations.
#pragma once

#include <unordered_set>

#include "core/value.h"

namespace ostrel::codegen {

class SciPyCSCCodeGenerator;

struct DataPass {
  SciPyCSCCodeGenerator& gen;
  Value data_dict;       // the pass's data dictionary (changed in place)
  Value param_decl_map;  // parameter name -> declaration record
  // Inline parameters over tuple sets whose tuple-keyed line was written.
  std::unordered_set<Value, ValueHash> emitted_inline_tuple_params;
};

// One-dimensional map data holds scalars; flat key/value lists become maps;
// list data matches its declared range or set.
void check_parameter_data(DataPass& pass);
// Matrix data over a set and a range, or over two sets, becomes nested maps.
void reshape_set_matrices(DataPass& pass);
// Matrix data over a tuple set and a range becomes nested maps.
void reshape_tuple_set_matrices(DataPass& pass);
// Tuple types, tuple sets, typed sets, tuple arrays and inline indexed
// parameters declared in the model.
void emit_declared_data(DataPass& pass);
// One assignment per data entry.
void emit_data_file_section(DataPass& pass);

}  // namespace ostrel::codegen
