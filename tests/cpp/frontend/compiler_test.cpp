/*
 * Tests of the frontend compiler, from the texts of a model and an optional data file to the
 * errors it reports and the linear model it builds. parse_inputs reads both texts into a
 * CompiledModel whose data take the shapes the model declares. Failures are turned by error_line
 * into a one-line report of the form "file:line:column: error: message", using the names "m.mod"
 * and "d.dat" passed in with each call. rethrow_located picks the place of an error from the
 * origins attached to it. build_model yields the same linear model whether or not the caller takes
 * back and frees what built it.
 */
#include "frontend/compiler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "core/errors.h"
#include "error_line.h"

namespace ostrel::frontend {
namespace {

const char* kModel =
    "int n = ...;\n"
    "float cost = ...;\n"
    "{string} Cities = ...;\n"
    "tuple route { key string o; string d; float km; }\n"
    "{route} Routes = ...;\n"
    "float Supply[Cities] = ...;\n"
    "route Best[Cities] = ...;\n"
    "range R = ...;\n"
    "int inline = 3;\n"
    "dvar float+ x;\n"
    "minimize x;\n";

const char* kData =
    "n = 2.0; cost = 3;\n"
    "Cities = {A, B};\n"
    "Routes = {<A B 7>, #< d: A, km: 2.5, o: B >#};\n"
    "Supply = #[ B: 1, A: 2 ]#;\n"
    "Best = #[ B: <B A 1>, A: <A B 2> ]#;\n"
    "R = 0..4;\n";

TEST(Compiler, DataTakeTheDeclaredShapes) {
  const std::optional<std::string> data(kData);
  // The data dictionary keeps the order of declaration: n becomes 2 because it is declared int,
  // cost stays 3, and the named tuple #< d: A, km: 2.5, o: B ># is put in field order as ('B',
  // 'A', 2.5).
  CompiledModel c = parse_inputs(kModel, data, {"m.mod", "d.dat"});
  // integral numbers where int is declared, numbers as written where float
  // is, tuples in field order, keyed tuple arrays in the order of their
  // index set
  EXPECT_EQ(c.data.repr(),
            "{'n': 2, 'cost': 3, 'Cities': ['A', 'B'], 'Routes': [('A', 'B', 7), ('B', 'A', 2.5)], "
            "'Supply': {'B': 1, 'A': 2}, 'Best': [('A', 'B', 2), ('B', 'A', 1)], "
            "'R': {'type': 'range_data', 'start': 0, 'end': 4}}");
}

// Runs only parse_inputs, so the reports cover reading the data and not generating rows.
std::string error_of(const std::string& model, const std::optional<std::string>& data) {
  return error_line([&] { parse_inputs(model, data, {"m.mod", "d.dat"}); });
}

TEST(Compiler, DataThatDoesNotFitTheModel) {
  std::string model(kModel);
  std::string data(kData);
  struct Case {
    std::string data;
    const char* expected;
  };
  for (const Case& c : {
           Case{data + "extra = 1;", "d.dat:7:1: error: 'extra' is not declared in the model"},
           Case{data + "x = 1;",
                "d.dat:7:1: error: 'x' is a decision variable; a data file gives parameters, sets and ranges"},
           Case{data + "inline = 1;",
                "d.dat:7:1: error: 'inline' already has a value in the model (line 9); declare it with '= ...;' to "
                "read it from the data file"},
           Case{"n = 2.5;" + data.substr(8), "d.dat:1:5: error: 'n' must be an integer, not 2.5"},
           Case{"n = [1];" + data.substr(8), "d.dat:1:5: error: 'n' must be an integer, not [1]"},
           Case{data.substr(0, 19) + "Cities = A;" + data.substr(35),
                "d.dat:2:10: error: 'Cities' must be a set { ... }, not \"A\""},
           Case{"cost = 1; n = 1; Cities = {A}; Routes = {<A B>}; Supply = [1]; Best = [<A A 1>]; R = 1..2;",
                "d.dat:1:42: error: 'Routes' must be a tuple of 3 components (type 'route'), not <\"A\", \"B\">"},
           Case{"cost = 1; n = 1; Cities = {A}; Routes = {#<o: A, d: B>#}; Supply = [1]; Best = [<A A 1>]; R = 1..2;",
                "d.dat:1:42: error: 'Routes' lacks the field 'km' of tuple type 'route'"},
           Case{"cost = 1; n = 1; Cities = {A}; Routes = {}; Supply = 1; Best = [<A A 1>]; R = 1..2;",
                "d.dat:1:54: error: 'Supply' must be an array with 1 subscript(s) ([ ... ] or #[ ... ]#), not 1"},
           Case{"cost = 1; n = 1; Cities = {A}; Routes = {}; Supply = [1]; Best = #[ B: <A A 1> ]#; R = 1..2;",
                "d.dat:1:59: error: 'Best' has the key \"B\", but \"B\" is not a member of 'Cities'"},
           Case{"cost = 1; n = 1; Cities = {A}; Routes = {}; Supply = [1]; Best = [<A A 1>]; R = 2;",
                "d.dat:1:77: error: 'R' is a range: give it as 'a..b'"},
           Case{"cost = 1; Cities = {A}; Routes = {}; Supply = [1]; Best = [<A A 1>]; R = 1..2;",
                "m.mod:1:5: error: 'n' is declared with '= ...' but the data file gives no value for it"},
       }) {
    EXPECT_EQ(error_of(model, c.data), c.expected) << c.data;
  }
  // With no data file at all, the report is at the declaration of the first parameter that needs
  // one: the 'n' of "int n" in column 5.
  EXPECT_EQ(error_of(model, std::nullopt), "m.mod:1:5: error: 'n' is declared with '= ...' but no data file was given");
}

TEST(Compiler, SolverNames) {
  // Only the solver name is checked; 'scipy' and 'highs' pass, while other back ends raise
  // ValueError with a message that points to 'highs'.
  EXPECT_NO_THROW(check_solver("scipy"));
  EXPECT_NO_THROW(check_solver("highs"));
  try {
    check_solver("gurobi");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The 'gurobi' back end is not available in this build of ostrel; use the solver 'highs' (HiGHS, the "
              "default).");
  }
  EXPECT_THROW(check_solver("cplex"), ValueError);
}

// The first line of the report of the error that compile_model raises.
std::string compile_error(const std::string& model, const std::optional<std::string>& data) {
  // Runs the whole compile with the 'scipy' solver, so errors raised while generating rows and the
  // objective are reported too.
  return error_line([&] { OPLCompiler().compile_model(model, data, "scipy", {"m.mod", "d.dat"}); });
}

TEST(Compiler, GeneratorErrorsAreReportedAtTheStatementThatCausedThem) {
  struct Case {
    const char* model;
    std::optional<std::string> data;
    const char* expected;
  };
  const char* two_in_forall =
      "dvar float x[1..3];\n"
      "minimize sum(i in 1..3) x[i];\n"
      "subject to {\n"
      "  forall(i in 1..3) {\n"
      "    x[i] >= 1;\n"
      "    x[i + 1] <= 5;\n"
      "  }\n"
      "}\n";
  for (const Case& c : {
           // the innermost statement of a forall block, not the forall
           Case{two_in_forall, std::nullopt,
                "m.mod:6:7: error: Index [4] for 'x' is out of declared domain (4 not in [1..3]), at i = 3"},
           // a labelled constraint: at its label
           Case{"dvar float x;\nminimize x;\nsubject to {\n  x >= 0;\n  c1: x >= 1 / 0;\n}\n", std::nullopt,
                "m.mod:5:3: error: Division by zero"},
           Case{"dvar float x;\nmaximize x / 0;\nsubject to { x <= 1; }\n", std::nullopt,
                "m.mod:2:1: error: Division by zero"},
           // inside a logical constraint, at its statement
           Case{"dvar float x;\nminimize x;\nsubject to {\n  (x >= 1) => (x <= 1 / 0);\n}\n", std::nullopt,
                "m.mod:4:3: error: Division by zero"},
           // a constraint of an 'if' decided per combination of the loop, at the index, with the loop's value
           Case{"int a[1..3] = [1, 2, 3];\ndvar float x;\nminimize x;\nsubject to {\n  forall(i in 1..3)\n"
                "    if (i >= 2) x >= a[i + 1];\n}\n",
                std::nullopt, "m.mod:6:24: error: 'a' has no value at [4], at i = 3"},
       }) {
    // Every case passes no data file, so only errors raised while generating the model are tested.
    EXPECT_EQ(compile_error(c.model, c.data), c.expected) << c.model;
  }
}

// + - * of two integers is exact within 64 bits and refused beyond, in a
// declaration, a row, an objective and a loop, with values from the model or
// the data; a float written as an integer turns into a double as before.
TEST(Compiler, IntegerArithmeticBeyond64BitsIsRefusedWhereWritten) {
  // (model, data or "", the first line of the error or "" for none)
  const std::string max = "9223372036854775807";
  const std::string rows = "dvar int x in -5..5;\nminimize x;\nsubject to {\n";
  const std::string declared = "int v = " + max + ";\n";
  // Each row is (model, data or "", expected first line). Worked bounds: 4611686018427387911 is
  // 2^62 + 7, so doubling it passes 2^63 - 1. 4000000000 squared is 1.6e19, over about 9.22e18.
  // 3037000499 squared is 9223372030926249001, which still fits.
  const std::string cases[][3] = {
      {"int v = 4611686018427387911;\nint w = 2*v - (2*v - 3);\n" + rows + "  x >= w;\n}\n", "",
       "m.mod:2:9: error: cannot compute 'w': integer overflow in '*': 2 * 4611686018427387911 is beyond 64 bits"},
      {declared + rows + "  x >= v + 1 - v;\n}\n", "",
       "m.mod:5:3: error: integer overflow in '+': 9223372036854775807 + 1 is beyond 64 bits"},
      {"int v = ...;\n" + rows + "  x >= v + 1 - v;\n}\n", "v = " + max + ";\n",
       "m.mod:5:3: error: integer overflow in '+': 9223372036854775807 + 1 is beyond 64 bits"},
      {declared + rows + "  x >= -v - 2 + v;\n}\n", "",
       "m.mod:5:3: error: integer overflow in '-': -9223372036854775807 - 2 is beyond 64 bits"},
      // two integers a double holds whose product does not fit
      {"int a = 4000000000;\n" + rows + "  x >= a*a - a*a + 1;\n}\n", "",
       "m.mod:5:3: error: integer overflow in '*': 4000000000 * 4000000000 is beyond 64 bits"},
      {"int v = 4611686018427387911;\n" + rows + "  2*v*x - 2*v*x + x >= 1;\n}\n", "",
       "m.mod:5:3: error: integer overflow in '*': 2 * 4611686018427387911 is beyond 64 bits"},
      {declared + "dvar int x in -5..5;\nminimize x + v + 1 - v;\nsubject to { x >= 1; }\n", "",
       "m.mod:3:1: error: integer overflow in '+': 9223372036854775807 + 1 is beyond 64 bits"},
      {"int v = 9223372036854775806;\n" + rows + "  forall(i in 1..2) x >= v + i - v;\n}\n", "",
       "m.mod:5:21: error: integer overflow in '+': 9223372036854775806 + 2 is beyond 64 bits, at i = 2"},
      {declared + "int m = -v - 1;\n" + rows + "  x >= -m - v;\n}\n", "",
       "m.mod:6:3: error: integer overflow in '-': -(-9223372036854775808) is beyond 64 bits"},
      // 2^63 exactly, as the row's fold negates it
      {"int v = 9223372036854775804;\n" + rows + "  x >= 2 - (v + 4);\n}\n", "",
       "m.mod:5:3: error: integer overflow in '+': 9223372036854775804 + 4 is beyond 64 bits"},
      // sums of integers, in a declaration and in a row
      {"int v[1..2] = [" + max + ", " + max + "];\nint s = sum(i in 1..2) v[i] - v[1] - v[2];\n" + rows +
           "  x >= s;\n}\n",
       "", "m.mod:2:9: error: cannot compute 's': integer overflow in '+': " + max + " + " + max + " is beyond 64 bits"},
      {"int v[1..3] = [" + max + ", 1, 2];\n" + rows + "  x >= sum(i in 1..3) v[i] - v[1] - 3;\n}\n", "",
       "m.mod:5:3: error: integer overflow in '+': " + max + " + 1 is beyond 64 bits, at i = 2"},
      // within 64 bits all the way: exact (-2^63 too, also where the row's
      // fold negates it)
      {declared + rows + "  x >= -v - 1 + v + 2;\n}\n", "", ""},
      {declared + rows + "  x + (-v - 1) - (-v - 1) >= 1;\n  1 <= x - (-v - 1) + (-v - 1);\n}\n", "", ""},
      {"int v = 3037000499;\n" + rows + "  x >= v*v - (v*v - 2);\n}\n", "", ""},
      // floats written as integers are doubles
      {"float f = 5000000000000000000;\nfloat g = f + f;\n" + rows + "  x >= g - g + f*f - f*f;\n}\n", "", ""},
      {"float f[1..2] = [5000000000000000000, 5000000000000000000];\n" + rows +
           "  x >= sum(i in 1..2) f[i] - sum(i in 1..2) f[i] + prod(i in 1..2) f[i] - prod(i in 1..2) f[i];\n}\n",
       "", ""},
  };
  for (const auto& c : cases) {
    // An empty data column stands for no data file, not for an empty one.
    const std::optional<std::string> data = c[1].empty() ? std::nullopt : std::optional<std::string>(c[1]);
    EXPECT_EQ(compile_error(c[0], data), c[2]) << c[0];
  }
}

TEST(Compiler, RethrowLocatedChoosesTheInnermostPlacedOrigin) {
  const std::string model = "int a = 1;\ndvar float x;\nminimize x;\nsubject to { x >= a; }\n";
  // No line of this text holds 'a'; the test adds a position for it by hand below.
  const std::optional<std::string> data("\n\n");  // outlives `in`, which keeps a view of it
  CompiledModel in = parse_inputs(model, data, {"m.mod", "d.dat"});
  in.data_positions["a"] = SourcePos{2, 1};
  const Value placed = in.tree.at("constraints").as_list().at(0);
  // A node built here has no source position, so it cannot place an error.
  const Value unplaced = Value::map({{"type", "constraint"}});
  auto report = [&](std::exception_ptr p) {
    try {
      rethrow_located(in, p);
    } catch (const OplError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  ModelError e("Unsupported constraint: it is not supported yet: {'type': 'constraint'}");
  // The full message ends with a dump of the node; the located message is the short text that the
  // report prints.
  e.set_located_message("Unsupported constraint: it is not supported yet");
  e.add_origin({identity(unplaced), Value()});
  // Origins are added unplaced first, then placed; the report uses the placed one and passes over
  // the node with no position.
  e.add_origin({identity(placed), Value()});
  EXPECT_EQ(report(std::make_exception_ptr(e)),
            "m.mod:4:14: error: Unsupported constraint: it is not supported yet\n"
            "subject to { x >= a; }\n"
            "             ^");
  // a dump of a node at the end of a message is left out
  e = ModelError("Unsupported boolean expression node type: or ({'type': 'or', 'left': {}})");
  // No located message is set here, so the dump in parentheses is cut from the end of the message
  // itself.
  e.add_origin({identity(placed), Value()});
  EXPECT_TRUE(report(std::make_exception_ptr(e))
                  .starts_with("m.mod:4:14: error: Unsupported boolean expression node type: or\n"));
  // a name: its item in the data file, else its declaration
  ModelError named("bad data");
  // An origin with no node but a name is placed by that name: first its item in the data file,
  // then, once data_positions is emptied, its declaration "int a" at m.mod:1:5.
  named.add_origin({nullptr, Value("a")});
  EXPECT_EQ(report(std::make_exception_ptr(named)), "d.dat:2:1: error: bad data");
  in.data_positions.clear();
  EXPECT_TRUE(report(std::make_exception_ptr(named)).starts_with("m.mod:1:5: error: bad data\n"));
  // not placed at all: the model's start; other kinds named as such
  KeyError key(Value("k"));
  EXPECT_TRUE(report(std::make_exception_ptr(key))
                  .starts_with("m.mod:1:1: error: cannot generate this: nothing is known under 'k'\n"));
  // Errors from outside the library take their place from this shared list, which here points at
  // the placed constraint.
  foreign_error_origins() = {ErrorOrigin{identity(placed), Value()}};
  EXPECT_TRUE(report(std::make_exception_ptr(std::out_of_range("vector")))
                  .starts_with("m.mod:4:14: error: cannot generate this (internal error: vector)\n"));
  // Filled again because rethrow_located empties the list, as the final check shows.
  foreign_error_origins() = {ErrorOrigin{identity(placed), Value()}};
  try {
    // Running out of memory is rethrown as std::bad_alloc, not as an OplError, with the place
    // added to what() it reports.
    rethrow_located(in, std::make_exception_ptr(std::bad_alloc()));
    FAIL();
  } catch (const std::bad_alloc& b) {
    EXPECT_STREQ(b.what(), "out of memory while generating the rows and columns of the model at m.mod:4:14");
  }
  EXPECT_TRUE(foreign_error_origins().empty());
}

// What built a model can be handed back and freed before the model is
// used: the model is the same, and holds nothing of it (the sanitizer run
// reads every part after the free).
TEST(Compiler, AModelOutlivesWhatBuiltIt) {
  // Tuples, a set of strings, two-index variables and labelled constraints inside forall, so the
  // built model has names, bounds, integrality and both kinds of row to compare.
  const std::string model =
      "tuple job { key string name; int dur; }\n"
      "{job} Jobs = {<\"a\", 3>, <\"b\", 5>, <\"c\", 2>};\n"
      "{string} Days = {\"mon\", \"tue\"};\n"
      "dvar boolean at[Jobs][Days];\n"
      "dvar float+ load[Days] in 0..10;\n"
      "minimize sum(d in Days) load[d];\n"
      "subject to {\n"
      "  forall(j in Jobs) once: sum(d in Days) at[j][d] == 1;\n"
      "  forall(d in Days) cap: sum(j in Jobs) j.dur * at[j][d] <= load[d] + 4;\n"
      "}\n";
  // Built with nothing handed back, as the reference.
  const codegen::LinearModel plain = OPLCompiler().build_model(model, std::nullopt);
  std::shared_ptr<void> leftovers;
  InputNames names;
  names.model = "m.mod";
  // Same model, but the structures that built it are handed over through leftovers, which becomes
  // their owner.
  codegen::LinearModel handed = OPLCompiler().build_model(model, std::nullopt, "scipy", names, &leftovers);
  ASSERT_NE(leftovers, nullptr);
  // Frees what built the model before any part of the handed model is read; each comparison below
  // then reads the handed model after the free.
  leftovers.reset();
  ASSERT_EQ(handed.var_names.size(), plain.var_names.size());
  std::string a, b;
  // Each side gets its own scratch string, a for handed and b for plain, and each result is copied
  // into a std::string before the two are compared.
  for (std::size_t k = 0; k < plain.var_names.size(); ++k)
    EXPECT_EQ(std::string(handed.var_names.at(k, a)), std::string(plain.var_names.at(k, b)));
  EXPECT_EQ(handed.c, plain.c);
  ASSERT_EQ(handed.bounds.size(), plain.bounds.size());  // (NaN where a column has no bound)
  // Compared byte by byte because a column with no bound holds NaN, and NaN == NaN is false, so
  // comparing the doubles as values would fail on equal models.
  EXPECT_EQ(std::memcmp(handed.bounds.data(), plain.bounds.data(), plain.bounds.size() * sizeof(double)), 0);
  EXPECT_EQ(handed.integrality, plain.integrality);
  // Pointers to members let one loop check the equality half and the upper-bound half of the rows
  // alike.
  for (auto half : {&codegen::LinearModel::eq, &codegen::LinearModel::ub}) {
    EXPECT_EQ((handed.*half).rows, (plain.*half).rows);
    EXPECT_EQ((handed.*half).cols, (plain.*half).cols);
    EXPECT_EQ((handed.*half).data, (plain.*half).data);
    EXPECT_EQ((handed.*half).rhs, (plain.*half).rhs);
  }
  ASSERT_EQ(handed.statements.sites.size(), plain.statements.sites.size());
  ASSERT_FALSE(handed.statements.sites.empty());
  // Statement sites carry locations text naming the model file given in names, so they must still
  // be readable after the free.
  for (const auto& site : handed.statements.sites) EXPECT_NE(site.location.find("m.mod:"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::frontend
