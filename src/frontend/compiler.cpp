#include "frontend/compiler.h"

#include "codegen/generator.h"
#include "core/errors.h"
#include "frontend/data_check.h"
#include "frontend/data_parser.h"
#include "frontend/ground_lower.h"
#include "frontend/lower_aggregates.h"

namespace ostrel::frontend {
namespace {

const char* kind_text(SymKind k) {
  switch (k) {
    case SymKind::Dvar: return "a decision variable";
    case SymKind::Dexpr: return "a decision expression";
    case SymKind::TupleType: return "a tuple type";
    case SymKind::ConstraintLabel: return "a constraint label";
    default: return "not a parameter";
  }
}

// The members of a set, from the data or from the model.
const Value* set_members(const ModelInfo& info, const Value& data, const std::string& name) {
  if (const Value* v = data.as_map().find(Value(name))) return v;
  auto it = info.symbols.find(name);
  if (it != info.symbols.end() && !it->second.inline_members.is_none()) return &it->second.inline_members;
  return nullptr;
}

// An array of tuples given as #[ key: row ]#, as the list of its rows in
// the order of the index set's members.
Value rows_in_index_order(const Value& keyed, const Value& members, const std::string& set) {
  ValueVector rows;
  for (const Value& m : members.items()) {
    const Value* row = keyed.as_map().find(m);
    if (!row) throw ShapeError("has no row for " + m.repr() + ", a member of '" + set + "'");
    rows.push_back(*row);
  }
  if (keyed.size() != rows.size()) throw ShapeError("has rows for keys that are not members of '" + set + "'");
  return Value::list(std::move(rows));
}

void check_data(const ModelInfo& info, ParsedData& parsed, const SourceText& data_src) {
  Map& dict = parsed.dict.as_map();
  for (auto& entry : dict.mutable_entries()) {
    const std::string& name = entry.first.as_text();
    SourcePos pos = parsed.positions.at(name);
    auto it = info.symbols.find(name);
    if (it == info.symbols.end() || it->second.kind == SymKind::Iterator)
      fail_at(data_src, pos, "'" + name + "' is not declared in the model");
    const Symbol& sym = it->second;
    bool data_kind = sym.kind == SymKind::Param || sym.kind == SymKind::Set || sym.kind == SymKind::Range ||
                     sym.kind == SymKind::TupleArray;
    if (!data_kind)
      fail_at(data_src, pos,
              "'" + name + "' is " + kind_text(sym.kind) + "; a data file gives parameters, sets and ranges");
    if (!sym.external)
      fail_at(data_src, pos, "'" + name + "' already has a value in the model (line " + std::to_string(sym.pos.line) +
                                 "); declare it with '= ...;' to read it from the data file");
    Value& v = entry.second;
    if (sym.kind == SymKind::Range) {
      if (!(v.is_map() && v.get("type") == Value("range_data")))
        fail_at(data_src, pos, "'" + name + "' is a range: give it as 'a..b'");
      continue;
    }
    Shape shape;
    shape.elem = sym.elem;
    shape.dims = sym.dims;
    shape.is_set = sym.kind == SymKind::Set;
    try {
      v = conform_value(v, shape, info, &parsed.named_tuples);
      if (sym.kind == SymKind::TupleArray && v.is_map()) {
        const std::string& set = sym.index_sets.at(0);
        const Value* members = set_members(info, parsed.dict, set);
        if (!members) throw ShapeError("is keyed by members of '" + set + "', which the data does not give before it");
        v = rows_in_index_order(v, *members, set);
      }
    } catch (const ShapeError& e) {
      fail_at(data_src, pos, "'" + name + "' " + e.what());
    }
  }
}

}  // namespace

void check_solver(const std::string& solver) {
  if (solver == "scipy" || solver == "highs" || solver.empty()) return;
  if (solver == "gurobi")
    throw ValueError("The 'gurobi' back end is not available in this build of ostrel; use 'scipy' (HiGHS).");
  throw ValueError("Unknown solver '" + solver + "'; the available back end is 'scipy' (HiGHS).");
}

CompiledModel parse_inputs(std::string_view model_text, const std::optional<std::string>& data_text,
                           const std::string& model_name, const std::string& data_name) {
  SourceText model_src{model_name, model_text};
  ParsedModel model = parse_model(model_src);
  CompiledModel out;
  out.tree = model.tree;
  out.data = Value::map();
  if (data_text) {
    SourceText data_src{data_name, *data_text};
    ParsedData data = parse_data(data_src);
    check_data(model.info, data, data_src);
    out.data = data.dict;
  }
  for (const std::string& name : model.info.external_names) {
    if (out.data.has(Value(name))) continue;
    const Symbol& sym = model.info.symbols.at(name);
    fail_at(model_src, sym.pos,
            "'" + name + "' is declared with '= ...' but " +
                (data_text ? "the data file gives no value for it" : "no data file was given"));
  }
  GroundEvaluator ground = lower_model(out.tree, out.data, model.info, model_src);
  lower_variable_aggregates(out.tree, model.info, ground, model_src);
  out.info = std::move(model.info);
  return out;
}

}  // namespace ostrel::frontend

namespace ostrel::frontend {

CompileResult OPLCompiler::compile_model(std::string_view model_text, const std::optional<std::string>& data_text,
                                         const std::string& solver, const std::string& model_name,
                                         const std::string& data_name) {
  check_solver(solver);
  CompiledModel in = parse_inputs(model_text, data_text, model_name, data_name);
  codegen::SciPyCSCCodeGenerator generator(in.tree, in.data);
  std::string script = generator.generate_code();
  return {in.tree, std::move(script), in.data};
}

codegen::LinearModel OPLCompiler::build_model(std::string_view model_text, const std::optional<std::string>& data_text,
                                              const std::string& solver, const std::string& model_name,
                                              const std::string& data_name) {
  check_solver(solver);
  CompiledModel in = parse_inputs(model_text, data_text, model_name, data_name);
  codegen::SciPyCSCCodeGenerator generator(std::move(in.tree), std::move(in.data));
  return generator.generate_model();
}

}  // namespace ostrel::frontend
