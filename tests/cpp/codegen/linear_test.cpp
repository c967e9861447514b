// Columns, bounds, accumulation and the constraint pass below the script:
// the row store, the key-to-column resolver, auxiliary names, intervals and
// the collected bounds.
#include <gtest/gtest.h>

#include <string>

#include "codegen/generator.h"
#include "codegen/rows/row_store.h"
#include "core/errors.h"
#include "eval_nodes.h"

namespace ostrel::codegen {
namespace {

using namespace nodes;

// Builds the map the constraint pass reads as one comparison: the operator text plus left and
// right expression nodes, passed through unchanged.
Value constraint(const char* op, Value l, Value r) {
  return Value::map({{"type", "constraint"}, {"op", op}, {"left", l}, {"right", r}});
}
// Builds a forall over one iterator i ranging from start to end. The filter is stored as
// index_constraint only when it is given, so the default none means the forall has no filter.
Value forall_over(const char* i, Value start, Value end, Value body, Value filter = Value()) {
  Value f = Value::map({{"type", "forall_constraint"},
                        {"iterators", Value::list({iter(i, range(start, end))})},
                        {"constraint", body}});
  // A none filter is left out of the map entirely rather than stored as a none value.
  if (!filter.is_none()) f.as_map().set("index_constraint", filter);
  return f;
}

// Runs f and returns the message of a ModelError it throws, or "no error" if it returns normally.
// Any other exception type passes through to the test.
std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const ModelError& e) {
    return e.what();
  }
  return "no error";
}

// A generator whose variable section, objective and constraint pass have run.
struct Built {
  // Wraps the declarations in a model with the given constraints and a minimize objective, which
  // defaults to the constant 0. Data declarations, variables and objective are built here, in that
  // order. The constraint pass waits for constraints(), so a test can change the generator's
  // tables first.
  explicit Built(ValueVector decls, ValueVector constraints = {}, Value data = Value::map(), Value objective = num(0))
      : gen([&] {
          Value m = model(std::move(decls));
          m.as_map().set("constraints", Value::list(std::move(constraints)));
          m.as_map().set("objective", Value::map({{"type", "minimize"}, {"expression", objective}}));
          return m;
        }(),
            data) {
    // The data declarations run before the variables. Later declarations take their dimensions
    // from data values, for example a range R that ends at the parameter n.
    gen._generate_data_declarations(gen.data_dict);
    gen._build_variables();
    gen._build_objective();
  }
  void constraints() { gen._build_constraints(); }
  SciPyCSCCodeGenerator gen;
};

// Traces one row through the store. Column 3 sums to 1.5, and column 2 cancels to exactly 0, so it
// is dropped. The tiny values 1e-13 and -1e-12 stay. The terms come out in ascending column order.
TEST(RowStoreTest, RowsAddPerColumnDropZerosAndNegateGreaterRows) {
  SparseRowStore store;
  RowBuilder row;
  row.add(3, 1.0);
  row.add(0, 2.0);
  row.add(3, 0.5);
  row.add(1, 1e-13);
  row.add(2, 1.0);
  row.add(2, -1.0);
  row.add(4, 1e-9);    // small but kept: only an exact 0 is dropped
  row.add(5, -1e-12);
  // The first row goes into ub as written, with right-hand side 4.0.
  store.add_le(row, 4.0);
  row.clear();
  row.add(1, 2.0);
  // A greater-or-equal row is stored in ub negated: 2*x1 >= 0 becomes -2*x1 <= -0.0, hence the
  // -2.0 coefficient and the signed zero right-hand side.
  store.add_ge(row, 0.0);
  store.add_eq(row, 1.0);  // an empty row still takes a row index
  EXPECT_EQ(store.ub.rows, (std::vector<std::int64_t>{0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(store.ub.cols, (std::vector<std::int64_t>{0, 1, 3, 4, 5, 1}));
  EXPECT_EQ(store.ub.data, (std::vector<double>{2.0, 1e-13, 1.5, 1e-9, -1e-12, -2.0}));
  EXPECT_EQ(store.ub.rhs, (std::vector<double>{4.0, -0.0}));
  EXPECT_EQ(store.eq.rhs.size(), 1u);

  std::string text;
  // Doubles are printed the way Python prints them. Whole values keep ".0", exponents carry a sign
  // and at least two digits (1e-05, 1e+16), 123456789012.0 is written in full, and 0.1 gets its
  // shortest form.
  append_double_list(text, {1.0, -0.0, 2.5, 1e-05, 1e16, 123456789012.0, 0.1});
  EXPECT_EQ(text, "[1.0, -0.0, 2.5, 1e-05, 1e+16, 123456789012.0, 0.1]");
}

// finish returns one term per column, in column order. The sums compare equal to the written
// decimals: 0.1 + 0.2 gives exactly 0.3, which a plain sequential double sum would not.
TEST(RowStoreTest, CoefficientsOfOneColumnAddAsWritten) {
  RowBuilder row;
  row.add(0, 1.0000001);
  row.add(0, -1.0);
  row.add(1, 0.1);
  row.add(1, 0.2);
  const auto& terms = row.finish();
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0].second, 1e-07);
  EXPECT_EQ(terms[1].second, 0.3);
}

// Integer columns get their bounds rounded inward: -0.7..1.1 becomes 0.0..1.0, and a lower bound
// of 0.5 becomes 1.0. A None side stays None, and a pair that is already whole (2, 3.0) keeps its
// values as given.
TEST(WholeBoundsTest, IntegerColumnsTakeWholeBoundsAndSharedPairsStay) {
  const Value shared = Value::list({Value(-0.7), Value(1.1)});
  const Value pairs = Value::list({shared, shared, shared, Value::list({Value(0.5), Value()}),
                                   Value::list({Value(2), Value(3.0)})});
  // The first two columns are integer and share one pair with the float third column. The rounded
  // pairs replace the shared list instead of editing it, so the third column still sees -0.7..1.1.
  SciPyCSCCodeGenerator::_whole_integer_bounds(pairs, Value::list({1, 1, 0, 1, 1}));
  EXPECT_EQ(pairs.repr(), "[[0.0, 1.0], [0.0, 1.0], [-0.7, 1.1], [1.0, None], [2, 3.0]]");
  EXPECT_EQ(shared.repr(), "[-0.7, 1.1]");  // the float column's pair is untouched
}

// Two tuples in T give x two columns, x[(1, 2)] and x[('a', 1)], before y, which takes column 2.
class ColumnsTest : public ::testing::Test {
 protected:
  ColumnsTest()
      : built({decl("set_of_tuples", "T"), decl("dvar_indexed", "x", {{"dimensions", Value::list({set_dim("T")})}}),
               decl("dvar", "y")},
              {}, Value::map({{"T", Value::list({Value::list({1, 2}), Value::list({"a", 1})})}})) {}
  Built built;
};

// _column_of takes a name or an integer column. A name is compared by its tuple key, not by its
// spelling, and trailing brackets after the key are tolerated. An unknown name or an out-of-range
// integer raises a ModelError.
TEST_F(ColumnsTest, OneResolverFromKeyToColumn) {
  SciPyCSCCodeGenerator& gen = built.gen;
  ASSERT_EQ(gen.var_names.repr(), "['x[(1, 2)]', \"x[('a', 1)]\", 'y']");
  EXPECT_EQ(gen._column_of(Value("y")), 2);
  EXPECT_EQ(gen._column_of(Value(1)), 1);
  EXPECT_EQ(gen._column_of(Value("x[(1,2)]")), 0);  // another spelling of a tuple key
  EXPECT_EQ(gen._column_of(Value("x[('a',1)]]]")), 1);
  EXPECT_EQ(error_text([&] { gen._column_of(Value("z")); }), "Semantic Error: Variable 'z' not found in environment.");
  EXPECT_EQ(error_text([&] { gen._column_of(Value(7)); }), "Semantic Error: Column 7 does not exist");
  // Unquoted elements give none rather than an error. A non-tuple index, a quoted base name or a
  // tuple not in T each raise the not-found error.
  EXPECT_TRUE(gen._resolve_tuple_index_varname("x[(a,b)]").is_none());
  for (const char* key : {"x[1]", "'x'[(1,2)]", "x[(3, 4)]"}) {
    EXPECT_EQ(error_text([&] { gen._resolve_tuple_index_varname(key); }),
              std::string("Semantic Error: Variable '") + key + "' not found in environment.");
  }
  // "+" adds each coefficient at its column and "-" subtracts it, so y ends at 2.0 - 0.5 = 1.5.
  // With "*", column 1 goes from 0.0 to 4.0, so that operator does not multiply.
  std::vector<double> vec(3, 0.0);
  gen._update_vector_from_coef_dict(Value::map({{"y", 2.0}, {"x[(1, 2)]", 1.0}}), vec, Value("+"));
  gen._update_vector_from_coef_dict(Value::map({{"y", 0.5}}), vec, Value("-"));
  gen._update_vector_from_coef_dict(Value::map({{"x[('a', 1)]", 4.0}}), vec, Value("*"));
  EXPECT_EQ(vec, (std::vector<double>{1.0, 4.0, 1.5}));
  EXPECT_THROW(gen._update_vector_from_coef_dict(Value::map({{"nope", 1.0}}), vec, Value("+")), ModelError);
}

// An auxiliary binary keeps the requested name when it is free. Otherwise "_1" is appended, even
// when a model column such as y holds the name.
TEST_F(ColumnsTest, AuxiliaryBinariesTakeFreeNames) {
  SciPyCSCCodeGenerator& gen = built.gen;
  // Starting from an empty list fixes the count that numbers _new_aux names.
  gen.aux_created = Value::list();
  EXPECT_EQ(gen._ensure_aux_binary("cmp_sum"), "cmp_sum");
  EXPECT_EQ(gen._ensure_aux_binary("cmp_sum"), "cmp_sum_1");
  EXPECT_EQ(gen._ensure_aux_binary("y"), "y_1");
  // Three auxiliaries exist at this point, so the generated name is _baux3.
  EXPECT_EQ(gen._new_aux(), "_baux3");
  // _register_column adds only the name and index. The pushes that follow keep bounds, integrality
  // and c the same length as var_names, which the size checks depend on.
  gen._register_column(gen.var_names, "_baux4", "_baux4");  // a model column in the way
  gen.bounds.as_list().push_back(Value::list({0, 1}));
  gen.integrality->as_list().push_back(0);
  gen.c.as_list().push_back(0.0);
  // aux_created now holds four names, so the candidate is _baux4. That name is taken by the
  // hand-made column, so the result is _baux4_1.
  EXPECT_EQ(gen._new_aux(), "_baux4_1");
  // Nine columns: the three model columns, five auxiliaries and the hand-made column. The last
  // auxiliary sits at index 8 with bounds [0, 1].
  EXPECT_EQ(gen.var_names.size(), 9u);
  EXPECT_EQ(gen.bounds.size(), 9u);
  EXPECT_EQ(gen.integrality->size(), 9u);
  EXPECT_EQ(gen.c.size(), 9u);
  EXPECT_EQ(gen.aux_created->repr(), "['cmp_sum', 'cmp_sum_1', 'y_1', '_baux3', '_baux4_1']");
  EXPECT_EQ(gen.bounds.items().back().repr(), "[0, 1]");
  EXPECT_EQ(gen.var_indices.at(Value("_baux4_1")).as_int(), 8);
}

// n = 2 makes R the range 1..2, so x spans R by 4..5 with the last dimension varying fastest. e
// over 3..1 is empty and adds no columns. s has no dimensions and gets the single boolean column
// s_. int+ gives the bounds [0, None].
TEST(IndexedDeclarationTest, ProductOrderKeysAndComment) {
  Built built({decl("parameter_external", "n"),
               decl("range_declaration_inline", "R", {{"start", num(1)}, {"end", name("n")}}),
               decl("dvar_indexed", "x",
                    {{"var_type", "int+"}, {"dimensions", Value::list({range_dim("R"), range_index(num(4), num(5))})}}),
               decl("dvar_indexed", "e", {{"dimensions", Value::list({range_index(num(3), num(1))})}}),
               decl("dvar_indexed", "s", {{"var_type", "boolean"}, {"dimensions", Value::list()}})},
              {}, Value::map({{"n", 2}}));
  SciPyCSCCodeGenerator& gen = built.gen;
  EXPECT_EQ(gen.var_names.repr(), "['x_1_4', 'x_1_5', 'x_2_4', 'x_2_5', 's_']");
  EXPECT_EQ(gen.bounds.repr(), "[[0, None], [0, None], [0, None], [0, None], [0, 1]]");
  EXPECT_EQ(gen.integrality->repr(), "[1, 1, 1, 1, 1]");
  bool commented = false;
  // Looks for the generated comment that echoes the declaration, with R written as range(1, n +
  // 1).
  for (const Value& ln : gen.scipy_code_lines.items()) {
    commented = commented || ln.as_text() == "# OPL: dvar int+ x[range(1, n + 1), range(4, 5 + 1)]";
  }
  EXPECT_TRUE(commented);
  // Q is an external range with no data, so building the variables fails inside the constructor.
  EXPECT_EQ(error_text([] {
              Built b({decl("range_declaration_external", "Q"),
                       decl("dvar_indexed", "q", {{"dimensions", Value::list({range_dim("Q")})}})});
            }),
            "Semantic Error: Not found: range 'Q'");
}

// Each environment must give the same column through the shortcut as through the full evaluator.
// Numeric forms are matched by value: i = 2.0 and i = true both count as integers, and 7.0 matches
// the element 7.
TEST(DirectColumnTest, AgreesWithTheEvaluatorAndDefersEverythingElse) {
  Built built({decl("set_declaration", "S"), decl("set_of_tuples", "T"),
               decl("dvar_indexed", "x", {{"dimensions", Value::list({range_index(num(1), num(3)), set_dim("S")})}}),
               decl("dvar_indexed", "t", {{"dimensions", Value::list({set_dim("T")})}}),
               decl("dvar_indexed", "u", {{"dimensions", Value::list({set_dim("S")})}})},
              {}, Value::map({{"S", Value::list({"a", 2.5, 7})}, {"T", Value::list({Value::list({1, "p"})})}}));
  SciPyCSCCodeGenerator& gen = built.gen;
  const Value xi = indexed("x", {ref_index("i"), ref_index("s")});
  const Value envs[] = {Value::map({{"i", 1}, {"s", "a"}}), Value::map({{"i", 3}, {"s", 7}}),
                        Value::map({{"i", 2.0}, {"s", 2.5}}), Value::map({{"i", true}, {"s", 7.0}})};
  for (const Value& env : envs) {
    const auto direct = gen._direct_var_column(xi, env);
    ASSERT_TRUE(direct.has_value()) << env.repr();
    const EvalResult r = gen._eval_expr(xi, env);
    // Takes the evaluator's first coefficient key and turns it into a column for comparison.
    const Value key = r.coefs.as_map().entries().at(0).first;
    EXPECT_EQ(*direct, gen._column_of(key)) << env.repr();
  }
  EXPECT_EQ(gen._direct_var_column(indexed("t", {ref_index("r")}), Value::map({{"r", Value::tuple({1, "p"})}})),
            std::optional<std::int64_t>(gen._column_of(Value("t[(1, 'p')]"))));
  EXPECT_EQ(gen._direct_var_column(indexed("u", {lit_index(7)}), Value::map()),
            std::optional<std::int64_t>(gen._column_of(Value("u_7"))));
  // left to the evaluator: out of range, not a member, unbound, computed index, parameters
  for (const Value& env : {Value::map({{"i", 4}, {"s", "a"}}), Value::map({{"i", 1}, {"s", "z"}}),
                           Value::map({{"i", 1.5}, {"s", "a"}}), Value::map({{"s", "a"}})}) {
    EXPECT_FALSE(gen._direct_var_column(xi, env).has_value()) << env.repr();
  }
  // i + 1 and i - 1 over loop integers: the evaluator's column
  for (const char* op : {"+", "-"}) {
    // i + 1 and i - 1 at i = 2 select columns 3 and 1, both inside the range, so the shortcut
    // resolves them.
    const Value shifted = indexed("x", {bin(op, name("i"), lit_index(1)), ref_index("s")});
    const Value env = Value::map({{"i", 2}, {"s", "a"}});
    const auto direct = gen._direct_var_column(shifted, env);
    ASSERT_TRUE(direct.has_value()) << op;
    const Value coefs = gen._eval_expr(shifted, env).coefs;
    EXPECT_EQ(*direct, gen._column_of(coefs.as_map().entries().at(0).first)) << op;
  }
  // i + 1 at i = 3 falls outside 1..3, so no value. A "*" index is never taken by the shortcut,
  // and i = 1.0 is not shifted, though a plain 2.0 index is accepted.
  EXPECT_FALSE(gen._direct_var_column(indexed("x", {bin("+", name("i"), lit_index(1)), ref_index("s")}),
                                      Value::map({{"i", 3}, {"s", "a"}}))
                   .has_value());
  EXPECT_FALSE(gen._direct_var_column(indexed("x", {bin("*", name("i"), lit_index(1)), ref_index("s")}),
                                      Value::map({{"i", 1}, {"s", "a"}}))
                   .has_value());
  EXPECT_FALSE(gen._direct_var_column(indexed("x", {bin("+", name("i"), lit_index(1)), ref_index("s")}),
                                      Value::map({{"i", 1.0}, {"s", "a"}}))
                   .has_value());
  // S is a set, not a decision variable, so there is no column.
  EXPECT_FALSE(gen._direct_var_column(indexed("S", {lit_index(1)}), Value::map()).has_value());
}

// Interval arithmetic over small forms. Any side without a bound makes the whole result (None,
// None), as 3*f and b + f show. b - k pairs opposite ends: 0 - 8 = -8 and 1 - 2 = -1. The
// collected upper bound 5 does not widen b beyond 0..1.
TEST(IntervalTest, LinearBoundsOfSmallForms) {
  Built built({decl("dvar", "b", {{"var_type", "boolean"}}), decl("dvar", "k", {{"var_type", "int+"}}),
               decl("dvar", "f", {{"var_type", "float"}})});
  SciPyCSCCodeGenerator& gen = built.gen;
  // Collected bounds are set directly, replacing what the constraint pass would gather. k takes
  // 2..8 from them, and f gets only a lower bound.
  gen._collected_lbs = Value::map({{"k", 2}, {"f", 3}});
  gen._collected_ubs = Value::map({{"k", 8}, {"b", 5}});
  auto text = [&](const Value& node) {
    auto [lo, hi] = gen._linear_bounds_safe(node);
    return Value::tuple({lo, hi}).repr();
  };
  EXPECT_EQ(text(name("b")), "(0.0, 1.0)");
  EXPECT_EQ(text(name("k")), "(2, 8)");
  EXPECT_EQ(text(name("f")), "(3, None)");
  EXPECT_EQ(text(num(4)), "(4.0, 4.0)");
  EXPECT_EQ(text(bin("*", num(-2), name("b"))), "(-2.0, -0.0)");
  EXPECT_EQ(text(bin("*", num(3), name("f"))), "(None, None)");
  EXPECT_EQ(text(bin("+", name("b"), name("k"))), "(2.0, 9.0)");
  EXPECT_EQ(text(bin("-", name("b"), name("k"))), "(-8.0, -1.0)");
  EXPECT_EQ(text(bin("+", name("b"), name("f"))), "(None, None)");
  // A unary node is negated only when its op is "-". The uminus node type is not handled and gives
  // no bounds. A none node raises a TypeError.
  EXPECT_EQ(text(un("unaryop", name("k"))), "(None, None)");  // no op "-"
  EXPECT_EQ(text(Value::map({{"type", "unaryop"}, {"op", "-"}, {"value", name("k")}})), "(-8.0, -2.0)");
  EXPECT_EQ(text(un("uminus", name("b"))), "(None, None)");
  EXPECT_THROW(gen._linear_bounds_safe(Value()), TypeError);
}

// The forall gives x_1..x_3 a lower bound of 10, and x_2 later rises to 20. The base name x takes
// the smallest element bound, 10.0, and only when every element has a bound.
TEST(CollectedBoundsTest, BaseNameBoundOnlyWhenEveryElementHasOne) {
  auto built_with = [](Value filter) {
    auto b = std::make_unique<Built>(
        ValueVector{decl("dvar_indexed", "x", {{"dimensions", Value::list({range_index(num(1), num(3))})}})},
        ValueVector{forall_over("i", num(1), num(3), constraint(">=", indexed("x", {ref_index("i")}), num(10)), filter),
                    constraint(">=", indexed("x", {lit_index(2)}), num(20)),
                    constraint("<=", indexed("x", {lit_index(2)}), num(30))});
    // The bounds are collected while the constraint pass runs, so the pass must run before they
    // are read.
    b->constraints();
    return b;
  };
  auto all = built_with(Value());
  SciPyCSCCodeGenerator& gen = all->gen;
  EXPECT_EQ(gen._collected_lbs->repr(), "{'x_1': 10.0, 'x_2': 20.0, 'x_3': 10.0, 'x': 10.0}");
  EXPECT_EQ(gen._collected_ubs->repr(), "{'x_2': 30.0}");  // one element only: no base bound
  // The filter i != 3 leaves x_3 without a lower bound, so x gets no base bound.
  auto two = built_with(bin("!=", name("i"), num(3)));
  EXPECT_FALSE(two->gen._collected_lbs->has(Value("x")));
}

// The first row is built before ghost fails. After the failure, _allow_symbolic_bool is false
// again, and b_ub still shows no rows, so that first row never reached it.
TEST(ConstraintPassTest, FailureRestoresFlagAndKeepsMatrices) {
  Built built({decl("dvar", "x")}, {constraint("<=", name("x"), num(1)), constraint("<=", name("ghost"), num(1))});
  SciPyCSCCodeGenerator& gen = built.gen;
  EXPECT_THROW(gen._build_constraints(), ModelError);
  EXPECT_EQ(gen._allow_symbolic_bool, std::optional<bool>(false));
  EXPECT_EQ(gen.b_ub.repr(), "[]");
}

// The objective x gives c = [1, 0, 0] after the pass. The column added beforehand appears in every
// emitted table, and A_ub takes the shape (1, 3).
TEST(ConstraintPassTest, PlaceholderLinesFollowColumnsAddedDuringThePass) {
  Built built({decl("dvar", "x"), decl("dvar", "y")}, {constraint("<=", bin("+", name("x"), name("y")), num(4))},
              Value::map(), name("x"));
  SciPyCSCCodeGenerator& gen = built.gen;
  // a column that reached the tables without an objective entry
  gen._register_column(gen.var_names, "extra", "extra");
  // Bounds and integrality are extended by hand, but c is not. The pass itself pads c with 0.0 for
  // the extra column.
  gen.bounds.as_list().push_back(Value::list({0, 1}));
  gen.integrality->as_list().push_back(1);
  gen._build_constraints();
  // Joins every line that starts with the prefix, each followed by "|", so a duplicated line would
  // show up twice.
  auto line_starting = [&](const std::string& prefix) {
    std::string found;
    for (const Value& ln : gen.scipy_code_lines.items()) {
      if (ln.as_text().rfind(prefix, 0) == 0) found += ln.as_text() + "|";
    }
    return found;
  };
  EXPECT_EQ(line_starting("c = "), "c = [1.0, 0.0, 0.0]|");
  EXPECT_EQ(line_starting("var_names = "), "var_names = ['x', 'y', 'extra']|");
  EXPECT_EQ(line_starting("bounds = "), "bounds = [[None, None], [None, None], [0, 1]]|");
  EXPECT_EQ(line_starting("integrality = "), "integrality = [0, 0, 1]|");
  EXPECT_EQ(line_starting("A_ub = "),
            "A_ub = csr_matrix((A_ub_data, (A_ub_rows, A_ub_cols)), shape=(1, 3)) if len(b_ub) > 0 else None|");
  EXPECT_EQ(gen.A_ub.repr(), "[[1.0, 1.0, 0.0]]");
  EXPECT_EQ(gen.c.repr(), "[1.0, 0.0, 0.0]");
}

// A forall with no iterators emits its body once. When both "constraint" and "constraints" are
// present, only the single constraint is used. A loop variable hides a data parameter of the same
// name. A reversed range such as 3..1 emits no rows.
TEST(ForallTest, BodiesIterationsFiltersAndMissingParts) {
  const Value row = constraint("<=", name("x"), name("k"));
  auto rows_of = [&](Value forall) {
    Built built({decl("dvar", "x")}, {forall});
    // k is added to the data after construction, so it is visible to the pass as a parameter.
    built.gen.data_dict.as_map().set("k", 1);
    built.gen._build_constraints();
    return built.gen.b_ub.repr();
  };
  Value no_iterators = Value::map({{"type", "forall_constraint"}, {"iterators", Value::list()}, {"constraint", row}});
  EXPECT_EQ(rows_of(no_iterators), "[1.0]");
  Value both = forall_over("k", num(1), num(2), row);
  both.as_map().set("constraints", Value::list({row, row}));
  EXPECT_EQ(rows_of(both), "[1.0, 2.0]");  // the single constraint wins; k is the loop value here
  // The filter k > 1 over 1..3 keeps k = 2 and 3, giving right-hand sides 2.0 and 3.0.
  EXPECT_EQ(rows_of(forall_over("k", num(1), num(3), row, bin(">", name("k"), num(1)))), "[2.0, 3.0]");
  // a filter that cannot be decided is an error, never "keep every combination"
  EXPECT_EQ(error_text([&] { rows_of(forall_over("k", num(1), num(2), row, bin(">", name("nowhere"), num(1)))); }),
            "Semantic Error: Parameter or variable 'nowhere' with indices None not found in environment.");
  EXPECT_EQ(error_text([&] { rows_of(forall_over("k", num(1), num(2), row, bin(">=", name("x"), num(0)))); }),
            "Semantic Error: The filter of a forall depends on decision variables or cannot be decided: (x >= 0)");
  EXPECT_EQ(rows_of(forall_over("k", num(3), num(1), row)), "[]");
  Value missing = Value::map({{"type", "forall_constraint"}, {"constraint", row}});
  EXPECT_EQ(error_text([&] { rows_of(missing); }),
            "Semantic Error: Unsupported forall_constraint type: missing iterators");
  Value bodiless = Value::map({{"type", "forall_constraint"}, {"iterators", Value::list()}});
  EXPECT_EQ(error_text([&] { rows_of(bodiless); }),
            "Semantic Error: Unsupported forall_constraint type: missing constraint(s)");
}

TEST(AccumulationTest, LinearFormsOfSidesKeyedByVariable) {
  Built built({decl("dvar", "y"),
               decl("dvar_indexed", "x", {{"dimensions", Value::list({range_index(num(1), num(2))})}})});
  SciPyCSCCodeGenerator& gen = built.gen;
  // The flag is set by hand because the accumulator is called directly here, outside the
  // constraint pass that otherwise sets and restores it.
  gen._allow_symbolic_bool = true;
  const Value s = sum({iter("i", range(num(1), num(2)))}, indexed("x", {ref_index("i")}));
  auto form = [&](const Value& e) {
    // Returns the coefficient map, keyed by column name in first-seen order, together with the
    // constant term.
    auto [coefs, k] = gen._accumulate_sum_to_dict(e, Value::map());
    return coefs.repr() + " " + Value(k).repr();
  };
  EXPECT_EQ(form(bin("-", name("y"), s)), "{'y': 1.0, 'x_1': -1.0, 'x_2': -1.0} 0.0");
  // x_1 appears both alone and inside the sum, so its coefficients add up to 2.0.
  EXPECT_EQ(form(bin("+", indexed("x", {lit_index(1)}), s)), "{'x_1': 2.0, 'x_2': 1.0} 0.0");
  EXPECT_EQ(form(bin("-", s, num(2))), "{'x_1': 1.0, 'x_2': 1.0} -2.0");
  EXPECT_EQ(form(bin("-", num(3), paren(name("y")))), "{'y': -1.0} 3.0");
  EXPECT_EQ(form(sum({iter("i", range(num(3), num(1)))}, indexed("x", {ref_index("i")}))), "{} 0.0");
  // a product or quotient with a factor without variables scales the other side
  EXPECT_EQ(form(bin("*", s, num(2))), "{'x_1': 2.0, 'x_2': 2.0} 0.0");
  // 3 * (s - 1) scales both the coefficients and the constant: x_1 and x_2 get 3, and the constant
  // is -3.
  EXPECT_EQ(form(bin("*", num(3), bin("-", s, num(1)))), "{'x_1': 3.0, 'x_2': 3.0} -3.0");
  // The sum of i over 1..3 has no variables and evaluates to 6, so it scales y.
  EXPECT_EQ(form(bin("*", name("y"), sum({iter("i", range(num(1), num(3)))}, name("i")))), "{'y': 6.0} 0.0");
  EXPECT_EQ(form(bin("/", s, num(4))), "{'x_1': 0.25, 'x_2': 0.25} 0.0");
  EXPECT_EQ(error_text([&] { form(bin("*", name("y"), s)); }),
            "Semantic Error: A product of two expressions with decision variables is not linear");
  EXPECT_EQ(error_text([&] { form(bin("/", name("y"), s)); }),
            "Semantic Error: Unsupported nonlinear term type: division by variable");
  // A sum over the empty range 1..0 is 0, so dividing by it raises a division-by-zero error
  // instead of a nonlinearity error.
  EXPECT_EQ(error_text([&] { form(bin("/", name("y"), sum({iter("i", range(num(1), num(0)))}, name("i")))); }),
            "Semantic Error: Division by zero");
  EXPECT_EQ(error_text([&] { form(bin("^", s, num(2))); }),
            "Semantic Error: Unsupported operator in binop-with-sum: ^");
}

}  // namespace
}  // namespace ostrel::codegen
