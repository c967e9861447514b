#include "frontend/model_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "error_line.h"

namespace ostrel::frontend {
namespace {

ParsedModel parse(const std::string& text) { return parse_model(SourceText{"m.mod", text}); }

std::string error_of(const std::string& text) {
  return error_line([&] { parse(text); });
}

// Declares every name the constraint cases use: n and R, the tuple type bus keyed by seats, the
// set buses, the float array c over R, the variables x over R, b over buses, and the integer y.
// The objective is included too, so only the 'subject to' block differs between cases.
const char* kDecls =
    "int n = 4;\n"
    "range R = 1..n;\n"
    "tuple bus { key int seats; float cost; }\n"
    "{bus} buses = {<40, 500>, <30, 400>};\n"
    "float c[R] = [1, 2.5, -3, 4];\n"
    "dvar float+ x[R];\n"
    "dvar boolean b[buses];\n"
    "dvar int y;\n"
    "minimize y;\n";

std::string constraints_of(const std::string& body) {
  // Only the constraints part of the tree is compared, so the declarations above never appear in a
  // case's expected string.
  return parse(std::string(kDecls) + "subject to {\n" + body + "\n}").tree.at("constraints").repr();
}

TEST(ModelParser, Declarations) {
  // The three '= ...' declarations are read from data: the set S, the array d over S and 1..3, and
  // the range Q.
  ParsedModel m = parse(std::string(kDecls) + "{string} S = ...;\nfloat d[S][1..3] = ...;\nrange Q = ...;\n");
  // int n = 4 keeps its value 4, while the range R keeps its bounds as expressions (the number 1
  // and the name n), and c repeats those bounds in its dimension. In c's value, 2.5 stays a float
  // while 1, -3 and 4 stay integers. The objective is not a declaration and has its own key.
  EXPECT_EQ(m.tree.at("declarations").repr(),
            "[{'type': 'parameter_inline', 'name': 'n', 'value': 4}, "
            "{'type': 'range_declaration_inline', 'name': 'R', 'start': {'type': 'number', 'value': 1}, "
            "'end': {'type': 'name', 'value': 'n'}}, "
            "{'type': 'tuple_type', 'name': 'bus', 'fields': [{'name': 'seats', 'key': True}, "
            "{'name': 'cost', 'key': False}]}, "
            "{'type': 'set_of_tuples', 'name': 'buses', 'value': [(40, 500), (30, 400)]}, "
            "{'type': 'parameter_inline_indexed', 'name': 'c', 'dimensions': [{'type': 'named_range_dimension', "
            "'name': 'R', 'start': {'type': 'number', 'value': 1}, 'end': {'type': 'name', 'value': 'n'}}], "
            "'value': [1, 2.5, -3, 4]}, "
            "{'type': 'dvar_indexed', 'name': 'x', 'var_type': 'float+', 'dimensions': [{'type': "
            "'named_range_dimension', 'name': 'R', 'start': {'type': 'number', 'value': 1}, 'end': {'type': "
            "'name', 'value': 'n'}}]}, "
            "{'type': 'dvar_indexed', 'name': 'b', 'var_type': 'boolean', 'dimensions': [{'type': "
            "'named_set_dimension', 'name': 'buses'}]}, "
            "{'type': 'dvar', 'name': 'y', 'var_type': 'int'}, "
            "{'type': 'typed_set_external', 'name': 'S'}, "
            "{'type': 'parameter_external_indexed', 'name': 'd', 'dimensions': [{'type': 'named_set_dimension', "
            "'name': 'S'}, {'type': 'range_index', 'start': {'type': 'number', 'value': 1}, 'end': {'type': "
            "'number', 'value': 3}}]}, "
            "{'type': 'range_declaration_external', 'name': 'Q'}]");
  EXPECT_EQ(m.tree.at("objective").repr(), "{'type': 'minimize', 'expression': {'type': 'name', 'value': 'y'}}");
  // external_names lists the names read from data in the order they are declared.
  EXPECT_EQ(m.info.external_names, (std::vector<std::string>{"S", "d", "Q"}));
}

struct TreeCase {
  const char* body;
  const char* expected;
};

class ConstraintTree : public ::testing::TestWithParam<TreeCase> {};

// Each case parses kDecls with its body as the only constraint text and compares the whole
// constraints tree with expected.
TEST_P(ConstraintTree, Golden) { EXPECT_EQ(constraints_of(GetParam().body), GetParam().expected); }

// A negative literal such as -3 folds into a number, while -x[2] becomes a 'uminus' node. A
// subscript that is a literal, an iterator name or a tuple such as <40, 500> gets its own
// dimension type. A lone logical expression, from '||' or '!', becomes a constraint that it equals
// True. A forall over a braced block holds a 'constraints' list where a single statement holds
// 'constraint'. A parenthesised '?:' stays wrapped in a 'parenthesized_expression' node.
INSTANTIATE_TEST_SUITE_P(
    ModelParser, ConstraintTree,
    ::testing::Values(
        // precedence: * over +, negative literal folded; * of two integers
        // (y is an int variable) is marked as such
        TreeCase{"x[1] + 2 * y <= -3;",
                 "[{'type': 'constraint', 'op': '<=', 'left': {'type': 'binop', 'op': '+', 'left': {'type': "
                 "'indexed_name', 'name': 'x', 'dimensions': [{'type': 'number_literal_index', 'value': 1}]}, "
                 "'right': {'type': 'binop', 'op': '*', 'left': {'type': 'number', 'value': 2}, 'right': {'type': "
                 "'name', 'value': 'y'}, 'sem_type': 'int'}}, 'right': {'type': 'number', 'value': -3}}]"},
        // a chain is two constraints
        TreeCase{"1 <= y <= 5;",
                 "[{'type': 'constraint', 'op': '<=', 'left': {'type': 'number', 'value': 1}, 'right': {'type': "
                 "'name', 'value': 'y'}}, {'type': 'constraint', 'op': '<=', 'left': {'type': 'name', 'value': "
                 "'y'}, 'right': {'type': 'number', 'value': 5}}]"},
        TreeCase{"(y >= 3) => (x[2] <= 7);",
                 "[{'type': 'implication_constraint', 'antecedent': {'type': 'constraint', 'op': '>=', 'left': "
                 "{'type': 'name', 'value': 'y'}, 'right': {'type': 'number', 'value': 3}}, 'consequent': {'type': "
                 "'constraint', 'op': '<=', 'left': {'type': 'indexed_name', 'name': 'x', 'dimensions': [{'type': "
                 "'number_literal_index', 'value': 2}]}, 'right': {'type': 'number', 'value': 7}}}]"},
        // a disjunction must hold true; its comparisons are truth values
        TreeCase{"(y <= 3) || (y >= 7);",
                 "[{'type': 'constraint', 'op': '==', 'left': {'type': 'or', 'left': {'type': "
                 "'parenthesized_expression', 'expression': {'type': 'binop', 'op': '<=', 'left': {'type': 'name', "
                 "'value': 'y'}, 'right': {'type': 'number', 'value': 3}, 'sem_type': 'boolean'}}, 'right': {'type': "
                 "'parenthesized_expression', 'expression': {'type': 'binop', 'op': '>=', 'left': {'type': 'name', "
                 "'value': 'y'}, 'right': {'type': 'number', 'value': 7}, 'sem_type': 'boolean'}}}, 'right': "
                 "{'type': 'boolean_literal', 'value': True}}]"},
        // two iterators over one domain, a filter, a label left aside
        TreeCase{"forall(i, j in R : i < j) ct: x[i] - x[j] >= c[i];",
                 "[{'type': 'forall_constraint', 'iterators': [{'iterator': 'i', 'range': {'type': 'named_range', "
                 "'name': 'R'}}, {'iterator': 'j', 'range': {'type': 'named_range', 'name': 'R'}}], "
                 "'index_constraint': {'type': 'binop', 'op': '<', 'left': {'type': 'name', 'value': 'i'}, 'right': "
                 "{'type': 'name', 'value': 'j'}, 'sem_type': 'boolean'}, 'constraint': {'type': 'constraint', 'op': "
                 "'>=', 'left': {'type': 'binop', 'op': '-', 'left': {'type': 'indexed_name', 'name': 'x', "
                 "'dimensions': [{'type': 'name_reference_index', 'name': 'i'}]}, 'right': {'type': "
                 "'indexed_name', 'name': 'x', 'dimensions': [{'type': 'name_reference_index', 'name': 'j'}]}}, "
                 "'right': {'type': 'indexed_name', 'name': 'c', 'dimensions': [{'type': 'name_reference_index', "
                 "'name': 'i'}]}}}]"},
        // field access names the tuple type on its base; boolean variables are marked
        TreeCase{"sum(bb in buses) bb.cost * b[bb] >= 2;",
                 "[{'type': 'constraint', 'op': '>=', 'left': {'type': 'sum', 'iterators': [{'iterator': 'bb', "
                 "'range': {'type': 'named_set', 'name': 'buses'}}], 'expression': {'type': 'binop', 'op': '*', "
                 "'left': {'type': 'field_access', 'base': {'type': 'name', 'value': 'bb', 'sem_type': 'bus'}, "
                 "'field': 'cost'}, 'right': {'type': 'indexed_name', 'name': 'b', 'dimensions': [{'type': "
                 "'name_reference_index', 'name': 'bb'}], 'sem_type': 'boolean'}}}, 'right': {'type': 'number', "
                 "'value': 2}}]"},
        // the sum binds tighter than +: its body is x[i] alone
        TreeCase{"sum(i in 1..n : i > 1) x[i] + y == 3;",
                 "[{'type': 'constraint', 'op': '==', 'left': {'type': 'binop', 'op': '+', 'left': {'type': 'sum', "
                 "'iterators': [{'iterator': 'i', 'range': {'type': 'range_specifier', 'start': {'type': 'number', "
                 "'value': 1}, 'end': {'type': 'name', 'value': 'n'}}}], 'expression': {'type': 'indexed_name', "
                 "'name': 'x', 'dimensions': [{'type': 'name_reference_index', 'name': 'i'}]}, 'index_constraint': "
                 "{'type': 'binop', 'op': '>', 'left': {'type': 'name', 'value': 'i'}, 'right': {'type': 'number', "
                 "'value': 1}, 'sem_type': 'boolean'}}, 'right': {'type': 'name', 'value': 'y'}}, 'right': {'type': "
                 "'number', 'value': 3}}]"},
        TreeCase{"y == maxl(x[1], -x[2]);",
                 "[{'type': 'constraint', 'op': '==', 'left': {'type': 'name', 'value': 'y'}, 'right': {'type': "
                 "'maxl', 'args': [{'type': 'indexed_name', 'name': 'x', 'dimensions': [{'type': "
                 "'number_literal_index', 'value': 1}]}, {'type': 'uminus', 'value': {'type': 'indexed_name', "
                 "'name': 'x', 'dimensions': [{'type': 'number_literal_index', 'value': 2}]}}]}}]"},
        TreeCase{"!(b[<40, 500>] == 1);",
                 "[{'type': 'constraint', 'op': '==', 'left': {'type': 'not', 'value': {'type': "
                 "'parenthesized_expression', 'expression': {'type': 'binop', 'op': '==', 'left': {'type': "
                 "'indexed_name', 'name': 'b', 'dimensions': [{'type': 'tuple_literal', 'elements': [{'type': "
                 "'number', 'value': 40}, {'type': 'number', 'value': 500}]}], 'sem_type': 'boolean'}, 'right': "
                 "{'type': 'number', 'value': 1}, 'sem_type': 'boolean'}}}, 'right': {'type': 'boolean_literal', "
                 "'value': True}}]"},
        TreeCase{"forall(bb in buses) { b[bb] <= 1; y >= (bb.seats > 35 ? 1 : 0); }",
                 "[{'type': 'forall_constraint', 'iterators': [{'iterator': 'bb', 'range': {'type': 'named_set', "
                 "'name': 'buses'}}], 'constraints': [{'type': 'constraint', 'op': '<=', 'left': {'type': "
                 "'indexed_name', 'name': 'b', 'dimensions': [{'type': 'name_reference_index', 'name': 'bb'}], "
                 "'sem_type': 'boolean'}, 'right': {'type': 'number', 'value': 1}}, {'type': 'constraint', 'op': "
                 "'>=', 'left': {'type': 'name', 'value': 'y'}, 'right': {'type': 'parenthesized_expression', "
                 "'expression': {'type': 'conditional', 'condition': {'type': 'binop', 'op': '>', 'left': {'type': "
                 "'field_access', 'base': {'type': 'name', 'value': 'bb', 'sem_type': 'bus'}, 'field': 'seats'}, "
                 "'right': {'type': 'number', 'value': 35}, 'sem_type': 'boolean'}, 'then': {'type': 'number', "
                 "'value': 1}, 'else': {'type': 'number', 'value': 0}}}}]}]"}));

TEST(ModelParser, ScriptsAssertsAndPostSolveItemsAreLeftAside) {
  // Each execute block holds a '}' inside a text and inside a comment, and the counts below only
  // come out right when those are not taken as the block's end. The assert, the ';' after the
  // constraint block and the set S built from y's value parse without error.
  ParsedModel m = parse(
      "int n = 2;\n"
      "execute PARAMS { writeln(\"}\"); // }\n  if (n > 1) { cplex.tilim = 10; } }\n"
      "assert forall(i in 1..n) i > 0;\n"
      "dvar int y;\n"
      "minimize y;\n"
      "subject to { y >= n; };\n"
      "execute { var s = '}'; /* } */ }\n"
      "tuple T { int a; }\n"
      "{T} S = {<i> | i in 1..3 : y == 1};\n");
  // n, y and the tuple type T (read, as everything after the block is); S reads the solution
  EXPECT_EQ(m.tree.at("declarations").size(), 3u);
  // Only y >= n counts; the assert's forall is not a constraint of the model.
  EXPECT_EQ(m.tree.at("constraints").size(), 1u);
}

TEST(ModelParser, ModelWithoutObjectiveMinimisesZero) {
  ParsedModel m = parse("dvar int y; subject to { y >= 1; }");
  // With no objective the tree holds minimize 0, so a model of constraints alone still has an
  // objective.
  EXPECT_EQ(m.tree.at("objective").repr(), "{'type': 'minimize', 'expression': {'type': 'number', 'value': 0}}");
}

struct ErrorCase {
  const char* text;
  const char* expected;
};

class ModelErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ModelErrors, NameFileLineColumnAndWhat) {
  std::string prefix = "int n = 4;\nrange R = 1..n;\ndvar float+ x[R];\ndvar int y;\n";
  EXPECT_EQ(error_of(prefix + GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    ModelParser, ModelErrors,
    ::testing::Values(
        // a ';' missing at the end of a line where the statement ends; other
        // "expected" errors at the token found
        ErrorCase{"minimize y\nsubject to { y >= 1; }", "m.mod:5:11: error: expected ';' after the objective"},
        ErrorCase{"minimize y\n\n  // why\nsubject to { y >= 1; }",
                  "m.mod:5:11: error: expected ';' after the objective"},
        ErrorCase{"minimize y; subject to { y >= 1\n y <= 2; }",
                  "m.mod:5:32: error: expected ';' after the constraint"},
        ErrorCase{"minimize y z; subject to { y >= 1; }",
                  "m.mod:5:12: error: expected ';' after the objective but got 'z'"},
        ErrorCase{"minimize y; subject to { y >= 1 }",
                  "m.mod:5:33: error: expected ';' after the constraint but got '}'"},
        ErrorCase{"minimize y; subject to { y >= 1;",
                  "m.mod:5:33: error: expected '}' to close the constraint block but got end of file"},
        ErrorCase{"minimize y; subject to { z >= 1; }",
                  "m.mod:5:26: error: unknown name 'z' (names must be declared before they are used)"},
        ErrorCase{"minimize y; subject to { x >= 1; }",
                  "m.mod:5:26: error: 'x' is an array of decision variables and needs 1 subscript(s)"},
        ErrorCase{"minimize y; subject to { x[1][2] >= 1; }",
                  "m.mod:5:27: error: 'x' has 1 subscript(s) but 2 are given"},
        ErrorCase{"minimize y; subject to { x[1] * y >= 1; }",
                  "m.mod:5:31: error: a quadratic term (a product of two expressions that both hold decision "
                  "variables) is not supported"},
        ErrorCase{"minimize y / x[1];",
                  "m.mod:5:12: error: division by an expression that holds decision variables is not supported"},
        ErrorCase{"minimize y; subject to { y + 1; }",
                  "m.mod:5:26: error: a constraint must compare two expressions (==, <=, >=, <, >, !=) or be a "
                  "logical expression"},
        ErrorCase{"minimize y; subject to { y >= 1 $; }", "m.mod:5:33: error: unexpected character '$'"},
        ErrorCase{"minimize y; subject to { y >= \"abc; }",
                  "m.mod:5:31: error: unterminated string (the line ends before the closing '\"')"},
        ErrorCase{"minimize y; /* open", "m.mod:5:13: error: unterminated comment: '/*' without '*/'"},
        ErrorCase{"minimize y; subject to { y >= 99999999999999999999; }",
                  "m.mod:5:31: error: integer '99999999999999999999' is out of range"},
        ErrorCase{"using CP;", "m.mod:5:1: error: 'using CP;' (a constraint programming model) is not supported"},
        ErrorCase{"include \"/nonexistent-folder/other.mod\";",
                  "m.mod:5:9: error: cannot read the included file '/nonexistent-folder/other.mod': No such file or "
                  "directory"},
        ErrorCase{"include other;", "m.mod:5:9: error: expected the name of a file in quotes after 'include' but got "
                                    "'other'"},
        ErrorCase{"int n = 5;", "m.mod:5:5: error: 'n' is already declared (line 1)"},
        ErrorCase{"int m = 2.5;", "m.mod:5:9: error: the value of 'm' must be an integer, not 2.5"},
        ErrorCase{"int dvar = 2;", "m.mod:5:5: error: expected a name but got the keyword 'dvar'"},
        ErrorCase{"boolean z;",
                  "m.mod:5:10: error: 'z' has no value: write '= ...;' to read it from the data file, or give "
                  "its value"},
        ErrorCase{"minimize y; minimize y;", "m.mod:5:13: error: the model already has an objective"},
        ErrorCase{"execute { writeln(1);", "m.mod:5:9: error: this block has no closing '}'"},
        // computed data over decision variables, and scripts that change the data
        ErrorCase{"{int} S = {i | i in R : x[i] >= 1};",
                  "m.mod:5:25: error: a filter that depends on decision variables is not supported"},
        ErrorCase{"int k = n mod y;",
                  "m.mod:5:11: error: the integer operator 'mod' over decision variables is not supported"},
        ErrorCase{"minimize y; subject to { y >= card({x[1]}); }",
                  "m.mod:5:37: error: decision variables in a set literal is not supported"},
        ErrorCase{"{int} Q[R] = ...; minimize y; subject to { forall(i in Q) y >= i; }",
                  "m.mod:5:56: error: 'Q' is an array of sets and needs 1 subscript(s)"},
        ErrorCase{"int a[R] = [1 : 2, 3];",
                  "m.mod:5:12: error: give every element of this array a key ('k : value'), or none"},
        // execute blocks that change the data are read whole; what they cannot run is refused at once
        ErrorCase{"execute INIT {\n  for (var i in R) n = n + i;\n  return n;\n}",
                  "m.mod:7:3: error: in the execute block 'INIT', which changes the model's data ('n', line 6): the "
                  "statement 'return n;' is not supported ('return' belongs in a function)"},
        ErrorCase{"execute {\n  var a = thisOplModel;\n  a.n = 'five;\n}",
                  "m.mod:7:9: error: in the execute block, which changes the model's data ('a'): unterminated string "
                  "(the line ends before the closing \"'\")"},
        ErrorCase{"execute { for (var i in R) { n += i; switch (i) { } } }",
                  "m.mod:5:38: error: in the execute block, which changes the model's data ('n'): 'switch' is not "
                  "supported here in an execute block"},
        ErrorCase{"dvar float q in y..5;",
                  "m.mod:5:17: error: the bounds of a decision variable cannot hold decision variables"},
        ErrorCase{"dvar float q in n;", "m.mod:5:17: error: expected 'lo..hi' or a range after 'in'"},
        ErrorCase{"minimize y; subject to { forall(<a> in R) y >= a; }",
                  "m.mod:5:40: error: a tuple pattern iterates a set of tuples, and this domain is not one"},
        ErrorCase{"minimize y; subject to { if (y >= 1 || y <= 0) { forall(i in R) y >= i; } }",
                  "m.mod:5:26: error: an 'if' over decision variables whose branches hold more than comparisons is "
                  "not supported; write each constraint of a loop as its own 'if' inside the loop"},
        ErrorCase{"minimize y; subject to { abs(y) >= 1; }",
                  "m.mod:5:26: error: 'abs' of an expression with decision variables here is not supported; it is "
                  "lowered where a constraint keeps it down ('abs(e) <= k', 'abs(a) + 2*abs(b) <= k', 'k - abs(e) >= "
                  "0', with weights written as numbers) and in an objective that keeps it down (minimised with a "
                  "positive weight, or maximised with a negative one) only"},
        ErrorCase{"minimize y; subject to { if (abs(y) >= 2) y >= 1; }",
                  "m.mod:5:30: error: 'abs' of an expression with decision variables here is not supported; it is "
                  "lowered where a constraint keeps it down ('abs(e) <= k', 'abs(a) + 2*abs(b) <= k', 'k - abs(e) >= "
                  "0', with weights written as numbers) and in an objective that keeps it down (minimised with a "
                  "positive weight, or maximised with a negative one) only"},
        ErrorCase{"minimize abs(abs(y) - 1);",
                  "m.mod:5:10: error: 'abs' of an expression with decision variables here is not supported; it is "
                  "lowered where a constraint keeps it down ('abs(e) <= k', 'abs(a) + 2*abs(b) <= k', 'k - abs(e) >= "
                  "0', with weights written as numbers) and in an objective that keeps it down (minimised with a "
                  "positive weight, or maximised with a negative one) only"},
        ErrorCase{"minimize y * abs(y);",
                  "m.mod:5:12: error: a quadratic term (a product of two expressions that both hold decision "
                  "variables) is not supported"},
        ErrorCase{"minimize maxl(abs(y), 1);",
                  "m.mod:5:15: error: 'abs' of an expression with decision variables here is not supported; it is "
                  "lowered where a constraint keeps it down ('abs(e) <= k', 'abs(a) + 2*abs(b) <= k', 'k - abs(e) >= "
                  "0', with weights written as numbers) and in an objective that keeps it down (minimised with a "
                  "positive weight, or maximised with a negative one) only"},
        ErrorCase{"tuple t { int a; int b; } {t} T = {<1,2>}; minimize y; subject to { forall(<a> in T) y >= a; }",
                  "m.mod:5:76: error: the pattern has 1 component(s) but the tuple 't' has 2 field(s)"},
        ErrorCase{"tuple t { int a; int b; } {t} T = {<1,2>}; minimize y; subject to { forall(<a, <b>> in T) y >= a; }",
                  "m.mod:5:80: error: the field 'b' of 't' is not a tuple"},
        ErrorCase{"tuple t { int a; int b; } {t} T = {<1,2>}; minimize y; subject to { forall(<a, a> in T) y >= a; }",
                  "m.mod:5:80: error: 'a' appears twice in the tuple pattern"},
        ErrorCase{"minimize y; subject to { forall(ordered i in R) y >= i; }",
                  "m.mod:5:33: error: 'ordered' needs two or more names over one domain"},
        ErrorCase{"dexpr float e[i in R] = x[i]; minimize e;",
                  "m.mod:5:40: error: 'e' is an array of decision expressions and needs 1 subscript(s)"}));

TEST(ModelParser, ReportShowsTheLineAndACaret) {
  try {
    parse("dvar int y;\n\tminimize y +;\n");
    // Reaching this line means the bad objective parsed, which fails the test.
    FAIL();
  } catch (const OplError& e) {
    // The report has three lines: the header, the source line as written with its tab, and a caret
    // line that copies the tab before padding with spaces. Column 14 counts the tab as one
    // character: tab 1, 'minimize' 2 to 9, space 10, y 11, space 12, '+' 13, ';' 14.
    EXPECT_EQ(std::string(e.what()),
              "m.mod:2:14: error: expected an expression but got ';'\n\tminimize y +;\n\t            ^");
    // pos() carries the header's line as a number.
    EXPECT_EQ(e.pos().line, 2);
  }
}

TEST(ModelParser, MainOnlyFileIsRefused) {
  // A file holding only a main block is refused at the block's start, 1:1, with a message of its
  // own.
  EXPECT_EQ(error_of("main {\n  thisOplModel.generate();\n}\n"),
            "m.mod:1:1: error: this file holds only a 'main { }' flow-control script; a model needs declarations, an "
            "objective and constraints");
  // beside a model, before or after its constraints: the script, not the
  // declarations alone, says what is solved
  const std::pair<const char*, const char*> cases[] = {
      {"dvar int y;\nmain {\n thisOplModel.generate(); }\nminimize y; subject to { y >= 1; }", "m.mod:2:1"},
      {"dvar int y;\nminimize y; subject to { y >= 1; }\nexecute { writeln(y); }\nmain { }\n", "m.mod:4:1"}};
  // Beside a model, a main block is refused at the line where 'main' starts, whether before the
  // constraints (2:1) or after an execute block (4:1).
  for (const auto& [text, at] : cases) {
    std::string e = error_of(text);
    EXPECT_EQ(e.substr(0, e.find('\n')),
              std::string(at) +
                  ": error: a 'main' block (a flow-control script that drives the solve) is not supported; remove "
                  "the block to solve the model as it is declared");
  }
}

TEST(ModelParser, DeepNestingFailsCleanly) {
  // 5000 nested parentheses must be refused and 50 accepted, so the depth limit lies between the
  // two.
  std::string deep = "dvar int y; minimize " + std::string(5000, '(') + "y" + std::string(5000, ')') + ";";
  EXPECT_NE(error_of(deep).find("nesting too deep"), std::string::npos);
  std::string ok = "dvar int y; minimize " + std::string(50, '(') + "y" + std::string(50, ')') + ";";
  EXPECT_EQ(error_of(ok), "");
  // a product's levels count while it is read, and are given back after it
  std::string product;
  for (int k = 0; k < 200; ++k) product += " * 2";
  // The objective y * 2 * ... * 2 has 200 products and the constraint after it 80 parentheses.
  // Both parse, so the depth the product used no longer counts when the constraint is read.
  const std::string after = "dvar int y; minimize y" + product + "; subject to { " + std::string(80, '(') + "y" +
                            std::string(80, ')') + " >= 0; }";
  EXPECT_EQ(error_of(after), "");
  // Inside one pair of parentheses, 400 products in a row are too deep, so the chain's length
  // counts toward the limit while it is read.
  EXPECT_NE(error_of("dvar int y; minimize (y" + product + product + ");").find("nesting too deep"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::frontend
