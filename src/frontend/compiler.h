// The front end's facade: model text and data text in, model tree, data
// dictionary and script text out.
//   parse the model -> parse the data -> check the data against the model
//   -> generate the script
#pragma once

#include <optional>
#include <string>

#include "codegen/linear_model.h"
#include "core/value.h"
#include "frontend/model_parser.h"

namespace ostrel::frontend {

struct CompiledModel {
  Value tree;  // the model tree
  Value data;  // the data dictionary (a map, empty without data)
  ModelInfo info;
};

struct CompileResult {
  Value tree;
  std::string script;
  Value data;
};

// The back end a solver name selects: "scipy" (also "highs" and ""); any
// other name is refused ("gurobi" with a note that it is not available).
void check_solver(const std::string& solver);

// Parses and checks, without generating. The names are used in messages.
CompiledModel parse_inputs(std::string_view model_text, const std::optional<std::string>& data_text,
                           const std::string& model_name = "<model>", const std::string& data_name = "<data>");

class OPLCompiler {
 public:
  CompileResult compile_model(std::string_view model_text, const std::optional<std::string>& data_text,
                              const std::string& solver = "scipy", const std::string& model_name = "<model>",
                              const std::string& data_name = "<data>");
  // The same road up to the finished model, kept as arrays: no script text
  // is written (the solve road). Raises what compile_model raises.
  codegen::LinearModel build_model(std::string_view model_text, const std::optional<std::string>& data_text,
                                   const std::string& solver = "scipy", const std::string& model_name = "<model>",
                                   const std::string& data_name = "<data>");
};

}  // namespace ostrel::frontend
