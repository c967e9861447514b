#include "frontend/compiler.h"

#include <gtest/gtest.h>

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
  CompiledModel c = parse_inputs(kModel, std::string(kData), "m.mod", "d.dat");
  // integral numbers where int is declared, numbers as written where float
  // is, tuples in field order, keyed tuple arrays in the order of their
  // index set
  EXPECT_EQ(c.data.repr(),
            "{'n': 2, 'cost': 3, 'Cities': ['A', 'B'], 'Routes': [('A', 'B', 7), ('B', 'A', 2.5)], "
            "'Supply': {'B': 1, 'A': 2}, 'Best': [('A', 'B', 2), ('B', 'A', 1)], "
            "'R': {'type': 'range_data', 'start': 0, 'end': 4}}");
}

std::string error_of(const std::string& model, const std::optional<std::string>& data) {
  return error_line([&] { parse_inputs(model, data, "m.mod", "d.dat"); });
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
           Case{"n = 2.5;" + data.substr(8), "d.dat:1:1: error: 'n' must be an integer, not 2.5"},
           Case{"n = [1];" + data.substr(8), "d.dat:1:1: error: 'n' must be an integer, not [1]"},
           Case{data.substr(0, 19) + "Cities = A;" + data.substr(35),
                "d.dat:2:1: error: 'Cities' must be a set { ... }, not 'A'"},
           Case{"cost = 1; n = 1; Cities = {A}; Routes = {<A B>}; Supply = [1]; Best = [<A A 1>]; R = 1..2;",
                "d.dat:1:32: error: 'Routes' must be a tuple of 3 components (type 'route'), not ('A', 'B')"},
           Case{"cost = 1; n = 1; Cities = {A}; Routes = {#<o: A, d: B>#}; Supply = [1]; Best = [<A A 1>]; R = 1..2;",
                "d.dat:1:32: error: 'Routes' lacks the field 'km' of tuple type 'route'"},
           Case{"cost = 1; n = 1; Cities = {A}; Routes = {}; Supply = 1; Best = [<A A 1>]; R = 1..2;",
                "d.dat:1:45: error: 'Supply' must be an array with 1 subscript(s) ([ ... ] or #[ ... ]#), not 1"},
           Case{"cost = 1; n = 1; Cities = {A}; Routes = {}; Supply = [1]; Best = #[ B: <A A 1> ]#; R = 1..2;",
                "d.dat:1:59: error: 'Best' has no row for 'A', a member of 'Cities'"},
           Case{"cost = 1; n = 1; Cities = {A}; Routes = {}; Supply = [1]; Best = [<A A 1>]; R = 2;",
                "d.dat:1:77: error: 'R' is a range: give it as 'a..b'"},
           Case{"cost = 1; Cities = {A}; Routes = {}; Supply = [1]; Best = [<A A 1>]; R = 1..2;",
                "m.mod:1:5: error: 'n' is declared with '= ...' but the data file gives no value for it"},
       }) {
    EXPECT_EQ(error_of(model, c.data), c.expected) << c.data;
  }
  EXPECT_EQ(error_of(model, std::nullopt), "m.mod:1:5: error: 'n' is declared with '= ...' but no data file was given");
}

TEST(Compiler, SolverNames) {
  EXPECT_NO_THROW(check_solver("scipy"));
  EXPECT_NO_THROW(check_solver("highs"));
  try {
    check_solver("gurobi");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The 'gurobi' back end is not available in this build of ostrel; use 'scipy' (HiGHS).");
  }
  EXPECT_THROW(check_solver("cplex"), ValueError);
}

}  // namespace
}  // namespace ostrel::frontend
