// The direct paths of the linear passes: a parameter element read straight
// from its list data gives the evaluator's value, and every shape the
// direct path does not cover is left to the evaluator.
#include <gtest/gtest.h>

#include "codegen/generator.h"
#include "../eval_nodes.h"

namespace ostrel::codegen {
namespace {

using namespace nodes;

struct Prepared {
  Prepared()
      : gen(
            [] {
              Value m = model({decl("set_declaration", "S"),
                               decl("parameter_external_indexed", "P",
                                    {{"dimensions", Value::list({range_index(num(1), num(3)),
                                                                 range_index(num(0), num(1))})}}),
                               decl("parameter_external_indexed", "Q", {{"dimensions", Value::list({set_dim("S")})}}),
                               decl("parameter_external_indexed", "K",
                                    {{"dimensions", Value::list({range_index(num(1), num(2))})}}),
                               decl("dvar_indexed", "x", {{"dimensions", Value::list({range_index(num(1), num(3))})}})});
              m.as_map().set("constraints", Value::list());
              m.as_map().set("objective", Value::map({{"type", "minimize"}, {"expression", num(0)}}));
              return m;
            }(),
            Value::map({{"S", Value::list({"a", "b"})},
                        {"P", Value::list({Value::list({1, 2}), Value::list({3, 4}), Value::list({5.5, true})})},
                        {"Q", Value::list({7, 8})},
                        {"K", Value::list({Value::list({"k", 1}), Value::list({"m", 2})})}})) {
    gen._generate_data_declarations(gen.data_dict);
    gen._build_variables();
    gen._pass_cache.active = true;  // the direct paths serve the passes only
  }
  SciPyCSCCodeGenerator gen;
};

TEST(DirectParamTest, ReadsTheEvaluatorsValueFromRangeAddressedLists) {
  Prepared p;
  const Value pij = indexed("P", {ref_index("i"), ref_index("j")});
  for (std::int64_t i = 1; i <= 3; ++i) {
    for (std::int64_t j = 0; j <= 1; ++j) {
      const Value env = Value::map({{"i", i}, {"j", j}});
      const auto direct = p.gen._direct_param_value(pij, env);
      ASSERT_TRUE(direct.has_value()) << env.repr();
      EXPECT_EQ(*direct, p.gen._eval_expr(pij, env).value.as_double()) << env.repr();
    }
  }
  const Value literal = indexed("P", {lit_index(2), name("j")});
  EXPECT_EQ(p.gen._direct_param_value(literal, Value::map({{"j", 1}})), std::optional<double>(4.0));
}

TEST(DirectParamTest, LeavesEveryOtherShapeToTheEvaluator) {
  Prepared p;
  const Value pij = indexed("P", {ref_index("i"), ref_index("j")});
  // outside the data, not an integer, unbound
  for (const Value& env : {Value::map({{"i", 4}, {"j", 0}}), Value::map({{"i", 0}, {"j", 0}}),
                           Value::map({{"i", 1}, {"j", 2}}), Value::map({{"i", 1.0}, {"j", 0}}),
                           Value::map({{"j", 0}})}) {
    EXPECT_FALSE(p.gen._direct_param_value(pij, env).has_value()) << env.repr();
  }
  // too few indices for a number, list data over a named set, key/value
  // data, a decision variable, a computed index
  EXPECT_FALSE(p.gen._direct_param_value(indexed("P", {ref_index("i")}), Value::map({{"i", 1}})).has_value());
  EXPECT_FALSE(p.gen._direct_param_value(indexed("Q", {ref_index("s")}), Value::map({{"s", "a"}})).has_value());
  EXPECT_FALSE(p.gen._direct_param_value(indexed("K", {lit_index(1)}), Value::map()).has_value());
  EXPECT_FALSE(p.gen._direct_param_value(indexed("x", {lit_index(1)}), Value::map()).has_value());
  EXPECT_FALSE(
      p.gen._direct_param_value(indexed("P", {bin("+", name("i"), lit_index(1)), lit_index(0)}), Value::map({{"i", 1}}))
          .has_value());
  // outside the passes
  p.gen._pass_cache = {};
  EXPECT_FALSE(p.gen._direct_param_value(pij, Value::map({{"i", 1}, {"j", 0}})).has_value());
}

}  // namespace
}  // namespace ostrel::codegen
