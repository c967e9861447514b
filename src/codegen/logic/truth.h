// Truth-valued constraints as rows: the linearizer's logical handlers turn
// comparisons, negations, conjunctions, disjunctions and implications over
// decision variables into a disjunctive form over atoms (a linear form
// compared with zero, or a literal on a 0/1 column) and post that form as
// exact big-M rows.
//
// Exactness: for every assignment of the model's columns within their
// bounds, the rows can be completed by the auxiliary binaries exactly when
// the expression has the truth value asked of it. Comparisons over
// integer-valued forms (integer columns, coefficients scaled to integers:
// integer_row) become integer rows, a strict one shifted by one; over other
// forms a strict comparison holds from the margin strict_margin on
// (generator.h) and fails as its exact negation, so only a point strictly
// inside the margin is left out. Big-M values come from the interval of the
// whole form, constant included; an unbounded form is sized from the bounds
// the model's rows imply, and a form nothing bounds takes its columns
// within a box of BIG_M_DEFAULT around what is known of them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codegen/generator.h"

namespace ostrel::codegen::logic {

using Gen = SciPyCSCCodeGenerator;
using Terms = std::vector<std::pair<std::int64_t, double>>;

// One condition of a disjunct.
struct Atom {
  // A literal: the 0/1 column `col` is 1 (positive) or 0 (negative).
  bool literal = false;
  std::int64_t col = -1;
  bool positive = true;
  // Otherwise: terms·x + constant OP 0 with OP one of "<=", "<", "==".
  Terms terms;
  double constant = 0.0;
  // the constant's exact value where it has more digits than its double
  // (1 + 1e-16): the integer row of the atom is rounded from it
  ExactNumber exact_constant;
  bool has_exact = false;
  // the exact coefficients of `terms` that no double holds (x/7's 1/7),
  // signed as the terms: the integer row of the atom is scaled by them
  ExactCoefficients exact_terms;
  std::string op;
};
using Conj = std::vector<Atom>;  // all hold together
using Dnf = std::vector<Conj>;   // at least one conjunction holds; [] is false, [[]] is true

// A truth value that is known (a constant) or carried by a literal.
struct TruthLiteral {
  std::optional<bool> constant;
  std::int64_t col = -1;
  bool positive = true;
};

// True for a node whose value is a truth: a comparison (binop with a
// comparison operator, or a `constraint` node), `and`, `or`, `not`,
// `implies`, a boolean literal, parentheses around one of these.
bool is_truth_node(const Value& node);
// True when the expression holds a truth node or a maxl/minl anywhere
// below its arithmetic (the linear accumulator then needs this module).
bool holds_logic(const Value& node);
// True when a node may stand for decision variables: it holds a name or an
// indexed name that columns answer to (a name the environment binds, an
// iterator, does not).
bool may_name_columns(Gen& g, const Value& node, const Value& env);

// The disjunctive form of the node's truth (negated when `negate`).
Dnf truth_dnf(Gen& g, const Value& node, const Value& env, bool negate);
// How the flags of a posted disjunction are named: "or_flag_" and the
// disjunct's position, or, for an implication, "implication_flag_c" and the
// generator's implication counter; a taken name gets "_" and a number.
enum class FlagScheme { Disjunct, Implication };
// Writes rows that force the form to hold: a disjunct that is one literal
// on a 0/1 column is its own indicator, every other disjunct gets a flag.
void post_dnf(Gen& g, const Dnf& dnf, FlagScheme scheme = FlagScheme::Disjunct);
// A literal equal to the node's truth: a constant, an existing 0/1 column
// when the truth is one, else the boolean encoder's binary (_bool_expr_var).
TruthLiteral truth_literal(Gen& g, const Value& node, const Value& env);

// The disjunctive form of a linear form compared with zero.
// The refusal of a comparison whose constant side is not a number
// (infinity - infinity, 0 * infinity): the solver would only fail on it.
inline constexpr const char* kSideNotANumber =
    "the right side of this constraint or bound is not a number (it computes to infinity - infinity, 0 * infinity "
    "or the like)";

// maxint, OPL's largest integer (2147483647), as the whole loose side of a
// constraint whose other side holds columns (x <= maxint, -maxint <= x,
// and as computed: x + y <= m with int m = maxint, a bound `in 0..m`)
// bounds nothing, as infinity there: the row is left out. Used as a truth
// (under =>, ||, ...) such a comparison compares numbers.
inline constexpr double kMaxint = 2147483647.0;
bool loose_side_is_maxint(const std::string& op, const Gen::LinearForm& lhs, const Gen::LinearForm& rhs);

Dnf compare_form(Gen& g, Terms terms, double constant, const std::string& op, bool negate);
// The same with the constant's exact value (a form's folded constant), and
// the exact values of the coefficients that no double holds.
Dnf compare_form(Gen& g, Terms terms, const ExactNumber& constant, const std::string& op, bool negate,
                 const ExactCoefficients& exact_terms = {});

// Interval of terms·x from the declared and collected bounds (infinite
// sides when unbounded).
std::pair<double, double> terms_range(Gen& g, const Terms& terms);
// Interval of one column from its declared bounds intersected with the
// collected bounds of its key; and the interval that the rows already in
// the store imply for it (used where the first is unbounded).
std::pair<double, double> declared_range(Gen& g, std::int64_t col);
std::pair<double, double> implied_range(Gen& g, std::int64_t col);
// A comparison terms·x OP rhs (OP "<=", "<" or "==") over integer columns
// as a row of integer coefficients with no common factor and an integer
// right-hand side, exact: 0.5·x + 0.5·y < 1 is x + y <= 1, 0.00001·s <
// 0.00006 is s <= 5, 2.0000001·t <= 10 is t <= 4. The coefficients are
// scaled by the power of ten of the decimals they are written with (a
// double stands for the shortest decimal that reads back as it), else by
// the least common multiple of the denominators of the fractions they
// stand for (thirds, sevenths; x/d's 1/d from `exact_terms`), and divided
// by their common factor, as far as the scaled form's values stay integers
// a double holds exactly and its coefficients stay below 1e15 (the solver
// refuses larger ones). The side is scaled and rounded exactly from its
// exact value or its shortest decimal (a side scaled by a searched
// multiplier to the last bits of a double).
// nullopt when a column is not integer, and when no such scale exists: the
// statement then gets the warning `warn` names (ScaleWarning::Truth: the
// comparison takes the margin of a continuous form; ScaleWarning::None
// leaves out the warning and the search for a multiplier). An equality no
// integer point meets has `met` false.
// What a row that finds no exact scale gets: nothing, the warning of a
// truth's comparison (decided with a margin), or that of a plain row
// (written as it is).
enum class ScaleWarning { None, Truth, Row };
struct IntegerRow {
  Terms terms;
  double rhs = 0.0;
  bool met = true;
  double scale = 1.0;  // terms are the written ones times this
};
// `exact`, where given, is the side's exact value (rounded from it where it
// has more than 15 digits). `exact_terms`, where given, holds the exact
// values of coefficients that no double holds (x/d's 1/d, for any d of 64
// bits): such a form is scaled by the least common multiple of the exact
// values' denominators, and its side rounded exactly, never from doubles
// (a term whose double is not that of its exact value, or of the value
// negated, is read from its double).
std::optional<IntegerRow> integer_row(Gen& g, const Terms& terms, double rhs, const std::string& op,
                                      ScaleWarning warn = ScaleWarning::Truth, const ExactNumber* exact = nullptr,
                                      const ExactCoefficients* exact_terms = nullptr);
// A plain row (op "==", "<=" or ">=") over integer columns with a
// coefficient that is not an integer, written as its integer row
// (integer_row): -6.5287996·s >= -6.5287995 is s <= 0, which the solver's
// tolerances could not tell from s <= 1; with integer coefficients and a
// side off an integer, the row with its side rounded (x + y <= 2.9999999 is
// x + y <= 2; an equality is infeasible). False when the row is neither, or
// finds no exact scale (then with a warning): nothing is written, and the
// caller writes the row as it is.
bool post_scaled_row(Gen& g, RowBuilder& row, const ExactNumber& side, const std::string& op);
// The one finishing step of a plain row (op "==", "<=" or ">=", also "<"
// and ">" for a row with no column left) of both roads: the coefficients
// merged; a row with no column left decided exactly as a comparison of
// numbers (left out when it holds, the model infeasible when not); over
// integer columns the integer row with its side rounded from its exact
// value (post_scaled_row); coefficients of 1e15 and more brought within
// what the solver takes, or refused with a located error; then committed
// as doubles.
void post_linear_row(Gen& g, RowBuilder& row, const ExactNumber& side, const std::string& op);
// A row terms op side whose coefficients reach 1e15 (kSolverCoefficientLimit)
// divided by a power of ten that brings them below, where every divided
// coefficient and the side stay exact as doubles and none falls to 1e-9:
// the largest such power (1e15*x + 3e15*y >= 3e15 is x + 3*y >= 3);
// where even the least that brings them below fails, a ModelError names
// the coefficient and the limit. Returns the power k (10^k), 0 for rows
// below the limit, which are left as they are. For every row the solver
// gets: plain rows, truths and big-M rows.
int divide_within_limits(Gen& g, Terms& terms, ExactNumber& side);
// A row terms op side with a coefficient that the solver drops as 0 (at
// most kSolverSmallestCoefficient, not 0), its largest below 1e15: the
// terms and side times the power of ten 10^k that lifts every coefficient
// above what the solver drops, and that for a row of such coefficients only
// brings its largest to 1 or more, exactly (a coefficient from exact_of
// where it has one): x + 1e-12*y <= 1 is 1e4*x + 1e-8*y <= 1e4, 1e-12*x >=
// 1e-12 is x >= 1. Where that power brings the largest to 1e15 or more a
// ModelError names the two coefficients. k is returned, 0 for a row left as
// it is. The raised coefficients no double holds go to `unheld`, at their
// positions.
int raise_tiny_row(Gen& g, Terms& terms, const std::function<const ExactNumber*(std::int64_t)>& exact_of,
                   ExactNumber& side, ExactTerms* unheld);
// The terms of a row divided by 10^divided (and multiplied by scale, an
// integer row) as the model writes them, for messages.
Terms undivided_terms(const Terms& terms, int divided, double scale = 1.0);
// The greatest common divisor of whole coefficients of at most 2^53 (1
// where one is not such a number, or the row is empty).
std::int64_t common_divisor(const Terms& terms);
// Integer columns and integer coefficients only.
bool terms_integral(Gen& g, const Terms& terms);
// A coefficient of |a| in a message, in full: whole numbers without a
// fraction ("2", "33333"), others as their shortest decimal ("0.33333").
std::string coefficient_text(double a);
// A column whose values are 0 and 1 only (integer, bounds within [0, 1]).
bool is_01_column(Gen& g, std::int64_t col);
// Terms merged per column in ascending order, vanishing ones dropped.
Terms merge_terms(const Terms& terms);

// Registers a new column with its bounds and integrality under a free key
// derived from `base`; returns the column position.
std::int64_t new_column(Gen& g, const std::string& base, double lower, double upper, bool integer);
// A new flag of a posted disjunction (see FlagScheme).
std::int64_t new_flag(Gen& g, FlagScheme scheme, std::size_t position);
// terms·x <= rhs whenever the indicator literal holds (ind at 1 when
// ind_positive, at 0 otherwise), as a big-M row whose M lets the form reach
// the top of its range with the indicator off. `margin` says whether a
// strict comparison's margin comes off rhs (RowMargin, generator.h).
// `scale`: the terms are the model's times this (an integer row), for
// messages; `divided`: the terms are those times 10^-divided (a row brought
// within the solver's limit), for messages. A form that no declared bound bounds is sized when the pass ends
// (_finish_big_m_rows, logic/big_m.cpp); an M beyond what the solver can
// resolve (kBigMRatio) is a ModelError.
void post_le_under(Gen& g, const Terms& terms, double rhs, std::int64_t ind, bool ind_positive,
                   RowMargin margin = RowMargin::Exact, double scale = 1.0, int divided = 0);
// The explicit empty row 0 == 1 of an infeasible constraint.
void post_infeasible(Gen& g);

// Handlers of the linearizer's chain.
// An implication_constraint node: the consequent holds whenever the
// antecedent does.
void handle_implication(Gen& g, const Value& constr, const Value& env);
// A comparison one of whose sides is a truth node and the other a literal
// (true, false or a number): true when it was encoded.
bool handle_truth_against_literal(Gen& g, const Value& left, const Value& op, const Value& right, const Value& env);
// A 0/1 column equal to a truth (b == (x <= 5 && y >= 2)): the column
// itself carries the truth. True when it was encoded.
bool handle_var_equals_truth(Gen& g, const Value& left, const Value& op, const Value& right, const Value& env);
// A general disequality left != right.
void handle_general_disequality(Gen& g, const Value& left, const Value& right, const Value& env);
// `truth` or maxl/minl term met by the linear accumulator: adds its terms.
// False when the node is neither. Where `exact` is given, a constant read
// exactly (a maxl of numbers, a ground truth times a form: maxl(v, 0) and
// (1 > 0)*v for v past 2^53) is added to it, signed, rather than to
// out.constant.
bool accumulate_logic_term(Gen& g, const Value& node, const Value& env, double sign, Gen::LinearForm& out,
                           ExactNumber* exact = nullptr);

}  // namespace ostrel::codegen::logic
