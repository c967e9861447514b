// Iteration domains of forall and sum iterators: static domains (computed
// under the current environment), the dependent enumeration, range bounds,
// and the sum-term filter over tuple sets.
#include <cmath>

#include "codegen/eval/eval_support.h"
#include "codegen/generator.h"
#include "codegen/numbers/index_arith.h"
#include "codegen/data/tuple_bank.h"
#include "core/int_range.h"
#include "core/range_filter.h"
#include "core/stop.h"

namespace ostrel::codegen {

namespace {

// True when kind equals any of the listed texts.
bool is_kind(const Value& kind, std::initializer_list<const char*> kinds) {
  for (const char* k : kinds) {
    if (kind.equals_text(k)) return true;
  }
  return false;
}

Value int_range(std::int64_t start, std::int64_t end) {
  ValueVector out;
  // An end below the start gives an empty list; the guard keeps reserve from being asked for a
  // negative length.
  if (end >= start) out.reserve(static_cast<std::size_t>(range_length(start, end)));
  for_each_in_range(start, end, [&](std::int64_t i) { out.emplace_back(i); });
  return Value::list(std::move(out));
}

Value unwrap_elements(const Value& v) { return v.is_map() && v.has("elements") ? v.at("elements") : v; }

// The loop names bound in `env` and their values, as (name, value) pairs,
// without the names the front end makes up (they hold a '$').
Value loop_values_of(const Value& env) {
  // The pairs are what _for_each_binding attaches to an Error, so its message can show the loop
  // values bound at the failure.
  ValueVector pairs;
  for (const auto& [name, value] : env.as_map()) {
    if (name.is_text() && name.as_text().find('$') == std::string::npos) pairs.push_back(Value::tuple({name, value}));
  }
  return Value::list(std::move(pairs));
}

constexpr const char* kNotADomain = "cannot iterate over this: iterate over a set or a range a..b";

}  // namespace

// ---- static domains

std::pair<Value, Value> SciPyCSCCodeGenerator::_unroll_iterators(const Value& iterators, const Value& env_in) {
  // Every iterator's whole domain is computed up front under env, with no iterator's value visible
  // to the next. loop_vars and loop_ranges are parallel lists in iterator order. Range kinds other
  // than a..b, named range and named set are refused with kNotADomain.
  if (!iterators.is_list()) throw TypeError(std::string("iterators must be a list, not '") + iterators.type_name() + "'");
  const Value env = env_in.is_map() ? env_in : Value::map();
  Value loop_vars = Value::list();
  Value loop_ranges = Value::list();
  for (const Value& rec : iterators.as_list()) {
    const Value& name = rec.at("iterator");
    const Value& range = rec.at("range");
    const Value& kind = range.at("type");
    Value domain;
    if (kind == "range_specifier") {
      // A range_specifier always yields bounds, so the dereference cannot meet an empty optional.
      const auto [start, end] = *_range_bounds(rec, env);
      domain = int_range(start, end);
    } else if (kind == "named_range" || kind == "named_set") {
      domain = _named_domain(range.at("name"));
    } else {
      throw with_located_message(_unsupported_type_error("iterator range type", kind), kNotADomain);
    }
    loop_ranges.as_list().push_back(domain);
    loop_vars.as_list().push_back(name);
  }
  return {loop_vars, loop_ranges};
}

std::optional<std::pair<std::int64_t, std::int64_t>> SciPyCSCCodeGenerator::_range_bounds(const Value& record,
                                                                                       const Value& env) {
  const Value range = record.get("range");
  const Value kind = range.get("type");
  // An inline a..b range is evaluated under env, so its bounds may use outer loop values. A named
  // range or set has bounds only when an inline range declaration holds the name; a real set gives
  // nullopt, and the caller then lists its members.
  if (kind == "range_specifier") {
    const std::int64_t start = _range_bound(range.at("start"), env, "the start of a range");
    return std::pair{start, _range_bound(range.at("end"), env, "the end of a range")};
  }
  if (kind == "named_range" || kind == "named_set") {
    // as _named_domain: a declared range's bounds never see loop variables
    const Value decl = _find_decl(range.get("name"), "range_declaration_inline");
    if (decl.is_none()) return std::nullopt;
    const std::int64_t start = _range_bound(decl.at("start"), Value(), "the start of a range");
    return std::pair{start, _range_bound(decl.at("end"), Value(), "the end of a range")};
  }
  return std::nullopt;
}

const SciPyCSCCodeGenerator::PassCache::Narrowing* SciPyCSCCodeGenerator::_narrowing(const Value& iterators,
                                                                                     std::size_t k,
                                                                                     std::size_t bound_before,
                                                                                     const Value& filter) {
  // Bounding tests are cached per filter map and looked up by k, bound_before and the identity of
  // the iterators list, so they are computed once per pass. The result is nullptr when the pass
  // cache is inactive, the filter is not a map, or the tests cannot be built; the caller then
  // narrows without a cache.
  if (!_pass_cache.active || !filter.is_map()) return nullptr;
  std::vector<PassCache::Narrowing>& known = _pass_cache.narrowings[filter.map_ptr().get()];
  for (const PassCache::Narrowing& n : known) {
    if (n.k == k && n.bound_before == bound_before && n.iterators.list_ptr() == iterators.list_ptr()) return &n;
  }
  // The tests core::narrow_by_filter reads, in its order; a tree it cannot
  // read that way is left to it, and it fails on that tree itself.
  PassCache::Narrowing n;
  try {
    n.tests = core::bounding_tests(iterators.as_list(), k, bound_before, filter);
  } catch (const std::exception&) {
    return nullptr;
  }
  n.iterators = iterators;
  n.filter = filter;
  n.k = k;
  n.bound_before = bound_before;
  known.push_back(std::move(n));
  return &known.back();
}

void SciPyCSCCodeGenerator::_narrow_range(const Value& iterators, std::size_t k, std::size_t bound_before,
                                          const Value& filter, const Value& env, std::int64_t& lo, std::int64_t& hi,
                                          const std::function<bool(const Value&)>& side_ok) {
  // lo and hi are tightened in place; with no filter, a k past the iterators, or an env that is
  // not a map, they stay as given.
  if (filter.is_none() || !iterators.is_list() || k >= iterators.size() || !env.is_map()) return;
  auto side_value = [&](const Value& side) -> std::optional<Value> {
    if (side_ok && !side_ok(side)) return std::nullopt;
    const EvalResult r = _eval_expr(side, env);
    // A filter side is handed on only when it evaluates to a plain int or double with no variable
    // coefficients and side_ok, when given, accepts it; any other side is passed as nullopt.
    if (!(r.coefs.is_map() && r.coefs.as_map().empty() && (r.value.is_int() || r.value.is_double())))
      return std::nullopt;
    return r.value;
  };
  const PassCache::Narrowing* narrowing = _narrowing(iterators, k, bound_before, filter);
  if (!narrowing) {
    core::narrow_by_filter(iterators.as_list(), k, bound_before, filter, lo, hi, side_value);
    return;
  }
  // as core::narrow_by_filter, with the tests found once
  core::narrow_by_tests(narrowing->tests, lo, hi, side_value);
}

Value SciPyCSCCodeGenerator::_named_domain(const Value& name) {
  // An inline range gives its integer list. Otherwise the first of the name's declarations of a
  // known kind decides: a tuple set goes through TupleBank; a set_declaration uses its data entry
  // unless that is none, else the declared value; a typed set uses any data entry present. A name
  // with none of these is a not-found error.
  const Value range = _find_decl(name, "range_declaration_inline");
  if (!range.is_none()) {
    // A declared range's bounds never see loop variables.
    const std::int64_t start = _range_bound(range.at("start"), Value(), "the start of a range");
    return int_range(start, _range_bound(range.at("end"), Value(), "the end of a range"));
  }
  const Value decls = _find_decls(name);  // kept alive for the loop
  for (const Value& decl : decls.items()) {
    const Value kind = decl.get("type");
    if (is_kind(kind, {"set_of_tuples", "set_of_tuples_external"})) return TupleBank::get_tuple_set(name, ast, data_dict);
    const Value* datum = data_dict.as_map().find(name);
    if (kind == "set_declaration") {
      if (datum && !datum->is_none()) return unwrap_elements(*datum);
      return decl.get("value", Value::list());
    }
    if (is_kind(kind, {"typed_set", "typed_set_external"})) {
      if (datum) return unwrap_elements(*datum);
      const Value members = decl.get("value");
      // A declared value that is empty or falsy gives an empty list.
      return members.truthy() ? members : Value::list();
    }
  }
  throw _not_found_error("range or set", name);
}

void SciPyCSCCodeGenerator::_for_each_binding(const Value& iterators, const Value& env_in,
                                              const std::function<void(const Value&)>& body, bool body_keeps_env,
                                              const Value& filter) {
  // body runs once per combination in nested-loop order, the last iterator varying fastest. Inner
  // domains are recomputed under each outer binding, except for named inline ranges. With a
  // filter, integer ranges are narrowed and pinned levels take only their picked members.
  if (!iterators.is_list()) throw TypeError(std::string("iterators must be a list, not '") + iterators.type_name() + "'");
  const ValueVector& recs = iterators.as_list();
  // The bindings go into a shallow copy, so the caller's env never sees the loop names.
  Value env = env_in.is_map() ? env_in.shallow_copy() : Value::map();
  // A level's domain: an integer range by its bounds (never listed), else
  // its members. The domain of a named inline range sees no loop value: it
  // is computed when its level is first reached and kept for the rest of
  // the call.
  struct Domain {
    std::optional<std::pair<std::int64_t, std::int64_t>> range;
    ValueVector members;
  };
  // One slot per level; only domains that cannot depend on loop values are stored here.
  std::vector<std::optional<Domain>> fixed(recs.size());
  FilterPins* pins = filter.is_none() ? nullptr : _pins_of(iterators, filter);
  auto is_fixed = [&](const Value& rec) {
    const Value range = rec.get("range");
    const Value kind = range.get("type");
    return (kind == "named_range" || kind == "named_set") &&
           !_find_decl(range.get("name"), "range_declaration_inline").is_none();
  };
  std::function<void(std::size_t)> level;
  // The next level under each value of the iterator in turn; the binding
  // the iterator shadowed (or its absence) is restored afterwards.
  auto bind_each = [&](std::size_t k, const Value& name, const Domain& domain, bool stoppable) {
    const Value* had = env.as_map().find(name);
    const Value saved = had ? *had : Value();
    const bool shadowing = had != nullptr;
    // An integer range is walked without building a list, checking for a stop at every value. For
    // members, the stop check runs only when the domain is stoppable, which pinned domains are
    // not.
    if (domain.range) {
      for_each_in_range(domain.range->first, domain.range->second, [&](std::int64_t i) {
        core::check_stop();
        env.as_map().set(name, Value(i));
        level(k + 1);
      });
    }
    for (const Value& v : domain.members) {
      if (stoppable) core::check_stop();
      env.as_map().set(name, v);
      level(k + 1);
    }
    // This puts back what the iterator shadowed, so an outer binding of the same name reappears
    // after the loop.
    if (shadowing) {
      env.as_map().set(name, saved);
    } else {
      env.as_map().erase(name);
    }
  };
  // Level by level: a domain sees the outer environment and the values of
  // the iterators before it.
  level = [&](std::size_t k) {
    if (k == recs.size()) {
      try {
        // With body_keeps_env the body gets its own copy, which stays valid while later bindings
        // overwrite env.
        body(body_keeps_env ? env.shallow_copy() : env);
      } catch (Error& e) {
        // the innermost loop knows every value bound at the failure
        if (e.loop_values().is_none()) e.set_loop_values(loop_values_of(env));
        throw;
      }
      return;
    }
    const Value& name = recs[k].at("iterator");
    // When the filter pins this level to outer values, only the picked members are bound and the
    // domain below is not computed.
    if (pins && !pins->levels[k].outer.is_none() && name.is_text()) {
      if (std::optional<ValueVector> picked = _pinned_members(*pins, k, recs[k], env)) {
        bind_each(k, name, Domain{std::nullopt, std::move(*picked)}, false);
        return;
      }
    }
    std::optional<Domain> computed;
    if (!fixed[k]) {
      computed.emplace();
      // Bounds are tried first; only a real set, which has none, is listed through
      // _unroll_iterators under the current env.
      computed->range = _range_bounds(recs[k], env);
      if (!computed->range) {
        const Value unrolled = _unroll_iterators(Value::list({recs[k]}), env).second;
        computed->members = iterate(unrolled.items()[0]);
      }
      // Only a named inline range is stored; an inline a..b range may use outer values and is
      // recomputed each time its level is reached.
      if (is_fixed(recs[k])) fixed[k] = std::move(computed);
    }
    const Domain& domain = fixed[k] ? *fixed[k] : *computed;
    if (domain.range && !filter.is_none()) {
      // narrowed under the values of the iterators before it
      Domain narrowed{domain.range, {}};
      _narrow_range(iterators, k, k, filter, env, narrowed.range->first, narrowed.range->second);
      bind_each(k, name, narrowed, true);
      return;
    }
    bind_each(k, name, domain, true);
  };
  level(0);
}

// ---- dependent enumeration

Value SciPyCSCCodeGenerator::_dynamic_domain(const Value& record, const Value& env) {
  // A missing or falsy range becomes an empty map, whose type matches no branch and ends in the
  // unsupported-type error.
  Value range = record.get("range");
  if (!range.truthy()) range = Value::map();
  const Value kind = range.get("type");
  if (kind == "range_specifier") {
    const std::int64_t start = _range_bound(range.get("start"), env, "the start of a range");
    return int_range(start, _range_bound(range.get("end"), env, "the end of a range"));
  }
  if (kind == "named_range") {
    // As the static path: an inline range, else the set of that name; a
    // name that is neither is a ModelError, never an empty domain.
    const Value name = range.get("name");
    const Value decl = _find_decl(name, "range_declaration_inline");
    // A name that is no inline range is resolved as a set by _named_domain, and its members are
    // copied into a list.
    if (decl.is_none()) return Value::list(iterate(_named_domain(name)));
    const std::int64_t start = _range_bound(decl.at("start"), Value(), "the start of a range");
    return int_range(start, _range_bound(decl.at("end"), Value(), "the end of a range"));
  }
  if (kind == "named_set" || kind == "named_set_dimension") {
    const Value name = range.get("name");
    const Value decl = _find_decl(name);
    const Value decl_kind = decl.get("type");
    // Tuple-set members are tuples on every path, as the column keys are.
    if (is_kind(decl_kind, {"set_of_tuples", "set_of_tuples_external"})) {
      return TupleBank::get_tuple_set(name, ast, data_dict);
    }
    // The data entry is used, unwrapped, when present. Without it, a typed set falls back to its
    // declared value and every other kind gets an empty list, so a set_declaration's declared
    // value is not read here.
    Value members = unwrap_elements(data_dict.get(name));
    if (members.is_none()) {
      if (is_kind(decl_kind, {"typed_set", "typed_set_external"})) {
        members = decl.get("value").truthy() ? decl.get("value") : Value::list();
      } else {
        members = Value::list();
      }
    }
    return Value::list(iterate(members));
  }
  throw with_located_message(_unsupported_type_error("iterator range type", kind), kNotADomain);
}

std::vector<std::pair<Value, Value>> SciPyCSCCodeGenerator::_iterate_iterators_dynamic(const Value& iterators,
                                                                                         const Value& outer_env) {
  // Each result pairs an environment copy with the tuple of values bound at the innermost level,
  // in nested-loop order. Each domain is computed under the values of the iterators before it, so
  // a later range may use an earlier iterator.
  if (!iterators.is_list()) throw TypeError(std::string("iterators must be a list, not '") + iterators.type_name() + "'");
  if (!outer_env.is_map()) throw TypeError(std::string("outer_env must be a dict, not '") + outer_env.type_name() + "'");
  std::vector<std::pair<Value, Value>> result;
  const ValueVector& recs = iterators.as_list();
  Value env = outer_env.shallow_copy();
  ValueVector acc;
  std::function<void(std::size_t)> rec = [&](std::size_t k) {
    if (k == recs.size()) {
      // Each result gets its own copy of env, so later rebinding does not change results already
      // stored.
      result.emplace_back(env.shallow_copy(), Value::tuple(acc));
      return;
    }
    const Value& record = recs[k];
    if (!record.is_map()) throw TypeError(std::string("iterator record must be a dict, not '") + record.type_name() + "'");
    const Value name = record.get("iterator");
    const Value domain = _dynamic_domain(record, env);
    const Value* had = env.as_map().find(name);
    const bool shadowing = had != nullptr;
    const Value saved = had ? *had : Value();
    for (const Value& v : domain.items()) {
      env.as_map().set(name, v);
      acc.push_back(v);
      rec(k + 1);
      acc.pop_back();
    }
    // A binding the loop shadowed comes back after the loop.
    if (shadowing) {
      env.as_map().set(name, saved);
    } else {
      env.as_map().erase(name);
    }
  };
  rec(0);
  return result;
}

// ---- sums over tuple sets

Value SciPyCSCCodeGenerator::_get_tuple_set_names(const Value& iterators) {
  // The map serves as a set: its keys are the names of iterators over tuple sets, and every value
  // is none.
  Value names = Value::map();
  for (const Value& rec : iterators.items()) {
    const Value range = rec.get("range", Value::map());
    if (range.get("type") != "named_set") continue;
    const Value decl = _find_decl(range.get("name"));
    if (is_kind(decl.get("type"), {"set_of_tuples", "set_of_tuples_external"})) names.as_map().set(rec.at("iterator"), Value());
  }
  return names;
}

std::pair<Value, bool> SciPyCSCCodeGenerator::_should_include_sum_term(const Value& loop_vars, const Value& idx_tuple,
                                                                       const Value& tuple_set_names, const Value& env,
                                                                       const Value& index_constraint, const Value& expr,
                                                                       const Value& eval_env) {
  auto refuse = [](const char* arg, const char* wanted, const Value& v) {
    throw TypeError(std::string(arg) + " must be " + wanted + ", not '" + v.type_name() + "'");
  };
  if (!loop_vars.is_list()) refuse("loop_vars", "a list", loop_vars);
  if (!idx_tuple.is_tuple()) refuse("idx_tuple", "a tuple", idx_tuple);
  if (!tuple_set_names.is_map()) refuse("tuple_set_names", "a set", tuple_set_names);
  if (!env.is_map()) refuse("env", "a dict", env);
  if (!index_constraint.is_map() && !index_constraint.is_none()) refuse("index_constraint", "a dict or None", index_constraint);
  if (!expr.is_map()) refuse("expr", "a dict", expr);
  if (!eval_env.is_map() && !eval_env.is_none()) refuse("eval_env", "a dict or None", eval_env);

  // Names and values are paired up to the shorter list; the rest are ignored. An iterator over a
  // tuple set always gets a tuple, so a member given as the list [1, "a"] is bound as (1, "a").
  Value bound = env.shallow_copy();
  const ValueVector& names = loop_vars.as_list();
  const ValueVector& values = idx_tuple.as_tuple();
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
    Value v = values[i];
    if (tuple_set_names.as_map().contains(names[i]) && !v.is_tuple()) v = Value::tuple(iterate(v));
    bound.as_map().set(names[i], v);
  }
  if (index_constraint.is_none()) return {bound, true};
  // A filter that cannot be evaluated, or that depends on variables, is an
  // error of the model: it never silently lets the term in.
  const EvalResult r = _eval_expr(index_constraint, bound);
  // Coefficients that form a non-empty map, or any non-map value other than none, mean the filter
  // involves decision variables.
  if (r.coefs.is_map() ? r.coefs.size() > 0 : !r.coefs.is_none()) {
    throw ModelError("Filter of a sum is not ground: it depends on decision variables");
  }
  // The filter's truthiness decides; the bound environment comes back either way, for the caller
  // to evaluate the term in.
  return {bound, r.value.truthy()};
}

}  // namespace ostrel::codegen
