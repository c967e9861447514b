// The lowering pass: after the steps on the data (ground_steps.cpp), the
// objective and the constraints rewritten into the generator's vocabulary
// (see ground_lower.h).
#include "frontend/ground_lower.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "core/range_filter.h"
#include "frontend/ground_eval.h"
#include "frontend/model_size.h"
#include "frontend/ground_ops.h"
#include "frontend/interned.h"
#include "frontend/lower_constraints.h"

namespace ostrel::frontend {
namespace {

bool is_front_kind(const Value& node) {
  static constexpr std::string_view kinds[] = {
      "aggregate", "call", "set_op", "in", "set_literal", "set_comprehension", "array_comprehension",
      "array_literal", "subscript", "set_expression"};
  const std::string_view k = kind_of(node);
  for (std::string_view kind : kinds)
    if (same_text(k, kind)) return true;
  if (same_text(k, "binop")) {
    // div, mod and '+' that joins texts
    const Value op = node.get(lit<"op">);
    return op == lit<"div"> || op == lit<"mod"> || node.get(lit<"sem_type">) == lit<"string">;
  }
  return false;
}

// Whether a subtree holds a front-end kind; every node's answer is kept, so
// asking again on the way down costs nothing.
class FrontKinds {
 public:
  explicit FrontKinds(const ModelInfo& info) : info_(info) {}

  bool in(const Value& v) {
    if (v.is_list()) {
      bool any = false;
      for (const Value& x : v.as_list()) any = in(x) || any;
      return any;
    }
    if (!v.is_map()) return false;
    const Map* m = &v.as_map();
    if (auto it = memo_.find(m); it != memo_.end()) return it->second.second;
    bool any = is_front_kind(v) || names_front_value(v);
    for (const auto& [k, x] : v.as_map())
      if (x.is_map() || x.is_list()) any = in(x) || any;
    memo_[m] = {v, any};
    return any;
  }

 private:
  // A name of a value only the front end holds (a single tuple, an array
  // of tuples or of sets computed in the model).
  bool names_front_value(const Value& v) const {
    const std::string_view k = kind_of(v);
    if (k != "name" && k != "indexed_name" && k != "name_reference_index") return false;
    const Value* n = v.as_map().find(k == "name" ? lit<"value"> : lit<"name">);
    if (!n || !n->is_text()) return false;
    auto it = info_.symbols.find(n->as_text());
    return it != info_.symbols.end() && !it->second.generator_side;
  }

  const ModelInfo& info_;
  // by node (kept, so that no other node takes its address while the
  // answer stands)
  std::unordered_map<const Map*, std::pair<Value, bool>> memo_;
};

// + - * / (of numbers), a minus or brackets: arithmetic the generator's
// evaluator of ground expressions computes itself.
bool generator_arithmetic(const Value& node) {
  const std::string_view k = kind_of(node);
  if (same_text(k, "parenthesized_expression") || same_text(k, "uminus")) return true;
  if (!same_text(k, "binop") || is_front_kind(node)) return false;
  const Value op = node.get(lit<"op">);
  return op == lit<"+"> || op == lit<"-"> || op == lit<"*"> || op == lit<"/">;
}

Value number_node(const Value& v) { return Value::map({{lit<"type">, lit<"number">}, {lit<"value">, v}}); }

Value equals_one(const Value& node) {
  return Value::map({{lit<"type">, lit<"binop">}, {lit<"op">, lit<"==">}, {lit<"left">, node},
                     {lit<"right">, number_node(Value(1))}, {lit<"sem_type">, lit<"boolean">}});
}

// The dimension record of a declaration over an iteration domain.
Value dimension_of(const Value& range) {
  const std::string_view k = kind_of(range);
  if (k == "named_set") return Value::map({{lit<"type">, lit<"named_set_dimension">}, {lit<"name">, range.at(lit<"name">)}});
  if (k == "named_range")
    return Value::map({{lit<"type">, lit<"named_range_dimension">}, {lit<"name">, range.at(lit<"name">)}});
  if (k == "range_specifier")
    return Value::map({{lit<"type">, lit<"range_index">}, {lit<"start">, range.at(lit<"start">)},
                       {lit<"end">, range.at(lit<"end">)}});
  return Value::map({{lit<"type">, lit<"range_index">}, {lit<"start">, number_node(Value(1))},
                     {lit<"end">, number_node(Value(0))}});
}

class Lowering {
 public:
  Lowering(Value& tree, Value& data, const ModelInfo& info, const SourceText& src, GroundEvaluator& ev)
      : tree_(tree), data_(data), info_(info), src_(src), ev_(ev), front_(info) {}

  void run() {
    where_ = "declarations";
    try {
      rewrite_declared_bounds();
      where_ = "objective";
      pos_ = info_.objective_pos;
      Value objective = tree_.get(lit<"objective">);
      if (objective.is_map() && objective.has(lit<"expression">)) {
        Value e = objective.at(lit<"expression">);
        rewrite_expr(e);
        objective.as_map().set(lit<"expression">, e);
      }
      where_ = "constraints";
      pos_ = info_.constraints_pos;
      Value constraints = tree_.get(lit<"constraints">);
      if (constraints.is_list()) {
        rewrite_constraints(constraints);
        tree_.as_map().set(lit<"constraints">, constraints);
      }
    } catch (const GroundError& e) {
      const SourcePos* at = info_.origins.find(e.index_node);
      fail_at(src_, at ? *at : pos_, "cannot compute a ground part of the " + where_ + ": " + e.what() + e.loop_values);
    } catch (const OplError&) {
      throw;
    } catch (const Error& e) {
      // a value of the wrong kind met on the way (a list as a key, ...)
      fail_at(src_, pos_, "cannot compute a ground part of the " + where_ + ": " + e.what());
    }
  }

 private:
  struct Frame {
    Value iterators;
    Value filter;
    Value narrowing;  // tests that narrow its ranges while its filter is computed
  };

  // ---------------------------------------------------------------- names

  void frame_names(std::vector<std::string>& out) const {
    for (const Frame& f : frames_)
      for (const Value& r : f.iterators.as_list()) out.push_back(r.at(lit<"iterator">).as_text());
  }

  static bool contains(const std::vector<std::string>& v, const std::string& n) {
    for (auto it = v.rbegin(); it != v.rend(); ++it)
      if (*it == n) return true;
    return false;
  }

  // Walks a node with the names bound inside it; `visit` sees each name
  // referenced (name, indexed_name, name_reference_index) that is not.
  template <typename Visit>
  void names(const Value& node, std::vector<std::string>& bound, Visit&& visit) const {
    if (node.is_list()) {
      for (const Value& x : node.as_list()) names(x, bound, visit);
      return;
    }
    if (!node.is_map()) return;
    const std::string_view k = kind_of(node);
    if (k == "name" || k == "name_reference_index" || k == "indexed_name") {
      const std::string& n = node.at(k == "name" ? lit<"value"> : lit<"name">).as_text();
      if (!contains(bound, n)) visit(n);
      if (k != "indexed_name") return;
    }
    const Value* iters = node.as_map().find(lit<"iterators">);
    if (iters && iters->is_list()) {
      std::size_t mark = bound.size();
      for (const Value& r : iters->as_list()) {
        names(r.get(lit<"range">), bound, visit);
        bound.push_back(r.at(lit<"iterator">).as_text());
      }
      for (const auto& [key, x] : node.as_map())
        if (key != lit<"iterators">) names(x, bound, visit);
      bound.resize(mark);
      return;
    }
    for (const auto& [key, x] : node.as_map()) names(x, bound, visit);
  }

  bool uses_dvar(const Value& node) const {
    std::vector<std::string> bound;
    frame_names(bound);
    bool found = false;
    names(node, bound, [&](const std::string& n) {
      auto it = info_.symbols.find(n);
      if (it != info_.symbols.end() && (it->second.kind == SymKind::Dvar || it->second.kind == SymKind::Dexpr))
        found = true;
    });
    return found;
  }

  // The iterators of the enclosing frames that a node uses, and the index
  // of the innermost frame that binds one of them (-1: none).
  std::vector<std::string> free_iterators(const Value& node, std::ptrdiff_t& innermost) const {
    std::vector<std::string> bound, out;
    names(node, bound, [&](const std::string& n) {
      if (!contains(out, n)) out.push_back(n);
    });
    std::vector<std::string> used;
    innermost = -1;
    for (const std::string& n : out) {
      for (std::ptrdiff_t f = static_cast<std::ptrdiff_t>(frames_.size()) - 1; f >= 0; --f) {
        bool binds = false;
        for (const Value& r : frames_[static_cast<std::size_t>(f)].iterators.as_list())
          binds = binds || r.at(lit<"iterator">).equals_text(n);
        if (binds) {
          used.push_back(n);
          innermost = std::max(innermost, f);
          break;
        }
      }
    }
    return used;
  }

  const Value& binding_range(const std::string& n) const {
    for (auto f = frames_.rbegin(); f != frames_.rend(); ++f)
      for (const Value& r : f->iterators.as_list())
        if (r.at(lit<"iterator">).equals_text(n)) return r.at(lit<"range">);
    throw GroundError("the iterator '" + n + "' is not bound");
  }

  // Every combination of the frames 0..upto (each filtered).
  void enumerate(std::ptrdiff_t upto, GroundEnv& env, const std::function<void()>& body, std::ptrdiff_t f = 0) {
    if (f == 0) check_combinations(upto);
    if (f > upto) {
      body();
      return;
    }
    const Frame& frame = frames_[static_cast<std::size_t>(f)];
    ev_.for_each(frame.iterators, frame.filter, env, [&] { enumerate(upto, env, body, f + 1); }, frame.narrowing);
  }

  // The loops enclosing a piece multiply: their product (domains that
  // depend on an outer iterator count one member) is known before they run.
  void check_combinations(std::ptrdiff_t upto) const {
    const long double n = combinations(upto, true);
    if (n > max_model_size()) {
      throw GroundError("the enclosing loops give " + size_count_text(n) +
                        " combinations, too many to enumerate (more than " +
                        std::to_string(static_cast<long long>(max_model_size())) + ")");
    }
  }

  Value key_of(const std::vector<std::string>& free, const GroundEnv& env, const Value* extra = nullptr) {
    if (free.size() == 1 && !extra) return *env.find(free[0]);
    ValueVector k;
    for (const std::string& n : free) k.push_back(*env.find(n));
    if (extra) k.push_back(*extra);
    return Value::tuple(std::move(k));
  }

  // Whether the frames from `from` inward have a combination where the
  // frames before it are bound in env: a forall or a sum over an empty
  // domain, behind a false filter or an untaken branch, computes nothing of
  // its body. The search stops at the first combination; a loop the front
  // end cannot walk counts as reached.
  bool has_instance(std::ptrdiff_t from, GroundEnv& env) {
    const auto last = static_cast<std::ptrdiff_t>(frames_.size()) - 1;
    if (from > last) return true;
    struct Reached {};
    const std::size_t mark = env.mark();
    try {
      enumerate(last, env, [] { throw Reached{}; }, from);
    } catch (const Reached&) {
      env.restore(mark);
      return true;
    } catch (const GroundError&) {
      env.restore(mark);
      return true;
    }
    return false;
  }

  // Tables of a part over more combinations than this are computed entry
  // by entry where they are read (see computed_table).
  static constexpr long double kFilledTableLimit = 1 << 16;
  std::string bound_which_;  // lifting a range bound: which one

  std::string fresh(const char* prefix) { return prefix + std::to_string(++counter_); }

  void add_declaration(Value decl, const Value& value) {
    const std::string& name = decl.at(lit<"name">).as_text();
    tree_.at(lit<"declarations">).as_list().push_back(std::move(decl));
    data_.as_map().set(Value(name), value);
    ev_.set_value(name, value);
  }

  // ---------------------------------------------------------------- lifting

  // The dimensions of a synthetic parameter over iterators, and the
  // subscripts that read it where they are bound.
  void index_by(const std::vector<std::string>& free, Value& dims, Value& index) const {
    for (const std::string& n : free) {
      dims.as_list().push_back(dimension_of(binding_range(n)));
      index.as_list().push_back(Value::map({{lit<"type">, lit<"name_reference_index">}, {lit<"name">, n}}));
    }
  }

  // A synthetic parameter over the free iterators holding `table` (their
  // values -> the entry), and the reference that reads it where they are bound.
  Value table_parameter(const std::vector<std::string>& free, const Value& table) {
    std::string name = fresh("__g");
    Value dims = Value::list();
    Value index = Value::list();
    index_by(free, dims, index);
    add_declaration(Value::map({{lit<"type">, lit<"parameter_external_indexed">}, {lit<"name">, name},
                                {lit<"dimensions">, dims}}),
                    table);
    return Value::map({{lit<"type">, lit<"indexed_name">}, {lit<"name">, name}, {lit<"dimensions">, index}});
  }

  Value constant_node(const Value& v) {
    if (v.is_bool())
      return Value::map({{lit<"type">, lit<"boolean_literal">}, {lit<"value">, v}, {lit<"sem_type">, lit<"boolean">}});
    if (v.is_number()) return number_node(v);
    if (v.is_text()) return Value::map({{lit<"type">, lit<"string_literal">}, {lit<"value">, v}});
    if (v.is_tuple()) return Value::map({{lit<"type">, lit<"tuple_literal">}, {lit<"elements">, Value::list(v.as_tuple())}});
    throw GroundError("a set or an array cannot stand here (" + message_value_text(v) + ")");
  }

  // x[<"milk">] over a set of tuples with key fields: a tuple written with
  // its key fields alone stands for the member with that key. Constant keys
  // become the member itself; keys computed from the enclosing iterators
  // (x[<n>], x[<q.name>]) keep their key fields as written and read the
  // other fields from synthetic parameters over those iterators.
  void complete_keyed_indices(Value& node) {
    const Value name = node.get(lit<"name">);
    Value dims = node.get(lit<"dimensions">);
    if (!name.is_text() || !dims.is_list()) return;
    auto sym = info_.symbols.find(name.as_text());
    if (sym == info_.symbols.end()) return;
    const std::vector<std::string>& sets = sym->second.index_sets;
    for (std::size_t k = 0; k < dims.size() && k < sets.size(); ++k) {
      Value& d = dims.as_list()[k];
      if (kind_of(d) != "tuple_literal" || sets[k].empty()) continue;
      const std::vector<std::size_t> keys = ev_.key_fields(sets[k]);
      const Value elems = d.get(lit<"elements">);
      if (keys.empty() || !elems.is_list() || elems.size() != keys.size()) continue;
      const Value* members = ev_.value_of(sets[k]);
      if (!members || !members->is_list()) continue;
      bool constant = true;
      for (const Value& e : elems.as_list()) {
        const std::string_view ek = kind_of(e);
        constant = constant && (ek == "string_literal" || ek == "number");
      }
      // a reference no combination of the loops and guards around it
      // reaches is never computed, so its key is never looked up
      GroundEnv reached;
      if (!has_instance(0, reached)) continue;
      retired_.push_back(d);
      if (constant) {
        ValueVector key;
        for (const Value& e : elems.as_list()) key.push_back(e.at(lit<"value">));
        d = constant_node(member_with_key(sets[k], Value::tuple(std::move(key)), name.as_text()));
      } else if (!uses_dvar(d)) {
        d = keyed_member_node(d, sets[k], keys, name.as_text());
      }
    }
  }

  const Value& member_with_key(const std::string& set, const Value& key, const std::string& array) {
    const Value* found = ev_.member_by_key(set, key);
    if (!found)
      throw GroundError("no member of '" + set + "' has the key " + model_index_text(key) + " (in " + array + "[" +
                        model_index_text(key) + "])");
    return *found;
  }

  // The full tuple for a key computed from iterators: the key fields as
  // written, each other field a synthetic parameter over the iterators the
  // key uses (one pass over their combinations fills them all).
  Value keyed_member_node(const Value& tuple, const std::string& set, const std::vector<std::size_t>& keys,
                          const std::string& array) {
    std::ptrdiff_t innermost = -1;
    std::vector<std::string> free = free_iterators(tuple, innermost);
    GroundEnv env;
    if (free.empty()) return constant_node(member_with_key(set, ev_.eval(tuple, env), array));
    const Symbol& set_sym = info_.symbols.at(set);
    const std::size_t width = info_.tuple_types.at(set_sym.elem.tuple).size();
    // key fields written as names, fields or constants stay as written;
    // other key expressions (x[<s + "a">]) are read from a table as well
    static const std::unordered_set<std::string_view> plain = {"name", "name_reference_index", "field_access",
                                                               "field_access_index", "string_literal", "number"};
    const ValueVector& written = tuple.at(lit<"elements">).as_list();
    std::vector<Value> tables(width);
    for (std::size_t i = 0, next = 0; i < width; ++i) {
      bool key = std::find(keys.begin(), keys.end(), i) != keys.end();
      if (!key || !plain.count(kind_of(written[next]))) tables[i] = Value::map();
      if (key) ++next;
    }
    enumerate(innermost, env, [&] {
      // the loops inside give this combination no instance: never looked up
      if (!has_instance(innermost + 1, env)) return;
      Value at = key_of(free, env);
      const Value& member = member_with_key(set, ev_.eval(tuple, env), array);
      for (std::size_t i = 0; i < width; ++i) {
        if (tables[i].is_none() || tables[i].as_map().find(at)) continue;
        const Value& v = member.as_tuple().at(i);
        if (!v.is_number() && !v.is_text())
          throw GroundError("the member " + model_index_text(member) + " of '" + set +
                            "' has a field that is a tuple or an array: write the whole member in " + array + "[...]");
        tables[i].as_map().set(at, v);
      }
    });
    ValueVector elements;
    std::size_t next_key = 0;
    for (std::size_t i = 0; i < width; ++i) {
      bool key = std::find(keys.begin(), keys.end(), i) != keys.end();
      if (key) ++next_key;
      if (tables[i].is_none()) {
        elements.push_back(written[next_key - 1]);
        continue;
      }
      elements.push_back(table_parameter(free, tables[i]));
    }
    Value out = tuple.shallow_copy();
    out.as_map().set(lit<"elements">, Value::list(std::move(elements)));
    return out;
  }

  // Index expressions the generator does not compute (a conditional, texts
  // joined with '+', a truth read as 0 or 1) are computed here; a tuple's
  // components one by one.
  void lift_index_part(Value& d) {
    if (kind_of(d) == "tuple_literal") {
      Value elems = d.get(lit<"elements">);
      if (elems.is_list())
        for (Value& e : elems.as_list()) lift_index_part(e);
      return;
    }
    if (!foreign_index(d) || uses_dvar(d)) return;
    retired_.push_back(d);
    d = lift(d);
    // a truth subscripts as 0 / 1: its table, or the number
    if (kind_of(d) == "binop") d = d.at(lit<"left">);
    if (kind_of(d) == "boolean_literal") d = number_node(Value(static_cast<std::int64_t>(d.at(lit<"value">).as_bool())));
  }

  bool foreign_index(const Value& node) const {
    if (!node.is_map()) return false;
    const std::string_view k = kind_of(node);
    if (k == "conditional" || k == "not" || k == "and" || k == "or") return true;
    if (k == "indexed_name") return false;  // its own subscripts are seen on their own
    if (k == "binop" && node.get(lit<"op">) == lit<"+"> && holds_text(node)) return true;
    if (k == "binop" && node.get(lit<"sem_type">) == lit<"boolean">) return true;
    for (const auto& [key, x] : node.as_map())
      if (x.is_map() && foreign_index(x)) return true;
    return false;
  }

  // Whether an operand of a '+' chain is a text: a text literal, a text
  // parameter or an iterator over a set of texts.
  bool holds_text(const Value& node) const {
    if (!node.is_map()) return false;
    const std::string_view k = kind_of(node);
    if (k == "string_literal") return true;
    if (k == "name" || k == "name_reference_index") {
      const std::string& n = node.at(k == "name" ? lit<"value"> : lit<"name">).as_text();
      for (auto f = frames_.rbegin(); f != frames_.rend(); ++f)
        for (const Value& r : f->iterators.as_list())
          if (r.at(lit<"iterator">).equals_text(n)) {
            const Value& range = r.at(lit<"range">);
            if (kind_of(range) != "named_set") return false;
            auto set = info_.symbols.find(range.at(lit<"name">).as_text());
            return set != info_.symbols.end() && set->second.elem.base == BaseType::String;
          }
      auto sym = info_.symbols.find(n);
      return sym != info_.symbols.end() && sym->second.kind == SymKind::Param && sym->second.dims == 0 &&
             sym->second.elem.base == BaseType::String;
    }
    if (k == "binop" && node.get(lit<"op">) == lit<"+">)
      return holds_text(node.get(lit<"left">)) || holds_text(node.get(lit<"right">));
    if (k == "parenthesized_expression") return holds_text(node.get(lit<"expression">));
    return false;
  }

  // The innermost fields of `v` appended to `out`, when `v` has the shape
  // of `like` (tuples of as many fields, nested alike) and every innermost
  // field is a number or a text.
  static bool leaves_like(const Value& v, const Value& like, ValueVector& out) {
    if (!like.is_tuple()) {
      if (!v.is_number() && !v.is_text()) return false;
      out.push_back(v);
      return true;
    }
    if (!v.is_tuple() || v.size() != like.size()) return false;
    for (std::size_t i = 0; i < v.size(); ++i)
      if (!leaves_like(v.as_tuple()[i], like.as_tuple()[i], out)) return false;
    return true;
  }

  // The tuple literal of `shape`'s nesting whose innermost fields read the
  // tables `fields` (from `next` on, in order) over the free iterators.
  Value tuple_of_tables(const Value& shape, const std::vector<std::string>& free, const std::vector<Value>& fields,
                        std::size_t& next) {
    if (!shape.is_tuple()) return table_parameter(free, fields.at(next++));
    ValueVector elements;
    for (const Value& f : shape.as_tuple()) elements.push_back(tuple_of_tables(f, free, fields, next));
    return Value::map({{lit<"type">, lit<"tuple_literal">}, {lit<"elements">, Value::list(std::move(elements))}});
  }

  // A ground node that holds front-end kinds, as a constant or as a
  // synthetic parameter over the iterators it uses.
  Value lift(const Value& node) {
    Value out = lifted(node);
    info_.origins.copy(node, out);  // an index that was noted keeps its place
    return out;
  }
  Value lifted(const Value& node) {
    std::ptrdiff_t innermost = -1;
    std::vector<std::string> free = free_iterators(node, innermost);
    GroundEnv env;
    if (free.empty()) {
      // computed where some combination of the loops and guards around it
      // is reached (none is: the part is never read, any value stands)
      if (!has_instance(0, env)) return constant_node(Value(static_cast<std::int64_t>(0)));
      // a float's whole number past 2^53 stays a float's: (v + 0.0)
      if (const std::optional<std::int64_t> v = ev_.float_integer(node, env))
        return paren_node(Value::map({{lit<"type">, lit<"binop">}, {lit<"op">, lit<"+">}, {lit<"left">, number_node(Value(*v))},
                                    {lit<"right">, number_node(Value(0.0))}}));
      return constant_node(ev_.eval(node, env));
    }
    innermost = guarded(innermost);
    if (combinations(innermost) > kFilledTableLimit) {
      if (std::optional<Value> ref = computed_table(node, free, innermost, env)) return *ref;
    }
    Value table = Value::map();
    bool truth = false, numbers = false;
    // a tuple (x[item(S, <n>)], x[next(S, s)]) is one table per field, also
    // inside the tuples it holds, when every value is a tuple of that shape
    // whose innermost fields are numbers and texts
    Value shape;  // the first value, when a tuple
    std::vector<Value> fields;
    bool first = true;
    ValueVector leaves;
    enumerate(innermost, env, [&] {
      Value key = key_of(free, env);
      if (table.as_map().find(key)) return;
      // the loops inside give this combination no instance: never read
      if (!has_instance(innermost + 1, env)) return;
      Value v = ev_.eval(node, env);
      if (v.is_bool()) {
        truth = true;
        v = Value(static_cast<std::int64_t>(v.as_bool()));
      } else if (v.is_number()) {
        numbers = true;
      }
      if (first && v.is_tuple()) {
        shape = v;
        leaves.clear();
        if (leaves_like(v, v, leaves))
          for (std::size_t i = 0; i < leaves.size(); ++i) fields.push_back(Value::map());  // each its own map
      }
      first = false;
      leaves.clear();
      const bool tuple = !fields.empty() && leaves_like(v, shape, leaves);
      if (tuple) {
        for (std::size_t i = 0; i < fields.size(); ++i) fields[i].as_map().set(key, leaves[i]);
      } else if (!fields.empty() || (!v.is_number() && !v.is_text())) {
        throw GroundError("a set, tuple or array cannot stand here (" + message_value_text(v) + ")");
      }
      table.as_map().set(key, tuple ? Value(0) : v);  // for a tuple: only that the key is done
    });
    if (!fields.empty()) {
      std::size_t next = 0;
      return tuple_of_tables(shape, free, fields, next);
    }
    Value ref = table_parameter(free, table);
    // a truth where every value is one; beside numbers (c ? 6 : (1 == 0))
    // a truth is its 0 or 1
    return truth && !numbers ? equals_one(ref) : ref;
  }

  // The combinations of the frames 0..upto, ranges counted by their bounds
  // as the frame's filter narrows them (`t <= 3`, and `t <= i` by the
  // greatest i its range gives), never listed (one that depends on an outer
  // iterator counts one member); with `listed_sets`, a domain that is no
  // range counts its members, else one.
  long double combinations(std::ptrdiff_t upto, bool listed_sets = false) const {
    long double n = 1;
    GroundEnv env;
    for (std::ptrdiff_t f = 0; f <= upto && f < static_cast<std::ptrdiff_t>(frames_.size()); ++f) {
      const Frame& frame = frames_[static_cast<std::size_t>(f)];
      const Value& iters = frame.iterators;
      if (!iters.is_list()) continue;
      for (std::size_t k = 0; k < iters.size(); ++k) {
        const Value& r = iters.as_list()[k];
        try {
          if (auto b = ev_.range_of(r.at(lit<"range">), env)) {
            for (const Value* by : {&frame.filter, &frame.narrowing})
              if (!by->is_none())
                for (const core::BoundingTest& test : core::bounding_tests(iters.as_list(), k, k, *by))
                  narrow_over_loops(test, b->first, b->second);
            n *= std::max(0.0L, static_cast<long double>(b->second) - static_cast<long double>(b->first) + 1);
          } else if (listed_sets) {
            n *= static_cast<long double>(ev_.members(r.at(lit<"range">), env).size());
          }
        } catch (const GroundError&) {
        }
      }
    }
    return n;
  }

  // Narrows lo..hi by one bounding test of its iterator (see
  // core::bounding_tests) over every value the enclosing and earlier
  // iterators take: a side that names none by its value; one that is a sum
  // of them and constants (`i`, `N - i`, `2*i + 1`), whose extremes lie at
  // the ends of their ranges, by its greatest value where it bounds from
  // above and its least where from below. Any other side narrows nothing.
  void narrow_over_loops(const core::BoundingTest& test, std::int64_t& lo, std::int64_t& hi) const {
    std::vector<std::string> loops;
    frame_names(loops);
    std::vector<std::string> read;
    for (const std::string& name : loops)
      if (mentions_text(test.side, Value(name)) && !contains(read, name)) read.push_back(name);
    if (read.size() > 4 || (!read.empty() && !sum_of_loops(test.side, read))) return;
    std::vector<std::pair<std::int64_t, std::int64_t>> ends;
    for (const std::string& name : read) {
      GroundEnv none;
      const auto b = ev_.range_of(binding_range(name), none);
      if (!b || b->second < b->first) return;
      ends.push_back(*b);
    }
    std::optional<Value> least, greatest;
    GroundEnv env;
    for (std::size_t corner = 0; corner < (std::size_t{1} << read.size()); ++corner) {
      const std::size_t mark = env.mark();
      for (std::size_t j = 0; j < read.size(); ++j)
        env.bind(read[j], Value((corner >> j) & 1 ? ends[j].second : ends[j].first));
      const Value v = ev_.eval(test.side, env);
      env.restore(mark);
      if (!v.is_int() && !v.is_double()) return;
      if (!least || compare(v, *least) < 0) least = v;
      if (!greatest || compare(v, *greatest) > 0) greatest = v;
    }
    const bool from_above = (test.op[0] == '<') != test.flipped;
    if (test.op == "==") {
      core::narrow_by_side("<=", false, *greatest, lo, hi);
      core::narrow_by_side(">=", false, *least, lo, hi);
    } else {
      core::narrow_by_side(test.op, test.flipped, from_above ? *greatest : *least, lo, hi);
    }
  }

  // Whether a side is a sum of the iterators `read` and of values that name
  // none of them, each iterator at most times a factor naming none: its
  // extremes over their ranges lie at the ends.
  bool sum_of_loops(const Value& node, const std::vector<std::string>& read) const {
    auto names_none = [&](const Value& n) {
      for (const std::string& name : read)
        if (mentions_text(n, Value(name))) return false;
      return true;
    };
    if (names_none(node)) return true;
    const std::string_view k = kind_of(node);
    if (k == "name") return true;
    if (k == "parenthesized_expression") return sum_of_loops(node.at(lit<"expression">), read);
    if (k == "uminus") return sum_of_loops(node.at(lit<"value">), read);
    if (k != "binop") return false;
    const Value op = node.get(lit<"op">);
    const Value& l = node.at(lit<"left">);
    const Value& r = node.at(lit<"right">);
    if (op == lit<"+"> || op == lit<"-">) return sum_of_loops(l, read) && sum_of_loops(r, read);
    if (op == lit<"*">) return (names_none(l) && sum_of_loops(r, read)) || (names_none(r) && sum_of_loops(l, read));
    return false;
  }

  // A part over loops of more combinations than a table is filled for:
  // a synthetic parameter whose entries the generator has computed one at
  // a time where it reads them (so only where the loops and guards around
  // reach), in memory that does not grow with the loops. Its first value
  // is computed here: a tuple is filled field by field instead (nullopt).
  std::optional<Value> computed_table(const Value& node, const std::vector<std::string>& free, std::ptrdiff_t innermost,
                                      GroundEnv& env) {
    struct First {
      Value v;
    };
    Value first;
    const std::size_t mark = env.mark();
    try {
      enumerate(innermost, env, [&] {
        if (!has_instance(innermost + 1, env)) return;
        throw First{ev_.eval(node, env)};
      });
    } catch (const First& f) {
      first = f.v;
      env.restore(mark);
    }
    if (first.is_tuple()) return std::nullopt;
    Value ref = table_parameter(free, Value::map());
    ev_.add_computed_table(ref.at(lit<"name">).as_text(), GroundEvaluator::ComputedTable{node, free, bound_which_, where_});
    return first.is_bool() ? equals_one(ref) : ref;
  }

  // Range bounds in declarations (range R = 1..card(S); x[1..n div 2]) as
  // numbers.
  void rewrite_declared_bounds() {
    for (const Value& decl : tree_.at(lit<"declarations">).as_list()) {
      auto sym = info_.symbols.find(decl.get(lit<"name">).str());
      if (sym != info_.symbols.end()) pos_ = sym->second.pos;
      rewrite_bounds(decl);
      const Value dims = decl.get(lit<"dimensions">);
      if (dims.is_list())
        for (const Value& d : dims.as_list()) rewrite_bounds(d);
    }
  }

  // A range's bounds, computed where the loop runs: a bound the generator
  // reads as it stands (numbers, iterators, scalars of the data and their
  // sums and products) stays; any other (an array element, a tuple field,
  // card, div, ...) becomes a constant or a table over the iterators it uses.
  void rewrite_bounds(const Value& node) {
    if (!node.is_map()) return;
    for (const Value& key : {lit<"start">, lit<"end">}) {
      if (!node.has(key)) continue;
      Value bound = node.at(key);
      if (!read_as_it_stands(bound)) {
        const std::string which = key == lit<"start"> ? "the start of a range" : "the end of a range";
        if (uses_dvar(bound)) throw at_bound(bound, which + " is data and cannot depend on decision variables");
        std::ptrdiff_t innermost = -1;
        const std::vector<std::string> free = free_iterators(bound, innermost);
        retired_.push_back(bound);
        bound_which_ = which;
        Value lifted_bound = lift(bound);
        bound_which_.clear();
        integral_bound(lifted_bound, bound, which, free);
        bound = lifted_bound;
      }
      node.as_map().set(key, bound);
    }
  }

  // Whether the generator computes a bound as written: numbers, iterators,
  // scalars it holds, + - * and minl / maxl of those.
  bool read_as_it_stands(const Value& node) const {
    const std::string_view k = kind_of(node);
    if (k == "number") return true;
    if (k == "name") {
      const std::string& n = node.at(lit<"value">).as_text();
      std::vector<std::string> bound;
      frame_names(bound);
      if (contains(bound, n)) return true;
      auto sym = info_.symbols.find(n);
      return sym != info_.symbols.end() && sym->second.kind == SymKind::Param && sym->second.dims == 0 &&
             sym->second.generator_side;
    }
    if (k == "binop") {
      const Value op = node.get(lit<"op">);
      return (op == lit<"+"> || op == lit<"-"> || op == lit<"*">) && read_as_it_stands(node.at(lit<"left">)) &&
             read_as_it_stands(node.at(lit<"right">));
    }
    if (k == "uminus") return read_as_it_stands(node.at(lit<"value">));
    if (k == "parenthesized_expression") return read_as_it_stands(node.at(lit<"expression">));
    if (k == "minl" || k == "maxl") {
      const Value args = node.get(lit<"args">);
      if (!args.is_list() || args.size() == 0) return false;
      for (const Value& a : args.as_list())
        if (!read_as_it_stands(a)) return false;
      return true;
    }
    return false;
  }

  // A computed bound holds integers (2.0 is 2): a constant, or the table
  // whose entries are keyed by the values of `free`.
  void integral_bound(Value& lifted_bound, const Value& written, const std::string& which,
                      const std::vector<std::string>& free) {
    if (kind_of(lifted_bound) == "binop") lifted_bound = lifted_bound.at(lit<"left">);  // a truth, read as 0 / 1
    if (kind_of(lifted_bound) != "indexed_name") {
      // a constant; a tuple has no value of its own
      const Value v = lifted_bound.get(lit<"value">);
      if (v.is_none()) throw at_bound(written, which + " must be an integer, not a tuple");
      lifted_bound = number_node(Value(bound_integer(v, written, which, "")));
      return;
    }
    Value* table = data_.as_map().find(lifted_bound.at(lit<"name">));
    if (!table || !table->is_map()) return;
    for (auto& [key, v] : table->as_map().mutable_entries()) {
      std::string at;
      const ValueVector values = key.is_tuple() && free.size() > 1 ? key.as_tuple() : ValueVector{key};
      for (std::size_t i = 0; i < free.size() && i < values.size(); ++i)
        at += (at.empty() ? ", at " : ", ") + free[i] + " = " + message_value_text(values[i]);
      v = Value(bound_integer(v, written, which, at));
    }
  }

  std::int64_t bound_integer(const Value& v, const Value& written, const std::string& which, const std::string& at) {
    try {
      return integer_of(v, which.c_str());
    } catch (const GroundError& e) {
      GroundError placed = at_bound(written, e.what());
      placed.loop_values = at;
      throw placed;
    }
  }

  GroundError at_bound(const Value& written, const std::string& text) const {
    GroundError e(text);
    if (info_.origins.find(written)) e.index_node = identity(written);
    return e;
  }

  // Domains given by set expressions become named sets (the union of their
  // values over the enclosing loops) and a membership filter on `owner`.
  // With `union_ranges` (an and / or unrolled once), a range whose ends use
  // an enclosing iterator is taken as such a set as well.
  void rewrite_domains(Value& owner, bool union_ranges = false) {
    Value iters = owner.at(lit<"iterators">);
    if (!iters.is_list()) return;
    for (std::size_t k = 0; k < iters.size(); ++k) {
      Value record = iters.as_list()[k];
      const bool ranged = kind_of(record.get(lit<"range">)) == "range_specifier";
      if (ranged && union_ranges) {
        std::ptrdiff_t innermost = -1;
        if (!free_iterators(record.at(lit<"range">), innermost).empty()) goto as_set;
      }
      if (ranged) {
        frames_.push_back(Frame{Value::list(ValueVector(iters.as_list().begin(), iters.as_list().begin() + k)), Value(), Value()});
        rewrite_bounds(record.at(lit<"range">));
        frames_.pop_back();
        continue;
      }
      if (kind_of(record.get(lit<"range">)) != "set_expression") continue;
    as_set:
      const Value expr = ranged ? record.at(lit<"range">) : record.at(lit<"range">).at(lit<"expression">);
      frames_.push_back(Frame{Value::list(ValueVector(iters.as_list().begin(), iters.as_list().begin() + k)), Value(), Value()});
      std::ptrdiff_t innermost = -1;
      std::vector<std::string> free = free_iterators(expr, innermost);
      GroundEnv env;
      Value superset;
      Value member;  // (free..., m) -> 0/1
      if (free.empty()) {
        superset = ev_.members(record.at(lit<"range">), env);
      } else {
        ValueVector all;
        std::unordered_set<Value, ValueHash> seen;
        std::vector<std::pair<Value, Value>> per_binding;  // key of the free names, their set
        enumerate(innermost, env, [&] {
          Value key = key_of(free, env);
          Value set = ev_.members(record.at(lit<"range">), env);
          per_binding.emplace_back(key, set);
          for (const Value& m : set.as_list())
            if (seen.insert(m).second) all.push_back(m);
        });
        superset = Value::list(std::move(all));
        member = Value::map();
        for (const auto& [key, set] : per_binding) {
          for (const Value& m : superset.as_list()) {
            ValueVector k = key.is_tuple() && free.size() > 1 ? key.as_tuple() : ValueVector{key};
            k.push_back(m);
            Value mk = Value::tuple(std::move(k));
            if (member.as_map().find(mk)) continue;
            member.as_map().set(mk, Value(static_cast<std::int64_t>(ev_.position(set, m) >= 0)));
          }
        }
      }
      bool tuples = superset.size() > 0 && superset.as_list()[0].is_tuple();
      std::string set_name = fresh("__s");
      add_declaration(Value::map({{lit<"type">, tuples ? "set_of_tuples_external" : "typed_set_external"},
                                  {lit<"name">, set_name}}),
                      superset);
      Value named = Value::map({{lit<"type">, lit<"named_set">}, {lit<"name">, set_name}});
      if (!member.is_none()) {
        std::string m_name = fresh("__m");
        Value dims = Value::list();
        Value index = Value::list();
        index_by(free, dims, index);
        dims.as_list().push_back(dimension_of(named));
        index.as_list().push_back(
            Value::map({{lit<"type">, lit<"name_reference_index">}, {lit<"name">, record.at(lit<"iterator">)}}));
        add_declaration(Value::map({{lit<"type">, lit<"parameter_external_indexed">}, {lit<"name">, m_name},
                                    {lit<"dimensions">, dims}}),
                        member);
        Value cond = equals_one(
            Value::map({{lit<"type">, lit<"indexed_name">}, {lit<"name">, m_name}, {lit<"dimensions">, index}}));
        Value old = owner.get(lit<"index_constraint">);
        owner.as_map().set(lit<"index_constraint">,
                           old.is_none() ? cond
                                         : Value::map({{lit<"type">, lit<"and">}, {lit<"left">, cond},
                                                       {lit<"right">, old}}));
      }
      frames_.pop_back();
      Value copy = record.shallow_copy();
      copy.as_map().set(lit<"range">, named);
      retired_.push_back(record);
      iters.as_list()[k] = copy;
    }
  }

  // Pushes the frame of a node with iterators (its filter rewritten first).
  // A filter computed here as a whole (a table over the iterators, `t <= 3
  // && t mod 5 == 1`) keeps its tests that narrow a range of the frame
  // (see narrowing_tests) beside the table, so the range still narrows
  // where the rows are written; the table is computed over the members
  // those tests leave, never over the whole range.
  void enter(Value& owner) {
    rewrite_domains(owner);
    frames_.push_back(Frame{owner.at(lit<"iterators">), Value(), Value()});
    Value filter = owner.get(lit<"index_constraint">);
    if (filter.is_none()) return;
    const Value written = filter;
    bool lifted_side = false;
    const Value tests = narrowing_tests(owner.at(lit<"iterators">), filter, lifted_side);
    frames_.back().narrowing = tests;
    rewrite_expr(filter);
    frames_.back().narrowing = Value();
    const bool replaced = !filter.is_map() || !written.is_map() || &filter.as_map() != &written.as_map();
    if (!tests.is_none() && (replaced || lifted_side))
      filter = Value::map({{lit<"type">, lit<"and">}, {lit<"left">, tests}, {lit<"right">, filter},
                           {lit<"sem_type">, lit<"boolean">}});
    owner.as_map().set(lit<"index_constraint">, filter);
    frames_.back().filter = filter;
  }

  // A copy of a tree whose nodes keep the places of the nodes they copy
  // (a failure in the copy is reported where the model writes it).
  Value located_copy(const Value& v) {
    if (v.is_list()) {
      ValueVector items;
      for (const Value& x : v.as_list()) items.push_back(located_copy(x));
      return Value::list(std::move(items));
    }
    if (!v.is_map()) return v;
    Value out = Value::map();
    for (const auto& [k, x] : v.as_map()) out.as_map().set(k, located_copy(x));
    info_.origins.copy(v, out);
    return out;
  }

  // The conjuncts of `filter` that narrow an integer range of `iters` (the
  // innermost frame): `t op side` or `side op t` with op one of < <= > >=
  // ==, the side naming no iterator of the frame, copied with the side
  // computed as any part is (`t >= card(S)` becomes `t >= 2`); joined by
  // `&&`, or none. `lifted` tells whether a side was computed here.
  Value narrowing_tests(const Value& iters, const Value& filter, bool& lifted) {
    std::vector<std::string> own;
    for (const Value& r : iters.as_list()) {
      const std::string_view k = kind_of(r.get(lit<"range">));
      if (k == "range_specifier" || k == "named_range") own.push_back(r.at(lit<"iterator">).as_text());
    }
    Value out;
    if (own.empty()) return out;
    auto names_frame = [&](const Value& side) {
      for (const Value& r : iters.as_list())
        if (mentions_text(side, r.at(lit<"iterator">))) return true;
      return false;
    };
    for (const Value& test : core::filter_conjuncts(filter)) {
      if (kind_of(test) != "binop") continue;
      const Value op = test.get(lit<"op">);
      if (!(op == lit<"<"> || op == lit<"<="> || op == lit<">"> || op == lit<">="> || op == lit<"==">)) continue;
      for (const Value& key : {lit<"left">, lit<"right">}) {
        const Value& at = core::unbracketed(test.at(key));
        const Value& other = test.at(key == lit<"left"> ? lit<"right"> : lit<"left">);
        if (kind_of(at) != "name" || !contains(own, at.at(lit<"value">).as_text()) || names_frame(other)) continue;
        Value side = located_copy(other);
        const Value before = side;
        rewrite_expr(side);
        lifted = lifted || !side.is_map() || &side.as_map() != &before.as_map();
        Value copy = test.shallow_copy();
        copy.as_map().set(key == lit<"left"> ? lit<"right"> : lit<"left">, side);
        out = out.is_none() ? copy
                            : Value::map({{lit<"type">, lit<"and">}, {lit<"left">, out}, {lit<"right">, copy},
                                          {lit<"sem_type">, lit<"boolean">}});
        break;
      }
    }
    return out;
  }

  void rewrite_expr(Value& slot) {
    if (slot.is_list()) {
      for (Value& x : slot.as_list()) rewrite_expr(x);
      return;
    }
    if (!slot.is_map()) return;
    if (kind_of(slot) == "indexed_name") {
      complete_keyed_indices(slot);
      Value dims = slot.get(lit<"dimensions">);
      if (dims.is_list())
        for (Value& d : dims.as_list()) lift_index_part(d);
    }
    if (slot.has(lit<"by_position">)) {
      // `ordered` over a set: the position of each iterator on its own
      // (a table per iterator rather than one per pair)
      slot.as_map().erase(lit<"by_position">);
      for (const Value& key : {lit<"left">, lit<"right">}) {
        Value side = slot.at(key);
        rewrite_expr(side);
        slot.as_map().set(key, side);
      }
      return;
    }
    if (kind_of(slot) == "and" && holds_position_order(slot)) {
      for (const Value& key : {lit<"left">, lit<"right">}) {
        Value side = slot.at(key);
        rewrite_expr(side);
        slot.as_map().set(key, side);
      }
      return;
    }
    if (slot.has(lit<"guard">) && only_position_order(slot.at(lit<"condition">))) {
      // a filter after `ordered`: the order never keeps a combination from
      // being evaluated, so condition and filter are computed apart
      for (const Value& key : {lit<"condition">, lit<"then">}) {
        Value side = slot.at(key);
        rewrite_expr(side);
        slot.as_map().set(key, side);
      }
      return;
    }
    // a tuple's components are lifted one by one (a table holds numbers and
    // texts); a range standing as a value is computed here, and refused
    // where a single value is needed. Arithmetic the generator computes
    // itself (+ - * /, a minus, brackets) is gone through and its operands
    // lifted: a float computed with exact integers stays exact there ((D
    // div 1 + 0.5) - D is 0.5, which no double of D + 0.5 gives).
    if (((front_.in(slot) && !uses_dvar(slot) && !generator_arithmetic(slot)) || kind_of(slot) == "range_specifier") &&
        kind_of(slot) != "tuple_literal") {
      retired_.push_back(slot);
      slot = lift(slot);
      return;
    }
    if (kind_of(slot) == "aggregate_over_variables") {
      rewrite_aggregate(slot);
      return;
    }
    if (const Value* iters = slot.as_map().find(lit<"iterators">); iters && iters->is_list()) {
      enter(slot);
      for (auto& [key, x] : slot.as_map().mutable_entries())
        if (key != lit<"iterators"> && key != lit<"index_constraint">) rewrite_expr(x);
      frames_.pop_back();
      return;
    }
    if (kind_of(slot) == "conditional" && !uses_dvar(slot.at(lit<"condition">))) {
      // c ? a : b over decision variables: what a branch computes is computed
      // where the condition takes that branch only (inv[prev(M, m)] behind
      // m == first(M) ? 0 : ...)
      Value cond = slot.at(lit<"condition">);
      rewrite_expr(cond);
      slot.as_map().set(lit<"condition">, cond);
      const Value negated = Value::map({{lit<"type">, lit<"not">}, {lit<"value">, cond}});
      for (const Value& key : {lit<"then">, lit<"else">}) {
        frames_.push_back(Frame{Value::list(), key == lit<"then"> ? cond : negated, Value()});
        Value side = slot.at(key);
        rewrite_expr(side);
        slot.as_map().set(key, side);
        frames_.pop_back();
      }
      return;
    }
    for (auto& [key, x] : slot.as_map().mutable_entries()) rewrite_expr(x);
    distribute_factor(slot);
  }

  // and / or / maxl / minl over decision variables: the front end unrolls
  // it once (lower_aggregates), over the members of its domain that pass
  // its filter. A filter that uses no enclosing iterator is computed over
  // the aggregate's own domain alone, whatever the enclosing loops hold
  // (an empty loop included). An and / or whose filter uses an enclosing
  // iterator is unrolled over the members that pass it for some
  // combination of the enclosing loops, each condition guarded by the
  // filter: or(j in J: f) c is the disjunction of (f && c), and(j in J: f)
  // c the conjunction of (!f || c), the filter decided per combination
  // where the rows are written.
  void rewrite_aggregate(Value& node) {
    const std::string op = node.get(lit<"op">).str();
    rewrite_domains(node, op == "and" || op == "or");
    const Value iters = node.at(lit<"iterators">);
    const Value filter = node.get(lit<"index_constraint">);
    frames_.push_back(Frame{iters, Value(), Value()});
    const std::size_t own = frames_.size() - 1;
    const bool outer = !filter.is_none() && uses_enclosing(filter, own);
    if (!filter.is_none() && (!outer || (op != "and" && op != "or"))) {
      // computed over the aggregate's own domain (with an enclosing
      // iterator, the unrolling reports that it needs one)
      Value rewritten = filter;
      std::vector<Frame> enclosing(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(own));
      if (!outer) frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(own));
      rewrite_expr(rewritten);
      if (!outer) frames_.insert(frames_.begin(), enclosing.begin(), enclosing.end());
      node.as_map().set(lit<"index_constraint">, rewritten);
    } else if (outer) {
      node.as_map().set(lit<"index_constraint">, passing_somewhere(iters, filter, own));
      const Value guard = Value::map({{lit<"type">, lit<"parenthesized_expression">}, {lit<"expression">, filter}});
      const Value body = Value::map({{lit<"type">, lit<"parenthesized_expression">},
                                     {lit<"expression">, node.at(lit<"expression">)}});
      const Value unless = Value::map({{lit<"type">, lit<"not">}, {lit<"value">, guard}});
      const bool any = op == "or";
      node.as_map().set(lit<"expression">, Value::map({{lit<"type">, any ? lit<"and"> : lit<"or">},
                                                       {lit<"left">, any ? guard : unless},
                                                       {lit<"right">, body}}));
    }
    Value body = node.at(lit<"expression">);
    rewrite_expr(body);
    node.as_map().set(lit<"expression">, body);
    frames_.pop_back();
  }

  // Whether a node uses an iterator of a frame before `own`.
  bool uses_enclosing(const Value& node, std::size_t own) const {
    std::ptrdiff_t innermost = -1;
    for (const std::string& n : free_iterators(node, innermost)) {
      bool mine = false;
      for (const Value& r : frames_[own].iterators.as_list()) mine = mine || r.at(lit<"iterator">).equals_text(n);
      if (!mine) return true;
    }
    return false;
  }

  // The filter of the members of the aggregate's domain (frame `own`, which
  // must not depend on the enclosing loops) that pass `filter` for some
  // combination of the enclosing loops: a table over the domain, 0 where
  // none does.
  Value passing_somewhere(const Value& iters, const Value& filter, std::size_t own) {
    std::vector<std::string> names;
    for (const Value& r : iters.as_list()) names.push_back(r.at(lit<"iterator">).as_text());
    Value table = Value::map();
    GroundEnv env;
    ev_.for_each(iters, Value(), env, [&] { table.as_map().set(key_of(names, env), Value(std::int64_t{0})); });
    enumerate(static_cast<std::ptrdiff_t>(own), env, [&] {
      if (ev_.truth(filter, env)) table.as_map().set(key_of(names, env), Value(std::int64_t{1}));
    });
    // read where the aggregate's iterators alone are bound
    std::vector<Frame> enclosing(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(own));
    frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(own));
    Value out = equals_one(table_parameter(names, table));
    frames_.insert(frames_.begin(), enclosing.begin(), enclosing.end());
    return out;
  }

  // A ground part inside a branch of a conditional is computed on the
  // combinations that take the branch: the loops run to the innermost
  // such guard as well.
  std::ptrdiff_t guarded(std::ptrdiff_t innermost) const {
    for (std::ptrdiff_t f = static_cast<std::ptrdiff_t>(frames_.size()) - 1; f > innermost; --f) {
      const Frame& frame = frames_[static_cast<std::size_t>(f)];
      if (frame.iterators.is_list() && frame.iterators.size() == 0 && !frame.filter.is_none()) return f;
    }
    return innermost;
  }

  // A conjunction of filters that holds an `ordered` condition by position.
  static bool holds_position_order(const Value& node) {
    if (node.has(lit<"by_position">)) return true;
    if (kind_of(node) != "and") return false;
    return holds_position_order(node.at(lit<"left">)) || holds_position_order(node.at(lit<"right">));
  }

  static bool only_position_order(const Value& node) {
    if (node.has(lit<"by_position">)) return true;
    if (kind_of(node) != "and") return false;
    return only_position_order(node.at(lit<"left">)) && only_position_order(node.at(lit<"right">));
  }

  static Value unparenthesized(Value node) {
    while (kind_of(node) == "parenthesized_expression") node = node.at(lit<"expression">);
    return node;
  }

  // c * sum(..) e, sum(..) e * c and sum(..) e / c with a ground c become
  // sum(..) c * e (and e * c, e / c): the same linear form, in the shape
  // the generator accumulates.
  void distribute_factor(Value& slot) {
    if (kind_of(slot) != "binop") return;
    const Value op = slot.at(lit<"op">);
    if (op != lit<"*"> && op != lit<"/">) return;
    Value left = unparenthesized(slot.at(lit<"left">));
    Value right = unparenthesized(slot.at(lit<"right">));
    bool sum_right = op == lit<"*"> && kind_of(right) == "sum";
    bool sum_left = kind_of(left) == "sum";
    if (!sum_left && !sum_right) return;
    Value sum = sum_right ? right : left;
    const Value& factor = sum_right ? slot.at(lit<"left">) : slot.at(lit<"right">);
    if (uses_dvar(factor)) return;
    std::vector<std::string> bound, used;
    names(factor, bound, [&](const std::string& n) { used.push_back(n); });
    for (const Value& r : sum.at(lit<"iterators">).as_list())
      if (contains(used, r.at(lit<"iterator">).as_text())) return;  // the sum would capture a name of the factor
    Value body = sum.at(lit<"expression">);
    Value product = Value::map({{lit<"type">, lit<"binop">}, {lit<"op">, op},
                                {lit<"left">, sum_right ? factor : body}, {lit<"right">, sum_right ? body : factor}});
    Value out = sum.shallow_copy();
    out.as_map().set(lit<"expression">, product);
    retired_.push_back(slot);
    slot = out;
  }

  void rewrite_constraints(Value& list) {
    ValueVector out;
    for (Value c : list.as_list()) {
      // failures are reported at the statement being lowered
      if (const SourcePos* at = info_.origins.find(c)) pos_ = *at;
      const std::string_view k = kind_of(c);
      if (k == "forall_constraint") {
        enter(c);
        Value body = c.has(lit<"constraints">) ? c.at(lit<"constraints">) : Value::list({c.get(lit<"constraint">)});
        rewrite_constraints(body);
        frames_.pop_back();
        if (body.size() == 0) continue;
        c.as_map().erase(lit<"constraint">);
        c.as_map().erase(lit<"constraints">);
        if (body.size() == 1)
          c.as_map().set(lit<"constraint">, body.as_list()[0]);
        else
          c.as_map().set(lit<"constraints">, body);
        out.push_back(c);
      } else if (k == "if_constraint") {
        Value cond = c.at(lit<"condition">);
        rewrite_expr(cond);
        std::ptrdiff_t innermost = -1;
        std::vector<std::string> free = free_iterators(cond, innermost);
        Value then_list = c.get(lit<"then">, Value::list());
        Value else_list = c.get(lit<"else">, Value::list());
        if (free.empty()) {
          GroundEnv env;
          if (!has_instance(0, env)) continue;  // inside loops that never run
          Value chosen = ev_.truth(cond, env) ? then_list : else_list;
          rewrite_constraints(chosen);
          for (const Value& x : chosen.as_list()) out.push_back(x);
          continue;
        }
        // decided per combination of the enclosing loops: a filter, under
        // which what a branch computes is computed where it is taken (a
        // key that names no member, in a branch never taken, is never
        // looked up)
        for (int branch = 0; branch < 2; ++branch) {
          Value body = branch == 0 ? then_list : else_list;
          Value filter = branch == 0 ? cond : Value::map({{lit<"type">, lit<"not">}, {lit<"value">, cond}});
          frames_.push_back(Frame{Value::list(), filter, Value()});
          rewrite_constraints(body);
          frames_.pop_back();
          if (body.size() == 0) continue;
          out.push_back(Value::map({{lit<"type">, lit<"forall_constraint">}, {lit<"iterators">, Value::list()},
                                    {lit<"index_constraint">, filter}, {lit<"constraints">, body}}));
          info_.origins.copy(c, out.back());
        }
      } else {
        rewrite_constraint(c);
        out.push_back(c);
      }
    }
    list = Value::list(std::move(out));
  }

  void rewrite_constraint(Value& c) {
    const std::string_view k = kind_of(c);
    if (k == "aggregate_over_variables") {
      // and(...)/or(...) standing as a constraint (the condition of an 'if'
      // over decision variables): its iterators bind its filter and body
      rewrite_aggregate(c);
      return;
    }
    if (k == "implication_constraint") {
      for (const Value& key : {lit<"antecedent">, lit<"consequent">}) {
        Value part = c.at(key);
        rewrite_constraint(part);
        c.as_map().set(key, part);
      }
      return;
    }
    for (auto& [key, x] : c.as_map().mutable_entries()) rewrite_expr(x);
  }

  Value& tree_;
  Value& data_;
  const ModelInfo& info_;
  const SourceText& src_;
  GroundEvaluator& ev_;
  std::vector<Frame> frames_;
  SourcePos pos_;
  std::string where_;
  int counter_ = 0;
  FrontKinds front_;
  // nodes replaced by the pass, kept alive: front_ remembers its answers by
  // address, which a new node must not inherit
  std::vector<Value> retired_;
};

}  // namespace

GroundEvaluator lower_model(Value& tree, Value& data, const ModelInfo& info, const SourceText& model_src,
                            const DataPlaces& data_places) {
  GroundEvaluator ev(info, data);
  run_ground_steps(tree, data, info, model_src, ev, data_places);
  // the loops of the constraints are sized before the lowering runs them
  check_model_size(tree, data, info, ev, model_src);
  Lowering(tree, data, info, model_src, ev).run();
  return ev;
}

}  // namespace ostrel::frontend
