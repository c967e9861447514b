// Big-M rows under an indicator: M from the declared range, from the bounds
// the model's rows imply (sized when the pass ends), BIG_M_DEFAULT with a
// warning where nothing bounds the form, and the refusal of an M the solver
// cannot resolve.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "codegen/generator.h"
#include "codegen/logic/truth.h"
#include "core/errors.h"
#include "logic_fixture.h"

namespace ostrel::codegen {
namespace {

using namespace nodes;
using logic_fixture::con;
using logic_fixture::dvar;

// lo <= n <= hi, as the front end writes a declared range
ValueVector within(const char* n, double lo, double hi) { return {con(">=", name(n), num(lo)), con("<=", name(n), num(hi))}; }

struct Built : logic_fixture::Generated {
  using Generated::Generated;
  std::int64_t col(const char* key) { return gen._column_of(Value(key)); }
  // terms·x <= rhs under a new flag at 1; the flag's coefficient and the
  // row's right-hand side once the pass has ended
  std::pair<double, double> row_under(logic::Terms terms, double rhs, RowMargin margin = RowMargin::Exact) {
    std::int64_t flag = -1;
    gen._with_logic_build([&] {
      flag = logic::new_column(gen, "flag", 0.0, 1.0, true);
      logic::post_le_under(gen, terms, rhs, flag, true, margin);
    });
    const SparseRows& ub = gen._row_store.ub;
    for (std::size_t k = ub.nnz(); k-- > 0;) {
      if (ub.cols[k] == flag) return {ub.data[k], ub.rhs[static_cast<std::size_t>(ub.rows[k])]};
    }
    return {0.0, 0.0};
  }
};

TEST(LogicBigM, EachRowCoversItsWholeRange) {
  Built b({dvar("x", "float")}, within("x", -3.0, 7.0));
  // x <= 2 under the flag: with the flag off x reaches 7, M = 5
  EXPECT_EQ(b.row_under({{b.col("x"), 1.0}}, 2.0), std::pair(5.0, 7.0));
  // strict: the margin comes off the right-hand side and M still reaches 7
  const auto [m, rhs] = b.row_under({{b.col("x"), 1.0}}, 2.0, RowMargin::Strict);
  EXPECT_DOUBLE_EQ(rhs - m, 2.0 - STRICT_MARGIN);
  EXPECT_DOUBLE_EQ(rhs, 7.0);
  // a row that holds over the whole range is not written
  const std::size_t rows = b.gen._row_store.ub.rhs.size();
  b.gen._with_logic_build([&] { logic::post_le_under(b.gen, {{b.col("x"), 1.0}}, 8.0, b.col("x"), true); });
  EXPECT_EQ(b.gen._row_store.ub.rhs.size(), rows);
  EXPECT_TRUE(b.gen._build_warnings.empty());
}

TEST(LogicBigM, BoundsImpliedByChainsOfRowsSizeTheRow) {
  // x <= y + w, y + w <= 5e6 over float+: x reaches 1e7 at most (y and w
  // 5e6 each); 2k <= v, v <= u, u <= 7: the integer k reaches 3
  Built b({dvar("x", "float+"), dvar("y", "float+"), dvar("w", "float+"), dvar("k", "int"), dvar("v", "float"),
           dvar("u", "float")},
          {con("<=", name("x"), bin("+", name("y"), name("w"))), con("<=", bin("+", name("y"), name("w")), num(5e6)),
           con("<=", bin("*", num(2), name("k")), name("v")), con("<=", name("v"), name("u")),
           con("<=", name("u"), num(7))});
  const auto [m, rhs] = b.row_under({{b.col("x"), 1.0}}, 0.0);
  EXPECT_NEAR(m, 1e7, 1.0);  // loosened by a hair against rounding
  EXPECT_GE(m, 1e7);
  EXPECT_EQ(rhs, m);
  EXPECT_EQ(b.row_under({{b.col("k"), 1.0}}, 1.0).first, 2.0);
  EXPECT_TRUE(b.gen._build_warnings.empty());
}

TEST(LogicBigM, DeclaredRangesAreNarrowedByTheRowsWhateverTheirOrder) {
  // declared -1e7..1e7, the rows give 1..2 (x <= 2 + 2*y/3, y in -1..0,
  // rounded inward for an integer) and z = 3 - x; the float w is held by
  // w <= 10 only: its strict margin follows that reach, not the declaration
  ValueVector rows = within("x", -1e7, 1e7);
  for (const Value& r : within("y", -1.0, 0.0)) rows.push_back(r);
  for (const Value& r : within("w", -1e7, 1e7)) rows.push_back(r);
  rows.push_back(con("<=", name("x"), bin("+", num(2), bin("/", bin("*", num(2), name("y")), num(3)))));
  rows.push_back(con(">=", name("x"), bin("+", num(1), bin("/", bin("*", num(2), name("y")), num(3)))));
  rows.push_back(con("==", name("z"), bin("-", num(3), name("x"))));
  rows.push_back(con("<=", name("w"), num(10)));
  Built b({dvar("x", "int"), dvar("y", "int"), dvar("z", "int"), dvar("w", "float")}, rows);
  EXPECT_EQ(b.row_under({{b.col("x"), 1.0}}, 1.0).first, 1.0);
  // -x <= 0 holds over the narrowed range: a harmless M of 1
  EXPECT_EQ(b.row_under({{b.col("x"), -1.0}}, 0.0).first, 1.0);
  // z in 1..2 through the equality: z + 4x reaches 2 + 8
  EXPECT_EQ(b.row_under({{b.col("z"), 1.0}, {b.col("x"), 4.0}}, 6.0).first, 4.0);
  // x <= 0 holds nowhere in 1..2: the row only says that its flag is off
  EXPECT_EQ(b.row_under({{b.col("x"), 1.0}}, 0.0), std::pair(1.0, 0.0));
  const auto [m, rhs] = b.row_under({{b.col("w"), 1.0}}, 0.0, RowMargin::Strict);
  EXPECT_NEAR(rhs - m, -STRICT_MARGIN, 1e-12);
  EXPECT_NEAR(m, 10.0 + STRICT_MARGIN, 1e-6);
  EXPECT_TRUE(b.gen._build_warnings.empty());
}

TEST(LogicBigM, AStrictMarginIsTheComparisonsOwnAndNothingIsToldOfTheShape) {
  // M·1e-6 reaches an integer step: no warning from the shape (whether the
  // solver's tolerance opened the row is the answer's certificate to tell)
  ValueVector rows = within("x", -1e7, 1e7);
  for (const Value& r : within("y", 0.0, 3.0)) rows.push_back(r);
  for (const Value& r : within("f", 0.0, 5e5)) rows.push_back(r);
  Built b({dvar("x", "int"), dvar("y", "int"), dvar("f", "float")}, rows);
  EXPECT_EQ(b.row_under({{b.col("x"), 1.0}, {b.col("y"), 1.0}}, 0.0).first, 1e7 + 3.0);
  // a strict float form over a wide range: the margin of its side alone
  // (1e-4 here, 1e-9 of a side past 1e5), whatever the range
  auto [m, rhs] = b.row_under({{b.col("f"), 1.0}}, 0.0, RowMargin::Strict);
  EXPECT_NEAR(rhs - m, -STRICT_MARGIN, 1e-9);
  EXPECT_DOUBLE_EQ(rhs, 5e5);
  std::tie(m, rhs) = b.row_under({{b.col("f"), 1.0}}, 4e5, RowMargin::Strict);
  EXPECT_NEAR(rhs - m, 4e5 - 4e-4, 1e-9);
  EXPECT_DOUBLE_EQ(strict_margin(-3e8), 0.3);
  EXPECT_TRUE(b.gen._build_warnings.empty());
}

TEST(LogicBigM, UnboundedColumnsAreTakenWithinABoxOfTheDefaultWidth) {
  Built b({dvar("x", "float"), dvar("y", "float+"), dvar("sA", "float+"), dvar("sB", "float+")},
          {con(">=", name("y"), name("x"))});
  // x has no bound above: within -1e6..1e6 (y's least, 0, bounds -2.5*y)
  EXPECT_EQ(b.row_under({{b.col("x"), 1.0}, {b.col("y"), -2.5}}, 3.0).first, BIG_M_DEFAULT);
  // the M covers the whole row, its side too: sB - sA <= -604800 lets the
  // form reach 1e6 (sB within 0..1e6) with its flag off
  EXPECT_EQ(b.row_under({{b.col("sB"), 1.0}, {b.col("sA"), -1.0}}, -604800.0).first, 1604800.0);
  // the solve steps raise the box: each row's M per unit of its width
  ASSERT_EQ(b.gen._default_m_entries.size(), 2u);
  EXPECT_EQ(b.gen._default_m_entries[1].coef, 1.0);
  EXPECT_EQ(b.gen._default_m_entries[1].side, 1.0);
  // what the box takes is for the steps' warning, not the build's
  EXPECT_TRUE(b.gen._build_warnings.empty());
  ASSERT_EQ(b.gen._default_m_boxes.size(), 2u);
  EXPECT_EQ(b.gen._default_m_boxes[0].second,
            "no bound on the form 'x - 2.5*y' follows from the declarations or the model's linear rows: the big-M of "
            "this constraint takes 'x' within -1e+06..1e+06, a box of BIG_M_DEFAULT = 1e+06 around what is known of "
            "it");
  EXPECT_EQ(b.gen._default_m_boxes[1].second,
            "no bound on the form 'sB - sA' follows from the declarations or the model's linear rows: the big-M of "
            "this constraint takes 'sB' within 0..1e+06, a box of BIG_M_DEFAULT = 1e+06 around what is known of it");
}

TEST(LogicBigM, AColumnBoundedInEveryBranchNeedsNoDefault) {
  // b => x <= 3e6 and !b => x <= 0 bound x by 3e6; the flags of
  // (y <= 5) || (y <= 10) bound y by 10: a row over x + y under a third flag
  // takes M = 3e6 + 10 - 1, and nothing is boxed
  Built b({dvar("x", "float+"), dvar("y", "float+"), dvar("b", "boolean")});
  std::int64_t flag = -1;
  b.gen._with_logic_build([&] {
    logic::post_le_under(b.gen, {{b.col("x"), 1.0}}, 3e6, b.col("b"), true);
    logic::post_le_under(b.gen, {{b.col("x"), 1.0}}, 0.0, b.col("b"), false);
    logic::Atom y5;
    y5.terms = {{b.col("y"), 1.0}};
    y5.constant = -5.0;
    y5.op = "<=";
    logic::Atom y10 = y5;
    y10.constant = -10.0;
    logic::post_dnf(b.gen, logic::Dnf{{y5}, {y10}});
    flag = logic::new_column(b.gen, "flag", 0.0, 1.0, true);
    logic::post_le_under(b.gen, {{b.col("x"), 1.0}, {b.col("y"), 1.0}}, 1.0, flag, true);
  });
  const SparseRows& ub = b.gen._row_store.ub;
  double m = 0.0;
  for (std::size_t k = 0; k < ub.nnz(); ++k)
    if (ub.cols[k] == flag) m = ub.data[k];
  EXPECT_NEAR(m, 3e6 + 10.0 - 1.0, 1e-2);
  EXPECT_TRUE(b.gen._default_m_entries.empty());
  EXPECT_TRUE(b.gen._default_m_boxes.empty());
  // with one branch open (no row under !b), x has no bound: the default box
  Built open({dvar("x", "float+"), dvar("b", "boolean")});
  const auto [box_m, box_rhs] = open.row_under({{open.col("x"), 1.0}}, 1.0);
  EXPECT_EQ(box_m, BIG_M_DEFAULT);
  EXPECT_EQ(box_rhs, 1.0 + BIG_M_DEFAULT);
  EXPECT_EQ(open.gen._default_m_entries.size(), 1u);
}

TEST(LogicBigM, BeyondWhatTheSolverResolvesIsRefused) {
  ValueVector rows = within("x", -1e15, 1e15);
  for (const Value& r : within("z", 0.0, 1.0)) rows.push_back(r);
  for (const Value& r : within("u", 0.0, 1e9)) rows.push_back(r);
  rows.push_back(con("<=", name("y"), bin("*", num(1e12), name("z"))));
  Built b({dvar("x", "float"), dvar("y", "float+"), dvar("z", "float"), dvar("u", "float")}, rows);
  try {
    b.row_under({{b.col("x"), 1.0}}, 0.0);
    FAIL() << "no refusal";
  } catch (const ModelError& e) {
    EXPECT_EQ(e.message().str(),
              "this logical constraint needs a big-M of 1e+15 for the form 'x', more than the solver can resolve "
              "beside its coefficients (at most 1e+09 times the largest, 1): tighten the bounds of 'x' (now "
              "-1e+15..1e+15)");
  }
  // a bound the rows imply is held to the same rule when the pass ends
  EXPECT_THROW(b.row_under({{b.col("y"), 1.0}}, 0.0), ModelError);
  // 1e9 times the coefficient is still resolved
  EXPECT_EQ(b.row_under({{b.col("u"), 2.0}}, 0.0).first, 2e9);
}

}  // namespace
}  // namespace ostrel::codegen
