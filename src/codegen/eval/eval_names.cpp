// Names, indexed names, tuple-indexed references, name reference indices and
// tuple field access.
#include "codegen/numbers/exact_number.h"
#include "codegen/eval/eval_support.h"
#include "codegen/eval/evaluator.h"
#include "codegen/generator.h"
#include "codegen/data/tuple_bank.h"
#include "core/errors.h"

namespace ostrel::codegen {

using namespace eval_support;

namespace {

// Opens a record window for the lifetime of the guard.
class RecordWindow {
 public:
  explicit RecordWindow(int& count) : count_(count) { ++count_; }
  ~RecordWindow() { --count_; }
  RecordWindow(const RecordWindow&) = delete;
  RecordWindow& operator=(const RecordWindow&) = delete;

 private:
  int& count_;
};

Value variable_coef(const Value& key) { return Value::map({{key, Value(1.0)}}); }

// A failed look-up of the reference `expr` (name[dims]) is placed at the
// index outside the domain when the resolver said which one, at the only
// index when there is one, else at the reference.
void note_index_origin(Error& e, const Value& expr, const Value& name) {
  const Value& dims = expr.at("dimensions");
  if (!dims.is_list()) return;
  const ValueVector& items = dims.as_list();
  const std::ptrdiff_t k = e.outside_name() == name ? e.outside_position() : -1;
  if (k >= 0 && static_cast<std::size_t>(k) < items.size()) {
    e.add_origin(ErrorOrigin{identity(items[static_cast<std::size_t>(k)]), Value()});
  } else if (e.missing_name() == name) {
    e.add_origin(ErrorOrigin{identity(items.size() == 1 ? items[0] : expr), Value()});
  }
}

}  // namespace

// The first declaration of name, or none (also for a tree without
// declarations).
Value ExpressionEvaluator::_first_decl(const Value& name) {
  try {
    return parent._find_decl(name);
  } catch (const KeyError&) {
    return Value();
  }
}

// A not-found model error for a declared parameter becomes MissingDataEntry:
// its data lacks the entry referenced.
[[noreturn]] void ExpressionEvaluator::_rethrow_lookup_error(const Value& name, const ModelError& e) {
  if (parent._is_declared_parameter(name)) {
    MissingDataEntry missing(e.message());
    missing.set_located_message(e.located_message());
    missing.set_missing(e.missing_name(), e.missing_indices());
    missing.set_outside(e.outside_name(), e.outside_position());
    throw missing;
  }
  throw e;
}

// Whether the first declaration of name is indexed by one tuple set (its
// references go the tuple-set way).
bool ExpressionEvaluator::_is_tuple_indexed_name(const Value& name) {
  auto& cache = parent._pass_cache;
  if (cache.active && name.is_text()) {
    const auto it = cache.tuple_indexed.find(name.as_text());
    if (it != cache.tuple_indexed.end()) return it->second;
  }
  bool tuple_indexed = false;
  const Value decl = _first_decl(name);
  if (decl.is_map()) {
    const Value dims = decl.get("dimensions", Value::list());
    if (dims.is_sequence() && dims.items().size() == 1 && dims.items()[0].get("type") == "named_set_dimension") {
      const Value set_type = _first_decl(dims.items()[0].get("name")).get("type");
      tuple_indexed = set_type == "set_of_tuples" || set_type == "set_of_tuples_external";
    }
  }
  if (cache.active && name.is_text()) cache.tuple_indexed.emplace(name.as_text(), tuple_indexed);
  return tuple_indexed;
}

LookupResult ExpressionEvaluator::_lookup(const Value& name, const Value& indices, const Value& env) {
  try {
    return parent._lookup_var_or_param(name, indices, env, false);
  } catch (const MissingDataEntry&) {
    throw;
  } catch (const ModelError& e) {
    _rethrow_lookup_error(name, e);
  }
}

EvalResult ExpressionEvaluator::_eval_name(const Value& expr, const Value& env) {
  const Value name = expr.at("value");
  const LookupResult r = _lookup(name, Value(), env);
  if (r.is_variable) return {variable_coef(r.value_or_varname), Value(0.0)};
  if (r.is_symbolic) {
    throw ModelError("Unresolved name '" + name.str() + "' in expression (missing parameter or variable)");
  }
  return {Value::map(), r.value_or_varname};
}

EvalResult ExpressionEvaluator::_eval_indexed_name(const Value& expr, const Value& env) {
  const Value name = expr.at("name");
  ValueVector index_values;
  const Value& dims = expr.at("dimensions");
  if (dims.is_sequence()) {
    index_values.reserve(dims.items().size());
    for (const Value& dim : dims.items()) index_values.push_back(_index_value(dim, env));
  } else {
    for (const Value& dim : iterate(dims)) index_values.push_back(_index_value(dim, env));
  }
  const Value indices = Value::list(std::move(index_values));

  if (_is_tuple_indexed_name(name)) {
    try {
      try {
        return _handle_tuple_indexed(expr, indices);
      } catch (const MissingDataEntry&) {
        throw;
      } catch (const ModelError& e) {
        _rethrow_lookup_error(name, e);
      }
    } catch (Error& e) {
      note_index_origin(e, expr, name);
      throw;
    }
  }
  // Index values reach the resolver unchanged: list data over a named set is
  // addressed there by the member's position, found by equality.

  LookupResult r;
  try {
    r = _lookup(name, indices, env);
  } catch (Error& e) {
    note_index_origin(e, expr, name);
    throw;
  }
  if (r.is_variable) return {variable_coef(r.value_or_varname), Value(0.0)};
  if (r.is_symbolic) {
    bool all_int = true;
    for (const Value& i : indices.items()) all_int = all_int && i.is_integral();
    // The key is worked out only where it is used.
    const Value var_name = parent._multi_indexed_var_name(
        expr, env, [this](const Value& d, const Value& e) { return _eval_index_expr(d, e); });
    if (all_int) throw parent._not_found_error("indexed variable or parameter", var_name);
    return {variable_coef(var_name), Value(0.0)};
  }
  const Value& v = r.value_or_varname;
  // (an integer a double does not hold stays exact: ExactNumber)
  if (v.is_int()) return {Value::map(), ExactNumber::of_int(v.as_int()).to_value()};
  if (v.is_number()) return {Value::map(), Value(v.as_double())};
  if (v.is_text() || v.is_map()) return {Value::map(), v};
  throw with_located_message(
      ModelError(std::string("Expected float, str, or dict for parameter value, got ") + class_name(v) + ": " + v.str()),
      "the value of '" + name.str() + "' here is " + message_value_text(v) + ", not a number");
}

EvalResult ExpressionEvaluator::_eval_name_reference_index(const Value& expr, const Value& env) {
  const Value raw = expr.get("name");
  const Value name = raw.is_text() ? raw : Value(raw.str());
  const Value v = env.has(name) ? env.at(name) : name;
  if (v.is_int()) return {Value::map(), ExactNumber::of_int(v.as_int()).to_value()};
  if (v.is_number()) return {Value::map(), Value(v.as_double())};
  return {Value::map(), Value(v.str())};
}

EvalResult ExpressionEvaluator::_handle_tuple_indexed(const Value& expr, const Value& indices) {
  const Value name = expr.at("name");
  if (indices.items().empty()) throw IndexError("list index out of range");
  const Value tuple_key = _extract_index_value(indices.items()[0]);
  const Value& var_indices = parent.var_indices;
  const std::string n = name.str();
  // The column steps cannot answer for a name that no column answers to (a
  // parameter over a tuple set): its keys are not spelled out.
  const bool columns = parent._may_name_columns(name);
  if (columns) {
    // The column key as the variable section spells it (one key builder).
    const std::string key = SciPyCSCCodeGenerator::_make_var_key(n, Value::list({tuple_key}), true);
    if (var_indices.has(Value(key)) && parent._column_owner_matches(key, n)) {
      return {variable_coef(Value(key)), Value(0.0)};
    }
  }

  const Value& data_dict = parent.data_dict;
  const Value map_key(name.str() + "__map");
  const Value param_dict = data_dict.has(map_key) ? data_dict.at(map_key) : data_dict.get(name);
  if (param_dict.is_map()) {
    if (const Value* hit = param_dict.as_map().find(tuple_key)) return {Value::map(), *hit};
  }
  // a part over a tuple iterator that the front end computes where it is read
  if (parent._computed_entry) {
    if (std::optional<Value> v = parent._computed_entry(name, Value::list({tuple_key}))) return {Value::map(), *v};
  }

  const Value inline_decls = parent._find_decls(name, Value("parameter_inline_indexed"));
  for (const Value& decl : inline_decls.items()) {
    const Value dims = decl.get("dimensions", Value::list());
    if (!dims.is_sequence() || dims.items().size() != 1 ||
        dims.items()[0].get("type") != "named_set_dimension") {
      continue;
    }
    const std::ptrdiff_t idx = _member_position(dims.items()[0].at("name"), tuple_key);
    if (idx < 0) continue;
    const Value vals = decl.get("value");
    if (vals.is_list() && vals.as_list().size() > static_cast<std::size_t>(idx)) {
      return {Value::map(), vals.as_list()[static_cast<std::size_t>(idx)]};
    }
  }

  const std::string vname_str = n + "[" + tuple_key.str() + "]";
  if (columns && var_indices.has(Value(vname_str)) && parent._column_owner_matches(vname_str, n)) {
    return {variable_coef(Value(vname_str)), Value(0.0)};
  }
  const Value vname_tuple(n + "[" + tuple_key.repr() + "]");
  throw with_no_entry(parent._not_found_error("tuple-indexed variable or parameter", vname_tuple), name,
                     Value::list({tuple_key}));
}

// The members of a tuple set are indexed once per version of their source
// (the data entry, or the declarations when there is none), so a reference
// does not walk the whole set.
std::ptrdiff_t ExpressionEvaluator::_member_position(const Value& set_name, const Value& tuple_key) {
  const Value& data_dict = parent.data_dict;
  const Value* entry = data_dict.is_map() ? data_dict.as_map().find(set_name) : nullptr;
  const void* source = nullptr;
  std::size_t size = 0;
  if (entry != nullptr && entry->is_list()) {
    source = entry->list_ptr().get();
    size = entry->as_list().size();
  } else if (entry != nullptr && entry->is_map()) {
    source = entry->map_ptr().get();
    size = entry->as_map().size();
  } else {
    const Value decls = parent.ast.get("declarations");
    source = decls.is_list() ? static_cast<const void*>(decls.list_ptr().get()) : nullptr;
    size = decls.is_list() ? decls.as_list().size() : 0;
  }
  MemberIndex& index = _member_index[set_name];
  if (index.source != source || index.size != size || source == nullptr) {
    index = MemberIndex{source, size, {}, Value::list(), false};
    index.members = TupleBank::get_tuple_set(set_name, parent.ast, data_dict);
    ValueVector& items = index.members.as_list();
    for (Value& m : items) {
      if (!m.is_tuple()) m = Value::tuple({m});
    }
    try {
      for (std::size_t j = 0; j < items.size(); ++j) index.positions.emplace(items[j], j);  // first one wins
    } catch (const Error&) {
      index.positions.clear();
      index.linear = true;  // a member that cannot be hashed: compare one by one
    }
  }
  if (!index.linear) {
    try {
      auto it = index.positions.find(tuple_key);
      return it == index.positions.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
    } catch (const Error&) {
      return -1;
    }
  }
  const ValueVector& items = index.members.as_list();
  for (std::size_t j = 0; j < items.size(); ++j) {
    try {
      if (items[j] == tuple_key) return static_cast<std::ptrdiff_t>(j);
    } catch (const Error&) {
      return -1;
    }
  }
  return -1;
}

EvalResult ExpressionEvaluator::_eval_field_access(const Value& expr, const Value& env) {
  require_map(expr, "expr");
  require_map(env, "env");
  const Value base = expr.at("base");
  const Value field = expr.at("field");
  parent._debug([&] {
    return "[_eval_field_access] base expr: " + base.str() + ", field: " + field.str() + ", env: " + env.str();
  });
  EvalResult base_result;
  {
    RecordWindow window(record_windows_);
    base_result = eval(base, env);
  }
  const Value& base_val = base_result.value;
  parent._debug([&] { return "[_eval_field_access] eval(base) result: " + pair_text(base_result); });
  parent._debug([&] {
    return "[_eval_field_access] base_val: " + base_val.str() + " (type: " + class_name(base_val) + ")";
  });
  const Value sem_type = base.get("sem_type");
  if (sem_type.truthy()) {
    const Value resolved = parent._resolve_tuple_field(sem_type, field, base_val);
    parent._debug(
                 [&] { return "[_eval_field_access] _resolve_tuple_field result: " + resolved.str(); });
    if (!resolved.is_none()) return {Value::map(), resolved};
  }
  if (base_val.is_map() && base_val.has(field)) {
    const Value entry = base_val.at(field);
    parent._debug([&] {
      return "[_eval_field_access] Returning field from dict: " + field.str() + " -> " + entry.str();
    });
    return {Value::map(), entry};
  }
  const Value base_name = base.get("type") == "name" ? base.get("value") : Value(base.str());
  const std::string text = base_name.str() + "['" + field.str() + "']";
  parent._debug([&] { return "[_eval_field_access] Fallback to string field access: " + text; });
  return {Value::map(), _symbolic(text)};
}

}  // namespace ostrel::codegen
