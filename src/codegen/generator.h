// The sparse script generator: turns a model tree and its data dictionary
// into a stand-alone script that builds the LP/MILP in sparse form and
// solves it with the HiGHS method of linprog.
//
// One class, several source files by concern:
//   generator.cpp    construction, line buffer, error factories, bridge
//   driver.cpp       generate_code and the fixed script sections
//   variable_section.cpp  the variable section
//   render.cpp       expressions rendered as script text
//   naming.cpp       variable keys, the column registry, name builder
//   symbols.cpp      declaration look-up, the name look-up chain
//   parameters.cpp   parameter values from data and inline declarations
//   index_arith.cpp  safe reading of index texts
//   domains.cpp      static and dynamic iteration domains
//   evaluator.cpp, data_section.cpp                 expression evaluation, data section
//   variables.cpp, objective.cpp, constraints.cpp   columns, objective, rows
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "codegen/numbers/exact_number.h"
#include "codegen/generator_base.h"
#include "codegen/linear_model.h"
#include "codegen/rows/row_store.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/range_filter.h"
#include "core/value.h"

namespace ostrel::codegen {

// Big-M used by comparison encodings when no tighter bound is known.
inline constexpr double BIG_M_DEFAULT = 1e6;
// The largest big-M a row may take, as a multiple of the largest
// coefficient of the row's other terms. Beyond it the solver cannot resolve
// the row (a binary within the solver's tolerance of its value moves the
// form by more than the row's own resolution, or HiGHS stops with a model
// error), so such a row is refused at its statement.
inline constexpr double kBigMRatio = 1e9;
// The least coefficient magnitude the solver refuses (it stops with a
// model error): no row, big-M or not, may carry one.
inline constexpr double kSolverCoefficientLimit = 1e15;
// The greatest coefficient magnitude the solver drops from a row as if it
// were 0 (its small matrix value).
inline constexpr double kSolverSmallestCoefficient = 1e-9;
// The solver's MIP feasibility tolerance: rows violated by up to this much
// and binaries within this much of 0 or 1 are accepted.
inline constexpr double BOOL_EPS = 1e-6;
// Strictness margin of comparisons over forms that can take non-integer
// values: where f < 0 holds it is written f <= -margin (integer-valued forms
// use 1, exactly); where it fails it is its exact negation f >= 0. So the
// margin only narrows the side where a strict comparison holds, and a point
// strictly between 0 and the margin is left out (neither side takes it).
// The margin is sized by the comparison alone, from its side (the constant
// moved across): STRICT_MARGIN, clear of the solver's feasibility tolerance,
// and STRICT_MARGIN_PER_SIDE of the side where that is more, clear of what
// doubles resolve at that size. Never from a column's range.
inline constexpr double STRICT_MARGIN = 1e-4;
inline constexpr double STRICT_MARGIN_PER_SIDE = 1e-9;
// The margin of a strict comparison terms·x < side.
double strict_margin(double side);
// How the margin enters a row r <= 0 (r = terms·x - rhs): Strict, the row
// of a strict comparison over a form that can take non-integer values,
// reads r <= -margin; Exact, the row as written (a non-strict comparison,
// the negation of a strict one, an integer row).
enum class RowMargin : std::uint8_t { Exact, Strict };

// The constraints a forall posts per combination: its single `constraint`
// or its `constraints` block; none when it has neither.
std::optional<ValueVector> forall_body_nodes(const Value& forall);

// The module logger, "ostrel.lp_codegen_sparse". Build messages only when
// it is enabled: logger().log_lazy(LogLevel::Debug, [&] { return ...; }).
const Logger& module_logger();

// What an expression evaluates to: the coefficient map (variable key text ->
// double; an `aux_var` node map may stand in this slot) and the value.
struct EvalResult {
  Value coefs = Value::map();
  Value value;
};

// What a name resolves to: (is_variable, value_or_varname, is_symbolic).
struct LookupResult {
  bool is_variable = false;
  Value value_or_varname;
  bool is_symbolic = false;
  // the number is an integer as the model or the data writes it (an int
  // parameter's, a loop value), though it may be handed on as a double
  bool integer = false;
};

// The replaceable resolver operation (see _resolve_param_value below).
using ResolveParamFn =
    std::function<LookupResult(const Value& name, const Value& indices, const Value& env, bool default_zero)>;
// Callback of the name builder: evaluates one index node under an
// environment; the index value is the result's `value`.
using IndexEvalFn = std::function<EvalResult(const Value& index_node, const Value& env)>;

class ExpressionEvaluator;

class SciPyCSCCodeGenerator : public LpCodeGeneratorBase {
 public:
  // ---- frame and line buffer (generator.cpp, driver.cpp, render.cpp)

  // ast: a map (kept, not copied); data_dict: a map or none (shallow-copied,
  // inline parameter values merged in). TypeError naming the argument
  // otherwise. The generator's own logger lives on the Python side.
  explicit SciPyCSCCodeGenerator(Value ast, Value data_dict = Value());
  ~SciPyCSCCodeGenerator() override;
  SciPyCSCCodeGenerator(const SciPyCSCCodeGenerator&) = delete;
  SciPyCSCCodeGenerator& operator=(const SciPyCSCCodeGenerator&) = delete;

  // Inherited and used as is: ast, data_dict, scipy_code_lines (list of
  // texts), indent_level (int), var_names (list), var_indices (map),
  // bounds (list of [lower, upper]), c (list of doubles), A_eq, b_eq, A_ub,
  // b_ub, results_varname (text).
  Value data;  // the same map object as data_dict
  Value _comparison_truth_cache = Value::map();
  Value _bool_subtree_cache = Value::map();
  Value lower_bounds = Value::list();
  Value upper_bounds = Value::list();
  Value var_index_map = Value::map();
  Value var_index_tuple_map = Value::map();
  Value var_bounds = Value::list();
  Value var_integrality = Value::list();
  double obj_const_offset = 0.0;
  // The objective's constant as its terms fold it (written_sum): what
  // obj_const_offset is once the objective is read.
  ExactNumber _obj_offset_exact = ExactNumber::no_constant();
  // The parameters declared int, where the front end tells them: a number
  // of theirs is an integer as written (a float parameter's 5 is a
  // float's). Unknown: a parameter's number written as an integer is one.
  std::optional<std::unordered_set<std::string>> _integer_parameters;
  // Whether a number the look-up of `name` answers (an integer) is an
  // integer as written: a loop value, or a parameter declared int.
  bool _declared_integer(const Value& name, const Value& env) const;
  // One term of the objective into `work` and _obj_offset_exact: read as
  // a row's side reads it where it holds no truth and no maximum (integers
  // exact, refused beyond 64 bits; decimals as written), else through the
  // evaluator.
  void _objective_form(const Value& term, const Value& env, double sign, std::vector<double>& work,
                       const char* what);

  // Fields created on first use: empty optional = absent (absent and empty
  // differ). These two hide the base's fields of the same name on purpose.
  std::optional<Value> integrality;  // list of 0/1, one per column
  std::optional<Value> tuple_types;  // tuple-type name -> list of field records
  std::optional<Value> aux_created;  // names of auxiliary binaries
  std::optional<bool> _allow_symbolic_bool;  // the constraint build context; absent counts as false
  std::optional<Value> _collected_lbs;  // variable key or base name -> lower bound
  std::optional<Value> _collected_ubs;  // variable key or base name -> upper bound
  std::optional<std::int64_t> _impl_counter;
  // Flag names already handed out per base name: the last numbered suffix,
  // so repeated constraints get short names and never probe the taken ones.
  std::unordered_map<std::string, std::size_t> _flag_suffix_start;
  std::unique_ptr<ExpressionEvaluator> _expr_evaluator;

  // Buffer positions of the placeholder lines, recorded when written, so
  // they are rewritten and moved by position (never by prefix: a datum may
  // bear one of these names).
  struct PlaceholderLines {
    std::optional<std::size_t> var_names, bounds, integrality, c, objective_offset;
  };
  PlaceholderLines _placeholder_lines;

  // Debug messages: the logger's level is read once per generation (and at
  // construction), and a message is built only when it will be written.
  bool _debug_logging = false;
  template <class F>
  void _debug(F&& make) const {
    if (_debug_logging) module_logger().debug(make());
  }

  std::string _indent() const;
  // Appends indentation + line to the buffer.
  void _add_code_line(const std::string& line);
  // Appends a comment line whose text is made safe first (_comment_safe).
  void _add_comment_line(const std::string& line);
  // Appends a line and returns its buffer position (for placeholder lines).
  std::size_t _add_placeholder_line(const std::string& line);
  // Replaces the line at a buffer position (level 0 text).
  void _set_code_line(std::size_t pos, const std::string& line);
  // Text for a comment: control characters and line separators escaped, so
  // a comment never spans two script lines.
  static std::string _comment_safe(std::string_view text);
  // True when a data name may be written as a plain assignment: an ASCII
  // identifier, not a keyword, not a dunder name, and not a name the script
  // binds before the data section or reads after it (imports,
  // results_container, sense, builtins).
  static bool _is_assignable_data_name(const Value& name);

  // The three variable lines with the tables' current contents.
  std::string _var_names_line() const;
  std::string _bounds_line() const;
  std::string _integrality_line() const;  // requires integrality
  // [[0, 1], [0, None], ...]: plain text forms, none as None.
  static std::string _bounds_text(const Value& bounds);

  // Writes the whole script once; a second call is refused.
  std::string generate_code() override;
  bool _generated = false;
  // Runs the same passes as generate_code, with the same checks and
  // errors, but keeps the finished model as arrays instead of writing the
  // script text (the literal lines are never built). Counts as the one
  // generation of this generator.
  LinearModel generate_model();
  // False while generate_model runs: lines are not kept, and the passes
  // skip building the texts of their big literal lines.
  bool _text_output = true;
  // The passes of one generation, in their fixed order.
  void _run_passes();
  // The no-variable verdict, as _write_no_variable_block decided it.
  bool _no_variable_feasible = true;
  double _no_variable_constant = 0.0;

  // Facts about names that stay true while the passes of one generation
  // run (after the data section: declarations and the shape of the data no
  // longer change), remembered on first use instead of being worked out
  // again for every term. Empty and inactive outside generate_code.
  struct PassCache {
    bool active = false;
    struct Level {
      std::optional<std::optional<Value>> set_name;  // _set_dimension_name
      std::optional<std::int64_t> start;              // _list_level_start
    };
    std::unordered_map<std::string, std::vector<Level>> levels;
    // Names that answer to no column, valid while the var_indices map
    // synced stays the same size (the stamp).
    std::unordered_set<std::string> no_columns;
    std::size_t no_columns_stamp = 0;
    // Whether an indexed reference of the name goes the tuple-set way.
    std::unordered_map<std::string, bool> tuple_indexed;
    // Parameter element references prepared for _direct_param_value, by node.
    struct DirectParam {
      Value node;  // kept, so the address stays this node's
      bool usable = false;
      Value name, map_name;
      struct Index {
        Value loop_name;             // bound in the environment; none: the literal below
        std::int64_t literal = 0;
      };
      std::vector<Index> indices;
      std::vector<std::int64_t> starts;  // list start of each level
      mutable Value checked_datum;       // list data found not to be key/value data
    };
    std::unordered_map<const void*, DirectParam> direct_params;
    // A filter `T[i][j]... == k` over a table computed where it is read
    // (linearizer.cpp): its parts, read once per filter.
    struct ComputedFilter {
      Value node;  // kept, so the address stays this node's
      bool usable = false;
      Value name, one;
      Value map_name;          // name + "__map", the data's other way to hold it
      ValueVector loop_names;  // the subscripts' names, in order
      // whether the name's declaration lets the data be read by its tuple
      // key here (see data_filter), once asked
      std::optional<bool> declared_for_tuple_key;
    };
    std::unordered_map<const void*, ComputedFilter> computed_filters;
    // Sums over a tuple set filtered by one field, by node (sum_index.cpp).
    struct GroupedSum {
      Value node;  // kept, so the address stays this node's
      bool usable = false, built = false;
      Value iterator, set_name, record_list, field, outer;
      Value datum;    // the set's data entry the groups were made from
      Value members;  // the set's members, in set order
      std::unordered_map<Value, std::vector<std::uint32_t>, ValueHash> groups;  // field value -> member positions
    };
    std::unordered_map<const void*, GroupedSum> grouped_sums;
    // What _narrow_range reads of a filter for one iterator of a list: the
    // tests that bound it (core::bounding_tests); the sides alone are read
    // per call.
    struct Narrowing {
      Value iterators, filter;  // kept, so the addresses stay these nodes'
      std::size_t k = 0, bound_before = 0;
      std::vector<core::BoundingTest> tests;
    };
    std::unordered_map<const void*, std::vector<Narrowing>> narrowings;  // by filter node
    Level& level(const std::string& name, std::size_t k) {
      std::vector<Level>& per_name = levels[name];
      if (per_name.size() <= k) per_name.resize(k + 1);
      return per_name[k];
    }
  };
  PassCache _pass_cache;
  // _names_no_variable's answers, by node (kept, so the address stays the
  // node's), and the names declared as decision variables.
  std::unordered_map<const void*, std::pair<Value, bool>> _ground_nodes;
  std::optional<std::unordered_set<std::string>> _variable_names;
  void _write_header();
  // With no column: every equality right-hand side within 1e-9 of zero and
  // every less-or-equal one at least -1e-9.
  bool _constant_rows_hold() const;
  void _write_no_variable_block();
  void _pad_tables();
  void _move_variable_lines_to_end();
  void _write_solve_block();

  // The variable section (variable_section.cpp).
  void _build_variables();
  void _handle_tuple_type_declaration(const Value& decl);
  void _handle_set_of_tuples_declaration(const Value& decl, const Value& data_dict);

  // Error factories: build and return (the caller throws).
  static ModelError _not_found_error(const Value& what, const Value& name);
  static ModelError _unsupported_type_error(const Value& context, const Value& typ);
  static ModelError _unsupported_operator_error(const Value& context, const Value& op);

  // Expression rendering for comment lines.
  std::string _emit_python_expr(const Value& expr, const Value& env = Value()) const;
  std::string _emit_symbolic_expr(const Value& expr) const;
  std::string _traverse_expression(const Value& expr) const;
  // base_text[pos] when base's sem_type is a recorded tuple type holding
  // the field, else base_text['field'].
  std::string _field_access_text(const std::string& base_text, const Value& base, const Value& field) const;

  // ---- symbols and domains (symbols.cpp, parameters.cpp, index_arith.cpp, domains.cpp, naming.cpp)

  // Declarations by name (first match in model order), indexed once.
  Value _find_decl(const Value& name, const Value& decl_type = Value());
  Value _find_decls(const Value& name, const Value& decl_type = Value());
  // (Re)builds the name index when the declaration list changed.
  void _index_declarations(const Value& decls);
  std::unordered_map<Value, std::vector<std::size_t>, ValueHash> _decls_by_name;
  const void* _decls_indexed_list = nullptr;
  std::size_t _decls_indexed_size = 0;
  // (lower, upper) known for a variable key; none = unknown.
  std::pair<Value, Value> _infer_var_bounds(const Value& vname);
  // The model's parameter declarations by name (later one wins).
  Value _get_param_decl_map();
  // True when the model declares `name` as a parameter (any parameter kind).
  bool _is_declared_parameter(const Value& name);
  // Members of a named set: data entry (an `elements` wrapper unwrapped),
  // else the declaration's members; nullopt when nothing is known.
  std::optional<Value> _set_members(const Value& set_name);

  // The name look-up chain. _lookup_var_or_param calls the installed
  // resolver (the generator's own _resolve_param_value unless a
  // ResolverOverride is active).
  LookupResult _lookup_var_or_param(const Value& name, const Value& indices = Value(), const Value& env = Value(),
                                    bool default_zero_if_missing = false);
  LookupResult _resolve_param_value(const Value& name, const Value& indices = Value(), const Value& env = Value(),
                                    bool default_zero_if_missing = false);
  // The resolver currently installed, as a callable (the generator's own
  // when nothing is installed).
  ResolveParamFn _current_resolver();
  ResolveParamFn _installed_resolve_param_value;  // empty: the generator's own

  // Installs a replacement resolver for its lifetime and puts the previous
  // one back when it ends, also when the work in between fails.
  class ResolverOverride {
   public:
    ResolverOverride(SciPyCSCCodeGenerator& gen, ResolveParamFn replacement);
    ~ResolverOverride();
    ResolverOverride(const ResolverOverride&) = delete;
    ResolverOverride& operator=(const ResolverOverride&) = delete;
    const ResolveParamFn& previous() const { return previous_; }

   private:
    SciPyCSCCodeGenerator& gen_;
    ResolveParamFn saved_;
    ResolveParamFn previous_;
  };

  std::optional<LookupResult> _resolve_variable(const Value& name, const Value& indices);
  LookupResult _resolve_parameter(const Value& name, const Value& indices, const Value& env,
                                  bool default_zero_if_missing = false);
  LookupResult _resolve_ast_parameter(const Value& name, const Value& indices);
  // The place (from 0) of an index in a declared dimension record (a range
  // a..b, a named range or set), -1 outside it.
  std::int64_t _declared_position(const Value& dim, const Value& index);
  // List levels of parameter data: the set named by a named-set dimension
  // at that level (members addressed by position), else the start of a range.
  std::optional<Value> _set_dimension_name(const Value& name, std::size_t level);
  std::int64_t _list_level_start(const Value& name, std::size_t level);
  std::optional<Value> _set_dimension_name_uncached(const Value& name, std::size_t level);
  std::int64_t _list_level_start_uncached(const Value& name, std::size_t level);
  // Position of a member in a named set, found by equality and indexed once
  // per set: -1 when not a member, -2 when the set's members are unknown.
  std::ptrdiff_t _member_position(const Value& set_name, const Value& member);
  struct MemberIndex {
    Value source;  // the data entry or declaration list the index was built from
    std::size_t size = 0;
    Value members;
    std::unordered_map<Value, std::size_t, ValueHash> positions;
  };
  std::unordered_map<std::string, MemberIndex> _member_indexes;
  // Whether a map has a tuple key, remembered per map object.
  bool _map_has_tuple_keys(const Value& map);
  std::unordered_map<const void*, std::pair<Value, std::pair<std::size_t, bool>>> _tuple_keyed_maps;
  Value _resolve_tuple_field(const Value& tuple_type, const Value& field, const Value& tuple_val);
  static Value _convert_flat_kv_to_dict(const Value& param_data);

  // Safe reading of an index text: literal, whitelisted arithmetic over
  // env and data names, integer, else the text itself. Never runs code.
  Value _eval_index(const Value& idx, const Value& env);
  // What the parameter look-ups apply to an index value: texts that the
  // evaluator built as symbolic texts go through _eval_index; any other
  // value (a genuine set member "Paris" or "007" included) is taken as is.
  Value _index_for_lookup(const Value& idx, const Value& env);
  // The evaluator registers every symbolic text it builds (e.g. "(i + 1)").
  void _note_symbolic_text(const Value& text);
  bool _is_symbolic_text(const Value& text) const;
  std::unordered_set<std::string> _symbolic_texts;

  // Static domains: (loop_vars, loop_ranges), bounds evaluated under env.
  std::pair<Value, Value> _unroll_iterators(const Value& iterators, const Value& env = Value());
  // The bounds of an iterator's domain when it is an integer range (a..b,
  // or a named range declared with its bounds), evaluated as
  // _unroll_iterators evaluates them; nullopt for any other domain. A loop
  // over a range goes over these bounds and never lists the range.
  std::optional<std::pair<std::int64_t, std::int64_t>> _range_bounds(const Value& record, const Value& env);
  // Narrows lo..hi, the range of iterator `k` of `iterators`, by the
  // conjuncts of `filter` that compare the iterator with a side naming none
  // from `bound_before` on (`t <= 5`, `n > t`, `t < A[i]` with i an earlier
  // iterator bound in `env`), every side accepted by `side_ok` (if given),
  // whatever else the filter holds (see core::narrow_by_filter). The members
  // left out fail a test, so the filter keeps none of them. A side that
  // cannot be read as a number narrows nothing (the filter then reports it).
  void _narrow_range(const Value& iterators, std::size_t k, std::size_t bound_before, const Value& filter,
                     const Value& env, std::int64_t& lo, std::int64_t& hi,
                     const std::function<bool(const Value&)>& side_ok = nullptr);
  // The tests of `filter` that bound iterator `k` (see _narrow_range), kept
  // per pass; nullptr where the filter is read afresh each time.
  const PassCache::Narrowing* _narrowing(const Value& iterators, std::size_t k, std::size_t bound_before,
                                         const Value& filter);
  // The bound of a range, `which` ("the start of a range", "the end of a
  // range"): an integer computed by the evaluator of ground expressions
  // (_ground) under env, names from env, then the data and the model's
  // values; a value that is no integer, or one of decision variables, is a
  // located ModelError.
  std::int64_t _range_bound(const Value& expr, const Value& env, const char* which);
  // The number of a bound as that evaluator computes it (not made an
  // integer): what the bindings' _eval_bound gives.
  Value _bound_value(const Value& expr, const Value& env = Value());
  // Dependent domains: every combination as (environment snapshot, value tuple).
  std::vector<std::pair<Value, Value>> _iterate_iterators_dynamic(const Value& iterators, const Value& outer_env);
  // Domain of a named range or set (static path) and of one record under
  // the working environment (dependent path).
  Value _named_domain(const Value& name);
  Value _dynamic_domain(const Value& record, const Value& env);
  // Enumerates the combinations of `iterators` (first iterator outermost)
  // and calls body with the environment of each combination (a copy of env
  // plus the loop names). Each domain is computed as the static path does,
  // under env and the values of the iterators before it. A body that may
  // keep the environment gets a new one per combination; one that only
  // reads it during the call (body_keeps_env false) gets the working one.
  // With a filter, an iterator that one of its top-level equalities fixes
  // (j == i, i == j, r.p == p, against a side that names only earlier
  // iterators) is bound to the matching members of its domain only, not to
  // every member: the combinations left out are those where that equality
  // fails. The caller still decides the filter for each combination given.
  void _for_each_binding(const Value& iterators, const Value& env, const std::function<void(const Value&)>& body,
                         bool body_keeps_env = true, const Value& filter = Value());
  // What a filter's equalities fix, per level of its iterator list: the
  // side to match (none: nothing fixed) and, for r.p == ..., the field
  // access read of each member.
  struct IteratorPin {
    Value outer;  // none: the level is not fixed
    Value field;  // none: the member itself is matched
  };
  // A fixed level's members grouped by the value they are matched by.
  struct PinnedLevelIndex {
    Value domain;  // the domain (or its data entry) the groups were made from
    bool built = false, usable = false;
    ValueVector members;
    std::unordered_map<Value, std::vector<std::uint32_t>, ValueHash> positions;
  };
  struct FilterPins {
    Value iterators, filter;  // kept, so the addresses stay theirs
    std::vector<IteratorPin> levels;
    std::vector<PinnedLevelIndex> indexes;
    bool any = false;
  };
  std::unordered_map<const void*, FilterPins> _filter_pins;
  // The pins of a filter over its iterator list (nullptr: none).
  FilterPins* _pins_of(const Value& iterators, const Value& filter);
  // The members of level k's domain that its pin selects, in domain order,
  // under env (the iterators before k bound); nullopt when the whole domain
  // is to be walked (the side cannot be read as the equality reads it).
  std::optional<ValueVector> _pinned_members(FilterPins& pins, std::size_t k, const Value& record, const Value& env);
  // Names of the iterators that range over tuple sets (a map used as a set).
  Value _get_tuple_set_names(const Value& iterators);
  // (environment, included) for one combination of a sum over tuple sets.
  std::pair<Value, bool> _should_include_sum_term(const Value& loop_vars, const Value& idx_tuple,
                                                  const Value& tuple_set_names, const Value& env,
                                                  const Value& index_constraint, const Value& expr,
                                                  const Value& eval_env = Value());

  // ---- variable keys and the column registry (naming.cpp)

  // The one normalisation of index values: an integral double becomes that
  // integer, a boolean 0 or 1 (inside tuples too); anything else unchanged.
  static Value _normalize_key_index(const Value& v);
  // The one key builder. name + "_" + plain texts of the normalised index
  // values joined by "_"; with tuple_member, name + "[" + quoted literal of
  // the (normalised) member + "]" when the member is a tuple.
  static std::string _make_var_key(const std::string& name, const Value& index_values, bool tuple_member = false);
  // Registers one column: appends key to var_names_list and its position to
  // var_indices, remembers which declaration owns it. A key that already
  // names a column is a ModelError. Returns the position.
  // With known_absent the caller has made sure the key names no column yet
  // (see _block_keys_are_new): no look-up is made.
  std::size_t _register_column(const Value& var_names_list, const std::string& key, const std::string& owner,
                               bool known_absent = false);
  // The same, but a key that already names a column registers nothing and
  // gives nullopt.
  std::optional<std::size_t> _register_new_column(const Value& var_names_list, const std::string& key,
                                                  const std::string& owner, bool known_absent = false);
  // Registers an element of indexed declaration `owner` whose flattened key
  // is already another element's (x["a_b"]["c"] and x["a"]["b_c"] both
  // flatten to x_a_b_c): under the bracketed key, owner + "[" + the quoted
  // literal of its normalised index values + "]" (a lone tuple value written
  // alone), the spelling the name builder tries first. The flattened key
  // keeps its first column; references to it by this owner try the
  // bracketed key first. The bracketed key taken too (the same element
  // twice) is a ModelError.
  std::size_t _register_renamed_column(const Value& var_names_list, const std::string& key, const std::string& owner,
                                       const ValueVector& index_values);
  static std::string _bracketed_var_key(const std::string& owner, const ValueVector& index_values);
  // Flattened keys that a later element could not take.
  std::unordered_set<std::string> _renamed_keys;
  // True when the keys of an indexed declaration over integer ranges
  // (name + "_" + integers joined by "_") can meet no key in var_indices,
  // known without a look-up: var_indices has no key index yet, none of its
  // keys outside the earlier such declarations starts with name + "_", and
  // no earlier such declaration's name + "_" starts with this one's or the
  // other way round. The declaration's columns then enter var_indices
  // without a look-up each; the key index is built once, on first use.
  bool _block_keys_are_new(const std::string& name);
  // The declarations registered that way into the current var_indices
  // map: entry range and name + "_".
  struct UnindexedBlock {
    std::size_t begin = 0, end = 0;
    std::string prefix;
  };
  std::vector<UnindexedBlock> _unindexed_blocks;
  Value _unindexed_blocks_map;  // the var_indices map they went into
  // The declaration name that owns a column key (none when unknown).
  Value _column_owner(const std::string& key) const;
  // True when the column key belongs to declaration `name` (or its owner
  // is unknown: a column entered into var_indices directly).
  bool _column_owner_matches(const std::string& key, const std::string& name);
  bool _key_names_these_members(const std::string& name, const ValueVector& norm) const;
  // The column of declaration `name` whose key equals `key` once every
  // parenthesis is removed from both.
  std::optional<std::string> _paren_blind_column(const std::string& name, const std::string& key);
  // Indexes columns that entered var_indices without _register_column.
  void _sync_column_registry();
  // False when no column can answer to `name`: it owns no registered
  // column, no unowned column key is or starts with it, and it is not
  // declared as an indexed variable. Look-ups of such a name (a parameter)
  // skip the variable step, which would find nothing.
  bool _may_name_columns(const Value& name);
  // Owners of registered columns: owner id -> declaration name.
  std::vector<std::string> _owner_names;
  std::unordered_map<std::string, std::uint32_t> _owner_ids;
  std::uint32_t _owner_id(const std::string& owner);
  // Registered columns in registration order: key text and owner id (the
  // key Values keep the texts the views below point into).
  std::vector<std::pair<Value, std::uint32_t>> _registered_columns;
  // Column key -> owner id, filled from _registered_columns when asked.
  mutable std::unordered_map<std::string_view, std::uint32_t> _column_owner_ids;
  mutable std::size_t _owners_indexed = 0;
  void _index_column_owners() const;
  // The registration of the column at each position (kNotRegistered where
  // none): the owner of a key through var_indices and this, without the
  // key-to-owner map above (about 50 bytes a column), while every column
  // was registered into the var_indices map of the moment.
  static constexpr std::uint32_t kNotRegistered = 0xffffffffu;
  std::vector<std::uint32_t> _registration_at;
  Value _registered_into;              // the var_indices map of the registrations
  bool _registered_elsewhere = false;  // a registration went into another map
  // Owner id of a registered column key; none when the key names no
  // registered column.
  std::optional<std::uint32_t> _owner_id_of(const std::string& key) const;
  // owner + '\x1f' + key without parentheses -> first column key; built
  // on first use, registered columns first (in order), then unowned ones.
  std::unordered_map<std::string, std::string> _paren_blind_keys;
  std::size_t _paren_blind_done = 0;  // registered columns already indexed there
  // Unowned column keys (entered into var_indices directly) and every
  // prefix of them that ends before an underscore.
  std::unordered_set<std::string> _unowned_names;
  // A new var_indices map (set from outside) starts both walks again.
  void _follow_var_indices();
  Value _synced_indices;  // the var_indices map the two walks below follow
  std::size_t _registry_synced = 0;  // entries seen by the paren-blind index
  std::size_t _names_synced = 0;     // entries seen by _unowned_names
  std::size_t _names_cursor = 0;     // registered columns met by that walk

  std::string _multi_indexed_var_name(const Value& expr, const Value& env, const IndexEvalFn& eval_index_expr = nullptr);
  bool _is_tuple_indexed(const Value& decl);
  static bool _is_number_literal_index(const Value& dim);
  static bool _is_field_access_index(const Value& dim);
  Value _extract_field_access_index(const Value& dim, const Value& env);
  Value _extract_tuple_index(const Value& dim, const Value& env);
  Value _extract_normal_index(const Value& dim, const Value& env);
  static Value _normalize_index_for_varname(const Value& idx);
  static std::string _format_varname(const Value& base, const Value& indices, const Value& is_tuple_indexed);

  // ---- expression evaluation bridge (generator.cpp; the evaluator is evaluator.cpp)

  // Creates the evaluator on first use and hands the call to it.
  EvalResult _eval_expr(const Value& expr, const Value& env = Value());
  // ---- the evaluator of ground expressions (ground_values.cpp)
  //
  // A ground expression (numbers and data, no decision variables) is
  // computed by the one evaluator of ground numbers (numbers/
  // ground_numbers.h) over the exact number type, this generator giving
  // the values of names, elements and fields. nullopt where the node is no
  // ground expression of numbers (it names decision variables, or a text
  // takes part in its arithmetic): the caller's own road then decides.
  std::optional<ExactNumber> _ground_number(const Value& node, const Value& env);
  // Whether a node names no decision variable (its kinds and names read
  // once per node and kept): the nodes worth asking _ground_number.
  bool _names_no_variable(const Value& node);
  EvalResult _eval_index_expr(const Value& dim_expr, const Value& env);
  ExpressionEvaluator& _evaluator();

  // ---- data section (data_section.cpp)

  // Checks the data against the declarations, reshapes it in place, records
  // the tuple types and writes the data section. Data names go through
  // _is_assignable_data_name.
  void _generate_data_declarations(const Value& data_dict);

  // ---- variables and bounds (variables.cpp, bounds.cpp)

  // Column handlers: register through _register_column with keys from
  // _make_var_key; append bound pair and integrality.
  void _handle_scalar_variable_declaration(const Value& decl, const Value& var_names, const Value& bounds,
                                           const Value& integrality);
  void _handle_indexed_variable_declaration(const Value& decl, const Value& var_names, const Value& bounds,
                                            const Value& integrality);
  // Room for `count` more columns in the column tables.
  void _reserve_columns(std::size_t count, const Value& names, const Value& pairs, const Value& flags);
  // Narrows the declared bound pairs from constraints that bound a single
  // variable by a ground value (intersection only; never widens).
  void _tighten_bounds_from_constraints(const Value& bounds, const Value& var_names, const Value& var_indices,
                                        const Value& constraints);
  // The bounds of integer columns as whole numbers, the ceiling of a
  // fractional lower and the floor of a fractional upper (`in -0.7..1.1`
  // is 0..1): exact, and no solver presolve meets a fractional bound of an
  // integer column. A pair shared with other columns is replaced.
  static void _whole_integer_bounds(const Value& bounds, const Value& integrality);
  // Registers a binary column under base_name, or base_name_1, _2, ...
  // (the first free key); returns the key.
  std::string _ensure_aux_binary(const std::string& base_name);
  // Registers a column under a free key derived from base_name (no bound
  // pair, integrality or objective entry); returns (key, position).
  std::pair<std::string, std::int64_t> _add_variable(const Value& base_name, double lower = 0.0,
                                                     double upper = 1.0);
  // The one resolver from a coefficient key to its column: an integer key
  // is the position itself; a text key is looked up in var_indices, then
  // read as a tuple-indexed key in another spelling. A key without a column
  // is a ModelError naming it.
  std::int64_t _column_of(const Value& key);
  // Column of a tuple-indexed key written in another spelling (x[(1,2)]);
  // none when the index is not a literal; ModelError when no column matches.
  Value _resolve_tuple_index_varname(const std::string& vname);
  // Adds ("+"), subtracts ("-") or assigns (any other op) a coefficient map
  // into a per-column vector; keys resolve through _column_of.
  void _update_vector_from_coef_dict(const Value& coef_dict, std::vector<double>& vector, const Value& op = Value());
  // A dense row over the current columns from a coefficient map.
  std::vector<double> _make_constraint_row(const Value& coef_dict);
  // Lists and tuples become tuples, recursively.
  static Value normalize_index(const Value& idx);
  // Intervals (lower, upper) of a few linear shapes; none = unbounded side.
  std::pair<Value, Value> _var_bounds_safe(const Value& node);
  std::pair<Value, Value> _linear_bounds_safe(const Value& node);
  // Number of columns each indexed declaration made (base name -> count).
  std::unordered_map<std::string, std::int64_t> _declared_column_counts;
  // Where the columns of an indexed declaration lie: they are registered
  // contiguously in product order, so an element's column is the first
  // column plus its mixed-radix position.
  struct IndexedLayout {
    struct Dim {
      bool integer_range = false;
      std::int64_t start = 0;                                       // integer ranges
      std::unordered_map<Value, std::int64_t, ValueHash> position;  // sets: member -> position
      std::int64_t size = 0;
    };
    std::int64_t first = 0;
    std::vector<Dim> dims;
  };
  std::unordered_map<std::string, IndexedLayout> _indexed_layouts;
  // The column as the model writes it, for messages: x[<"p", 1>][1] for an
  // element of an indexed declaration, the name of a scalar one; the key
  // itself for a column the model did not declare.
  std::string _column_model_text(std::int64_t col);
  // The members of each set dimension of a layout by position, made when
  // a message first needs them.
  std::unordered_map<std::string, std::vector<ValueVector>> _layout_members;
  // Declarations over ranges whose keys are their name and one part per
  // dimension: what the finished model's names are made from (see
  // PackedNames), valid while var_names is the list they went into.
  std::vector<PackedNames::Block> _name_blocks;
  Value _name_blocks_list;
  // Column of an element reference x[i][2] whose indices are loop names
  // bound in env or number literals and name an element of x; nullopt for
  // anything else (the evaluator then decides).
  std::optional<std::int64_t> _direct_var_column(const Value& node, const Value& env);

  // ---- objective and accumulation (objective.cpp, accumulate.cpp)

  // A linear form resolved to columns: (column, coefficient) terms in the
  // order met (a column may repeat; consumers add) and a constant.
  struct LinearForm {
    std::vector<std::pair<std::int64_t, double>> terms;
    double constant = 0.0;
    // The constant as the side folds it, where a whole side was read
    // (_linear_form, the compiled road's sides): an integer beyond 2^53
    // stays exact, so the two sides of a row are combined exactly
    // (exact_side_difference).
    ExactNumber written = ExactNumber::of_int(0);
    // The coefficients of `terms` that a double does not hold (see
    // ExactTerms); empty on the common path.
    ExactTerms exact;

    // c * column: a coefficient a double holds as a plain term, any other
    // also in `exact`.
    void add_term(std::int64_t col, const ExactNumber& c) {
      if (!c.held_by_double()) exact.emplace_back(terms.size(), c);
      terms.emplace_back(col, c.value());
    }
    // The terms of `part` times k (exact coefficients exactly).
    void append(const LinearForm& part, double k = 1.0) {
      std::size_t next = 0;
      for (std::size_t at = 0; at < part.terms.size(); ++at) {
        if (next < part.exact.size() && part.exact[next].first == at) {
          const ExactNumber& c = part.exact[next].second;
          add_term(part.terms[at].first, k == 1.0    ? c
                                         : k == -1.0 ? c.negated()
                                                     : written_product(ExactNumber::of_double(k), c, false));
          ++next;
        } else {
          terms.emplace_back(part.terms[at].first, k * part.terms[at].second);
        }
      }
    }
    // The exact coefficients by the columns of their terms.
    ExactCoefficients exact_coefficients() const {
      ExactCoefficients out;
      out.reserve(exact.size());
      for (const auto& [at, c] : exact) out.emplace_back(terms[at].first, c);
      return out;
    }
    // The terms replaced by `merged`, the same columns once each (in any
    // order), the exact coefficients following their columns.
    void reorder(std::vector<std::pair<std::int64_t, double>> merged) {
      if (exact.empty()) {
        terms = std::move(merged);
        return;
      }
      std::unordered_map<std::int64_t, ExactNumber> by_column;
      for (const auto& [at, c] : exact) by_column.emplace(terms[at].first, c);
      terms = std::move(merged);
      exact.clear();
      for (std::size_t at = 0; at < terms.size(); ++at)
        if (const auto it = by_column.find(terms[at].first); it != by_column.end()) exact.emplace_back(at, it->second);
    }
    // The terms with the exact coefficients merged (settle_exact_terms);
    // `exact` keeps the merged ones no double holds.
    void settle() { settle_exact_terms(terms, exact); }
    // The settled form.
    LinearForm settled() const {
      LinearForm out = *this;
      out.settle();
      return out;
    }
    // The terms of a row's two sides, l's then r's times r_sign, with the
    // exact coefficients merged across both (v*x >= (v - 1)*x + 1).
    static LinearForm joined(const LinearForm& l, const LinearForm& r, double r_sign) {
      LinearForm both;
      both.terms.reserve(l.terms.size() + r.terms.size());
      both.append(l);
      both.append(r, r_sign);
      both.settle();
      return both;
    }
  };

  void _build_objective();
  // A maximum or minimum over decision variables that the front end marked
  // in the objective ("objective_bound": "abs", "max" or "min"): a column t
  // with t >= every argument (t <= for a minimum), exact when the objective
  // pushes t towards its arguments, which _build_objective checks from
  // t's coefficient. The rows wait for the constraint pass.
  EvalResult _objective_bound_term(const Value& node, const Value& env, bool is_max);
  struct ObjectiveBound {
    std::int64_t col;
    bool is_max;
    Value node;
    std::size_t first_row = 0, rows = 0;  // its forms in _objective_bound_rows
    // the objective pulls t away from the arguments: t also equals one of
    // them, through the encoder's binaries
    bool exact = false;
  };
  std::vector<ObjectiveBound> _objective_bounds;
  std::vector<LinearForm> _objective_bound_rows;  // each form <= 0
  // A row of an objective's maximum or minimum with a coefficient of 1e15 or
  // more, which the solver does not take and no power of ten divides
  // exactly (its own column's 1 would be 0.1): refused, naming it.
  void _refuse_objective_bound_limit(const ObjectiveBound& b, const LinearForm& row);
  // Objective terms the evaluator cannot reduce because they hold truths
  // (or maxima and minima) over decision variables: the constraint pass
  // adds them through the linear accumulator, where the encoder makes
  // their binaries (the very ones the constraints use for the same truth).
  struct DeferredObjectiveTerm {
    Value node, env;
    double sign = 1.0;
  };
  std::vector<DeferredObjectiveTerm> _deferred_objective;
  // Runs add(); a ModelError from a node that holds logic defers the node
  // instead (the bounds it registered meanwhile are taken back).
  void _objective_term(const Value& node, const Value& env, double sign, const std::function<void()>& add);
  // Within the constraint pass: the deferred terms and the exact bounds'
  // rows, then c and the offset line brought up to date.
  void _post_deferred_objective();
  void _check_objective_bounds(const std::vector<double>& work, bool maximize);
  void _accumulate_objective(const Value& expr, std::vector<double>& c);
  void _accumulate_objective_sum(const Value& expr, std::vector<double>& c, double sign = 1.0);
  void _accumulate_objective_binop(const Value& expr, std::vector<double>& c);
  // Linear form of an additive expression: (coefficient map keyed by
  // variable key, one entry per column, constant).
  std::pair<Value, double> _accumulate_sum_to_dict(const Value& expr, const Value& env, double sign = 1.0);
  // The same, resolved to columns (what the row writers use).
  LinearForm _linear_form(const Value& expr, const Value& env, double sign = 1.0);
  void _accumulate_into(const Value& expr, const Value& env, double sign, LinearForm& out);
  // The same, but the constant (sign times the expression's own, folded as
  // written) is returned rather than added to out.constant.
  ExactNumber _accumulate_exact(const Value& expr, const Value& env, double sign, LinearForm& out);
  // (form) / k, k a ground number, into `out` with exact quotients
  // (written_quotient) and its constant returned; nullopt, having written
  // nothing, where the quotient is ground or not one of a form by a number.
  std::optional<ExactNumber> _quotient_form(const Value& expr, const Value& env, double sign, LinearForm& out);
  // The same for a quotient as it stands in a form: (form) / k, -((form) /
  // k), (form) / k * f and f * (form) / k, f a ground number.
  std::optional<ExactNumber> _quotient_term(const Value& expr, const Value& env, double sign, LinearForm& out);
  // Whether a ground operand is an integer as written: an int literal, int
  // arithmetic, an int parameter or a loop value.
  bool _written_as_integer(const Value& node, const Value& env);
  // Whether every number a form multiplies its columns by is an integer
  // as written (int constants, columns, + - * of such: v*x over a float
  // column), so that a product of its coefficients with another integer
  // is integer arithmetic, refused beyond 64 bits ((v*x)*v).
  bool _integer_coefficients(const Value& node, const Value& env);
  // The sum's terms into `out`; its constant returned, signed, folded term
  // by term as written (written_sum), as an exact integer where the sum is
  // typed int (refused beyond 64 bits).
  ExactNumber _accumulate_sum_expr(const Value& expr, const Value& env, double sign, LinearForm& out,
                                   const char* what = "a sum");
  void _accumulate_binop_with_sum(const Value& expr, const Value& env, double sign, LinearForm& out);
  // sign * factor * column, the factor a number value (an integer past
  // 2^53 kept exact).
  void _add_factor_term(std::int64_t col, const Value& factor, double sign, LinearForm& out);
  // The terms of `part` times factor and sign into `out`: products a
  // double holds as doubles, others exact (with `integers`, the product
  // typed int, refused beyond 64 bits).
  void _append_times(const LinearForm& part, const ExactNumber& factor, double sign, bool integers, LinearForm& out);
  // The value of a parameter element reference P[i][2] (indices loop names
  // bound to integers, or integer literals) over list data addressed by
  // range positions, as the evaluator finds it, without the evaluator;
  // nullopt for any other shape or outcome (the evaluator then decides).
  // Within the passes only (fast_terms.cpp).
  std::optional<double> _direct_param_value(const Value& node, const Value& env);
  // The same number as it is held (an int stays an int), or null.
  const Value* _direct_param_number(const Value& node, const Value& env);
  // The two halves of it: the reference prepared once per node (nullptr
  // when its shape is not one the direct path reads), and the list data it
  // reads now (nullptr when the look-up chain would not read it that way).
  const PassCache::DirectParam* _prepared_direct_param(const Value& node);
  const Value* _direct_param_datum(const PassCache::DirectParam& p);

  // ---- the compiled road (compiled_rows.cpp)
  //
  // A top-level constraint (a forall over domains that do not depend on
  // loop values, or a single comparison) whose comparisons are plain linear
  // forms of sums, numbers, data and variable element references is
  // compiled once into integer positions and run per combination straight
  // into the row store; an objective sum of direct terms likewise into c.
  // Each writes exactly what the general road writes (same rows, terms,
  // order and sums) and answers false, having written nothing, for any
  // shape or data it is not certain of: the general road then runs.
  bool _compiled_constraint(const Value& constr);
  bool _compiled_objective_sum(const Value& expr, std::vector<double>& work, double sign);
  // A term of the objective (no loops around it) read as _objective_form
  // reads it with _accumulate_exact; false where the general road reads it.
  bool _compiled_objective_form(const Value& term, double sign, LinearForm& form, ExactNumber& constant);
  // (tests look into the choice with a CompiledRoadProbe)
  // The integer an index `i + 1` / `t - 1` (a loop name bound to an integer
  // and an integer literal, either side) evaluates to; nullopt otherwise.
  static std::optional<std::int64_t> _direct_int_index(const Value& node, const Value& env);
  // Whether a factor is computed from other numbers by + - * / (7 * 2.3,
  // a[i] / b[i]): _exact_factor reads it.
  static bool _computed_factor(const Value& node);
  // A ground factor's exact value (exact_factors.cpp): numbers combined as
  // written, each step exact; nullopt where a part is not a number.
  std::optional<ExactNumber> _exact_factor(const Value& node, const Value& env);
  // Adds a term that is a direct element reference, or a ground factor
  // times one, without the evaluator; false when the term has another shape.
  bool _add_direct_term(const Value& node, const Value& env, double sign, LinearForm& out);
  // Adds an evaluation result (coefficients and numeric value) times sign;
  // a symbolic or otherwise non-numeric value is a ModelError naming what.
  void _add_evaluated(const EvalResult& r, double sign, LinearForm& out, const char* what);
  // 1.0 for "+", -1.0 for "-"; any other operator is refused for context.
  static double _additive_sign(const Value& op, const char* context);
  // Calls body(env) for every combination of a sum's iterators that its
  // filter keeps; a filter that fails to evaluate propagates its error.
  // The environment is valid during the call only (the body must not keep it).
  void _for_each_sum_term(const Value& sum_node, const Value& env, const std::function<void(const Value&)>& body);
  // The members of a tuple-set sum filtered by `it.field == outer` visited by
  // group; false when the sum is not of that shape (nothing was visited).
  bool _for_each_grouped_sum_term(const Value& sum_node, const Value& env, const Value& filter,
                                  const std::function<void(const Value&)>& body);

  // ---- constraint pass (constraints.cpp, linearizer.cpp)

  void _build_constraints();
  // The rows of the current build.
  SparseRowStore _row_store;
  // Bounds that the rows already in the store imply for single columns,
  // worked out on demand when a logical handler sizes a big-M for a column
  // without a declared bound (logic/implied_bounds.cpp). Follows the row
  // store incrementally; starts again when the store is new.
  struct ImpliedBounds {
    struct Half {
      std::size_t seen = 0;                            // triplets indexed
      std::vector<std::size_t> row_start;              // first triplet of each row
      std::vector<std::vector<std::int64_t>> by_col;   // column -> rows holding it
    };
    Half ub, eq;
    std::unordered_map<std::int64_t, std::pair<double, double>> cache;
    std::size_t cache_stamp = 0;  // triplets seen when the cache was filled
  };
  ImpliedBounds _implied_bounds;
  // Dense copies A_eq / A_ub not made yet (within generate_code they are
  // made from _row_store when first read). Readers of the fields after
  // generate_code call _materialize_dense_fields first; writers go through
  // _set_dense_field, so a value set from outside is never overwritten.
  struct DensePending {
    std::size_t n_vars = 0;
    bool eq = false, ub = false;
  };
  std::optional<DensePending> _dense_pending;
  void _materialize_dense_fields();
  void _set_dense_field(Value& field, Value value);
  // Whether the linearizer's debug messages are wanted, decided once per
  // constraint pass (a check per constraint instance would cost more than
  // the instance itself).
  bool _debug_constraints = false;
  // A new auxiliary binary "_baux<n>" (n = number of auxiliaries so far),
  // under a free key.
  std::string _new_aux();
  // The constraint linearizer: one constraint node under an environment.
  void handle_constraint(const Value& constr, const Value& env, const Value& constr_name_prefix = Value());
  void _handle_forall(const Value& constr, const Value& env);
  // Whether a forall or sum filter keeps a combination; one that cannot be
  // evaluated, or that depends on decision variables, is a ModelError.
  bool _filter_keeps(const Value& filter, const Value& env, const char* owner);
  void _handle_comparison(const Value& constr, const Value& env);
  void _record_simple_bounds(const Value& constr, const Value& env);
  void _normalize_sides(const Value& constr, Value& left, Value& right, Value& op);
  void _handle_disequality(const Value& left, const Value& right, const Value& env);
  void _handle_negated_comparison(const Value& left, const Value& right, const Value& env);
  void _write_linear_row(const Value& left, const Value& right, const Value& op, const Value& env);
  bool _is_unbound_param_node(const Value& node);
  bool _is_boolean_var_node(const Value& node);
  // Variable key of a name / indexed_name node under env.
  std::string _var_key_of(const Value& node, const Value& env);
  // Collected bounds: keep the larger lower / smaller upper bound.
  void _tighten_lower_bound(const Value& symbol, double val);
  void _tighten_upper_bound(const Value& symbol, double val);
  void _tighten_bounds(const Value& symbol, double val);
  // Records an element's bound and keeps the base name's bound at the
  // loosest element bound once every element of the variable has one.
  void _record_element_bound(const std::string& base, const std::string& key, bool lower, double val);
  struct BaseBoundTracker {
    std::unordered_map<std::string, double> lower, upper;  // element key -> bound
    std::multiset<double> lower_values, upper_values;
  };
  std::unordered_map<std::string, BaseBoundTracker> _base_bound_trackers;

  // ---- logical encoding (logic/*.cpp): truth variables, boolean trees,
  // their keys and caches. Every binary made here equals the truth of what
  // it stands for, in both directions, for every point within the bounds.

  // State of one constraint pass. The encoders work only while it is
  // active; the lifetime caches (_comparison_truth_cache,
  // _bool_subtree_cache) are emptied with it, so no cache hands out a
  // binary whose rows are not in the current row store.
  struct LogicBuild {
    bool active = false;
    Value neg_cache = Value::map();   // variable key -> its negation binary
    Value expr_memo = Value::map();   // (node identity, environment signature) -> variable key
    Value key_memo = Value::map();    // the same -> structural key
    // Nodes whose identity entered a key: held so no identity is reused
    // while the key exists.
    std::unordered_map<const void*, Value> held_nodes;
  };
  LogicBuild _logic;
  // Big-M rows written before the bounds of their form were known (a column
  // without a declared or collected bound): their M is set once every row
  // of the pass is in the store, from the bounds the linear rows imply
  // (logic/big_m.cpp). The row's entry of the indicator and its right-hand
  // side are patched then.
  struct PendingBigM {
    std::int64_t row = 0;     // in the less-or-equal half
    std::size_t entry = 0;    // the indicator's triplet
    std::vector<std::pair<std::int64_t, double>> terms;
    double rhs = 0.0;         // terms·x <= rhs (less the margin) under the indicator
    double indicator_coef = 0.0;  // the indicator's own coefficient in terms, if any
    bool positive = true;     // the indicator holds at 1 (else at 0)
    RowMargin margin = RowMargin::Exact;  // a strict row takes its margin off rhs (see RowMargin)
    double scale = 1.0;       // the terms are the model's times this (an integer row)
    int divided = 0;          // the terms are the model's times 10^-divided (within the solver's limit)
    Value constraint;         // the model's statement, for messages
  };
  std::vector<PendingBigM> _pending_big_m;
  // Rows brought within the solver's coefficient limit by a division by
  // 10^k, by row (k; the equality half and the <= half), or raised by
  // 10^-k above what the solver drops (k negative): the messages about them
  // name the numbers the model writes. Rows with a big-M of ours are not
  // among them.
  std::unordered_map<std::int64_t, int> _divided_eq_rows, _divided_ub_rows;
  // Notes the last row of a half as divided by 10^k (nothing for k = 0).
  void _note_divided_row(bool eq, int k);
  std::unordered_set<std::int64_t> _pending_big_m_rows;
  // Columns the encoder adds for the value of maxl / minl (abs included):
  // the column equals the largest (smallest) of its argument forms, so its
  // range follows from theirs once every row is in (logic/big_m.cpp).
  struct DerivedColumn {
    std::int64_t col = 0;
    bool is_max = true;
    std::vector<LinearForm> args;
  };
  std::vector<DerivedColumn> _derived_columns;
  // The comparison whose truth a flag column holds (form op 0), for
  // messages that meet the flag in a form.
  struct TruthMeaning {
    LinearForm form;
    std::string op;
  };
  std::unordered_map<std::int64_t, TruthMeaning> _truth_meanings;
  // The model statement whose rows are being written (for messages about
  // rows finished later).
  Value _current_constraint;
  // Warnings of the build: (statement node, message). The front end reports
  // them located, once the build succeeds.
  std::vector<std::pair<Value, std::string>> _build_warnings;
  // Whether a row of the build takes BIG_M_DEFAULT (a form nothing bounds).
  bool _default_big_m = false;
  // The entries of the default big-M in the <= half (rows of a form nothing
  // bounds, its columns taken within a box of BIG_M_DEFAULT), their M per
  // unit of the box's width, for the solve steps to raise it.
  std::vector<DefaultMEntry> _default_m_entries;
  // What each statement with such rows says of its box (its columns and
  // their intervals at first), for the warning the solve steps give.
  std::vector<std::pair<Value, std::string>> _default_m_boxes;
  // The rows of strict comparisons over forms with non-integer values (the
  // <= half), with their margin, for the solve steps to tell an answer
  // that lies within a margin.
  std::vector<StrictRow> _strict_rows;
  // Exhaustive sets of literals (column, value): one of them holds at every
  // point (the flags of a posted disjunction), for the bounds the branches
  // give (logic/propagation.h).
  std::vector<std::vector<std::pair<std::int64_t, bool>>> _covers;
  // The rows each model statement added: its node, and its first and
  // past-the-end row in each half of the row store (the objective's node
  // for the rows of its maxima and minima).
  struct StatementRows {
    Value node;
    std::int64_t eq_begin = 0, eq_end = 0, ub_begin = 0, ub_end = 0;
  };
  std::vector<StatementRows> _statement_rows;
  // Runs fn, noting the rows it adds as those of `node`.
  void _note_statement_rows(const Value& node, const std::function<void()>& fn);
  // The places of model statements, given by the front end ("file:line:col"
  // and the statement's line); unset, statements have no place.
  std::function<std::vector<StatementSite>(const std::vector<Value>&)> _statement_sites;
  // The entries of parameters the front end computes where they are read
  // (a table over loops too long to fill): the entry of `name` at
  // `indices`, nullopt for another name.
  std::function<std::optional<Value>(const Value& name, const Value& indices)> _computed_entry;
  // The statement each finished row comes from, as runs of rows.
  RowStatements _row_statements();
  // What the finished rows and objective may tell of the model's numbers
  // (tolerance_check.cpp): nothing from a row's shape alone.
  void _check_tolerances();
  // The warning of a row (`what`) whose coefficients span more than the
  // solver resolves, from the smallest magnitude to the largest.
  std::string _wide_span_text(const char* what, double smallest, std::int64_t smallest_col, double largest,
                              std::int64_t largest_col);
  // Sets the M of every pending big-M row (logic/big_m.cpp).
  void _finish_big_m_rows();
  // Starts a new pass: row store, per-pass maps and lifetime caches emptied.
  void _begin_logic_build();
  void _require_logic_build(const char* what) const;
  // Runs fn with the encoders active, continuing the last constraint pass
  // (its row store and caches): a way in for tests and tools.
  void _with_logic_build(const std::function<void()>& fn);

  // Predicates and atoms (logic/atoms.cpp).
  // (variable key, +1 for v == 1 / -1 for v == 0); ModelError otherwise.
  std::pair<std::string, int> _atomic_bool(const Value& node, const Value& env);
  static bool _is_linear_comparison(const Value& node);
  // Leaves of a chain of one connective, left to right.
  static ValueVector _flatten_bool(const Value& node, const std::string& target_type);
  static bool _is_bool_expr(const Value& x);
  static bool _is_bool_var(const Value& x);
  static bool _is_bool_composite(const Value& x);
  // (variable node, composite node) of `v == composite`, or none;
  // look_through_parens selects the variant that unwraps parentheses first.
  static Value _extract_var_equality(const Value& n, bool look_through_parens = false);
  // The bounds text of the "bounds = " line: finite numbers in literal form,
  // None for no bound or an infinite one; anything else is a ModelError.
  static std::string _bounds_list_literal(const Value& bounds);

  // Keys (logic/keys.cpp). Built from evaluated operands, so a key names
  // exactly one comparison under its environment.
  Value _operand_key(const Value& part, const Value& env);
  Value _comparison_key(const Value& node, const Value& env);
  Value _struct_key(const Value& node, const Value& env);
  static Value _env_signature(const Value& env);
  Value _node_identity(const Value& node);

  // Big-M and truth variables (logic/truth_vars.cpp).
  // left - right of a comparison as a linear form over columns.
  LinearForm _comparison_difference(const Value& node, const Value& env);
  // Integer columns, integer coefficients and an integer constant.
  bool _is_integral_form(const LinearForm& form);
  // The margin of a strict comparison f OP 0: 1 over an integer-valued
  // form, else strict_margin of its side (-constant).
  double _strict_margin(const LinearForm& form);
  // One M for both rows of a switched comparison f OP 0 (the dense rows of
  // _linearize_or / _expand_and): the width of f's interval plus the strict
  // margin (at least 1), so both sides reach the whole range; BIG_M_DEFAULT
  // for an unbounded f. The row writers of the constraint pass size each
  // row on its own instead (logic::post_le_under).
  double _big_m_for_form(const LinearForm& form, const std::string& what);
  double _big_m_for_comparison(const Value& comp, const Value& env = Value());
  // Binary equal to the truth of a comparison (<=, >=, ==, !=, <, >).
  std::string _comparison_truth_var(const Value& node, const Value& env);
  std::optional<std::string> _sum_comparison_conjunction(const Value& node, const Value& env, const Value& key);
  // A binary column under a free name derived from base (not counted in aux_created).
  std::string _new_truth_column(const std::string& base);
  // Binary = 1 - key, one per key and pass.
  std::string _negation_var(const std::string& key);
  // Equality row key = value.
  void _fix_binary(const std::string& key, double value);

  // The boolean encoder (logic/encoder.cpp).
  std::string _bool_expr_var(const Value& node, const Value& env);
  // One node by its kind (after the cache look-ups of _bool_expr_var).
  std::string _encode_bool_node(const Value& node, const Value& env);
  // z = x and y / z = x or y for an `and` / `or` node.
  std::string _encode_connective(const Value& node, const Value& env);
  // z = (x != y), or z = (x == y) when equal.
  std::string _encode_xor(const std::string& x, const std::string& y, bool equal);
  // A truth-valued tree required to be true (value 1) or false (value 0).
  void _encode_truth_constraint(const Value& tree, double value, const Value& env);

  // Dense disjunction and conjunction rows (logic/dense_rows.cpp): rows in
  // the generator's dense fields, not in the row store.
  void _linearize_or(const Value& comparisons, const Value& env = Value());
  void _expand_and(const Value& comparisons, const Value& env = Value());
};

}  // namespace ostrel::codegen
