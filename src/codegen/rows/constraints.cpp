// The constraint pass: runs the linearizer over every model constraint into
// the sparse row store, then writes the constraint section and brings the
// placeholder lines up to date with the final columns.
#include "codegen/generator.h"
#include "codegen/logic/truth.h"

namespace ostrel::codegen {

namespace {

// Dense copies of the matrices are kept on the generator for inspection
// only up to this many cells; the script always gets the sparse form.
constexpr std::size_t kDenseCellLimit = 4'000'000;

Value dense_copy(const SparseRows& half, std::size_t n_vars) {
  if (half.rhs.empty() || half.rhs.size() * n_vars > kDenseCellLimit) return Value::list();
  // Rows of Values filled in place: zeros, then the stored entries (a later
  // entry of the same cell wins).
  std::vector<ValueVector> rows(half.rhs.size());
  for (ValueVector& row : rows) {
    row.reserve(n_vars);
    for (std::size_t j = 0; j < n_vars; ++j) row.emplace_back(0.0);
  }
  for (std::size_t k = 0; k < half.data.size(); ++k) rows.at(half.rows[k]).at(half.cols[k]) = Value(half.data[k]);
  ValueVector out;
  out.reserve(rows.size());
  for (ValueVector& row : rows) out.push_back(Value::list(std::move(row)));
  return Value::list(std::move(out));
}

Value double_list(const std::vector<double>& v) { return Value::list(ValueVector(v.begin(), v.end())); }

// Restores the constraint build flag however the constraint loop ends.
class SymbolicBoolScope {
 public:
  explicit SymbolicBoolScope(std::optional<bool>& flag) : flag_(flag), saved_(flag.value_or(false)) { flag_ = true; }
  ~SymbolicBoolScope() { flag_ = saved_; }
  SymbolicBoolScope(const SymbolicBoolScope&) = delete;
  SymbolicBoolScope& operator=(const SymbolicBoolScope&) = delete;

 private:
  std::optional<bool>& flag_;
  bool saved_;
};

// The encoders work while the constraint loop runs.
class LogicBuildScope {
 public:
  explicit LogicBuildScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~LogicBuildScope() { flag_ = false; }
  LogicBuildScope(const LogicBuildScope&) = delete;
  LogicBuildScope& operator=(const LogicBuildScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

void SciPyCSCCodeGenerator::_note_statement_rows(const Value& node, const std::function<void()>& fn) {
  StatementRows span{node, _row_store.eq.next_row(), 0, _row_store.ub.next_row(), 0};
  fn();
  span.eq_end = _row_store.eq.next_row();
  span.ub_end = _row_store.ub.next_row();
  if (span.eq_end > span.eq_begin || span.ub_end > span.ub_begin) _statement_rows.push_back(std::move(span));
}

RowStatements SciPyCSCCodeGenerator::_row_statements() {
  RowStatements table;
  std::unordered_map<const void*, std::uint32_t> numbers;
  std::vector<Value> nodes;
  for (const StatementRows& span : _statement_rows) {
    const auto [it, fresh] = numbers.emplace(identity(span.node), static_cast<std::uint32_t>(nodes.size()));
    if (fresh) nodes.push_back(span.node);
    if (span.ub_end > span.ub_begin) table.runs.push_back({false, span.ub_begin, span.ub_end, it->second});
    if (span.eq_end > span.eq_begin) table.runs.push_back({true, span.eq_begin, span.eq_end, it->second});
  }
  if (_statement_sites) table.sites = _statement_sites(nodes);
  table.sites.resize(nodes.size());
  for (const auto& [node, box] : _default_m_boxes) {
    if (const auto it = numbers.find(identity(node)); it != numbers.end()) table.sites[it->second].box = box;
  }
  return table;
}

void SciPyCSCCodeGenerator::_build_constraints() {
  _add_code_line("# Constraints (sparse)");
  _debug([] { return std::string("[SciPyCSCCodeGenerator] Entering _build_constraints"); });
  _materialize_dense_fields();  // they hold the previous build's rows during the pass
  _begin_logic_build();
  _debug_constraints = _debug_logging;
  if (!_collected_lbs) {
    _collected_lbs = Value::map();
    _collected_ubs = Value::map();
  }
  aux_created = Value::list();
  {
    SymbolicBoolScope scope(_allow_symbolic_bool);
    LogicBuildScope logic(_logic.active);
    const Value& constraints = ast.at("constraints");
    _statement_rows.clear();
    for (const Value& constr : constraints.items()) at_node(constr, [&] {
        _current_constraint = constr;
        _note_statement_rows(constr, [&] {
          if (!_compiled_constraint(constr)) handle_constraint(constr, Value::map());
        });
      });
    _current_constraint = Value();
    _note_statement_rows(ast.get("objective"), [&] { _post_deferred_objective(); });
  }
  // The rows of the objective's maxima and minima (each form <= 0),
  // finished as every row is (a coefficient the solver would drop raised),
  // located at their maximum or minimum.
  _current_constraint = ast.get("objective");
  _note_statement_rows(ast.get("objective"), [&] {
    for (const ObjectiveBound& b : _objective_bounds) {
      at_node(b.node, [&] {
        for (std::size_t k = b.first_row; k < b.first_row + b.rows && k < _objective_bound_rows.size(); ++k) {
          const LinearForm& f = _objective_bound_rows[k];
          _refuse_objective_bound_limit(b, f);
          RowBuilder row;
          for (const auto& [col, coef] : f.terms) row.add(col, coef);
          logic::post_linear_row(*this, row, ExactNumber::of_double(-f.constant), "<=");
        }
      });
    }
  });
  _current_constraint = Value();
  // Big-M rows over forms that no declared bound bounds, now that every
  // row is in.
  _finish_big_m_rows();

  const std::size_t n_vars = var_names.size();
  if (_pass_cache.active) {
    // Within generate_code the dense copies, an aid for inspection, are
    // made when first read (_materialize_dense_fields); the rows stay in
    // the row store until then.
    A_eq = Value::list();
    A_ub = Value::list();
    _dense_pending = DensePending{n_vars, true, true};
  } else {
    A_eq = dense_copy(_row_store.eq, n_vars);
    A_ub = dense_copy(_row_store.ub, n_vars);
  }
  if (!_text_output && n_vars > 0) {
    // generate_model reads the right-hand sides from the row store; the
    // lists are wanted only to decide a model without columns
    b_eq = Value::list();
    b_ub = Value::list();
  } else {
    b_eq = double_list(_row_store.eq.rhs);
    b_ub = double_list(_row_store.ub.rhs);
  }

  if (_text_output) {
    for (const std::string& line : _row_store.script_lines(static_cast<std::int64_t>(n_vars))) _add_code_line(line);
  }

  // The placeholder lines, found by the positions recorded when written.
  // Within generate_code, once there are columns, the three variable lines
  // are dropped and written afresh at the end: no need to render them here.
  if (!(_pass_cache.active && n_vars > 0)) {
    if (_placeholder_lines.var_names) _set_code_line(*_placeholder_lines.var_names, _var_names_line());
    if (_placeholder_lines.bounds) _set_code_line(*_placeholder_lines.bounds, _bounds_line());
    if (_placeholder_lines.integrality && integrality) {
      _set_code_line(*_placeholder_lines.integrality, _integrality_line());
    }
  }
  if (_placeholder_lines.c || !_text_output) {
    ValueVector& entries = c.as_list();
    if (entries.size() < n_vars) entries.resize(n_vars, Value(0.0));
    if (entries.size() > n_vars) c = Value::list(ValueVector(entries.begin(), entries.begin() + n_vars));
    if (!_text_output) return;
    std::vector<double> values;
    values.reserve(n_vars);
    for (const Value& v : c.items()) values.push_back(v.as_double());
    std::string line = "c = ";
    append_double_list(line, values);
    _set_code_line(*_placeholder_lines.c, line);
  }
}

void SciPyCSCCodeGenerator::_materialize_dense_fields() {
  if (!_dense_pending) return;
  const DensePending pending = *_dense_pending;
  _dense_pending.reset();
  if (pending.eq) A_eq = dense_copy(_row_store.eq, pending.n_vars);
  if (pending.ub) A_ub = dense_copy(_row_store.ub, pending.n_vars);
}

void SciPyCSCCodeGenerator::_set_dense_field(Value& field, Value value) {
  if (_dense_pending) {
    if (&field == &A_eq) _dense_pending->eq = false;
    if (&field == &A_ub) _dense_pending->ub = false;
  }
  field = std::move(value);
}

std::string SciPyCSCCodeGenerator::_new_aux() {
  if (!aux_created) aux_created = Value::list();
  const std::string base = "_baux" + std::to_string(aux_created->size());
  const std::string name = _new_truth_column(base);
  aux_created->as_list().push_back(Value(name));
  return name;
}

}  // namespace ostrel::codegen
