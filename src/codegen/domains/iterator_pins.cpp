// Filters that fix an iterator: in forall(i in I, j in J : j == i) and
// sum(j in J : j == i), j takes only the members of J equal to the value
// of i, found through an index of J's members (or by arithmetic over an
// integer range) instead of walking every combination and dropping all
// but one. The same holds for a field of a tuple iterator (r.p == p) and
// for either side of the equality. The equality decided here is the one
// the filter decides (value equality, 1 == 1.0), and the filter itself is
// still decided for every combination handed on, so the combinations, in
// their order, are those of the plain walk.
#include <cmath>

#include "codegen/eval/eval_support.h"
#include "codegen/generator.h"
#include "codegen/node_kind.h"
#include "core/unwinding.h"

namespace ostrel::codegen {

using eval_support::hashable;
using eval_support::mentions;
using eval_support::non_ground;

namespace {

// The conjuncts of a filter: the operands of its top-level &&.
void conjuncts(const Value& node, ValueVector& out) {
  if (is_kind(node, "and")) {
    conjuncts(node.get("left"), out);
    conjuncts(node.get("right"), out);
  } else if (is_kind(node, "parenthesized_expression")) {
    conjuncts(node.get("expression"), out);
  } else {
    out.push_back(node);
  }
}

// The integer a value equals as a member of an integer range; nullopt for
// a number no integer equals.
std::optional<std::int64_t> integral(const Value& v) {
  if (v.is_bool()) return v.as_bool() ? 1 : 0;
  if (v.is_int()) return v.as_int();
  const double d = v.as_double();
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e18) return static_cast<std::int64_t>(d);
  return std::nullopt;
}

}  // namespace

SciPyCSCCodeGenerator::FilterPins* SciPyCSCCodeGenerator::_pins_of(const Value& iterators, const Value& filter) {
  if (!filter.is_map() || !iterators.is_list()) return nullptr;
  auto [slot, fresh] = _filter_pins.try_emplace(filter.map_ptr().get());
  FilterPins& pins = slot->second;
  if (!fresh && pins.iterators.same_object(iterators)) return pins.any ? &pins : nullptr;
  pins = FilterPins{};
  pins.iterators = iterators;
  pins.filter = filter;
  const ValueVector& recs = iterators.as_list();
  pins.levels.resize(recs.size());
  pins.indexes.resize(recs.size());
  // The level whose iterator a side names (the innermost binding), or -1.
  auto level_of = [&](const Value& name) -> int {
    for (std::size_t k = recs.size(); k-- > 0;) {
      if (recs[k].is_map() && recs[k].get("iterator") == name) return static_cast<int>(k);
    }
    return -1;
  };
  ValueVector parts;
  conjuncts(filter, parts);
  for (const Value& part : parts) {
    if (!is_kind(part, "binop") || part.get("op") != "==") continue;
    const Value left = part.get("left");
    const Value right = part.get("right");
    for (const auto& [own, other] : {std::pair{left, right}, std::pair{right, left}}) {
      Value field;
      int k = -1;
      if (is_kind(own, "name") && own.get("value").is_text()) {
        k = level_of(own.get("value"));
      } else if (is_kind(own, "field_access") && is_kind(own.get("base"), "name") &&
                 own.get("base").get("value").is_text()) {
        k = level_of(own.get("base").get("value"));
        field = own;
      }
      if (k < 0 || !pins.levels[k].outer.is_none() || !other.is_map()) continue;
      // the other side names no iterator from this level on
      bool later = false;
      for (std::size_t m = static_cast<std::size_t>(k); m < recs.size() && !later; ++m) {
        later = mentions(other, recs[m].get("iterator"));
      }
      if (later) continue;
      pins.levels[k] = IteratorPin{other, field};
      pins.any = true;
      break;
    }
  }
  return pins.any ? &pins : nullptr;
}

std::optional<ValueVector> SciPyCSCCodeGenerator::_pinned_members(FilterPins& pins, std::size_t k,
                                                                  const Value& record, const Value& env) {
  const IteratorPin& pin = pins.levels[k];
  try {
    // The other side, as the equality reads it.
    Value wanted;
    const Value* bound = is_kind(pin.outer, "name") ? env.as_map().find(pin.outer.get("value")) : nullptr;
    if (bound) {
      wanted = *bound;
    } else {
      const EvalResult r = _eval_expr(pin.outer, env);
      if (non_ground(r.coefs)) return std::nullopt;
      wanted = r.value;
    }
    if (!(wanted.is_number() || wanted.is_text() || wanted.is_tuple()) || !hashable(wanted)) return std::nullopt;

    const Value range = record.get("range");
    if (pin.field.is_none()) {
      // An integer range: the member is the integer the value equals.
      std::optional<std::pair<std::int64_t, std::int64_t>> bounds;
      if (is_kind(range, "range_specifier")) {
        bounds.emplace(_range_bound(range.at("start"), env, "the start of a range"), _range_bound(range.at("end"), env, "the end of a range"));
      } else if (is_kind(range, "named_range") || is_kind(range, "named_set")) {
        const Value decl = _find_decl(range.get("name"), "range_declaration_inline");
        if (!decl.is_none())
          bounds.emplace(_range_bound(decl.at("start"), Value(), "the start of a range"), _range_bound(decl.at("end"), Value(), "the end of a range"));
      }
      if (bounds) {
        if (!wanted.is_number()) return ValueVector{};  // no integer equals a text or a tuple
        const auto v = integral(wanted);
        if (!v || *v < bounds->first || *v > bounds->second) return ValueVector{};
        return ValueVector{Value(*v)};
      }
    }

    // Any other domain: its members grouped by what is matched, made again
    // when the domain is another one.
    // A named set is known by its data entry (a tuple set's members are
    // made anew from it at each call), any other domain by itself.
    PinnedLevelIndex& ix = pins.indexes[k];
    Value source;
    if (is_kind(range, "named_set") || is_kind(range, "named_range")) {
      if (const Value* datum = data_dict.as_map().find(range.get("name"))) source = *datum;
    }
    const bool known = ix.built && (source.is_none() ? false : ix.domain.same_object(source));
    Value domain;
    if (!known) {
      const Value unrolled = _unroll_iterators(Value::list({record}), env).second;
      domain = unrolled.items().at(0);
    }
    if (!known && (!ix.built || !source.is_none() || !ix.domain.same_object(domain))) {
      ix = PinnedLevelIndex{};
      ix.domain = source.is_none() ? domain : source;
      ix.built = true;
      ix.members = iterate(domain);
      Value member_env = Value::map();
      const Value iterator = record.get("iterator");
      for (std::size_t p = 0; p < ix.members.size(); ++p) {
        Value key = ix.members[p];
        if (!pin.field.is_none()) {
          member_env.as_map().set(iterator, ix.members[p]);
          const EvalResult r = _eval_expr(pin.field, member_env);
          if (non_ground(r.coefs)) return std::nullopt;
          key = r.value;
        }
        if (!hashable(key)) return std::nullopt;
        ix.positions[key].push_back(static_cast<std::uint32_t>(p));
      }
      ix.usable = true;
    }
    if (!ix.usable) return std::nullopt;
    ValueVector out;
    const auto hit = ix.positions.find(wanted);
    if (hit != ix.positions.end()) {
      for (const std::uint32_t p : hit->second) out.push_back(ix.members[p]);
    }
    return out;
  } catch (const core::Unwinding&) {
    throw;
  } catch (...) {
    // what cannot be read here is read again, and reported, by the plain walk
    pins.indexes[k] = PinnedLevelIndex{};
    return std::nullopt;
  }
}

}  // namespace ostrel::codegen
