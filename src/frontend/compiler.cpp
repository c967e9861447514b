#include "frontend/compiler.h"

#include <algorithm>
#include <functional>
#include <new>
#include <unordered_map>
#include <stdexcept>

#include "codegen/generator.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/stop.h"
#include "core/text_file.h"
#include "frontend/data_check.h"
#include "frontend/data_parser.h"
#include "frontend/ground_lower.h"
#include "frontend/lower_aggregates.h"
#include "frontend/model_size.h"
#include "frontend/script/script_model.h"

namespace ostrel::frontend {
namespace {

const char* kind_text(SymKind k) {
  switch (k) {
    case SymKind::Dvar: return "a decision variable";
    case SymKind::Dexpr: return "a decision expression";
    case SymKind::TupleType: return "a tuple type";
    case SymKind::ConstraintLabel: return "a constraint label";
    default: return "not a parameter";
  }
}

// The members of a set, from the data or from the model.
const Value* set_members(const ModelInfo& info, const Value& data, const std::string& name) {
  if (const Value* v = data.as_map().find_text(name)) return v;
  auto it = info.symbols.find(name);
  if (it != info.symbols.end() && !it->second.inline_members.is_none()) return &it->second.inline_members;
  return nullptr;
}

// The data item `name` read again with the places of its tuples, and
// conformed as check_data does; none when the data does not give it. Only
// error paths read the file this second time.
struct PlacedItem {
  ParsedData parsed;
  Value value;
};
std::optional<PlacedItem> placed_item(const ModelInfo& info, const SourceText& data_src, const std::string& name,
                                      const Shape& shape) {
  PlacedItem out{parse_data(data_src, true), Value()};
  const Value* v = out.parsed.dict.as_map().find_text(name);
  if (!v) return std::nullopt;
  try {
    out.value = conform_value(*v, shape, info, &out.parsed.named_tuples, &out.parsed.tuple_positions);
  } catch (ShapeError& e) {
    // a value of the wrong type or shape as a whole: at the value, not at the item's name
    if (!e.at) e.at = out.parsed.value_positions.at(name);
    throw;
  }
  return out;
}

// A fault of a data item, placed at the tuple that holds it when it has one.
ShapeError placed(const ShapeError& first, const ModelInfo& info, const SourceText& data_src, const std::string& name,
                  const Shape& shape) {
  try {
    placed_item(info, data_src, name, shape);
  } catch (const ShapeError& e) {
    return e;
  } catch (const Error&) {
  }
  return first;
}

void check_data(const ModelInfo& info, ParsedData& parsed, const SourceText& data_src) {
  Map& dict = parsed.dict.as_map();
  for (auto& entry : dict.mutable_entries()) {
    const std::string& name = entry.first.as_text();
    SourcePos pos = parsed.positions.at(name);
    auto it = info.symbols.find(name);
    if (it == info.symbols.end() || it->second.kind == SymKind::Iterator)
      fail_at(data_src, pos, "'" + name + "' is not declared in the model");
    const Symbol& sym = it->second;
    bool data_kind = sym.kind == SymKind::Param || sym.kind == SymKind::Set || sym.kind == SymKind::Range ||
                     sym.kind == SymKind::TupleArray;
    if (!data_kind)
      fail_at(data_src, pos,
              "'" + name + "' is " + kind_text(sym.kind) + "; a data file gives parameters, sets and ranges");
    if (!sym.external && sym.unfilled)
      fail_at(data_src, pos, "the model declares '" + name + "' without '= ...' (line " +
                                 std::to_string(sym.pos.line) + "); declare it with '= ...;' to read it from the data file");
    if (!sym.external)
      fail_at(data_src, pos, "'" + name + "' already has a value in the model (line " + std::to_string(sym.pos.line) +
                                 "); declare it with '= ...;' to read it from the data file");
    Value& v = entry.second;
    if (sym.kind == SymKind::Range) {
      if (!(v.is_map() && v.get("type") == "range_data"))
        fail_at(data_src, pos, "'" + name + "' is a range: give it as 'a..b'");
      continue;
    }
    Shape shape;
    shape.elem = sym.elem;
    shape.dims = sym.dims;
    shape.is_set = sym.kind == SymKind::Set;
    try {
      v = conform_value(v, shape, info, &parsed.named_tuples, nullptr, true);
      if (shape.is_set) v = ordered_sets(v, sym.order, sym.dims);
      if (sym.kind == SymKind::TupleArray && v.is_map()) {
        const std::string& set = sym.index_sets.at(0);
        // over a set the model computes: put in order once the set is known
        if (const Value* members = set_members(info, parsed.dict, set))
          v = rows_in_index_order(v, *members, set, info.key_fields_of(set));
      }
    } catch (const ShapeError& first) {
      // at the tuple that holds the fault, naming its field
      const ShapeError e = placed(first, info, data_src, name, shape);
      if (e.at) fail_at(data_src, *e.at, (e.subject.empty() ? "'" + name + "'" : e.subject) + " " + e.what());
      fail_at(data_src, pos, "'" + name + "' " + e.what());
    }
  }
}

// The iteration domain of a declaration's dimension record.
Value dimension_domain(const Value& dim) {
  const Value kind = dim.get("type");
  if (kind == "named_set_dimension") return Value::map({{"type", "named_set"}, {"name", dim.at("name")}});
  if (kind == "named_range_dimension") return Value::map({{"type", "named_range"}, {"name", dim.at("name")}});
  return Value::map({{"type", "range_specifier"}, {"start", dim.at("start")}, {"end", dim.at("end")}});
}


// Checks array data against the members of its index sets, level by level:
// a list has one entry per member (an extra row or column is refused, not
// dropped); a keyed array's keys are members.
class ShapeCheck {
 public:
  ShapeCheck(const GroundEvaluator& ground, const std::string& name, const Value& dims)
      : ground_(ground), name_(name), dims_(dims) {
    GroundEnv env;
    for (const Value& d : dims.items()) {
      try {
        members_.push_back(ground.members(dimension_domain(d), env));
      } catch (const GroundError&) {
        members_.push_back(Value());  // not known without the loops: not checked
      }
    }
  }

  // `where`: the rows and keys on the way down, as text
  void check(const Value& v, std::size_t level, const std::string& where) const {
    if (level >= members_.size()) return;
    const Value& members = members_[level];
    const std::string dim = dimension_text(dims_.items()[level]);
    if (v.is_list()) {
      if (members.is_list() && v.size() != members.size())
        throw ShapeError("has " + std::to_string(v.size()) + " entries" + (where.empty() ? "" : " in " + where) +
                         " but " + dim + " has " + std::to_string(members.size()) + " member" +
                         (members.size() == 1 ? "" : "s"));
      if (level + 1 >= members_.size()) return;  // the entries are leaves
      for (std::size_t k = 0; k < v.size(); ++k)
        check(v.items()[k], level + 1, (where.empty() ? "its row " : where + ", ") + std::to_string(k + 1));
      return;
    }
    if (!v.is_map() || v.has("type")) return;
    for (const auto& [key, x] : v.as_map()) {
      // (a row keyed by a tuple member whose width is the number of
      // subscripts is no leaf)
      const bool row = (x.is_list() || (x.is_map() && !x.has("type") && !x.has("elements"))) &&
                       members_[0].is_list() && key.is_tuple() && key.size() > 0 &&
                       ground_.position(members_[0], key.items()[0]) < 0;
      const bool whole =
          level == 0 && members_.size() > 1 && key.is_tuple() && key.size() == members_.size() && !row;
      if (whole) {
        for (std::size_t k = 0; k < members_.size(); ++k) member(key.items()[k], k, key);
        continue;
      }
      member(key, level, key);
      if (level + 1 < members_.size()) check(x, level + 1, (where.empty() ? "its row " : where + ", ") + message_value_text(key));
    }
  }

  const std::vector<Value>& members() const { return members_; }

 private:
  void member(const Value& key, std::size_t level, const Value& whole) const {
    const Value& members = members_[level];
    if (!members.is_list() || ground_.position(members, key) >= 0) return;
    // a member of a set of tuples with key fields named by its key fields alone
    const Value& dim = dims_.items()[level];
    const std::size_t key_fields =
        dim.get("type") == "named_set_dimension" ? ground_.key_fields(dim.at("name").str()).size() : 0;
    if (key_fields && key.is_tuple() && key.size() == key_fields) {
      if (ground_.member_by_key(dim.at("name").str(), key)) return;
      throw ShapeError("has the key " + message_value_text(whole) + ", but no member of " + dimension_text(dim) +
                       " has the key fields " + message_value_text(key));
    }
    throw ShapeError("has the key " + message_value_text(whole) + ", but " + message_value_text(key) +
                     " is not a member of " + dimension_text(dim));
  }

  const GroundEvaluator& ground_;
  const std::string& name_;
  const Value& dims_;
  std::vector<Value> members_;
};

// Fills the list data of arrays shorter than their index sets, as OPL does:
// the entries missing at the end of a list (rows too, for an array of
// several subscripts) take the default of the element type (0, "" for a
// text, a tuple of defaults, an empty set), and the item gets a warning
// that says how many entries were filled. An item whose index sets are
// not known yet (computed by the model) is left for later: `done` holds the
// items seen through.
class ShortArrayFill {
 public:
  ShortArrayFill(const ModelInfo& info, const GroundEvaluator& ground) : info_(info), ground_(ground) {}

  // Fills `v`, the data of `name` with the dimension records `dims`; false
  // when an index set is not known yet.
  bool fill(const std::string& name, Value& v, const Value& dims, const SourceText& data_src, SourcePos pos) {
    members_.clear();
    GroundEnv env;
    for (const Value& d : dims.items()) {
      // an index set the model computes and has not yet: not read at all
      // (the read would fail, as below, at the cost of a throw)
      const Value* set = d.find_text("name");
      if (set && set->is_text() && (d.get("type") == "named_set_dimension" || d.get("type") == "named_range_dimension") &&
          ground_.lacks_value(set->as_text()))
        return false;
      try {
        members_.push_back(ground_.members(dimension_domain(d), env));
      } catch (const GroundError&) {
        return false;
      } catch (const Error&) {
        return false;
      }
    }
    dims_ = &dims;
    if (!within_budget(v, 0)) return true;  // refused by the shape check, as too short
    filled_ = 0;
    first_.clear();
    zero_ = script::zero_of(info_.symbols.at(name), info_);
    pad(v, 0, "");
    if (filled_ > 0) {
      Logger("ostrel.frontend")
          .warning(format_report(data_src, pos,
                                 "'" + name + "' " + first_ + ": " + std::to_string(filled_) +
                                     (filled_ == 1 ? " entry is" : " entries are") + " filled with " +
                                     (zero_.is_number() ? std::string("0")
                                      : zero_.is_list() ? std::string("an empty set")
                                                        : message_value_text(zero_)),
                                 "warning"));
    }
    return true;
  }

 private:
  // Whether filling `v` (at `level`) adds at most kMaxFilled entries: a
  // list far too short for a huge range is refused rather than filled.
  static constexpr std::size_t kMaxFilled = 10'000'000;
  bool within_budget(const Value& v, std::size_t level) const {
    std::size_t missing = 0;
    std::function<bool(const Value&, std::size_t)> walk = [&](const Value& x, std::size_t at) {
      if (keyed_rows(x, at)) {
        for (const auto& [key, row] : x.as_map())
          if (!whole_key(key, at) && !walk(row, at + 1)) return false;
        return true;
      }
      if (at >= members_.size() || !x.is_list()) return true;
      const std::size_t n = members_[at].size();
      std::size_t below = 1;  // the entries of one element at this level
      for (std::size_t k = at + 1; k < members_.size(); ++k) {
        below *= std::max<std::size_t>(members_[k].size(), 1);
        if (below > kMaxFilled) break;
      }
      if (x.size() < n) missing += (n - x.size()) * std::min(below, kMaxFilled + 1);
      if (missing > kMaxFilled) return false;
      if (at + 1 < members_.size())
        for (std::size_t k = 0; k < x.size() && k < n; ++k)
          if (!walk(x.items()[k], at + 1)) return false;
      return true;
    };
    return walk(v, level);
  }

  // The default of one element at `level` and below.
  Value fresh(std::size_t level) {
    if (level >= members_.size()) {
      ++filled_;
      return zero_.is_list() ? Value::list() : zero_;
    }
    ValueVector row;
    row.reserve(members_[level].size());
    for (std::size_t k = 0; k < members_[level].size(); ++k) row.push_back(fresh(level + 1));
    return Value::list(std::move(row));
  }

  // The rows of a keyed array (#[ "u": [1 2] ]#), filled as the rows of a
  // list are; a key that stands for all the subscripts gives a leaf.
  bool keyed_rows(const Value& v, std::size_t level) const {
    return v.is_map() && !v.has("type") && level + 1 < members_.size();
  }
  bool whole_key(const Value& key, std::size_t level) const {
    return level == 0 && key.is_tuple() && key.size() == members_.size();
  }

  void pad(Value& v, std::size_t level, const std::string& where) {
    if (keyed_rows(v, level)) {
      for (auto& [key, x] : v.as_map().mutable_entries())
        if (!whole_key(key, level))
          pad(x, level + 1, (where.empty() ? "its row " : where + ", ") + message_value_text(key));
      return;
    }
    if (level >= members_.size() || !v.is_list()) return;
    const std::size_t n = members_[level].size();
    ValueVector& items = v.as_list();
    if (level + 1 < members_.size())
      for (std::size_t k = 0; k < items.size() && k < n; ++k)
        pad(items[k], level + 1, (where.empty() ? "its row " : where + ", ") + std::to_string(k + 1));
    if (items.size() >= n) return;
    if (first_.empty())
      first_ = "has " + std::to_string(items.size()) + " entr" + (items.size() == 1 ? "y" : "ies") +
               (where.empty() ? "" : " in " + where) + " but " + dimension_text(dims_->items()[level]) + " has " +
               std::to_string(n) + " member" + (n == 1 ? "" : "s");
    while (items.size() < n) items.push_back(fresh(level + 1));
  }

  const ModelInfo& info_;
  const GroundEvaluator& ground_;
  std::vector<Value> members_;
  const Value* dims_ = nullptr;
  std::size_t filled_ = 0;
  std::string first_;  // the first list found short, as a message says it
  Value zero_;
};

// The dimension records of an array's declaration (an array of tuples the
// generator reads names only its one index set).
Value declared_dimensions(const Symbol& sym) {
  if (sym.kind == SymKind::TupleArray && sym.index_sets.size() == 1)
    return Value::list({Value::map({{"type", "named_set_dimension"}, {"name", sym.index_sets[0]}})});
  return sym.decl.get("dimensions");
}

// ShortArrayFill over the array items the data file gives as lists or keyed rows (`only`:
// those named there); returns those whose index sets are not known yet.
std::vector<std::string> fill_short_arrays(const ModelInfo& info, Value& data, const ParsedData& parsed,
                                           const GroundEvaluator& ground, const SourceText& data_src,
                                           const std::vector<std::string>* only = nullptr) {
  std::vector<std::string> later;
  ShortArrayFill fill(info, ground);
  auto one = [&](const std::string& name) {
    Value* v = data.as_map().find_text(name);
    auto sym = info.symbols.find(name);
    auto pos = parsed.positions.find(name);
    if (!v || !(v->is_list() || (v->is_map() && !v->has("type"))) || sym == info.symbols.end() ||
        sym->second.dims == 0 || pos == parsed.positions.end())
      return;
    const Value dims = declared_dimensions(sym->second);
    if (!dims.is_list() || dims.size() == 0) return;
    if (!fill.fill(name, *v, dims, data_src, pos->second)) later.push_back(name);
  };
  if (only) {
    for (const std::string& name : *only) one(name);
  } else {
    for (const auto& [key, value] : data.as_map())
      if (key.is_text()) one(key.as_text());
  }
  return later;
}

// The data items after the lowering, with those only the front end holds
// (arrays of sets, of tuples over ranges or several sets), which the
// lowering takes out of the data, put back as the data file gives them.
Value data_to_shape_check(const ModelInfo& info, const Value& lowered, const Value& as_read) {
  Value out = lowered.shallow_copy();
  for (const auto& [key, value] : as_read.as_map()) {
    auto sym = key.is_text() ? info.symbols.find(key.as_text()) : info.symbols.end();
    if (sym == info.symbols.end() || sym->second.generator_side || out.has(key)) continue;
    out.as_map().set(key, value);
  }
  return out;
}

void check_array_shapes(const ModelInfo& info, const Value& data, const ParsedData& parsed,
                        const GroundEvaluator& ground, const SourceText& data_src,
                        std::unordered_map<std::string, std::vector<Value>>& index_members) {
  for (const auto& [key, value] : data.as_map()) {
    if (!key.is_text()) continue;
    const std::string& name = key.as_text();
    auto pos = parsed.positions.find(name);
    auto sym = info.symbols.find(name);
    if (pos == parsed.positions.end() || sym == info.symbols.end() || sym->second.dims == 0) continue;
    const Value dims = declared_dimensions(sym->second);
    if (!dims.is_list() || dims.size() == 0) continue;
    try {
      ShapeCheck check(ground, name, dims);
      check.check(value, 0, "");
      bool known = true;
      for (const Value& m : check.members()) known = known && m.is_list();
      if (known) index_members.emplace(name, check.members());
    } catch (const ShapeError& e) {
      fail_at(data_src, pos->second, "'" + name + "' " + e.what());
    }
  }
}

// check_array_shapes on the data items as the data file gives them, with
// the index sets `known` has computed (none: before anything is computed,
// with those the data or the model's literals give); others are not known
// yet and left out.
void check_shapes_as_read(const ModelInfo& info, const Value& data, const ParsedData& parsed,
                          const SourceText& data_src, const GroundEvaluator* known = nullptr) {
  std::unordered_map<std::string, std::vector<Value>> members;
  try {
    if (known) {
      check_array_shapes(info, data, parsed, *known, data_src, members);
      return;
    }
    GroundEvaluator early(info, data);
    check_array_shapes(info, data, parsed, early, data_src, members);
  } catch (const OplError&) {
    throw;
  } catch (const std::exception&) {
    // no verdict: the error that led here stands
  }
}

// The same check for the arrays the model gives a value itself, written
// inline or computed: reported at the declaration.
void check_model_array_shapes(const Value& tree, const ModelInfo& info, const Value& data,
                              const GroundEvaluator& ground, const SourceText& model_src) {
  for (const Value& decl : tree.at("declarations").as_list()) {
    const Value name_value = decl.is_map() ? decl.get("name") : Value();
    if (!name_value.is_text()) continue;
    const std::string& name = name_value.as_text();
    auto it = info.symbols.find(name);
    if (it == info.symbols.end()) continue;
    const Symbol& sym = it->second;
    if (sym.dims == 0 || sym.external || sym.kind != SymKind::Param || !sym.decl.is_map()) continue;
    const Value dims = sym.decl.get("dimensions");
    if (!dims.is_list() || dims.size() == 0) continue;
    Value value;
    if (sym.decl.get("type") == "parameter_inline_indexed") {
      value = sym.decl.get("value");
    } else if (sym.computed) {
      if (const Value* v = data.as_map().find_text(name)) value = *v;
    }
    if (value.is_none()) continue;
    try {
      ShapeCheck(ground, name, dims).check(value, 0, "");
    } catch (const ShapeError& e) {
      fail_at(model_src, sym.pos, "'" + name + "' " + e.what());
    }
  }
}

// Runs `read`; running out of memory meanwhile names `what` (a file read
// inside names its own file already).
template <class F>
auto naming_on_exhaustion(const std::string& what, F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const OutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw OutOfMemory("out of memory while reading " + what);
  }
}

}  // namespace

// How a message names a declaration's dimension.
std::string dimension_text(const Value& dim) {
  // a set written in place has a name the model does not show ("set$1")
  if (dim.has("name") && dim.at("name").str().find('$') == std::string::npos) return "'" + dim.at("name").str() + "'";
  if (dim.has("name")) return "its index set";
  return "its index range";
}

void check_solver(const std::string& solver) {
  if (solver == "scipy" || solver == "highs" || solver.empty()) return;
  if (solver == "gurobi")
    throw ValueError("The 'gurobi' back end is not available in this build of ostrel; use the solver 'highs' (HiGHS, "
                     "the default).");
  throw ValueError("Unknown solver " + repr_text(solver) + "; the solver names taken are 'highs' and 'scipy' (both HiGHS).");
}

CompiledModel parse_inputs(std::string_view model_text, const std::optional<std::string>& data_text,
                           const InputNames& names) {
  SourceText model_src{names.model, model_text};
  ParsedModel model = naming_on_exhaustion("the model " + names.model, [&] {
    return parse_model(model_src, IncludeRule{names.allow_include, names.model_path});
  });
  CompiledModel out;
  out.tree = model.tree;
  out.data = Value::map();
  std::optional<SourceText> data_src;
  ParsedData data;
  if (data_text) {
    data_src.emplace(SourceText{names.data, *data_text});
    naming_on_exhaustion("the data " + names.data, [&] {
      data = parse_data(*data_src);
      check_data(model.info, data, *data_src);
    });
    out.data = data.dict;
    out.data_src = data_src;
    out.data_positions = data.positions;
  }
  out.model_src = model_src;
  for (const std::string& name : model.info.external_names) {
    if (out.data.find_text(name)) continue;
    const Symbol& sym = model.info.symbols.at(name);
    fail_at(model_src, sym.pos,
            "'" + name + "' is declared with '= ...' but " +
                (data_text ? "the data file gives no value for it" : "no data file was given"));
  }
  // arrays shorter than index sets the data or the model's literals give
  // are filled now, those over sets the model computes once it has
  std::vector<std::string> fill_later;
  if (data_src) {
    GroundEvaluator early(model.info, out.data);
    fill_later = fill_short_arrays(model.info, out.data, data, early, *data_src);
  }
  DataPlaces places;
  if (data_src) {
    places.src = &*data_src;
    places.items = &data.positions;
    places.member = [&info = model.info, &src = *data_src](const std::string& name,
                                                          std::size_t k) -> std::optional<SourcePos> {
      const Symbol& sym = info.symbols.at(name);
      if (!sym.external || sym.kind != SymKind::Set || sym.dims > 0) return std::nullopt;
      try {
        auto item = placed_item(info, src, name, Shape{sym.elem, 0, true});
        if (!item) return std::nullopt;
        const Value members = ordered_members(item->value, sym.order);
        if (!members.is_list() || k >= members.size()) return std::nullopt;
        if (const SourcePos* pos = item->parsed.tuple_positions.find(members.items()[k])) return *pos;
      } catch (const Error&) {
      } catch (const ShapeError&) {
      }
      return std::nullopt;
    };
  }
  // (the lowering moves and computes data: the items as read are kept for an error's sake)
  const Value data_as_read = data_src ? out.data.shallow_copy() : Value();
  if (data_src && !fill_later.empty())
    places.computed = [&](const GroundEvaluator& known) {
      if (!fill_later.empty()) fill_later = fill_short_arrays(model.info, out.data, data, known, *data_src, &fill_later);
    };
  if (data_src)
    places.shapes = [&](const GroundEvaluator& known) {
      check_shapes_as_read(model.info, data_as_read, data, *data_src, &known);
    };
  GroundEvaluator ground = [&] {
    try {
      return lower_model(out.tree, out.data, model.info, model_src, places);
    } catch (const OplError&) {
      // a data item of the wrong shape is the cause of what failed on it
      // first (a computed declaration reading past its end): reported at it
      if (data_src) check_shapes_as_read(model.info, data_as_read, data, *data_src);
      throw;
    }
  }();
  if (data_src)
    check_array_shapes(model.info, data_to_shape_check(model.info, out.data, data_as_read), data, ground, *data_src,
                       out.data_index_members);
  check_model_array_shapes(out.tree, model.info, out.data, ground, model_src);
  lower_variable_aggregates(out.tree, model.info, ground, model_src);
  check_model_size(out.tree, out.data, model.info, ground, model_src);
  // what fails in the constraints outside any one statement is reported at the block
  model.info.origins.note(out.tree.get("constraints"), model.info.constraints_pos);
  if (ground.has_computed_tables()) out.computed_tables = std::make_shared<const GroundEvaluator>(ground);
  out.info = std::move(model.info);
  return out;
}

namespace {

struct Site {
  const SourceText* src = nullptr;
  SourcePos pos;
};

// Where an error that noted `origins` (innermost first) arose: the first
// node the front end placed, or the first name the files give.
Site site_of(const CompiledModel& in, const std::vector<ErrorOrigin>& origins) {
  for (const ErrorOrigin& o : origins) {
    if (o.node) {
      if (const SourcePos* pos = in.info.origins.find(o.node)) return {&in.model_src, *pos};
    } else if (o.name.is_text()) {
      const std::string& name = o.name.as_text();
      auto d = in.data_positions.find(name);
      if (d != in.data_positions.end() && in.data_src) return {&*in.data_src, d->second};
      auto s = in.info.symbols.find(name);
      if (s != in.info.symbols.end()) return {&in.model_src, s->second.pos};
    }
  }
  return {};
}

// The generator's message in the user's terms: its own text without the
// "Semantic Error" frame; a failure of another kind named as such.
std::string plain_message_of(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Error*>(&e); own && !own->located_message().empty())
    return own->located_message();
  if (const auto* m = dynamic_cast<const ModelError*>(&e)) return m->message().str();
  std::string what = e.what();
  if (dynamic_cast<const ZeroDivisionError*>(&e)) return "division by zero";
  if (dynamic_cast<const OverflowError*>(&e)) return what;
  if (dynamic_cast<const std::length_error*>(&e)) return "this is too large to generate (more items than memory holds)";
  if (dynamic_cast<const NotImplementedError*>(&e)) return what.empty() ? "this is not supported" : what;
  if (dynamic_cast<const KeyError*>(&e)) return "cannot generate this: nothing is known under " + what;
  if (dynamic_cast<const TypeError*>(&e) || dynamic_cast<const ValueError*>(&e) ||
      dynamic_cast<const IndexError*>(&e))
    return "cannot generate this: " + what;
  return "cannot generate this (internal error: " + what + ")";
}

// A host-runtime type name in a message ('tuple', <class 'str'>) in the
// model's words. Only the runtime-like failures (type and attribute errors)
// are rewritten: other messages may quote a model's own names.
std::string in_model_terms(std::string text, bool quoted_names) {
  static const std::pair<const char*, const char*> words[] = {
      {"NoneType", "no value"}, {"bool", "a boolean"}, {"int", "an integer"}, {"float", "a number"},
      {"str", "a text"},        {"tuple", "a tuple"},  {"list", "a list"},    {"dict", "an array"}};
  for (const auto& [host, model] : words) {
    for (const std::string& form : {std::string("<class '") + host + "'>", std::string("'") + host + "'"}) {
      if (!quoted_names && form[0] == '\'') continue;
      for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at)) {
        text.replace(at, form.size(), model);
        at += std::char_traits<char>::length(model);
      }
    }
  }
  return text;
}

// The message without the dump of a tree node that some generator messages
// end with ("...: {'type': ...}"): the report shows the source line instead.
std::string message_of(const std::exception& e) {
  const auto* own = dynamic_cast<const Error*>(&e);
  const bool runtime_like = (dynamic_cast<const TypeError*>(&e) || dynamic_cast<const AttributeError*>(&e)) &&
                            own->located_message().empty();
  std::string text = in_model_terms(plain_message_of(e), runtime_like);
  const std::size_t dump = text.find("{'type'");
  if (dump == std::string::npos) return text;
  text.erase(dump);
  while (!text.empty() && (text.back() == ' ' || text.back() == ':' || text.back() == '(' || text.back() == '['))
    text.pop_back();
  return text.empty() ? "this is not supported" : text;
}

bool same_member(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) return a.as_double() == b.as_double();
  if (a.is_sequence() && b.is_sequence()) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
      if (!same_member(a.items()[k], b.items()[k])) return false;
    return true;
  }
  return a == b;
}

// A look-up of an array the data file gives, at indices that are all
// members of its index sets, found nothing: the data leaves the entry out.
// The message for the data entry, naming the key as the data writes it and
// the model line that reads it.
std::optional<std::string> data_gap(const CompiledModel& in, const Error& e, const Site& site) {
  if (!in.data_src || !e.missing_name().is_text()) return std::nullopt;
  const std::string& name = e.missing_name().as_text();
  auto members = in.data_index_members.find(name);
  if (members == in.data_index_members.end() || !in.data_positions.count(name)) return std::nullopt;
  const Value& indices = e.missing_indices();
  if (!indices.is_sequence() || indices.size() != members->second.size() || indices.size() == 0) return std::nullopt;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    bool found = false;
    for (const Value& m : members->second[k].items()) {
      if (same_member(m, indices.items()[k])) {
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  const Value key = indices.size() == 1 ? indices.items()[0] : Value::tuple(indices.items());
  std::string text = "'" + name + "' has no entry for " + model_index_text(key);
  if (site.src == &in.model_src && site.pos.line > 0)
    text += " (read on line " + std::to_string(site.pos.line) + " of the model)";
  return text;
}

// ", at i = 3, j = \"a\"": the loop values an error arose at, as the model
// writes values; empty outside loops.
std::string loop_text(const Value& pairs) {
  if (!pairs.is_list() || pairs.size() == 0) return "";
  std::string out = ", at ";
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const Value& pair = pairs.items()[k];
    out += (k ? ", " : "") + pair.items()[0].str() + " = " + message_value_text(pair.items()[1]);
  }
  return out;
}

}  // namespace

void report_build_warnings(const CompiledModel& in, const std::vector<std::pair<Value, std::string>>& warnings) {
  if (warnings.empty()) return;
  const Logger log("ostrel");
  for (const auto& [node, message] : warnings) {
    Site site = site_of(in, {ErrorOrigin{identity(node), Value()}});
    if (!site.src) site = {&in.model_src, SourcePos{}};
    const SourceText& file = site.pos.src ? *site.pos.src : *site.src;
    log.warning(format_report(file, site.pos, message, "warning"));
  }
}

// The places of model statements: "file:line:col" and the statement's line
// with its caret, as a warning shows them. The lines are found in one walk
// of each file however many statements there are.
static std::vector<codegen::StatementSite> statement_sites(const CompiledModel& in, const std::vector<Value>& nodes) {
  std::vector<codegen::StatementSite> out(nodes.size());
  std::unordered_map<const SourceText*, std::vector<std::size_t>> line_starts;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    Site site = site_of(in, {ErrorOrigin{identity(nodes[k]), Value()}});
    if (!site.src) continue;
    const SourceText& file = site.pos.src ? *site.pos.src : *site.src;
    std::vector<std::size_t>& starts = line_starts[&file];
    if (starts.empty()) {
      starts.push_back(0);
      for (std::size_t at = file.text.find('\n'); at != std::string_view::npos; at = file.text.find('\n', at + 1))
        starts.push_back(at + 1);
    }
    const std::string location =
        file.name + ":" + std::to_string(site.pos.line) + ":" + std::to_string(site.pos.col);
    std::string context;
    if (site.pos.line >= 1 && static_cast<std::size_t>(site.pos.line) <= starts.size()) {
      const std::size_t begin = starts[static_cast<std::size_t>(site.pos.line) - 1];
      const std::size_t end = static_cast<std::size_t>(site.pos.line) < starts.size()
                                  ? starts[static_cast<std::size_t>(site.pos.line)]
                                  : file.text.size();
      // the report of the one line, from which the line and caret are taken
      const SourceText line{file.name, file.text.substr(begin, end - begin)};
      const std::string report = format_report(line, SourcePos{1, site.pos.col, nullptr}, "", "warning");
      const std::string head = file.name + ":1:" + std::to_string(site.pos.col) + ": warning: ";
      context = report.substr(std::min(head.size(), report.size()));
    }
    out[k] = {location, std::move(context)};
  }
  return out;
}

void rethrow_located(const CompiledModel& in, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const OplError&) {
    throw;
  } catch (const core::Unwinding&) {
    throw;
  } catch (const std::bad_alloc&) {
    Site site = site_of(in, foreign_error_origins());
    foreign_error_origins().clear();
    const SourceText* file = site.pos.src ? site.pos.src : site.src;  // an included file, or the one noted
    std::string where = file ? " at " + file->name + ":" + std::to_string(site.pos.line) + ":" +
                                   std::to_string(site.pos.col)
                             : "";
    throw OutOfMemory("out of memory while generating the rows and columns of the model" + where);
  } catch (const Error& e) {
    Site site = site_of(in, e.origins());
    if (std::optional<std::string> gap = data_gap(in, e, site))
      fail_at(*in.data_src, in.data_positions.at(e.missing_name().as_text()), *gap);
    if (!site.src) site = {&in.model_src, SourcePos{}};
    fail_at(*site.src, site.pos, message_of(e) + loop_text(e.loop_values()));
  } catch (const std::exception& e) {
    Site site = site_of(in, foreign_error_origins());
    foreign_error_origins().clear();
    if (!site.src) site = {&in.model_src, SourcePos{}};
    fail_at(*site.src, site.pos, message_of(e));
  }
}

}  // namespace ostrel::frontend

namespace ostrel::frontend {

namespace {

// parse_inputs, where only OplError and std::bad_alloc (with a text of its
// own) leave.
CompiledModel read_inputs(std::string_view model_text, const std::optional<std::string>& data_text,
                          const InputNames& names) {
  try {
    return parse_inputs(model_text, data_text, names);
  } catch (const OplError&) {
    throw;
  } catch (const core::Unwinding&) {
    throw;
  } catch (const OutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw OutOfMemory("out of memory while reading the model and its data");
  } catch (const std::exception& e) {
    // a failure the front end did not place: reported at the model's start
    fail_at(SourceText{names.model, model_text}, SourcePos{},
            "cannot read this model (internal error: " + std::string(e.what()) + ")");
  }
}

// The names are those of files: one holding a NUL byte is refused as such
// a path is (a ValueError), whether or not a file is read by it.
void check_names(const InputNames& names) {
  check_path(names.model);
  check_path(names.data);
  check_path(names.model_path);
}

}  // namespace

namespace {

// The parameters declared int (the generator tells an int parameter's 5
// from a float parameter's).
std::unordered_set<std::string> integer_parameters(const ModelInfo& info) {
  std::unordered_set<std::string> out;
  for (const auto& [name, sym] : info.symbols)
    if (sym.kind == SymKind::Param && sym.elem.base == BaseType::Int) out.insert(name);
  return out;
}

// The generator reads the entries of the tables the lowering left to
// compute where they are read through the front end's evaluator (over
// `in.info`, which outlives the generator); a part without a value there
// is refused under it, in the words of the lowering's own refusals.
void install_computed_tables(const CompiledModel& in, codegen::SciPyCSCCodeGenerator& generator) {
  if (!in.computed_tables) return;
  auto ev = std::make_shared<GroundEvaluator>(*in.computed_tables, in.info);
  ev->keep_element_values();
  generator._computed_entry = [ev](const Value& name, const Value& indices) -> std::optional<Value> {
    if (!name.is_text() || !indices.is_list()) return std::nullopt;
    try {
      return ev->computed_entry(name.as_text(), indices.as_list());
    } catch (const GroundError& e) {
      const GroundEvaluator::ComputedTable* table = ev->computed_table(name.as_text());
      const std::string text = "cannot compute a ground part of the " + (table ? table->where : std::string("model")) +
                               ": " + e.what();
      ValueError error = with_located_message(ValueError(text), text);  // (kept whole through the look-up)
      if (e.index_node) error.add_origin(ErrorOrigin{e.index_node, Value()});  // under the index that failed
      throw error;
    }
  };
}

}  // namespace

CompileResult OPLCompiler::compile_model(std::string_view model_text, const std::optional<std::string>& data_text,
                                         const std::string& solver, const InputNames& names) {
  check_solver(solver);
  check_names(names);
  CompiledModel in = read_inputs(model_text, data_text, names);
  std::string script = run_located(in, [&] {
    codegen::SciPyCSCCodeGenerator generator(in.tree, in.data);
    generator._integer_parameters = integer_parameters(in.info);
    install_computed_tables(in, generator);
    generator._statement_sites = [&in](const std::vector<Value>& nodes) { return statement_sites(in, nodes); };
    std::string text = generator.generate_code();
    // the default big-M's boxes, told now too: the script's solve tells
    // again what it finally used and how its answer stands
    std::vector<std::pair<Value, std::string>> warnings = generator._build_warnings;
    for (const auto& [node, box] : generator._default_m_boxes)
      warnings.emplace_back(node, box + "; the script's solve widens the box on evidence and tells whether its "
                                        "answer is proven not cut by it");
    report_build_warnings(in, warnings);
    return text;
  });
  return {in.tree, std::move(script), in.data};
}

codegen::LinearModel OPLCompiler::build_model(std::string_view model_text, const std::optional<std::string>& data_text,
                                              const std::string& solver, const InputNames& names,
                                              std::shared_ptr<void>* leftovers) {
  check_solver(solver);
  check_names(names);
  struct Built {
    explicit Built(CompiledModel&& read) : in(std::move(read)) {}
    CompiledModel in;
    std::optional<codegen::SciPyCSCCodeGenerator> generator;
  };
  auto built = std::make_shared<Built>(read_inputs(model_text, data_text, names));
  CompiledModel& in = built->in;
  codegen::LinearModel model = run_located(in, [&] {
    // the tree stays held by `in` (its nodes' origins are looked up by identity)
    codegen::SciPyCSCCodeGenerator& generator = built->generator.emplace(in.tree, std::move(in.data));
    generator._integer_parameters = integer_parameters(in.info);
    install_computed_tables(in, generator);
    generator._statement_sites = [&in](const std::vector<Value>& nodes) { return statement_sites(in, nodes); };
    codegen::LinearModel model = generator.generate_model();
    report_build_warnings(in, generator._build_warnings);
    return model;
  });
  if (leftovers) *leftovers = std::move(built);
  return model;
}

}  // namespace ostrel::frontend
