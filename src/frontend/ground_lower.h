// The lowering pass: runs once the data are read and checked, before the
// generator. It evaluates the computed declarations in model order (their
// values join the data dictionary), checks the assertions and the `with`
// clauses, and rewrites the objective and the constraints so that every
// node the generator reads is in its vocabulary:
//   - a ground subtree that holds a front-end kind (ground_eval.h) becomes a
//     `number` or `string_literal` when it uses no iterator, else an
//     `indexed_name` of a synthetic parameter ("__g<n>", declared
//     `parameter_external_indexed`) whose data is a map keyed by the values
//     of the iterators it uses, computed over the enclosing loops;
//   - a `set_expression` domain becomes a synthetic named set and a
//     membership filter;
//   - an `if_constraint` becomes the list its ground condition selects.
// Errors are reported at the source position of the declaration, assertion
// or constraint block concerned.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/value.h"
#include "frontend/diagnostics.h"
#include "frontend/ground_eval.h"
#include "frontend/model_info.h"

namespace ostrel::frontend {

// Where the data file writes its tuples, for the checks that report a
// member of the data (a violated 'with' clause).
struct DataPlaces {
  const SourceText* src = nullptr;
  // Where the data file writes the k-th member of the set `name` (none when
  // the data does not give it); it reads the file again, so errors only.
  std::function<std::optional<SourcePos>(const std::string& name, std::size_t k)> member;
  // Where the data file gives the item `name`.
  const std::unordered_map<std::string, SourcePos>* items = nullptr;
  // Checks the shapes of the data items against the index sets `ev` knows
  // so far; fails at the item whose shape is wrong. Run when a step fails,
  // which such an item may have caused.
  std::function<void(const GroundEvaluator& ev)> shapes;
  // Run after each computed declaration, with the index sets `ev` knows so
  // far (the arrays over them that the data gives too short are filled).
  std::function<void(const GroundEvaluator& ev)> computed;
};

// `tree` and `data` are changed in place. Returns the evaluator, which also
// knows the values that only the front end holds (arrays of sets), for the
// passes that follow.
GroundEvaluator lower_model(Value& tree, Value& data, const ModelInfo& info, const SourceText& model_src,
                            const DataPlaces& data_places = {});

// The first part of the pass alone: computed declarations, assertions and
// `with` clauses in model order, then data shaped for the generator.
void run_ground_steps(Value& tree, Value& data, const ModelInfo& info, const SourceText& model_src,
                      GroundEvaluator& ev, const DataPlaces& data_places = {});

}  // namespace ostrel::frontend
