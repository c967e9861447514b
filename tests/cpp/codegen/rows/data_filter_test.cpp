// A filter over a table the front end wrote into the data (a membership
// test `f in p.legs` becomes `T[f][p] == 1`, T keyed by the tuple of the
// loops' values) is read from the table directly; it keeps exactly what
// the evaluator's reading of the filter keeps, for members and non-members
// alike, and leaves to the evaluator what the table does not hold.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "codegen/generator.h"
#include "frontend/compiler.h"

namespace ostrel::codegen {
namespace {

struct Case {
  const char* name;
  const char* model;
  const char* data;
};

const Case kCases[] = {
    {"members of a tuple's set field, in a sum and in a forall",
     "{string} F = ...; tuple P { key int id; {string} legs; } {P} Ps = ...;\n"
     "dvar boolean u[Ps]; minimize sum(p in Ps) u[p];\n"
     "subject to {\n"
     "  forall(f in F) sum(p in Ps : f in p.legs) u[p] >= 1;\n"
     "  forall(f in F, p in Ps : f in p.legs) u[p] <= 1;\n"
     "}\n",
     "F = {\"A\", \"B\", \"C\"}; Ps = {<1, {\"A\", \"B\"}>, <2, {\"C\"}>, <3, {}>};\n"},
    {"sets indexed by texts and by integers, a negated test, three loops",
     "{string} S = ...; {string} Near[S] = ...; {int} K[1..3] = ...;\n"
     "dvar float+ x[S][S]; dvar float+ y[1..3][1..4]; minimize sum(s in S, t in S) x[s][t];\n"
     "subject to {\n"
     "  forall(s in S, t in S : t in Near[s]) x[s][t] >= 1;\n"
     "  forall(s in S, t in S : !(t in Near[s])) x[s][t] <= 2;\n"
     "  forall(i in 1..3) sum(j in 1..4 : j in K[i]) y[i][j] >= i;\n"
     "  forall(i in 1..3, j in 1..4, s in S : j in K[i] && s in Near[s]) y[i][j] + x[s][s] <= 5;\n"
     "}\n",
     "S = {\"a\", \"b\", \"c\"}; Near = #[\"a\": {\"b\"}, \"b\": {\"a\", \"c\"}, \"c\": {}]#;\n"
     "K = [{1, 3}, {}, {2, 3, 4}];\n"},
};

// The filters of the tree that read a table of the data by loop values.
void table_filters(const Value& node, const Value& data, std::vector<Value>& out) {
  if (node.is_map()) {
    const Value* filter = node.as_map().find(Value("index_constraint"));
    if (filter && filter->is_map() && filter->get("type") == "binop" && filter->get("op") == "==") {
      const Value left = filter->get("left");
      if (left.is_map() && left.get("type") == "indexed_name" && data.has(left.get("name"))) out.push_back(*filter);
    }
    for (const auto& [key, item] : node.as_map()) table_filters(item, data, out);
  } else if (node.is_sequence()) {
    for (const Value& item : node.items()) table_filters(item, data, out);
  }
}

// Every member of the data's sets, and values that are no member.
std::vector<Value> candidates(const Value& data) {
  std::vector<Value> out{Value(99), Value("zz"), Value(2.5)};
  std::set<std::string> seen;
  std::vector<Value> open;
  for (const auto& [name, value] : data.as_map()) open.push_back(value);
  while (!open.empty()) {
    const Value v = open.back();
    open.pop_back();
    if (v.is_list()) {
      for (const Value& item : v.items()) {
        if (seen.insert(item.repr()).second && !item.is_list() && !item.is_map()) out.push_back(item);
        open.push_back(item);
      }
    } else if (v.is_map()) {
      for (const auto& [key, item] : v.as_map()) open.push_back(item);
    }
  }
  return out;
}

TEST(DataFilterTest, KeepsWhatTheEvaluatorKeeps) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> data(c.data);
    frontend::CompiledModel in = frontend::parse_inputs(c.model, data, {"m.mod", "d.dat"});
    SciPyCSCCodeGenerator gen(in.tree, in.data);
    gen.generate_code();  // the data as the passes leave it
    std::vector<Value> filters;
    table_filters(in.tree, gen.data_dict, filters);
    ASSERT_FALSE(filters.empty());
    const std::vector<Value> values = candidates(gen.data_dict);
    std::size_t kept = 0, left_out = 0;
    for (const Value& filter : filters) {
      SCOPED_TRACE(filter.repr());
      const Value dims = filter.get("left").get("dimensions");
      std::vector<std::size_t> at(dims.size(), 0);
      for (;;) {
        Value env = Value::map();
        for (std::size_t k = 0; k < at.size(); ++k) env.as_map().set(dims.items()[k].get("name"), values[at[k]]);
        std::optional<bool> expected;
        try {
          expected = gen._eval_expr(filter, env).value.truthy();
        } catch (const Error&) {
        }
        if (expected) {
          EXPECT_EQ(gen._filter_keeps(filter, env, "forall"), *expected) << env.repr();
          (*expected ? kept : left_out) += 1;
        } else {
          EXPECT_THROW(gen._filter_keeps(filter, env, "forall"), Error) << env.repr();
        }
        std::size_t k = at.size();
        while (k > 0 && ++at[k - 1] == values.size()) at[--k] = 0;
        if (k == 0) break;
      }
    }
    // both answers were met
    EXPECT_GT(kept, 0u);
    EXPECT_GT(left_out, 0u);
  }
}

}  // namespace
}  // namespace ostrel::codegen
