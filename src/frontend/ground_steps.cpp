// The lowering pass, first part: the work on the data in model order
// (computed declarations, assertions, `with` clauses), then the data shaped
// for the generator.
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "frontend/data_check.h"
#include "frontend/ground_lower.h"
#include "frontend/ground_ops.h"
#include "frontend/interned.h"
#include "frontend/model_size.h"
#include "frontend/script/script_ast.h"
#include "frontend/script/script_interp.h"
#include "frontend/script/script_model.h"

namespace ostrel::frontend {
namespace {

class StepRunner {
 public:
  StepRunner(Value& tree, Value& data, const ModelInfo& info, const SourceText& src, GroundEvaluator& ev,
             const DataPlaces& data_places)
      : tree_(tree), data_(data), info_(info), src_(src), ev_(ev), data_places_(data_places) {}

  void run() {
    for (const auto& [name, sym] : info_.symbols) {
      if (sym.generator_side || !data_.find_text(name)) continue;
      ev_.set_value(name, data_.at_text(name));  // arrays of sets: the front end's own
      data_.as_map().erase(Value(name));
    }
    inline_external_ranges();
    // arrays over sets the data or the model gives are keyed before any
    // step reads them; those over computed sets once the steps ran
    std::vector<std::string> later = members_named_by_key_fields(nullptr);
    std::vector<std::string> keyed_rows = tuple_rows_keyed();
    for (const GroundStep& step : info_.ground_steps) {
      run_step(step);
      if (step.kind == GroundStep::Compute && data_places_.computed) data_places_.computed(ev_);
      // (a set declared without a value is filled by execute blocks: its
      // arrays are put in order once they ran)
      if (!keyed_rows.empty() && step.kind == GroundStep::Compute && !step.expression.is_none())
        tuple_rows_in_order(keyed_rows, &step.name);
    }
    tuple_rows_in_order(keyed_rows, nullptr);
    members_named_by_key_fields(&later);
    check_key_references();
    key_tuple_indexed_lists();
  }

  // A range read from the data becomes a range with its bounds in the
  // model: the generator takes the columns of variables over a range, and
  // the positions of list data over it, from the range's own bounds.
  void inline_external_ranges() {
    for (const Value& decl : tree_.at(lit<"declarations">).as_list()) {
      if (kind_of(decl) != "range_declaration_external") continue;
      const Value* bounds = data_.as_map().find(decl.at(lit<"name">));
      if (!bounds || !bounds->is_map() || !bounds->has(lit<"start">) || !bounds->has(lit<"end">)) continue;
      decl.as_map().set(lit<"type">, lit<"range_declaration_inline">);
      decl.as_map().set(lit<"start">, Value::map({{lit<"type">, lit<"number">}, {lit<"value">, bounds->at(lit<"start">)}}));
      decl.as_map().set(lit<"end">, Value::map({{lit<"type">, lit<"number">}, {lit<"value">, bounds->at(lit<"end">)}}));
    }
  }

 private:
  void run_step(const GroundStep& step) {
    std::string what;
    try {
      GroundEnv env;
      switch (step.kind) {
        case GroundStep::Compute:
          what = "cannot compute '" + step.name + "': ";
          compute(step);
          break;
        case GroundStep::Assert:
          what = "cannot check " + step.text + ": ";
          if (!ev_.truth(step.expression, env))
            fail_at(src_, step.pos, "the assertion does not hold for the data: " + step.text);
          break;
        case GroundStep::With:
          what = "cannot check the 'with' clause of '" + step.name + "': ";
          check_with(step);
          break;
        case GroundStep::Script:
          what = "cannot run " + step.script->title() + ": ";
          script::run_block(*step.script, info_, ev_, data_, step.script->src ? *step.script->src : src_, blocks_);
          break;
        case GroundStep::RangeBound:
          integer_of(ev_.eval(step.expression, env),
                     ("the " + step.text + " of " + (step.name.empty() ? "a range" : "the range '" + step.name + "'"))
                         .c_str());
          break;
      }
    } catch (const GroundError& e) {
      data_shapes();
      const SourcePos* at = info_.origins.find(e.index_node);
      fail_at(src_, at ? *at : step.pos, what + e.what() + e.loop_values);
    } catch (const OplError&) {
      throw;
    } catch (const Error& e) {
      data_shapes();
      // a value of the wrong kind met on the way (a list as a key, ...)
      fail_at(src_, step.pos, what + e.what());
    }
  }

  // A data item of the wrong shape is the cause of a step that fails on it:
  // reported at the item, with the index sets computed so far.
  void data_shapes() {
    if (data_places_.shapes) data_places_.shapes(ev_);
  }

  void compute(const GroundStep& step) {
    const Symbol& sym = info_.symbols.at(step.name);
    GroundEnv env;
    if (step.expression.is_none()) {
      // a declaration without a value: zeros that an execute block may fill
      Value zeros = script::zero_value(sym, ev_, info_);
      ev_.set_value(step.name, zeros);
      if (sym.generator_side) data_.as_map().set(Value(step.name), zeros);
      return;
    }
    if (!step.source.empty()) same_index_sets(step);
    Value v = step.iterators.is_list() ? per_element(step, 0, env) : ev_.eval(step.expression, env);
    bool is_set = sym.kind == SymKind::Set;
    Shape shape;
    shape.elem = sym.elem;
    shape.dims = sym.dims;
    shape.is_set = is_set;
    try {
      if (sym.dims > 0) v = dense(v, sym.decl.at(lit<"dimensions">), 0, sym, env);
      v = conform_value(v, shape, info_, nullptr, nullptr, false, true);
      if (is_set) v = ordered_sets(v, sym.order, sym.dims);
    } catch (const ShapeError& e) {
      const std::string whose = "the computed value of '" + step.name + "'";
      if (!e.subject.empty()) fail_at(src_, step.pos, e.subject + " " + e.what() + " (in " + whose + ")");
      fail_at(src_, step.pos, whose + " " + e.what());
    }
    ev_.set_value(step.name, v);
    if (sym.generator_side) data_.as_map().set(Value(step.name), v);
  }

  // An array declared from a whole array ('int b[1..3] = a;') takes it
  // element by element: the index sets of both must hold the same members.
  void same_index_sets(const GroundStep& step) {
    GroundEnv env;
    const ValueVector& mine = step.iterators.as_list();
    for (std::size_t k = 0; k < mine.size(); ++k) {
      const Value& declared = mine[k].at(lit<"range">);
      const Value& given = step.source_domains.as_list()[k];
      const Value a = ev_.members(declared, env), b = ev_.members(given, env);
      bool same = a.size() == b.size();
      if (same) {
        std::unordered_set<Value, ValueHash> members(b.as_list().begin(), b.as_list().end());
        for (const Value& m : a.as_list()) same = same && members.count(m) > 0;
      }
      if (same) continue;
      const std::string which = mine.size() > 1 ? "the subscript " + std::to_string(k + 1) + " of " : "";
      fail_at(src_, step.pos,
              "'" + step.name + "' cannot take the whole array '" + step.source + "' as its value: " + which + "'" +
                  step.name + "' runs over " + domain_text(declared, a) + " but " + which + "'" + step.source +
                  "' over " + domain_text(given, b) + " (an array declared from an array needs the same index sets)");
    }
  }

  // An index set in words: its name, or the bounds of a range a..b.
  static std::string domain_text(const Value& domain, const Value& members) {
    if (domain.has(lit<"name">)) return "'" + domain.at(lit<"name">).as_text() + "'";
    if (members.size() == 0) return "an empty range";
    return model_index_text(members.as_list().front()) + ".." + model_index_text(members.as_list().back());
  }

  // `outer`: the elements of the levels around this one
  Value per_element(const GroundStep& step, std::size_t k, GroundEnv& env, long double outer = 1) {
    const ValueVector& iters = step.iterators.as_list();
    if (k == iters.size()) return ev_.eval(step.expression, env);
    ValueVector out;
    Value dom = ev_.members(iters[k].at(lit<"range">), env);
    const long double elements = outer * static_cast<long double>(dom.size());
    if (elements > max_model_size())
      throw GroundError("it would have more than " + std::to_string(static_cast<long long>(max_model_size())) +
                        " elements, too many to compute");
    std::size_t mark = env.mark();
    for (const Value& m : dom.as_list()) {
      env.bind(iters[k].at(lit<"iterator">).as_text(), m);
      out.push_back(per_element(step, k + 1, env, elements));
      env.restore(mark);
    }
    return Value::list(std::move(out));
  }

  // Keyed values (maps) as full lists in the order of each dimension;
  // elements a keyed array does not give are 0 (an empty set, "").
  Value dense(Value v, const Value& dims, std::size_t level, const Symbol& sym, GroundEnv& env) {
    if (level == dims.size()) {
      if (!v.is_none()) return v;
      if (sym.kind == SymKind::Set) return Value::list();
      if (sym.elem.base == BaseType::String) return Value("");
      return Value(0);
    }
    if (v.is_list()) {
      ValueVector out;
      for (const Value& x : v.as_list()) out.push_back(dense(x, dims, level + 1, sym, env));
      return Value::list(std::move(out));
    }
    if (!v.is_map() && !v.is_none()) return v;  // left to the shape check
    if (v.is_map()) v = members_for_keys(v, dims.as_list()[level]);
    Value dom = ev_.members(dims.as_list()[level], env);
    ValueVector out;
    std::size_t found = 0;
    for (const Value& m : dom.as_list()) {
      const Value* x = v.is_map() ? v.as_map().find(m) : nullptr;
      found += x != nullptr;
      out.push_back(dense(x ? *x : Value(), dims, level + 1, sym, env));
    }
    // a key outside the index set is refused, never dropped
    if (v.is_map() && found < v.as_map().size()) {
      std::unordered_set<Value, ValueHash> members(dom.as_list().begin(), dom.as_list().end());
      for (const auto& [key, x] : v.as_map())
        if (!members.count(key))
          throw ShapeError("has an entry for " + message_value_text(key) + ", which is not a member of " +
                           dimension_text(dims.as_list()[level]));
    }
    return Value::list(std::move(out));
  }

  // The keys of a keyed value over a set of tuples with key fields that
  // name a member by its key fields alone ([<t.n> : ... | t in S]), as that
  // member, as a subscript or the data name it.
  Value members_for_keys(const Value& v, const Value& dim) {
    if (kind_of(dim) != "named_set_dimension") return v;
    const std::string& set = dim.at(lit<"name">).as_text();
    const std::size_t fields = ev_.key_fields(set).size();
    auto member_of = [&](const Value& key) -> const Value* {
      return fields && key.is_tuple() && key.size() == fields ? ev_.member_by_key(set, key) : nullptr;
    };
    bool by_key = false;
    for (const auto& [key, x] : v.as_map()) by_key = by_key || member_of(key);
    if (!by_key) return v;
    Value out = Value::map();
    for (const auto& [key, x] : v.as_map()) {
      const Value* member = member_of(key);
      const Value& k = member ? *member : key;
      if (out.has(k))
        throw ShapeError("names the member " + message_value_text(k) + " of " + dimension_text(dim) +
                         " twice (by the whole member and by its key fields)");
      out.as_map().set(k, x);
    }
    return out;
  }

  // Checks that every member's field belongs to the domain set; a field
  // given by the key of a tuple of the domain becomes that tuple.
  void check_with(const GroundStep& step) {
    const Value* set = ev_.value_of(step.name);
    // a range is checked by its bounds, never listed
    std::int64_t lo = 0, hi = -1;
    const bool range = info_.symbols.at(step.domain).kind == SymKind::Range;
    if (range && !ev_.range_bounds(step.domain, lo, hi)) return;
    const Value* domain = range ? nullptr : ev_.value_of(step.domain);
    if (!set || (!range && !domain)) return;
    auto within = [&](const Value& f) {
      if (!range) return ev_.position(*domain, f) >= 0;
      std::int64_t v = 0;
      if (f.is_int()) v = f.as_int();
      else if (!f.is_double() || !is_integral_double(f.as_double(), v)) return false;
      return v >= lo && v <= hi;
    };
    const std::vector<FieldInfo>& fields = info_.tuple_types.at(info_.symbols.at(step.name).elem.tuple);
    std::size_t at = 0;
    while (at < fields.size() && fields[at].name != step.field) ++at;
    const FieldInfo& field = fields.at(at);
    std::vector<std::size_t> keys;
    std::size_t arity = 0;
    if (field.type.base == BaseType::Tuple) {
      const auto& sub = info_.tuple_types.at(field.type.tuple);
      arity = sub.size();
      for (std::size_t i = 0; i < sub.size(); ++i)
        if (sub[i].key) keys.push_back(i);
    }
    std::unordered_map<Value, Value, ValueHash> by_key;
    if (!keys.empty() && domain) {
      for (const Value& d : domain->as_list()) {
        if (!d.is_tuple() || d.size() != arity) continue;
        ValueVector k;
        for (std::size_t i : keys) k.push_back(d.as_tuple()[i]);
        by_key.emplace(Value::tuple(std::move(k)), d);
      }
    }
    ValueVector members;
    bool changed = false;
    for (std::size_t k = 0; k < set->size(); ++k) {
      Value m = set->items()[k];
      if (!m.is_tuple() || at >= m.size()) continue;
      const std::string member = "the member " + model_index_text(m) + " of '" + step.name + "'";
      // a member the data file gives is reported there, as the data writes it
      auto fail_member = [&](const std::string& text) {
        const std::optional<SourcePos> written =
            data_places_.src && data_places_.member ? data_places_.member(step.name, k) : std::nullopt;
        const std::string clause = "the 'with' clause of '" + step.name + "'";
        if (written)
          fail_at(*data_places_.src, *written,
                  text + " (" + clause + ", line " + std::to_string(step.pos.line) + " of the model)");
        fail_at(src_, step.pos, text + " (" + clause + ")");
      };
      Value f = m.as_tuple()[at];
      if (!keys.empty() && f.is_tuple() && f.size() == keys.size() && f.size() < arity) {
        auto hit = by_key.find(f);
        if (hit == by_key.end())
          fail_member(member + " names " + step.field + " by the key " + model_index_text(f) + ", which no member of '" +
                      step.domain + "' has");
        ValueVector parts = m.as_tuple();
        parts[at] = hit->second;
        m = Value::tuple(std::move(parts));
        f = hit->second;
        changed = true;
      }
      if (!within(f))
        fail_member(member + " has " + step.field + " = " + model_index_text(f) +
                    ", which is not in '" + step.domain + "'");
      members.push_back(m);
    }
    if (!changed) return;
    Value resolved = Value::list(std::move(members));
    ev_.set_value(step.name, resolved);
    if (data_.has(Value(step.name))) data_.as_map().set(Value(step.name), resolved);
    resolved_.insert(step.name + "." + step.field);
  }

  // A component given by its key alone needs a 'with' clause to name the
  // set it comes from; one left unresolved is refused.
  void check_key_references() {
    for (const auto& [name, sym] : info_.symbols) {
      if (sym.kind != SymKind::Set || sym.dims > 0 || sym.elem.base != BaseType::Tuple) continue;
      const std::vector<FieldInfo>& fields = info_.tuple_types.at(sym.elem.tuple);
      for (std::size_t at = 0; at < fields.size(); ++at) {
        if (fields[at].type.base != BaseType::Tuple || fields[at].dims > 0 || fields[at].is_set) continue;
        if (resolved_.count(name + "." + fields[at].name)) continue;
        std::size_t arity = info_.tuple_types.at(fields[at].type.tuple).size();
        const Value* members = ev_.value_of(name);
        if (!members || !members->is_list()) continue;
        for (const Value& m : members->as_list()) {
          if (m.is_tuple() && at < m.size() && m.as_tuple()[at].is_tuple() && m.as_tuple()[at].size() < arity)
            fail_at(src_, sym.pos, "the member " + model_index_text(m) + " of '" + name + "' gives its field '" + fields[at].name +
                                       "' by key only; add 'with " + fields[at].name + " in <set>' to the declaration");
        }
      }
    }
  }

  // The arrays of tuples whose data gives their rows keyed, over a set the
  // model computes (the data check puts in order those over sets it knows).
  std::vector<std::string> tuple_rows_keyed() const {
    std::vector<std::string> out;
    for (const auto& [name, sym] : info_.symbols) {
      if (sym.kind != SymKind::TupleArray || sym.index_sets.size() != 1) continue;
      const Value* v = data_.as_map().find_text(name);
      if (v && v->is_map() && !v->has(lit<"type">)) out.push_back(name);
    }
    return out;
  }

  // The arrays of `pending` over the set `set`, which the model has just
  // computed (all of them when null), as the lists of their rows in the
  // order of the set's members; they leave `pending`.
  void tuple_rows_in_order(std::vector<std::string>& pending, const std::string* set) {
    std::erase_if(pending, [&](const std::string& name) {
      const Symbol& sym = info_.symbols.at(name);
      const std::string& over = sym.index_sets[0];
      if (set && over != *set) return false;
      Value* found = data_.as_map().find_text(name);
      if (!found) return true;
      Value& v = *found;
      const Value* members = ev_.value_of(over);
      try {
        if (!members || !members->is_list())
          throw ShapeError("is keyed by members of '" + over + "', which have no value before it is read");
        v = rows_in_index_order(v, *members, over, info_.key_fields_of(over));
      } catch (const ShapeError& e) {
        if (data_places_.src && data_places_.items) {
          auto at = data_places_.items->find(name);
          if (at != data_places_.items->end()) fail_at(*data_places_.src, at->second, "'" + name + "' " + e.what());
        }
        fail_at(src_, sym.pos, "'" + name + "' " + e.what());
      }
      ev_.set_value(name, v);
      return true;
    });
  }

  // Keyed data of an array over a set of tuples with key fields, as
  // #[ <"a", "x">: 3 ]#: a member named by its key fields alone is that
  // member, as D[<"a","x">] in the model reads it. A key that no member has
  // stays as written, for the shape check to report. `only`: the arrays to
  // key (all when null); returns those whose index sets have no value yet.
  std::vector<std::string> members_named_by_key_fields(const std::vector<std::string>* only) {
    std::vector<std::string> pending;
    auto visit = [&](const std::string& name, const Symbol& sym) {
      if (sym.kind != SymKind::Param || sym.dims == 0 || !sym.external) return;
      Value* v = data_.as_map().find_text(name);
      if (!v || !v->is_map()) return;
      bool keyed = false, known = true;
      for (const std::string& set : sym.index_sets) {
        if (set.empty() || ev_.key_fields(set).empty()) continue;
        keyed = true;
        known = known && ev_.value_of(set);
      }
      if (!keyed) return;
      if (!known) {
        pending.push_back(name);
        return;
      }
      *v = by_members(*v, sym, 0);
    };
    if (only) {
      for (const std::string& name : *only) visit(name, info_.symbols.at(name));
    } else {
      for (const auto& [name, sym] : info_.symbols) visit(name, sym);
    }
    return pending;
  }

  Value member_named(const Value& key, const Symbol& sym, std::size_t level) {
    const std::string& set = level < sym.index_sets.size() ? sym.index_sets[level] : std::string();
    if (set.empty() || !key.is_tuple()) return key;
    const Value* member = ev_.member_by_key(set, key);
    return member ? *member : key;
  }

  Value by_members(const Value& v, const Symbol& sym, std::size_t level) {
    if (!v.is_map() || v.has(lit<"type">) || level >= static_cast<std::size_t>(sym.dims)) return v;
    Value out = Value::map();
    for (const auto& [key, x] : v.as_map()) {
      Value k = key;
      // #[ <<"a", "x">, 1>: 3 ]#: one key for every subscript
      const bool row = x.is_list() || x.is_map();
      if (level == 0 && sym.dims > 1 && key.is_tuple() && key.size() == static_cast<std::size_t>(sym.dims) && !row) {
        ValueVector parts;
        for (std::size_t i = 0; i < key.size(); ++i) parts.push_back(member_named(key.as_tuple()[i], sym, i));
        k = Value::tuple(std::move(parts));
      } else {
        k = member_named(key, sym, level);
      }
      out.as_map().set(k, by_members(x, sym, level + 1));
    }
    return out;
  }

  // List data of a parameter indexed by one set of tuples, as the map from
  // each member to its value: the generator looks such parameters up by
  // the member itself.
  void key_tuple_indexed_lists() {
    for (const Value& decl : tree_.at(lit<"declarations">).as_list()) {
      const std::string_view k = kind_of(decl);
      if (k != "parameter_external_indexed" && k != "parameter_external_explicit_indexed") continue;
      const Value dims = decl.get(lit<"dimensions">);
      if (!dims.is_list() || dims.size() != 1 || kind_of(dims.as_list()[0]) != "named_set_dimension") continue;
      const Value name = decl.at(lit<"name">);
      const Value* data = data_.as_map().find(name);
      const Value* members = ev_.value_of(dims.as_list()[0].at(lit<"name">).as_text());
      if (!data || !data->is_list() || !members || !members->is_list() || members->size() != data->size()) continue;
      if (members->size() == 0 || !members->as_list()[0].is_tuple()) continue;
      Value keyed = Value::map();
      for (std::size_t i = 0; i < members->size(); ++i) keyed.as_map().set(members->as_list()[i], data->as_list()[i]);
      data_.as_map().set(name, keyed);
    }
  }

  Value& tree_;
  Value& data_;
  const ModelInfo& info_;
  const SourceText& src_;
  GroundEvaluator& ev_;
  const DataPlaces& data_places_;
  script::BlockBudget blocks_;  // what the execute blocks have used so far
  std::unordered_set<std::string> resolved_;  // "set.field" resolved by a 'with' clause
};

}  // namespace

void run_ground_steps(Value& tree, Value& data, const ModelInfo& info, const SourceText& model_src,
                      GroundEvaluator& ev, const DataPlaces& data_places) {
  StepRunner(tree, data, info, model_src, ev, data_places).run();
}

}  // namespace ostrel::frontend
