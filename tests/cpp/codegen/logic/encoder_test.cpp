// Keys, big-M, truth variables and the boolean encoder below the harness:
// the values the Python tests cannot see directly.
#include <gtest/gtest.h>

#include <map>

#include <cmath>
#include <limits>
#include <string>

#include "codegen/generator.h"
#include "codegen/logic/keys.h"
#include "core/errors.h"
#include "logic_fixture.h"

namespace ostrel::codegen {
namespace {

using namespace nodes;
using logic_fixture::con;
using logic_fixture::dvar;

Value cmp(const char* op, Value l, Value r) {
  Value n = bin(op, l, r);
  n.as_map().set("sem_type", "boolean");
  return n;
}
Value bool_name(const char* n) {
  Value v = name(n);
  v.as_map().set("sem_type", "boolean");
  return v;
}

// The generated fixture with the encoder tests' ways into its pass.
struct Built : logic_fixture::Generated {
  using Generated::Generated;
  template <class F>
  auto in_pass(F&& f) {
    decltype(f()) out{};
    gen._with_logic_build([&] { out = f(); });
    return out;
  }
  std::size_t columns() const { return gen.var_names.size(); }
};

TEST(LogicKeys, TotalOrderOverMixedKinds) {
  const Value none;
  const ValueVector ordered = {none,
                               Value(-2),
                               Value(false),
                               Value(0.5),
                               Value(1),
                               Value("a"),
                               Value("b"),
                               Value::tuple({}),
                               Value::tuple({Value(1)}),
                               Value::tuple({Value(1), none}),
                               Value::tuple({Value(1), Value("x")}),
                               Value::tuple({Value("lin")})};
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      EXPECT_EQ(logic_key_compare(ordered[i], ordered[j]), i < j ? -1 : (i > j ? 1 : 0))
          << ordered[i].repr() << " vs " << ordered[j].repr();
    }
  }
  // 1, 1.0 and True are one value
  EXPECT_EQ(logic_key_compare(Value(1), Value(1.0)), 0);
  EXPECT_EQ(logic_key_compare(Value(true), Value(1)), 0);
}

TEST(LogicKeys, ComparisonKeysComeFromEvaluatedOperands) {
  Built b({decl("dvar_indexed", "x", {{"var_type", "int+"}, {"dimensions", Value::list({range_index(num(1), num(3))})}}),
           dvar("y", "int+")});
  auto key = [&](const Value& node, Value env = Value::map()) {
    return b.in_pass([&] { return b.gen._comparison_key(node, env); });
  };
  const Value x_prev = indexed("x", {bin("-", name("t"), num(1))});
  const Value at2 = Value::map({{"t", 2}});
  const Value at3 = Value::map({{"t", 3}});
  // x[t-1] <= 3 under t = 2 and t = 3: two keys; under t = 2 equal to x[1] <= 3
  EXPECT_NE(key(cmp("<=", x_prev, num(3)), at2), key(cmp("<=", x_prev, num(3)), at3));
  EXPECT_EQ(key(cmp("<=", x_prev, num(3)), at2), key(cmp("<=", indexed("x", {lit_index(1)}), num(3))));
  // mirror images of == and != share a key; <= and >= keep their sides
  EXPECT_EQ(key(cmp("==", name("y"), num(2))), key(cmp("==", num(2), name("y"))));
  EXPECT_EQ(key(cmp("!=", name("y"), paren(num(2)))), key(cmp("!=", paren(num(2)), name("y"))));
  EXPECT_NE(key(cmp("<=", name("y"), num(2))), key(cmp(">=", num(2), name("y"))));
  // a negation, a sum and their evaluated equivalents
  const Value negated = Value::map({{"type", "uminus"}, {"value", name("t")}});
  EXPECT_EQ(key(cmp("<=", name("y"), negated), at2), key(cmp("<=", name("y"), num(-2))));
  EXPECT_EQ(key(cmp(">=", sum({iter("i", range(num(1), num(3)))}, indexed("x", {ref_index("i")})), num(1))),
            key(cmp(">=", bin("+", bin("+", indexed("x", {lit_index(1)}), indexed("x", {lit_index(2)})),
                                  indexed("x", {lit_index(3)})),
                        num(1))));
  // an operand that is not a number keeps its text with the environment
  const Value text_key = key(cmp("==", name("s"), str("a")), at2);
  EXPECT_EQ(text_key.items()[2].items()[0], Value("expr"));
  EXPECT_NE(text_key, key(cmp("==", name("s"), str("a")), at3));
}

TEST(LogicKeys, StructuralKeysOfTrees) {
  Built b({dvar("x", "int+"), dvar("y", "int+"), dvar("a", "boolean"), dvar("n", "int+")});
  auto sk = [&](const Value& node, Value env = Value::map()) {
    return b.in_pass([&] { return b.gen._struct_key(node, env); });
  };
  const Value p = cmp("<=", name("x"), num(3));
  const Value q = cmp(">=", name("y"), num(1));
  EXPECT_EQ(sk(lr("and", p, q)), sk(lr("and", q, paren(p))));
  EXPECT_NE(sk(lr("and", p, q)), sk(lr("or", p, q)));
  EXPECT_EQ(sk(paren(paren(p))), sk(p));
  // an atom on a 0/1 column, its mirror and the bare variable; == 0 is != 1
  EXPECT_EQ(sk(con("==", name("a"), num(1))), sk(con("==", num(1.0), name("a"))));
  EXPECT_EQ(sk(con("==", name("a"), num(1))), sk(bool_name("a")));
  EXPECT_EQ(sk(con("==", name("a"), num(0))), sk(cmp("!=", name("a"), num(1))));
  // v == 1 over an integer column that is not 0/1 is a comparison
  const Value key = sk(con("==", name("n"), num(1)));
  EXPECT_EQ(key.items()[0], Value("cmp"));
  // an implication has the key of the disjunction that encodes it
  EXPECT_EQ(sk(lr("implies", p, q)), sk(lr("or", un("not", p), q)));
  // a literal is keyed by its value; an unknown node by its identity
  EXPECT_EQ(sk(boolean(true)), sk(boolean(true)));
  const Value odd = Value::map({{"type", "conditional"}});
  EXPECT_NE(sk(odd), sk(Value::map({{"type", "conditional"}})));
}

TEST(LogicBigM, FromDeclaredAndCollectedBoundsPerElement) {
  Built b({dvar("x", "int+"), dvar("w", "float"),
           decl("dvar_indexed", "z", {{"var_type", "int+"}, {"dimensions", Value::list({range_index(num(1), num(2))})}})},
          {con("<=", name("x"), num(10)), con("<=", indexed("z", {lit_index(1)}), num(4))});
  SciPyCSCCodeGenerator& g = b.gen;
  // x <= 5 with x in 0..10: lo -5, hi 5, width 10
  EXPECT_EQ(g._big_m_for_comparison(cmp("<=", name("x"), num(5))), 11.0);
  // a negative coefficient takes the upper bound into lo
  EXPECT_EQ(g._big_m_for_comparison(cmp("<=", bin("*", num(-2), name("x")), num(0))), 21.0);
  // a constant difference
  EXPECT_EQ(g._big_m_for_comparison(cmp("<=", num(1), num(3))), 3.0);
  // an unbounded side: the default, never an invented range
  EXPECT_EQ(g._big_m_for_comparison(cmp("<=", name("w"), num(5))), BIG_M_DEFAULT);
  // z[1] has its bound, z[2] none: a bound of one element is not another's
  EXPECT_EQ(g._big_m_for_comparison(cmp("<=", indexed("z", {lit_index(1)}), num(1))), 5.0);
  g._collected_ubs->as_map().set(Value("z"), Value(4.0));
  EXPECT_EQ(g._big_m_for_comparison(cmp("<=", indexed("z", {lit_index(2)}), num(1))), BIG_M_DEFAULT);
  // argument types
  EXPECT_THROW(g._big_m_for_comparison(Value(3)), TypeError);
  EXPECT_THROW(g._big_m_for_comparison(cmp("<=", name("x"), num(5)), Value(3)), TypeError);
}

TEST(LogicTruthVars, CachedPerPassWithFreeNamesAndRowsPerColumn) {
  // model columns that take the auxiliary names first
  Built b({dvar("x", "int+"), dvar("cmp_flag_0", "boolean"), dvar("_baux0", "boolean")},
          {con("<=", name("x"), num(4))});
  SciPyCSCCodeGenerator& g = b.gen;
  const Value c1 = cmp(">=", bin("+", name("x"), name("x")), num(4));
  const std::string t = b.in_pass([&] { return g._comparison_truth_var(c1, Value::map()); });
  EXPECT_EQ(t, "cmp_flag_0_1");
  EXPECT_EQ(b.in_pass([&] { return g._comparison_truth_var(c1, Value::map()); }), t);
  // x + x is one term 2x in its rows, an integer row divided by its common
  // factor: x >= 2 (b = 1), x <= 1 (b = 0), beside the model's x <= 4
  std::map<std::int64_t, int> x_entries;
  for (std::size_t k = 0; k < g._row_store.ub.data.size(); ++k) {
    if (g._row_store.ub.cols[k] == 0) {
      ++x_entries[g._row_store.ub.rows[k]];
      EXPECT_EQ(std::fabs(g._row_store.ub.data[k]), 1.0);
    }
  }
  EXPECT_GE(x_entries.size(), 2u);
  for (const auto& [row, n] : x_entries) EXPECT_EQ(n, 1) << row;
  // == uses two more binaries under free names
  const std::size_t before = b.columns();
  b.in_pass([&] { return g._comparison_truth_var(cmp("==", name("x"), num(2)), Value::map()); });
  EXPECT_EQ(b.columns(), before + 3);
  EXPECT_TRUE(g.var_indices.as_map().contains(Value("_baux0_1")));
  // not a comparison
  EXPECT_THROW(b.in_pass([&] { return g._comparison_truth_var(lr("and", name("x"), name("x")), Value::map()); }),
               ModelError);
  // outside a pass the encoders refuse
  EXPECT_THROW(g._comparison_truth_var(c1, Value::map()), ModelError);
  EXPECT_THROW(g._bool_expr_var(c1, Value::map()), ModelError);
}

TEST(LogicTruthVars, CachesNeverOutliveTheirPass) {
  Built b({dvar("x", "int+")}, {con("<=", name("x"), num(4))});
  SciPyCSCCodeGenerator& g = b.gen;
  const Value c1 = cmp(">=", name("x"), num(2));
  b.in_pass([&] { return g._bool_expr_var(lr("or", c1, un("not", c1)), Value::map()); });
  EXPECT_GT(g._comparison_truth_cache.size(), 0u);
  EXPECT_GT(g._bool_subtree_cache.size(), 0u);
  g._build_constraints();  // a new pass with a new row store
  EXPECT_EQ(g._comparison_truth_cache.size(), 0u);
  EXPECT_EQ(g._bool_subtree_cache.size(), 0u);
  const std::string again = b.in_pass([&] { return g._comparison_truth_var(c1, Value::map()); });
  bool has_rows = false;
  const std::int64_t col = g.var_indices.at(Value(again)).as_int();
  for (std::int64_t c : g._row_store.ub.cols) has_rows = has_rows || c == col;
  EXPECT_TRUE(has_rows);
}

TEST(LogicEncoder, AtomsUseTheColumnOnlyWhenItIsZeroOne) {
  Built b({dvar("a", "boolean"), dvar("n", "int+")}, {con("<=", name("n"), num(3))});
  SciPyCSCCodeGenerator& g = b.gen;
  const std::size_t before = b.columns();
  EXPECT_EQ(b.in_pass([&] { return g._bool_expr_var(con("==", name("a"), num(1)), Value::map()); }), "a");
  EXPECT_EQ(b.in_pass([&] { return g._bool_expr_var(bool_name("a"), Value::map()); }), "a");
  EXPECT_EQ(b.columns(), before);
  // a == 0 twice: one negation binary and one row
  const std::size_t eq_rows = g._row_store.eq.rhs.size();
  const std::string neg = b.in_pass([&] { return g._bool_expr_var(con("==", name("a"), num(0)), Value::map()); });
  EXPECT_EQ(b.in_pass([&] { return g._bool_expr_var(un("not", bool_name("a")), Value::map()); }), neg);
  EXPECT_EQ(g._row_store.eq.rhs.size(), eq_rows + 1);
  // n == 1 over 0..3 is a truth variable
  EXPECT_EQ(b.in_pass([&] { return g._bool_expr_var(con("==", name("n"), num(1)), Value::map()); })
                .rfind("cmp_flag_", 0),
            0u);
}

TEST(LogicEncoder, ErrorsNameTheNode) {
  Built b({dvar("x", "int+")});
  SciPyCSCCodeGenerator& g = b.gen;
  auto error = [&](const Value& node) {
    try {
      b.in_pass([&] { return g._bool_expr_var(node, Value::map()); });
    } catch (const ModelError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(error(Value(5)), "Semantic Error: Invalid boolean expr node (not a dict): 5");
  EXPECT_EQ(error(Value::map({{"type", "conditional"}})),
            "Semantic Error: Unsupported or non-resolvable boolean expression node type: conditional "
            "({'type': 'conditional'})");
  EXPECT_EQ(error(Value::map({{"type", "aux_var"}, {"name", "ghost"}, {"sem_type", "boolean"}})),
            "Semantic Error: Boolean auxiliary variable 'ghost' has no column");
  // a comparison over a name without a column
  EXPECT_NE(error(cmp("<=", name("ghost"), num(1))).find("ghost"), std::string::npos);
}

TEST(LogicEncoder, EvaluatorInequalityOfTruthsIsALinkedBinary) {
  Built b({dvar("x", "int+"), dvar("y", "int+")}, {con("<=", name("x"), num(3)), con("<=", name("y"), num(3))});
  SciPyCSCCodeGenerator& g = b.gen;
  const Value node = bin("!=", cmp("<=", name("x"), num(1)), cmp(">=", name("y"), num(2)));
  const EvalResult r = b.in_pass([&] { return g._eval_expr(node, Value::map()); });
  ASSERT_EQ(r.coefs.get("type"), Value("aux_var"));
  const std::string key = r.coefs.at("name").as_text();
  // the same binary as the encoder's, with its rows in the store
  EXPECT_EQ(b.in_pass([&] { return g._bool_expr_var(node, Value::map()); }), key);
  const std::int64_t col = g.var_indices.at(Value(key)).as_int();
  int rows = 0;
  for (std::int64_t c : g._row_store.ub.cols) rows += c == col;
  EXPECT_EQ(rows, 4);
}

TEST(LogicPredicates, AtomsFlatteningAndVariableEqualities) {
  Built b({dvar("a", "boolean")});
  SciPyCSCCodeGenerator& g = b.gen;
  EXPECT_EQ(g._atomic_bool(con("==", name("a"), num(1.0)), Value::map()), (std::pair<std::string, int>{"a", 1}));
  EXPECT_EQ(g._atomic_bool(con("==", num(0), name("a")), Value::map()), (std::pair<std::string, int>{"a", -1}));
  for (const Value& bad : {con("==", name("a"), num(2)), con("<=", name("a"), num(1)), con("==", name("a"), name("a"))}) {
    EXPECT_THROW(g._atomic_bool(bad, Value::map()), ModelError) << bad.repr();
  }
  EXPECT_THROW(g._atomic_bool(Value::list(), Value::map()), ModelError);
  EXPECT_TRUE(SciPyCSCCodeGenerator::_is_linear_comparison(cmp("!=", name("a"), num(1))));
  EXPECT_FALSE(SciPyCSCCodeGenerator::_is_linear_comparison(cmp("<", name("a"), num(1))));
  EXPECT_FALSE(SciPyCSCCodeGenerator::_is_linear_comparison(bin("<=", name("a"), num(1))));
  const Value tree = lr("and", lr("and", name("p"), name("q")), lr("or", name("r"), name("s")));
  EXPECT_EQ(SciPyCSCCodeGenerator::_flatten_bool(tree, "and").size(), 3u);
  EXPECT_EQ(SciPyCSCCodeGenerator::_flatten_bool(tree, "or").size(), 1u);
  Value conj = lr("and", name("p"), name("q"));
  conj.as_map().set("sem_type", "boolean");
  const Value eq = bin("==", bool_name("a"), conj);
  const Value found = SciPyCSCCodeGenerator::_extract_var_equality(eq);
  EXPECT_EQ(found.items()[0], bool_name("a"));
  EXPECT_TRUE(SciPyCSCCodeGenerator::_extract_var_equality(paren(eq)).is_none());
  EXPECT_FALSE(SciPyCSCCodeGenerator::_extract_var_equality(paren(eq), true).is_none());
  EXPECT_TRUE(SciPyCSCCodeGenerator::_extract_var_equality(bin("==", bool_name("a"), bool_name("b"))).is_none());
  EXPECT_TRUE(SciPyCSCCodeGenerator::_is_bool_expr(un("not", name("p"))));
  EXPECT_FALSE(SciPyCSCCodeGenerator::_is_bool_expr(con("==", num(1), num(1))));
}

}  // namespace
}  // namespace ostrel::codegen
