// Sums over a tuple set filtered by one field equal to an outer value
// (`sum(r in Routes : r.from == p) x[r]`, the common shape of models over
// sparse tuple sets): the members are grouped once by that field, and each
// sum visits only the members of its group instead of the whole set. The
// field values are read by the evaluator as the filter reads them and
// grouped by value equality, the equality the filter decides, and a group
// is visited in set order: so the terms, their order and every error are
// those of the plain road, where a member outside the group fails the
// filter and a member inside it passes.
#include "codegen/eval/eval_support.h"
#include "codegen/generator.h"
#include "codegen/node_kind.h"
#include "core/stop.h"

namespace ostrel::codegen {

using eval_support::mentions;
using eval_support::non_ground;

namespace {

bool is_field_of(const Value& node, const Value& iterator) {
  return is_kind(node, "field_access") && is_kind(node.get("base"), "name") && node.get("base").get("value") == iterator;
}

}  // namespace

bool SciPyCSCCodeGenerator::_for_each_grouped_sum_term(const Value& sum_node, const Value& env, const Value& filter,
                                                       const std::function<void(const Value&)>& body) {
  if (!_pass_cache.active || !env.is_map()) return false;
  auto [slot, fresh] = _pass_cache.grouped_sums.try_emplace(sum_node.map_ptr().get());
  PassCache::GroupedSum& g = slot->second;
  if (fresh) {
    g.node = sum_node;
    const Value& iterators = sum_node.get("iterators");
    if (!iterators.is_list() || iterators.size() != 1 || !is_kind(filter, "binop") || filter.get("op") != "==") {
      return false;
    }
    const Value& record = iterators.items()[0];
    const Value iterator = record.get("iterator");
    const Value range = record.get("range");
    const Value set_name = range.get("name");
    if (!iterator.is_text() || !(is_kind(range, "named_set") || is_kind(range, "named_range")) || !set_name.is_text()) {
      return false;
    }
    // Only a tuple set: its members never depend on the environment.
    if (!_find_decl(set_name, "range_declaration_inline").is_none()) return false;
    const Value kind = _find_decl(set_name).get("type");
    if (!(kind == "set_of_tuples" || kind == "set_of_tuples_external")) return false;
    const Value left = filter.get("left");
    const Value right = filter.get("right");
    const bool field_left = is_field_of(left, iterator);
    g.field = field_left ? left : right;
    g.outer = field_left ? right : left;
    if (!is_field_of(g.field, iterator) || mentions(g.outer, iterator) || mentions(g.field.get("field"), iterator)) {
      return false;
    }
    g.iterator = iterator;
    g.set_name = set_name;
    g.record_list = Value::list({record});
    g.usable = true;
  }
  if (!g.usable) return false;

  // The members and their groups, made again when the set's data changed.
  const Value* datum = data_dict.as_map().find(g.set_name);
  const Value data_now = datum ? *datum : Value();
  if (!g.built || !g.datum.same_object(data_now)) {
    g.built = false;
    g.groups.clear();
    const Value unrolled = _unroll_iterators(g.record_list, env).second;
    g.members = Value::list(iterate(unrolled.items().at(0)));
    if (g.members.size() == 0) {
      g.usable = false;  // nothing to gain; the plain road stays exact about errors
      return false;
    }
    Value member_env = Value::map();
    const ValueVector& members = g.members.as_list();
    try {
      for (std::size_t k = 0; k < members.size(); ++k) {
        member_env.as_map().set(g.iterator, members[k]);
        const EvalResult r = _eval_expr(g.field, member_env);
        if (non_ground(r.coefs) || r.value.is_list() || r.value.is_map()) throw PlainError("not a key");
        g.groups[r.value].push_back(static_cast<std::uint32_t>(k));
      }
    } catch (const core::Unwinding&) {
      throw;
    } catch (...) {
      // a field that cannot be read or grouped: the plain road decides
      g.usable = false;
      g.groups.clear();
      return false;
    }
    g.datum = data_now;
    g.built = true;
  }

  // The outer side, once for the sum, as the equality would read it.
  EvalResult outer;
  try {
    outer = _eval_expr(g.outer, env);
  } catch (const core::Unwinding&) {
    throw;
  } catch (...) {
    return false;  // the plain road reports it at the first member
  }
  Value wanted = outer.value;
  if (is_kind(g.outer, "name")) {
    if (const Value* bound = env.as_map().find(g.outer.get("value"))) wanted = *bound;
  }
  if (non_ground(outer.coefs) || wanted.is_list() || wanted.is_map()) return false;

  const auto hit = g.groups.find(wanted);
  if (hit == g.groups.end()) return true;
  Value e = env.shallow_copy();
  const ValueVector& members = g.members.as_list();
  for (const std::uint32_t k : hit->second) {
    e.as_map().set(g.iterator, members[k]);
    body(e);
  }
  return true;
}

}  // namespace ostrel::codegen
