// generate_model: the passes of generate_code without the script text; the
// finished tables leave the generator as plain arrays (LinearModel).
#include <cmath>
#include <limits>

#include "codegen/generator.h"

namespace ostrel::codegen {

namespace {

// The value the script's `float(...)` of a bound gives; None is NaN (linprog
// reads NaN as "no bound" on either side, as it reads None).
double bound_value(const Value& v) {
  if (v.is_none()) return std::numeric_limits<double>::quiet_NaN();
  if (v.is_number()) return v.as_double();
  throw TypeError(std::string("a column bound must be a number or None, not '") + v.type_name() + "'");
}

}  // namespace

LinearModel SciPyCSCCodeGenerator::generate_model() {
  _text_output = false;
  struct Restore {
    bool& flag;
    ~Restore() { flag = true; }
  } restore{_text_output};
  scipy_code_lines = Value::list();
  _run_passes();

  LinearModel m;
  const Value objective = ast.get("objective");
  m.sense = objective.is_map() ? objective.get("type", "minimize").str() : "minimize";
  const std::size_t n = var_names.size();
  m.has_columns = n > 0;
  if (!m.has_columns) {
    m.constant_rows_hold = _no_variable_feasible;
    m.constant_objective = _no_variable_constant;
    return m;
  }

  // The tables leave the generator one by one, each released before the
  // next is copied, so the copy never adds to the generation's peak: first
  // the look-up structures over the column keys (nothing reads them now;
  // every handle on the var_indices map goes, so its entries go with it),
  // then the per-column tables, the names last, or first when they are
  // mostly made when asked (the key texts then leave before the copies).
  _column_owner_ids.clear();
  _registered_columns = {};
  _registration_at = {};
  _registered_into = Value();
  _unindexed_blocks.clear();
  _unindexed_blocks_map = Value();
  _paren_blind_keys.clear();
  _unowned_names.clear();
  _synced_indices = Value();
  _indexed_layouts.clear();
  _layout_members.clear();
  var_indices = Value::map();
  // the data is read by the passes only
  data = Value::map();
  data_dict = data;
  _dense_pending.reset();
  b_eq = Value::list();
  b_ub = Value::list();

  auto export_names = [&]() {
    // Runs of one declaration over ranges are handed over as their parts
    // (named when asked), the other names as text.
    std::vector<PackedNames::Block> blocks;
    if (var_names.same_object(_name_blocks_list)) blocks = std::move(_name_blocks);
    _name_blocks.clear();
    _name_blocks_list = Value();
    const ValueVector& names = var_names.items();
    auto each_stored = [&](auto&& visit) {
      std::size_t k = 0;
      for (const PackedNames::Block& b : blocks) {
        for (; k < b.first; ++k) visit(names[k]);
        k = b.first + b.count;
      }
      for (; k < names.size(); ++k) visit(names[k]);
    };
    std::size_t chars = 0, stored = 0;
    each_stored([&](const Value& name) {
      chars += name.as_text().size();
      ++stored;
    });
    m.var_names.reserve(stored, chars);
    std::size_t k = 0;
    for (PackedNames::Block& b : blocks) {
      for (; k < b.first; ++k) m.var_names.push_back(names[k].as_text());
      k = b.first + b.count;
      m.var_names.push_block(std::move(b));
    }
    for (; k < names.size(); ++k) m.var_names.push_back(names[k].as_text());
    var_names = Value::list();
  };
  std::size_t made = 0;
  if (var_names.same_object(_name_blocks_list)) {
    for (const PackedNames::Block& b : _name_blocks) made += b.count;
  }
  const bool names_first = 2 * made >= n;
  if (names_first) export_names();

  m.bounds.reserve(2 * bounds.size());
  for (const Value& pair : bounds.items()) {
    const ValueVector& lu = pair.items();
    if (lu.size() < 2) throw IndexError("bound pair must hold a lower and an upper bound");
    m.bounds.push_back(bound_value(lu[0]));
    m.bounds.push_back(bound_value(lu[1]));
  }
  bounds = Value::list();

  m.c.reserve(n);
  for (const Value& v : c.items()) m.c.push_back(v.as_double());
  c = Value::list();
  m.objective_offset = obj_const_offset;

  if (integrality) {
    for (const Value& flag : integrality->items()) m.integer = m.integer || flag.truthy();
    // linprog is given the flags only when one is set
    if (m.integer) {
      m.integrality.reserve(integrality->size());
      for (const Value& flag : integrality->items()) {
        m.integrality.push_back(flag.is_integral() ? flag.to_int() : flag.truthy() ? 1 : 0);
      }
    }
    integrality.reset();
  }

  if (!names_first) export_names();

  if (m.integer) {
    m.statements = _row_statements();
    m.default_m = _default_m_entries;
    m.big_m = BIG_M_DEFAULT;
    m.strict_rows = _strict_rows;
  }
  m.eq = std::move(_row_store.eq);
  m.ub = std::move(_row_store.ub);
  _row_store = SparseRowStore();
  _dense_pending.reset();
  return m;
}

}  // namespace ostrel::codegen
