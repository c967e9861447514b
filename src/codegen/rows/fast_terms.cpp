// Direct paths of the linear passes: parameter element references read
// straight from their list data, without a round through the evaluator and
// the name look-up chain. Each path answers only where the general road's
// outcome is certain (a number found by range positions) and leaves every
// other case to it, so the results are the same.
#include "codegen/generator.h"
#include "core/int_range.h"

namespace ostrel::codegen {

namespace {

bool key_like(const Value& v) { return v.is_text() || v.is_list() || v.is_tuple(); }

// Whether the parameter look-up would read this list as key/value data (the
// flat form k1, v1, ... or the pair form [(k1, v1), ...]) and turn it into a
// map first.
bool read_as_key_value_data(const Value& list) {
  const ValueVector& items = list.as_list();
  bool flat = items.size() >= 2 && items.size() % 2 == 0;
  for (std::size_t i = 0; flat && i < items.size(); i += 2) flat = key_like(items[i]) && items[i + 1].is_number();
  if (flat) return true;
  for (const Value& pair : items) {
    if (!pair.is_sequence() || pair.items().size() != 2) return false;
    if (!key_like(pair.items()[0]) || !pair.items()[1].is_number()) return false;
  }
  return true;
}

const Value* text_field(const Value& node, const char* key) {
  const Value* v = node.as_map().find(key);
  return v && v->is_text() ? v : nullptr;
}

}  // namespace

namespace {

// An integer operand of an index: a loop name bound to an integer, or an
// integer literal.
std::optional<std::int64_t> int_operand(const Value& node, const Value& env) {
  if (!node.is_map()) return std::nullopt;
  const Value* kind = text_field(node, "type");
  if (!kind) return std::nullopt;
  const std::string& k = kind->as_text();
  if (k == "number" || k == "number_literal_index") {
    const Value* v = node.as_map().find("value");
    if (v && v->is_int()) return v->as_int();
    return std::nullopt;
  }
  if (k == "name" || k == "name_reference_index") {
    const Value* name = text_field(node, k == "name" ? "value" : "name");
    if (!name) return std::nullopt;
    const Value* v = env.as_map().find(*name);
    if (v && v->is_int()) return v->as_int();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> SciPyCSCCodeGenerator::_direct_int_index(const Value& node, const Value& env) {
  if (!node.is_map() || !env.is_map()) return std::nullopt;
  const Value* op = text_field(node, "op");
  if (!op || (op->as_text() != "+" && op->as_text() != "-")) return std::nullopt;
  const Value* left = node.as_map().find("left");
  const Value* right = node.as_map().find("right");
  if (!left || !right) return std::nullopt;
  const auto l = int_operand(*left, env);
  const auto r = l ? int_operand(*right, env) : std::nullopt;
  if (!r) return std::nullopt;
  std::int64_t out;
  const bool overflow = op->as_text() == "+" ? __builtin_add_overflow(*l, *r, &out) : __builtin_sub_overflow(*l, *r, &out);
  if (overflow) return std::nullopt;
  return out;
}

const SciPyCSCCodeGenerator::PassCache::DirectParam* SciPyCSCCodeGenerator::_prepared_direct_param(const Value& node) {
  if (!_pass_cache.active || _debug_logging || _installed_resolve_param_value || !node.is_map()) return nullptr;
  auto [slot, fresh] = _pass_cache.direct_params.try_emplace(node.map_ptr().get());
  PassCache::DirectParam& p = slot->second;
  if (fresh) {
    // Prepared once per node: the shape of the reference and the list
    // starts of the parameter's levels.
    p.node = node;
    const Value* type = text_field(node, "type");
    const Value* name = text_field(node, "name");
    const Value* dims = node.as_map().find("dimensions");
    if (!type || type->as_text() != "indexed_name" || !name || !dims || !dims->is_list() || dims->size() == 0) {
      return nullptr;
    }
    for (const Value& dim : dims->items()) {
      if (!dim.is_map()) return nullptr;
      const Value* kind = text_field(dim, "type");
      if (!kind) return nullptr;
      PassCache::DirectParam::Index index;
      if (kind->as_text() == "name_reference_index" || kind->as_text() == "name") {
        const Value* loop = text_field(dim, kind->as_text() == "name" ? "value" : "name");
        if (!loop) return nullptr;
        index.loop_name = *loop;
      } else if (kind->as_text() == "number_literal_index") {
        const Value* literal = dim.as_map().find("value");
        if (!literal || !literal->is_int()) return nullptr;
        index.literal = literal->as_int();
      } else {
        return nullptr;
      }
      p.indices.push_back(std::move(index));
    }
    // List data over a named set is addressed by member position, and a
    // tuple-indexed name goes its own way: both stay with the evaluator.
    for (std::size_t level = 0; level < p.indices.size(); ++level) {
      if (_set_dimension_name(*name, level)) return nullptr;
      p.starts.push_back(_list_level_start(*name, level));
    }
    p.name = *name;
    p.map_name = Value(name->as_text() + "__map");
    p.usable = true;
  }
  return p.usable ? &p : nullptr;
}

const Value* SciPyCSCCodeGenerator::_direct_param_datum(const PassCache::DirectParam& p) {
  // The look-up chain: a name that may answer to columns is asked as a
  // variable first; data kept as a map goes the map way.
  if (_may_name_columns(p.name)) return nullptr;
  const Map& data = data_dict.as_map();
  if (data.find(p.map_name)) return nullptr;
  const Value* datum = data.find(p.name);
  if (!datum || !datum->is_list()) return nullptr;
  if (!p.checked_datum.same_object(*datum)) {
    if (read_as_key_value_data(*datum)) return nullptr;
    p.checked_datum = *datum;
  }
  return datum;
}

std::optional<double> SciPyCSCCodeGenerator::_direct_param_value(const Value& node, const Value& env) {
  const Value* v = _direct_param_number(node, env);
  if (!v) return std::nullopt;
  return v->as_double();
}

const Value* SciPyCSCCodeGenerator::_direct_param_number(const Value& node, const Value& env) {
  if (!env.is_map()) return nullptr;
  const PassCache::DirectParam* prepared = _prepared_direct_param(node);
  if (!prepared) return nullptr;
  const PassCache::DirectParam& p = *prepared;
  const Value* datum = _direct_param_datum(p);
  if (!datum) return nullptr;

  const Map& bound = env.as_map();
  const Value* cur = datum;
  for (std::size_t level = 0; level < p.indices.size(); ++level) {
    const auto& index = p.indices[level];
    std::int64_t at = index.literal;
    if (!index.loop_name.is_none()) {
      const Value* v = bound.find(index.loop_name);
      if (!v || !v->is_int()) return nullptr;
      at = v->as_int();
    }
    if (!cur->is_list()) return nullptr;
    const ValueVector& items = cur->as_list();
    const std::int64_t offset = position_from(at, p.starts[level]);
    if (offset < 0 || offset >= static_cast<std::int64_t>(items.size())) return nullptr;
    cur = &items[static_cast<std::size_t>(offset)];
  }
  if (!cur->is_number()) return nullptr;
  return cur;
}

}  // namespace ostrel::codegen
