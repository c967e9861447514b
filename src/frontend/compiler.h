// The front end's facade: model text and data text in, model tree, data
// dictionary and script text out.
//   parse the model -> parse the data -> check the data against the model
//   -> generate the script
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "codegen/linear_model.h"
#include "core/value.h"
#include "frontend/ground_eval.h"
#include "frontend/model_parser.h"

namespace ostrel::frontend {

struct CompiledModel {
  Value tree;  // the model tree
  Value data;  // the data dictionary (a map, empty without data)
  ModelInfo info;
  // The texts read (views of the caller's texts, which must outlive their
  // use here) and where each item of the data file starts.
  SourceText model_src;
  std::optional<SourceText> data_src;
  std::unordered_map<std::string, SourcePos> data_positions;
  // The members of each index of the arrays the data file gives (where
  // they are known before the loops run): a look-up the data cannot answer
  // although its indices are members is reported at the data.
  std::unordered_map<std::string, std::vector<Value>> data_index_members;
  // The front end's evaluator where the lowering left tables to compute
  // entry by entry (see GroundEvaluator::ComputedTable), else none. Its
  // model info is `info`'s: rebase it on `info` before use.
  std::shared_ptr<const GroundEvaluator> computed_tables;
};

struct CompileResult {
  Value tree;
  std::string script;
  Value data;
};

// The back end a solver name selects: "scipy" (also "highs" and ""); any
// other name is refused with a ValueError naming the names taken ("gurobi"
// with a note that it is not available).
void check_solver(const std::string& solver);

// Where the texts come from and how messages name them. A model the user
// names as a file may include others; one given as text (by a client of a
// server) or written by an LLM may not (see parse_model).
struct InputNames {
  std::string model = "<model>";
  std::string data = "<data>";
  bool allow_include = true;
  std::string model_path;  // where the model file is, when `model` is not its path
};

// Parses and checks, without generating.
CompiledModel parse_inputs(std::string_view model_text, const std::optional<std::string>& data_text,
                           const InputNames& names = {});
// Not with a temporary data text (a plain string converted on the way is
// one): the result keeps a view of it.
CompiledModel parse_inputs(std::string_view model_text, std::optional<std::string>&& data_text,
                           const InputNames& names = {}) = delete;

// Rethrows a failure of the script generator working on `in` as the user
// sees it: an OplError at the statement or declaration that was being
// processed (the innermost origin the error noted that the front end
// knows; a datum's entry in the data file), with the generator's message
// in place of its "Semantic Error: " form; running out of memory as a
// MemoryError (std::bad_alloc) that says where. Anything else the generator
// throws is reported the same way, so only those two leave.
[[noreturn]] void rethrow_located(const CompiledModel& in, std::exception_ptr failure);

// Logs the generator's warnings (statement node, message) on the logger
// "ostrel" at WARNING, each as a located report
// ("file:line:col: warning: message", the line and a caret).
void report_build_warnings(const CompiledModel& in, const std::vector<std::pair<Value, std::string>>& warnings);

// Runs `generate` (work of the generator on `in`), reporting its failures
// with rethrow_located.
template <class F>
decltype(auto) run_located(const CompiledModel& in, F&& generate) {
  foreign_error_origins().clear();
  try {
    return generate();
  } catch (...) {
    rethrow_located(in, std::current_exception());
  }
}

class OPLCompiler {
 public:
  CompileResult compile_model(std::string_view model_text, const std::optional<std::string>& data_text,
                              const std::string& solver = "scipy", const InputNames& names = {});
  // The same road up to the finished model, kept as arrays: no script text
  // is written (the solve road). Raises what compile_model raises. Where
  // `leftovers` is given, what built the model (its tree, data and
  // generator) is handed over in it instead of being freed here, so that
  // the caller can free it while the solver works.
  codegen::LinearModel build_model(std::string_view model_text, const std::optional<std::string>& data_text,
                                   const std::string& solver = "scipy", const InputNames& names = {},
                                   std::shared_ptr<void>* leftovers = nullptr);
};

}  // namespace ostrel::frontend
