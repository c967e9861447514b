// Declaration look-up (indexed by name), bound inference, and the name
// look-up chain with decision-variable resolution.
#include <cctype>
#include <cmath>

#include "codegen/eval/eval_support.h"
#include "codegen/generator.h"
#include "codegen/data/tuple_bank.h"

namespace ostrel::codegen {

using eval_support::hashable;

namespace {

// Serves declarations, variable bounds and name resolution for the generator. `_find_decl`,
// `_find_decls` and `_is_declared_parameter` share one name-to-positions index over the AST's
// declaration list, which `_index_declarations` rebuilds only when that list object or its size
// changes. `_infer_var_bounds` looks for a variable's bounds in three places in turn: by column
// position, among the collected bounds, and among the collected bounds of its base name.
// `_lookup_var_or_param` hands a name either to an installed resolver (set for a scope by
// `ResolverOverride`) or to `_resolve_param_value`. That function tries an environment binding,
// then a decision variable, a computed entry, the parameter steps and finally the zero default,
// and throws `ModelError` if none answers.
bool is_parameter_kind(const Value& kind) {
  static const char* kinds[] = {"parameter_external",         "parameter_external_indexed",
                                "parameter_external_explicit", "parameter_external_explicit_indexed",
                                "parameter_inline",           "parameter_inline_indexed"};
  for (const char* k : kinds) {
    if (kind.equals_text(k)) return true;
  }
  return false;
}

// Throws `TypeError` whose message names the actual type, e.g. "name must be str, not 'int'".
void require_text(const Value& v, const char* what) {
  if (!v.is_text()) throw TypeError(std::string(what) + " must be str, not '" + v.type_name() + "'");
}

void require_list_or_none(const Value& v, const char* what) {
  if (!v.is_list() && !v.is_none()) {
    throw TypeError(std::string(what) + " must be a list or None, not '" + v.type_name() + "'");
  }
}

void require_map_or_none(const Value& v, const char* what) {
  if (!v.is_map() && !v.is_none()) {
    throw TypeError(std::string(what) + " must be a dict or None, not '" + v.type_name() + "'");
  }
}

// Writes each index in its own brackets: x with indices 1 and 2 gives "x[1][2]", an empty index
// list gives "x[]", and no indices gives just "x".
std::string reference_text(const Value& name, const Value& indices) {
  if (indices.is_none()) return name.str();
  std::string out = name.str() + "[";
  bool first = true;
  for (const Value& v : indices.items()) {
    if (!first) out += "][";
    first = false;
    out += v.str();
  }
  return out + "]";
}

// "^([A-Za-z][A-Za-z0-9]*)(?:_.*)?$": the base name before the first
// underscore, or nullopt when the key does not match.
std::optional<std::string> base_name_of(const std::string& key) {
  // Only ASCII letters and digits count here. Trace "flow_a": the scan stops at '_' with base
  // "flow", the '_' is skipped and the rest is accepted. "x-1" stops at '-' and yields nullopt.
  auto alpha = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); };
  auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  if (key.empty() || !alpha(key[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < key.size() && (alpha(key[i]) || digit(key[i]))) ++i;
  const std::string base = key.substr(0, i);
  // After the name, only an underscore, the end of the key or a single final line break is
  // allowed; "x\n" passes with base "x".
  if (i < key.size() && key[i] == '_') ++i;
  else if (i < key.size() && !(i + 1 == key.size() && key[i] == '\n')) return std::nullopt;
  // ".*" takes no line break; "$" also matches before a final one.
  const std::size_t nl = key.find('\n', i);
  // A line break anywhere except at the very end rejects the key: "x_a\nb" gives nullopt, "x_a\n"
  // gives "x".
  if (nl != std::string::npos && nl + 1 != key.size()) return std::nullopt;
  return base;
}

}  // namespace

// ---- declarations

void SciPyCSCCodeGenerator::_index_declarations(const Value& decls) {
  // The cache is keyed on the list's identity and size. A non-list has a null identity, so it is
  // reindexed only when its size differs from the last one.
  const void* id = decls.is_list() ? static_cast<const void*>(decls.list_ptr().get()) : nullptr;
  if (id == _decls_indexed_list && decls.size() == _decls_indexed_size) return;
  _decls_by_name.clear();
  _decls_indexed_list = id;
  _decls_indexed_size = decls.size();
  const ValueVector& items = decls.items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_map()) continue;
    const Value* name = items[i].as_map().find("name");
    // Positions are appended in declaration order. Declarations whose name is missing or
    // unhashable are never indexed.
    if (name && hashable(*name)) _decls_by_name[*name].push_back(i);
  }
}

Value SciPyCSCCodeGenerator::_find_decl(const Value& name, const Value& decl_type) {
  const Value& decls = ast.at("declarations");
  const ValueVector& items = decls.items();
  auto matches = [&](const Value& d) {
    return d.is_map() && d.has("name") && d.at("name") == name &&
           (decl_type.is_none() || d.get("type") == decl_type);
  };
  // An unhashable name cannot be looked up in the index, so the declarations are scanned in order
  // instead.
  if (!hashable(name)) {
    for (const Value& d : items) {
      if (matches(d)) return d;
    }
    return Value();
  }
  _index_declarations(decls);
  const auto it = _decls_by_name.find(name);
  if (it == _decls_by_name.end()) return Value();
  // Of the declarations with this name, returns the first in list order whose type matches; a None
  // `decl_type` matches any type.
  for (std::size_t pos : it->second) {
    if (matches(items[pos])) return items[pos];
  }
  return Value();
}

Value SciPyCSCCodeGenerator::_find_decls(const Value& name, const Value& decl_type) {
  // Unlike `_find_decl`, this checks its argument types and returns every match in declaration
  // order. A missing declarations entry counts as an empty list.
  require_text(name, "name");
  if (!decl_type.is_none()) require_text(decl_type, "decl_type");
  Value out = Value::list();
  const Value decls = ast.get("declarations", Value::list());
  _index_declarations(decls);
  const auto it = _decls_by_name.find(name);
  if (it == _decls_by_name.end()) return out;
  for (std::size_t pos : it->second) {
    const Value& d = decls.items()[pos];
    if (decl_type.is_none() || d.get("type") == decl_type) out.as_list().push_back(d);
  }
  return out;
}

Value SciPyCSCCodeGenerator::_get_param_decl_map() {
  Value out = Value::map();
  const Value decls = ast.get("declarations", Value::list());
  for (const Value& d : decls.items()) {
    if (is_parameter_kind(d.get("type"))) out.as_map().set(d.at("name"), d);
  }
  return out;
}

// True when any declaration of this name has one of the six parameter kinds.
bool SciPyCSCCodeGenerator::_is_declared_parameter(const Value& name) {
  const Value decls = ast.get("declarations", Value::list());
  if (!hashable(name)) return false;
  _index_declarations(decls);
  const auto it = _decls_by_name.find(name);
  if (it == _decls_by_name.end()) return false;
  for (std::size_t pos : it->second) {
    if (is_parameter_kind(decls.items()[pos].get("type"))) return true;
  }
  return false;
}

// Declarations are consulted only when the AST has them; otherwise the decl is None and only the
// data entry can answer.
std::optional<Value> SciPyCSCCodeGenerator::_set_members(const Value& set_name) {
  const Value decl = ast.has("declarations") ? _find_decl(set_name) : Value();
  const Value kind = decl.get("type");
  // Tuple sets always come from `TupleBank`, even when the data dictionary also has an entry for
  // the name.
  if (kind == "set_of_tuples" || kind == "set_of_tuples_external") {
    return TupleBank::get_tuple_set(set_name, ast, data_dict);
  }
  const Value entry = data_dict.get(set_name);
  // A data entry wins over inline members; a map entry with "elements" yields those elements, any
  // other entry yields itself.
  if (!entry.is_none()) return entry.is_map() && entry.has("elements") ? entry.at("elements") : entry;
  if (kind == "typed_set" || kind == "typed_set_external" || kind == "set_declaration") {
    const Value members = decl.get("value");
    // An inline set with an empty or falsy value gives an empty list rather than nullopt, so
    // callers treat it as a known empty set.
    return members.truthy() ? members : Value::list();
  }
  return std::nullopt;
}

// ---- bound inference

std::pair<Value, Value> SciPyCSCCodeGenerator::_infer_var_bounds(const Value& vname) {
  // First source: the variable's column position in `var_indices` selects an entry of `bounds`. It
  // is used only for a non-negative integral position in range whose entry is a two-item sequence.
  if (vname.is_text() && bounds.is_sequence()) {
    if (const Value* pos = var_indices.as_map().find(vname)) {
      const std::int64_t p = pos->is_integral() ? pos->as_int() : -1;
      if (p >= 0 && static_cast<std::size_t>(p) < bounds.items().size()) {
        const Value& pair = bounds.items()[static_cast<std::size_t>(p)];
        if (pair.is_sequence() && pair.items().size() == 2) return {pair.items()[0], pair.items()[1]};
      }
    }
  }
  auto collected = [&](const std::optional<Value>& m, const Value& key) {
    return m && m->is_map() && hashable(key) ? m->get(key) : Value();
  };
  Value lo = collected(_collected_lbs, vname);
  Value hi = collected(_collected_ubs, vname);
  // If either collected bound exists, both are returned as found, and the missing side stays None.
  if (!lo.is_none() || !hi.is_none()) return {lo, hi};
  // Only a text name can be split into a base name, so any other name fails here.
  if (!vname.is_text()) throw TypeError(std::string("expected string or bytes-like object, got '") + vname.type_name() + "'");
  const auto base = base_name_of(vname.as_text());
  if (!base) return {Value(), Value()};
  // Falls back to the base name: "x_1_2" takes the bounds collected for "x". A key `base_name_of`
  // rejects gets a pair of None.
  return {collected(_collected_lbs, Value(*base)), collected(_collected_ubs, Value(*base))};
}

// ---- the name look-up chain

ResolveParamFn SciPyCSCCodeGenerator::_current_resolver() {
  // Returns the installed replacement if there is one; otherwise a closure over this generator
  // that calls `_resolve_param_value` directly.
  if (_installed_resolve_param_value) return _installed_resolve_param_value;
  return [this](const Value& name, const Value& indices, const Value& env, bool zero) {
    return _resolve_param_value(name, indices, env, zero);
  };
}

// `saved_` keeps the installed function, possibly empty, for the destructor to restore.
// `previous_` is taken before the replacement is installed, so it is the resolver that was in
// effect, which the replacement can delegate to.
SciPyCSCCodeGenerator::ResolverOverride::ResolverOverride(SciPyCSCCodeGenerator& gen, ResolveParamFn replacement)
    : gen_(gen), saved_(gen._installed_resolve_param_value), previous_(gen._current_resolver()) {
  gen_._installed_resolve_param_value = std::move(replacement);
}

SciPyCSCCodeGenerator::ResolverOverride::~ResolverOverride() { gen_._installed_resolve_param_value = saved_; }

LookupResult SciPyCSCCodeGenerator::_lookup_var_or_param(const Value& name, const Value& indices, const Value& env,
                                                         bool default_zero_if_missing) {
  require_text(name, "name");
  require_list_or_none(indices, "indices");
  require_map_or_none(env, "env");
  // Arguments are checked before dispatch, so an installed resolver never sees ill-typed input.
  if (_installed_resolve_param_value) return _installed_resolve_param_value(name, indices, env, default_zero_if_missing);
  return _resolve_param_value(name, indices, env, default_zero_if_missing);
}

LookupResult SciPyCSCCodeGenerator::_resolve_param_value(const Value& name, const Value& indices, const Value& env_in,
                                                         bool default_zero_if_missing) {
  require_text(name, "name");
  require_list_or_none(indices, "indices");
  require_map_or_none(env_in, "env");
  const Value env = env_in.is_none() ? Value::map() : env_in;

  if (indices.is_none()) {
    // An unindexed name bound in the environment wins over any variable or parameter of that name.
    // The last field tells whether the bound value is an int.
    if (const Value* bound = env.as_map().find(name)) return {false, *bound, false, bound->is_int()};
  }
  // The variable step cannot answer for a name that no column answers to
  // (its debug messages are kept when they are wanted).
  if (_debug_logging || _may_name_columns(name)) {
    if (auto var = _resolve_variable(name, indices)) return *var;
  }
  // Computed entries answer only indexed references, and only when a computed-entry function is
  // set.
  if (_computed_entry && indices.is_list()) {
    if (std::optional<Value> v = _computed_entry(name, indices)) return {false, *v, false, v->is_int()};
  }
  // The parameter steps run without the default; a missing entry of a
  // declared parameter counts as zero only after the model's own inline
  // values were tried.
  try {
    // Each parameter step signals "not found" with `ModelError`, which moves on to the next step;
    // any other exception reaches the caller.
    return _resolve_parameter(name, indices, env, false);
  } catch (const ModelError&) {
  }
  try {
    return _resolve_ast_parameter(name, indices);
  } catch (const ModelError&) {
  }
  if (default_zero_if_missing) {
    // A declared parameter with no entry counts as 0.0. Any other name comes back as its reference
    // text, e.g. "d[3]", with the third field set.
    if (_is_declared_parameter(name)) return {false, Value(0.0), false};
    return {false, Value(reference_text(name, indices)), true};
  }
  const std::string message =
      "Parameter or variable '" + name.str() + "' with indices " + message_value_text(indices) + " not found in environment.";
  // the error itself reaches the caller: the log line is for debugging only
  module_logger().log_lazy(LogLevel::Debug, [&] { return "[resolve_param_value] ModelError: " + message; });
  // `with_no_entry` attaches the name and indices to the error before it is thrown.
  throw with_no_entry(ModelError(message), name, indices);
}

// ---- decision variables

// Whether the flattened key made of `norm` may be taken as the element of
// `name` it names. Texts that hold an underscore or a character the key
// spells otherwise can flatten to another element's key (x["a"]["b_c"] and
// x["a_b"]["c"] both make x_a_b_c): such indices are checked against the
// members the declaration's columns were laid out over.
bool SciPyCSCCodeGenerator::_key_names_these_members(const std::string& name, const ValueVector& norm) const {
  // An index is ambiguous if any text index holds a character that is not a letter or digit, such
  // as '_' or a space.
  bool ambiguous = false;
  for (const Value& v : norm) {
    if (!v.is_text()) continue;
    for (char c : v.as_text())
      if (!std::isalnum(static_cast<unsigned char>(c))) ambiguous = true;
  }
  if (!ambiguous) return true;
  const auto layout = _indexed_layouts.find(name);
  // Without a recorded layout, or if the layout's dimension count differs from the index count,
  // the key is accepted as it stands.
  if (layout == _indexed_layouts.end() || layout->second.dims.size() != norm.size()) return true;
  for (std::size_t i = 0; i < norm.size(); ++i) {
    const IndexedLayout::Dim& dim = layout->second.dims[i];
    // Only text indices on non-integer dimensions are checked. One text missing from its
    // dimension's positions rejects the key.
    if (dim.integer_range || !norm[i].is_text()) continue;
    if (!dim.position.count(norm[i])) return false;
  }
  return true;
}

std::optional<LookupResult> SciPyCSCCodeGenerator::_resolve_variable(const Value& name, const Value& indices) {
  require_text(name, "name");
  require_list_or_none(indices, "indices");
  const std::string& n = name.as_text();
  if (indices.is_none()) {
    const Value* pos = var_indices.as_map().find(name);
    // A scalar must both have a column and own it under its own name.
    if (pos && _column_owner_matches(n, n)) {
      _debug([&] { return "[resolve_variable] Found scalar variable: " + n; });
      return LookupResult{true, name, false};
    }
    _debug([&] { return "[resolve_variable] Scalar variable not found: " + n; });
    return std::nullopt;
  }

  // the key as _make_var_key spells it, from the values normalised once
  ValueVector norm;
  // Builds the key the way `_make_var_key` spells it: x with indices 1 and 2 gives "x_" then "1",
  // then "_2", i.e. "x_1_2".
  std::string key = n + "_";
  for (const Value& v : indices.items()) {
    if (!norm.empty()) key += '_';
    norm.push_back(_normalize_key_index(v));
    key += norm.back().str();
  }
  const Value norm_list = Value::list(norm);
  _debug([&] {
    return "[resolve_variable] Trying indexed variable: " + key + " (indices=" + norm_list.str() + ")";
  });
  // If the flattened key was renamed, the bracketed key is tried before it, so this element does
  // not take another element's column.
  if (!_renamed_keys.empty() && _renamed_keys.count(key)) {
    // another element took the flattened key first: this one may be under
    // its bracketed key
    const std::string bracketed = _bracketed_var_key(n, norm);
    if (var_indices.as_map().contains(Value(bracketed)) && _column_owner_matches(bracketed, n)) {
      return LookupResult{true, Value(bracketed), false};
    }
  }
  if (var_indices.as_map().contains(Value(key)) && _column_owner_matches(key, n) && _key_names_these_members(n, norm)) {
    _debug([&] { return "[resolve_variable] Found indexed variable: " + key; });
    return LookupResult{true, Value(key), false};
  }
  // The fallback search through `_paren_blind_column` is skipped when the members check rejects
  // the key, so an ambiguous key cannot match through it either.
  if (auto found = _key_names_these_members(n, norm) ? _paren_blind_column(n, key) : std::nullopt) {
    _debug([&] { return "[resolve_variable] Found symbolic indexed variable: " + *found; });
    return LookupResult{true, Value(*found), false};
  }

  // Domain check: an index outside the declared domain is an error, not a
  // fall-through to the parameters.
  try {
    const Value decl = _find_decl(name);
    const Value dims = decl.get("dimensions", Value::list());
    // The domain is checked only for `dvar_indexed` declarations whose dimension count equals the
    // index count; anything else falls through as not found.
    if (decl.get("type") == "dvar_indexed" && dims.size() == norm.size()) {
      std::vector<std::string> details;
      std::ptrdiff_t first_outside = -1;
      auto check_range = [&](const Value& v, const Value& start, const Value& end) {
        const std::int64_t s = _range_bound(start, Value(), "the start of a range");
        const std::int64_t e = _range_bound(end, Value(), "the end of a range");
        // Bounds are inclusive: index 0 against 1..3 records "0 not in [1..3]", and so does a
        // non-integral index.
        if (!v.is_integral() || v.as_int() < s || v.as_int() > e) {
          details.push_back(message_value_text(v) + " not in [" + std::to_string(s) + ".." + std::to_string(e) + "]");
        }
      };
      for (std::size_t i = 0; i < norm.size(); ++i) {
        // Set one iteration late, this records the first dimension that added a detail. With a
        // failure at i=1 of three dimensions, it becomes 1 at i=2. A failure only in the last
        // dimension is handled after the loop.
        if (first_outside < 0 && !details.empty()) first_outside = static_cast<std::ptrdiff_t>(i) - 1;
        const Value& dim = dims.items()[i];
        const Value kind = dim.get("type");
        if (kind == "range_index") {
          check_range(norm[i], dim.at("start"), dim.at("end"));
        } else if (kind == "named_range_dimension") {
          const Value range = _find_decl(dim.get("name"), "range_declaration_inline");
          if (!range.is_none()) check_range(norm[i], range.at("start"), range.at("end"));
        } else if (kind == "named_set_dimension") {
          const auto members = _set_members(dim.get("name"));
          // A named set whose members cannot be found is not checked.
          if (!members) continue;
          bool member = false;
          // A set held as a map is tested by key; any other container is scanned for an equal
          // member.
          if (members->is_map()) {
            member = hashable(norm[i]) && members->as_map().contains(norm[i]);
          } else {
            for (const Value& m : iterate(*members)) {
              if (m == norm[i]) {
                member = true;
                break;
              }
            }
          }
          if (!member) details.push_back(message_value_text(norm[i]) + " not in " + dim.get("name").str());
        }
      }
      if (!details.empty()) {
        std::string message = "Index " + message_value_text(norm_list) + " for '" + n + "' is out of declared domain (";
        for (std::size_t i = 0; i < details.size(); ++i) message += (i ? "; " : "") + details[i];
        message += ")";
        _debug([&] { return "[resolve_variable] " + message; });
        if (first_outside < 0) first_outside = static_cast<std::ptrdiff_t>(norm.size()) - 1;
        ModelError error(message);
        error.set_outside(name, first_outside);
        throw error;
      }
    }
  } catch (const ModelError&) {
    throw;
  } catch (const Error&) {
    // a malformed declaration makes the reference not found
  }
  _debug([&] {
    return "[resolve_variable] Indexed variable not found: " + key + " (indices=" + indices.str() + ")";
  });
  return std::nullopt;
}

}  // namespace ostrel::codegen
