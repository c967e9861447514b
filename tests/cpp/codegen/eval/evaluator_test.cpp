/*
 * Tests the expression evaluator through the generator's bridges, _eval_expr and _eval_index_expr.
 * Each test builds node trees with the helpers from eval_nodes.h. It checks the EvalResult's value
 * and its coefficient map by repr, or the ModelError text. Variables evaluate to a value of 0.0
 * and add their column to coefs. The generator's _allow_symbolic_bool flag, set through
 * in_constraints, decides what happens to comparisons and connectives over variables or texts:
 * inside a constraint pass they become text, outside it they raise.
 */
#include "codegen/eval/evaluator.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "codegen/generator.h"
#include "core/errors.h"
#include "../eval_nodes.h"

namespace ostrel::codegen {
namespace {

using namespace nodes;

// A generator over a small model: scalar variables x and y, an indexed
// variable z over 1..3 (columns z_1..z_3), parameters and sets in data.
class EvaluatorTest : public ::testing::Test {
 protected:
  // S is listed as [3, 1, 2], so values of p are found by the member's position in that list, not
  // by its value. q has only two entries for three indices.
  EvaluatorTest()
      : gen(model({decl("dvar", "x"), decl("dvar", "y"),
                   decl("dvar_indexed", "z", {{"dimensions", Value::list({range_index(num(1), num(3))})}}),
                   decl("parameter_external", "k"), decl("parameter_external", "label"),
                   decl("parameter_external_indexed", "p", {{"dimensions", Value::list({set_dim("S")})}}),
                   decl("parameter_external_indexed", "q",
                        {{"dimensions", Value::list({range_index(num(1), num(3))})}}),
                   decl("typed_set", "S")}),
            Value::map({{"k", 5},
                        {"label", "a"},
                        {"S", Value::list({3, 1, 2})},
                        {"p", Value::list({10, 20, 30})},
                        {"q", Value::list({1.5, 2.5})},
                        {"rows", Value::list({1, 2})}})) {
    // Each key gets the current size of the map as its column, giving x 0, y 1, z_1 2, z_2 3 and
    // z_3 4. Later tests check that the count stays at 5.
    for (const char* key : {"x", "y", "z_1", "z_2", "z_3"}) {
      gen.var_indices.as_map().set(key, Value::from_size(gen.var_indices.as_map().size()));
    }
  }

  // The environment is a map from loop names to their current values. It starts empty unless a
  // test passes bindings.
  EvalResult ev(const Value& expr, Value env = Value::map()) { return gen._eval_expr(expr, env); }
  Value val(const Value& expr, Value env = Value::map()) { return ev(expr, env).value; }
  std::string coefs(const Value& expr, Value env = Value::map()) { return ev(expr, env).coefs.repr(); }
  // Only ModelError is caught. Any other exception passes on to the test, which is how the
  // TypeError and KeyError cases are told apart.
  std::string model_error(const Value& expr, Value env = Value::map()) {
    try {
      ev(expr, env);
    } catch (const ModelError& e) {
      return e.what();
    }
    return "no error";
  }
  void in_constraints(bool on) { gen._allow_symbolic_bool = on; }

  SciPyCSCCodeGenerator gen;
};

TEST_F(EvaluatorTest, LiteralsAndDispatch) {
  struct Case {
    Value expr;
    const char* repr;
  };
  const Case cases[] = {
      {num(2), "2.0"},
      {num(2.5), "2.5"},
      {boolean(true), "1.0"},
      {Value::map({{"type", "boolean_literal"}}), "0.0"},
      {lit_index(2), "2"},  // literal kinds bypass the widening
      {str("a"), "'a'"},
      {Value::map({{"type", "constraint"}, {"anything", 1}}), "0.0"},
      {tuple_lit({num(1), num(2)}), "(1.0, 2.0)"},
      {tuple_lit({1, 2}), "(1, 2)"},
      {tuple_lit({tuple_lit({Value("a")}), boolean(true)}), "(('a',), True)"},
      {tuple_lit({name("x")}), "(0.0,)"},
      {tuple_lit({}), "()"},
      {paren(bin("+", num(1), num(2))), "3.0"},
      {Value::map({{"type", "conditional"}, {"condition", num(1)}, {"then", num(7)}}), "7.0"},
      {Value::map({{"type", "conditional"}, {"condition", num(0)}, {"then", num(7)}, {"else", num(8)}}), "8.0"},
      {lr("implies", num(1), num(0)), "0.0"},
      {lr("implies", num(0), num(0)), "1.0"},
  };
  // Every plain number comes back widened to a float ("2.0"). Literal index kinds keep their
  // integer. A bare boolean_literal, and a constraint node, evaluate to 0.0. implies is false only
  // when the condition holds and the result does not.
  for (const Case& c : cases) EXPECT_EQ(val(c.expr).repr(), c.repr) << c.expr.repr();
  EXPECT_EQ(coefs(paren(name("x"))), "{'x': 1.0}");

  // A missing 'type' and a non-text 'type' must give this same message.
  const char* no_type = "Semantic Error: Unsupported expr type: missing or non-string 'type'";
  EXPECT_EQ(model_error(Value::map({{"value", 1}})), no_type);
  EXPECT_EQ(model_error(Value::map({{"type", 3}})), no_type);
  // A conditional may only branch on a ground condition. A variable there must be refused, not
  // given a symbolic text.
  EXPECT_EQ(model_error(Value::map({{"type", "conditional"}, {"condition", name("x")}, {"then", num(1)}})),
            "Semantic Error: Unsupported conditional type: non-ground condition");
  // Node kinds with no handler raise NotImplementedError, not ModelError, naming the kind.
  for (const char* kind : {"field_access_index", "mystery"}) {
    try {
      ev(Value::map({{"type", kind}}));
      ADD_FAILURE() << kind;
    } catch (const NotImplementedError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Expression type '") + kind + "' is not supported by the SciPy code generator.");
    }
  }
  // A non-map expression or environment must raise TypeError. A number node lacking its 'value'
  // must raise KeyError.
  EXPECT_THROW(ev(Value::list()), TypeError);
  EXPECT_THROW(gen._eval_expr(num(1), Value::list()), TypeError);
  EXPECT_THROW(ev(Value::map({{"type", "number"}})), KeyError);
  // one evaluator per generator, whichever bridge comes first
  ExpressionEvaluator* first = gen._expr_evaluator.get();
  gen._eval_index_expr(lit_index(1), Value::map());
  EXPECT_EQ(gen._expr_evaluator.get(), first);
  // A pair whose first item is a map gives back its second item. Any other tuple is returned
  // whole.
  EXPECT_EQ(ExpressionEvaluator::_extract_index_value(Value::tuple({Value::map(), 3})).repr(), "3");
  EXPECT_EQ(ExpressionEvaluator::_extract_index_value(Value::tuple({1, 2})).repr(), "(1, 2)");
}

TEST_F(EvaluatorTest, ResultCheckRefusesListsAndRecordsOutsideAWindow) {
  const Value env = Value::map({{"rows", Value::list({1, 2})}, {"rec", Value::map({{"cost", 4}})}});
  // The handler's result is a (coefs, value) pair. A list bound in the environment fails the
  // check, and the message shows the whole pair.
  EXPECT_EQ(model_error(name("rows"), env),
            "Semantic Error: ExpressionEvaluator.eval: handler for type 'name' returned non-tuple result: "
            "({}, [1, 2])");
  EXPECT_EQ(model_error(name("rec"), env),
            "Semantic Error: ExpressionEvaluator.eval: handler for type 'name' returned tuple with dict value: "
            "{'cost': 4}, which is not allowed by type signature.");
  // inside a field access the record passes, also through parentheses
  EXPECT_EQ(val(field(name("rec"), "cost"), env).repr(), "4.0");
  EXPECT_EQ(val(field(paren(name("rec")), "cost"), env).repr(), "4.0");
  // the windows closed with their field accesses: outside one a record is refused again
  EXPECT_EQ(model_error(name("rec"), env),
            "Semantic Error: ExpressionEvaluator.eval: handler for type 'name' returned tuple with dict value: "
            "{'cost': 4}, which is not allowed by type signature.");
}

// The flag is set off here, so texts combined with numbers must still give text values ('(2.0) +
// (a)') rather than errors. Only comparisons depend on the flag.
TEST_F(EvaluatorTest, ArithmeticAndLinearForms) {
  in_constraints(false);
  struct Case {
    Value expr;
    const char* coefs;
    const char* value;
  };
  const Case cases[] = {
      {bin("*", num(2), name("x")), "{'x': 2.0}", "0.0"},
      {bin("*", name("x"), num(2)), "{'x': 2.0}", "0.0"},
      {bin("-", name("x"), name("x")), "{'x': 0.0}", "0.0"},
      {bin("*", bin("-", num(1), name("x")), num(0)), "{'x': -0.0}", "0.0"},
      {bin("/", name("x"), num(4)), "{'x': 0.25}", "0.0"},
      {bin("/", num(3), num(10)), "{}", "0.3"},  // one rounding, as 3 / 10 is everywhere
      {bin("/", name("x"), num(1e-12)), "{'x': 1000000000000.0}", "0.0"},
      {bin("/", name("x"), num(std::numeric_limits<double>::infinity())), "{'x': 0.0}", "0.0"},
      {un("uminus", num(0)), "{}", "0.0"},  // the integer 0 negated
      {un("uminus", num(0.0)), "{}", "-0.0"},
      {bin("%", num(7), num(2)), "{}", "1.0"},
      {un("uminus", bin("-", name("x"), num(3))), "{'x': -1.0}", "3.0"},
      {bin("+", num(2), name("label")), "{}", "'(2.0) + (a)'"},
      {bin("-", name("x"), name("label")), "{'x': 1.0}", "'(0.0) - (a)'"},
      {un("uminus", name("label")), "{}", "'-(a)'"},
      {bin("*", name("label"), num(2)), "{}", "'(a) * (2.0)'"},
      {bin("/", num(2), name("label")), "{}", "'(2.0) / (a)'"},
      {bin("+", name("k"), num(1)), "{}", "6.0"},
  };
  // Both parts of each result are checked. x - x must keep x with coefficient 0.0, and (1 - x) * 0
  // must keep a coefficient of -0.0 rather than dropping the key.
  for (const Case& c : cases) {
    EvalResult r = ev(c.expr);
    EXPECT_EQ(r.coefs.repr(), c.coefs) << c.expr.repr();
    EXPECT_EQ(r.value.repr(), c.value) << c.expr.repr();
  }
  // key order: left's keys first, then new keys of the right
  EXPECT_EQ(coefs(bin("+", bin("+", name("x"), name("y")), bin("+", indexed("z", {lit_index(1)}), name("x")))),
            "{'x': 2.0, 'y': 1.0, 'z_1': 1.0}");
  // 49 * (1/49) is not 1.0
  EXPECT_EQ(coefs(bin("/", bin("*", num(49), name("x")), num(49))), "{'x': 0.9999999999999999}");

  // (x - x) * y is still refused, because a key with coefficient 0 still counts as a variable. A
  // divisor of 1e-12 is accepted above but 1e-13 is taken as zero.
  const std::pair<Value, const char*> errors[] = {
      {bin("*", name("x"), name("y")), "Semantic Error: Unsupported nonlinear term type: variable * variable"},
      {bin("*", bin("-", name("x"), name("x")), name("y")),
       "Semantic Error: Unsupported nonlinear term type: variable * variable"},
      {bin("/", num(1), name("x")), "Semantic Error: Unsupported nonlinear term type: division by variable"},
      {bin("/", name("x"), num(1e-13)), "Semantic Error: Division by zero"},
      // a variable times or over a text has no linear form
      {bin("*", name("x"), name("label")),
       "Semantic Error: Unsupported nonlinear term type: variable * non-numeric value"},
      {bin("/", name("label"), name("x")),
       "Semantic Error: Unsupported nonlinear term type: variable / non-numeric value"},
      {bin("^", num(1), num(2)), "Semantic Error: Unsupported operator in binop: ^"},
  };
  for (const auto& [expr, message] : errors) {
    EXPECT_EQ(model_error(expr), message) << expr.repr();
  }
}

TEST_F(EvaluatorTest, ComparisonsAndConnectives) {
  // NaN must make < false and != true, so comparisons follow floating-point rules.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Value expr;
    const char* value;
  };
  const Case ground[] = {
      {bin("<", num(2), num(3)), "1.0"},
      {bin("<", num(3), num(3)), "0.0"},
      {bin("<=", num(3), num(3)), "1.0"},
      {bin(">=", num(3), num(3)), "1.0"},
      {bin("!=", num(2), num(2.0)), "0.0"},
      {bin("!=", boolean(true), num(1)), "0.0"},
      // numbers as written: 0.1 + 0.2 is 0.3
      {bin("<=", bin("+", num(0.1), num(0.2)), num(0.3)), "1.0"},
      {bin("<", num(nan), num(1)), "0.0"},
      {bin("!=", num(nan), num(1)), "1.0"},
      {bin("!=", str("a"), str("b")), "1.0"},
      {bin("!=", str("a"), str("a")), "0.0"},
      // ground texts order as texts, tuples field by field, in any context
      {bin("<", str("a"), str("b")), "1.0"},
      {bin(">", str("A"), str("B")), "0.0"},
      {bin(">=", str("b"), str("ab")), "1.0"},
      {bin("<=", str("ab"), str("a")), "0.0"},
      {bin("<", tuple_lit({num(1), num(2)}), tuple_lit({1, 3})), "1.0"},
      // equality and inequality compare values
      {bin("==", num(1), num(1.0)), "1.0"},
      {bin("==", name("label"), str("a")), "1.0"},
      {bin("==", str("1"), num(1)), "0.0"},
      {bin("!=", str("1"), num(1)), "1.0"},
      {bin("==", tuple_lit({num(1), num(2)}), tuple_lit({1, 2})), "1.0"},
      {bin("!=", tuple_lit({num(1), num(2)}), tuple_lit({1, 3})), "1.0"},
      {un("not", num(0)), "1.0"},
      {un("not", num(2.5)), "0.0"},
      {un("not", tuple_lit({num(1)})), "0.0"},
      {lr("and", num(1), num(0)), "0.0"},
      {lr("or", num(0), num(3)), "1.0"},
  };
  // Ground comparisons must give the same 0.0 or 1.0 whether or not the constraint flag is on.
  for (bool context : {false, true}) {
    in_constraints(context);
    for (const Case& c : ground) EXPECT_EQ(val(c.expr).repr(), c.value) << c.expr.repr() << " context " << context;
  }
  // a loop value that is a member tuple equals the tuple literal <1, 2>
  EXPECT_EQ(val(bin("==", name("t"), tuple_lit({num(1), num(2)})), Value::map({{"t", Value::tuple({1, 2})}})).repr(),
            "1.0");

  // With the flag on, a variable is written by its value 0.0 and the result is a text with empty
  // coefs. implies is rewritten as (!a) || b.
  const Case symbolic[] = {
      {bin("<=", name("x"), num(5.0)), "'(0.0) <= (5.0)'"},
      {bin("==", name("x"), num(0)), "'(0.0) == (0.0)'"},
      {bin("!=", name("x"), num(3)), "'(0.0) != (3.0)'"},
      {un("not", name("label")), "'!(a)'"},
      {lr("and", paren(bin("<=", name("x"), num(5.0))), boolean(true)), "'((0.0) <= (5.0)) && (1.0)'"},
      {lr("or", name("x"), num(0)), "'(0.0) || (0.0)'"},
      {lr("implies", name("x"), num(1)), "'(!(0.0)) || (1.0)'"},
  };
  in_constraints(true);
  for (const Case& c : symbolic) {
    EvalResult r = ev(c.expr);
    EXPECT_EQ(r.value.repr(), c.value) << c.expr.repr();
    EXPECT_EQ(r.coefs.repr(), "{}");
  }
  in_constraints(false);
  // Outside the constraint pass each operator must name itself in the refusal.
  const std::pair<Value, const char*> errors[] = {
      {bin("<=", name("x"), num(5.0)), "Non-ground boolean comparison outside constraint build context"},
      {bin("==", name("x"), num(0)), "Non-ground boolean == outside constraint build context"},
      {un("not", name("label")), "Non-ground boolean NOT outside constraint build context"},
      {lr("and", num(0), name("x")), "Non-ground boolean AND outside constraint build context"},
      {lr("or", name("x"), num(1)), "Non-ground boolean OR outside constraint build context"},
  };
  for (const auto& [expr, message] : errors) {
    EXPECT_EQ(model_error(expr), std::string("Semantic Error: ") + message) << expr.repr();
  }
  // Resetting the optional leaves the flag absent, which must behave like false.
  gen._allow_symbolic_bool.reset();  // absent counts as outside the context
  EXPECT_EQ(model_error(bin("<=", name("x"), num(5.0))),
            "Semantic Error: Non-ground boolean comparison outside constraint build context");
}

TEST_F(EvaluatorTest, InequalityOfBooleanSubtreesIsAValueOrALinkedBinary) {
  Value a = bin("<=", name("x"), num(1));
  a.as_map().set("sem_type", "boolean");
  Value b = bin(">=", name("y"), num(2));
  b.as_map().set("sem_type", "boolean");
  Value ground = bin("<", num(1), num(2));
  ground.as_map().set("sem_type", "boolean");
  // two ground truths compare by value and register no column
  EXPECT_EQ(ev(bin("!=", ground, boolean(true))).value.repr(), "0.0");
  EXPECT_EQ(ev(bin("!=", ground, boolean(false))).value.repr(), "1.0");
  EXPECT_EQ(gen.var_indices.as_map().size(), 5u);
  // over decision variables: an error outside the constraint pass, never an
  // unlinked column
  EXPECT_THROW(ev(bin("!=", a, b)), ModelError);
  in_constraints(true);
  EXPECT_THROW(ev(bin("!=", a, b)), ModelError);
  EXPECT_EQ(gen.var_indices.as_map().size(), 5u);
  // a boolean variable is not a boolean subtree: the comparison path
  Value flag = name("x");
  flag.as_map().set("sem_type", "boolean");
  EXPECT_EQ(ev(bin("!=", flag, b)).value.repr(), "'(0.0) != ((0.0) >= (2.0))'");
}

TEST_F(EvaluatorTest, SumsAndFilters) {
  const Value i = name("i");
  // 1 + 2 + 3 gives 6.0. In the next case, with the range 3..1 empty, the unbound name "nothing"
  // is never evaluated and the sum is 0.0.
  EXPECT_EQ(ev(sum({iter("i", range(num(1), num(3)))}, i)).value.repr(), "6.0");
  // an empty domain never evaluates the body
  EXPECT_EQ(ev(sum({iter("i", range(num(3), num(1)))}, name("nothing"))).value.repr(), "0.0");
  // With no iterators, the body is evaluated exactly once.
  EXPECT_EQ(ev(sum({}, num(4))).value.repr(), "4.0");
  EXPECT_EQ(coefs(sum({iter("i", range(num(1), num(3)))}, indexed("z", {ref_index("i")}))),
            "{'z_1': 1.0, 'z_2': 1.0, 'z_3': 1.0}");
  EXPECT_EQ(coefs(sum({iter("i", range(num(1), num(3)))}, indexed("z", {ref_index("i")}), bin("!=", i, num(2)))),
            "{'z_1': 1.0, 'z_3': 1.0}");
  // combinations in product order: (1, 1), (1, 2), (2, 1), (2, 2)
  EXPECT_EQ(val(sum({iter("i", range(num(1), num(2))), iter("j", range(num(1), num(2)))},
                    bin("*", bin("-", i, num(1)), bin("+", name("j"), bin("*", num(0), i))))).repr(),
            "3.0");
  // A text term turns the running sum into text, starting from 0.0 and growing by one term for
  // each of S's three members.
  EXPECT_EQ(val(sum({iter("s", named_set("S"))}, name("label"))).repr(), "'(((0.0) + (a)) + (a)) + (a)'");
  // the domain sees the enclosing loop's binding; the inner loop hides it
  EXPECT_EQ(val(sum({iter("j", range(num(1), i))}, name("j")), Value::map({{"i", 3}})).repr(), "6.0");
  Value env = Value::map({{"i", 7}});
  // The inner i takes 1 and 2 and hides the outer 7. The caller's map must still hold i = 7
  // afterwards.
  EXPECT_EQ(val(sum({iter("i", range(num(1), num(2)))}, i), env).repr(), "3.0");
  EXPECT_EQ(env.repr(), "{'i': 7}");

  // a declared parameter lacking an entry counts as zero (q has two of three)
  EXPECT_EQ(val(sum({iter("i", range(num(1), num(3)))}, indexed("q", {ref_index("i")}))).repr(), "4.0");
  // every other model error fails the sum
  EXPECT_EQ(model_error(sum({iter("i", range(num(1), num(2)))}, bin("*", name("x"), name("y")))),
            "Semantic Error: Unsupported nonlinear term type: variable * variable");
  // The sum stops at the first failing pass, so the message reports indices [1].
  EXPECT_EQ(model_error(sum({iter("i", range(num(1), num(2)))}, indexed("undeclared", {ref_index("i")}))),
            "Semantic Error: Parameter or variable 'undeclared' with indices [1] not found in environment.");
  // At i = 1 the divisor i - 1 is 0.
  EXPECT_EQ(model_error(sum({iter("i", range(num(1), num(2)))}, bin("/", num(1), bin("-", i, num(1))))),
            "Semantic Error: Division by zero");
  // a filter that fails or is not ground fails the sum
  EXPECT_EQ(model_error(sum({iter("i", range(num(1), num(2)))}, i, bin("<", name("nowhere"), num(1)))),
            "Semantic Error: Parameter or variable 'nowhere' with indices None not found in environment.");
  // With the flag on, the filter x <= i becomes text, and a text filter must be refused with its
  // text shown.
  in_constraints(true);
  EXPECT_EQ(model_error(sum({iter("i", range(num(1), num(2)))}, i, bin("<=", name("x"), i))),
            "Semantic Error: Sum filter is not a ground truth value: (0.0) <= (1.0)");
}

TEST_F(EvaluatorTest, ListMinimumAndMaximum) {
  // true counts as 1.0, and the text "2.5" is read as a number.
  EXPECT_EQ(val(call("minl", {num(3), num(1), num(2)})).repr(), "1.0");
  EXPECT_EQ(val(call("maxl", {boolean(true), num(0.5)})).repr(), "1.0");
  EXPECT_EQ(val(call("minl", {str("2.5"), num(3)})).repr(), "2.5");
  const std::pair<Value, const char*> errors[] = {
      {call("minl", {str("abc")}), "Non-numeric argument 'abc' in minl()"},
      {call("maxl", {name("x"), str("abc")}), "Non-ground argument in maxl()"},
      {call("minl", {}), "minl() requires at least one argument"},
      {Value::map({{"type", "maxl"}}), "maxl() requires at least one argument"},
      {call("minl", {tuple_lit({num(1)})}), "Unsupported argument type in minl(): <class 'tuple'>"},
  };
  // Texts that are not numbers, variables, an empty argument list and tuple arguments are each
  // refused with their own message.
  for (const auto& [expr, message] : errors) EXPECT_EQ(model_error(expr), std::string("Semantic Error: ") + message);
}

// The data and environment set up here show the lookup order. Environment bindings hide data of
// the same name (n: 1 over 4.0). An integral float becomes an integer index (7.0 to 7, 3.0 to 3).
// A datum text spelling an integer, " 4", becomes 4. A loop value that is text ("007") keeps its
// kind. An unbound name stands for itself, and arithmetic over it gives symbolic text such as '(i
// + 1)'. Coefs must always stay empty.
TEST_F(EvaluatorTest, IndexPath) {
  gen.data_dict.as_map().set("n", 4.0);
  gen.data_dict.as_map().set("m", " 4");
  gen.data_dict.as_map().set("w", Value::list({7, 8}));
  struct Case {
    Value node;
    Value env;
    const char* repr;
  };
  const Value none_env = Value::map();
  const Case cases[] = {
      {lit_index(3.0), none_env, "3"},
      {lit_index(2.5), none_env, "2.5"},
      {ref_index("i"), Value::map({{"i", "007"}}), "'007'"},  // a loop value keeps its kind
      {ref_index("m"), none_env, "4"},                         // a datum that spells an integer
      {ref_index("i"), Value::map({{"i", 7.0}}), "7"},
      {ref_index("i"), Value::map({{"i", "a"}}), "'a'"},
      {ref_index("n"), none_env, "4"},
      {ref_index("n"), Value::map({{"n", 1}}), "1"},
      {ref_index("free"), none_env, "'free'"},
      {bin("+", name("i"), lit_index(1)), Value::map({{"i", 2}}), "3"},
      {bin("+", name("i"), lit_index(1)), none_env, "'(i + 1)'"},
      {bin("*", paren(bin("+", name("i"), lit_index(1))), lit_index(2)), none_env, "'((i + 1) * 2)'"},
      {bin("/", name("i"), lit_index(2)), none_env, "'(i / 2)'"},
      {bin("+", boolean(true), lit_index(1)), none_env, "2"},
      {un("uminus", name("k2")), none_env, "'-(k2)'"},
      {un("uminus", lit_index(-2.0)), none_env, "2"},
      {un("uminus", lit_index(2.5)), none_env, "-2.5"},
      {tuple_lit({name("i"), str("a")}), Value::map({{"i", 2}}), "(2, 'a')"},
      {tuple_lit({tuple_lit({lit_index(1)}), 1.0}), none_env, "((1,), 1.0)"},
      {call("minl", {num(1), num(2)}), none_env, "1"},
      {Value::map({{"value", 5.0}}), none_env, "5"},
      {Value::map({{"name", "j"}}), none_env, "'j'"},
      {str("s"), none_env, "'s'"},
      // an indexed name inside an index stands for its value
      {indexed("w", {ref_index("i")}), Value::map({{"i", 2}}), "8"},
  };
  for (const Case& c : cases) {
    EvalResult r = gen._eval_index_expr(c.node, c.env);
    EXPECT_EQ(r.value.repr(), c.repr) << c.node.repr();
    EXPECT_EQ(r.coefs.repr(), "{}");
  }
  auto index_error = [&](const Value& node, const Value& env) -> std::string {
    try {
      gen._eval_index_expr(node, env);
    } catch (const ModelError& e) {
      return e.what();
    }
    return "no error";
  };
  // arithmetic of numbers is the evaluator of ground expressions': 4 / 2
  // is 2, an index; 3 / 2 is 1.5, and div and mod are integers
  EXPECT_EQ(gen._eval_index_expr(bin("/", name("i"), lit_index(2)), Value::map({{"i", 4}})).value.repr(), "2");
  EXPECT_EQ(gen._eval_index_expr(bin("/", name("i"), lit_index(2)), Value::map({{"i", 3}})).value.repr(), "1.5");
  EXPECT_EQ(gen._eval_index_expr(bin("mod", name("i"), lit_index(2)), Value::map({{"i", 3}})).value.repr(), "1");
  EXPECT_EQ(index_error(bin("^", name("i"), lit_index(2)), Value::map({{"i", 4}})),
            "Semantic Error: Unsupported operator in index: ^");
  EXPECT_EQ(index_error(sum({}, num(1)), none_env), "Semantic Error: Unsupported index expr type: sum");
  // A decision variable inside an index is refused, because an index has to be ground.
  EXPECT_EQ(index_error(indexed("z", {lit_index(1)}), none_env),
            "Semantic Error: Index 'z' refers to a decision variable; an index must be ground");
  // A None environment, or negating an empty tuple, must raise TypeError rather than ModelError.
  EXPECT_THROW(gen._eval_index_expr(lit_index(1), Value()), TypeError);
  EXPECT_THROW(gen._eval_index_expr(un("uminus", tuple_lit({})), none_env), TypeError);
}

TEST_F(EvaluatorTest, NamesAndIndexedNames) {
  const Value bound = Value::map({{"k", 3}});
  // The loop binding k = 3 hides the data value 5, and both are widened to floats.
  EXPECT_EQ(val(name("k"), bound).repr(), "3.0");  // a loop name hides the parameter
  EXPECT_EQ(val(name("k")).repr(), "5.0");
  EXPECT_EQ(val(name("label")).repr(), "'a'");
  EXPECT_EQ(coefs(name("x")), "{'x': 1.0}");
  EXPECT_EQ(val(name("x")).repr(), "0.0");
  // The float 2.0 is narrowed to 2, so the column z_2 is found.
  EXPECT_EQ(coefs(indexed("z", {ref_index("i")}), Value::map({{"i", 2.0}})), "{'z_2': 1.0}");
  // list data over the set {3, 1, 2}: members are found by equality
  EXPECT_EQ(val(indexed("p", {lit_index(3)})).repr(), "10.0");
  EXPECT_EQ(val(indexed("p", {lit_index(2)})).repr(), "30.0");
  EXPECT_EQ(val(indexed("p", {ref_index("s")}), Value::map({{"s", 1}})).repr(), "20.0");
  EXPECT_EQ(model_error(indexed("p", {lit_index(4)})),
            "Semantic Error: Parameter or variable 'p' with indices [4] not found in environment.");
  gen.data_dict.as_map().set("grid", Value::list({Value::list({1, 2})}));
  // A list entry where a single value is expected must be refused, with its type and value in the
  // message.
  EXPECT_EQ(model_error(indexed("grid", {lit_index(1)})),
            "Semantic Error: Expected float, str, or dict for parameter value, got <class 'list'>: [1, 2]");
  // A name reference bound to a tuple gives the tuple's repr as a text value.
  EXPECT_EQ(val(Value::map({{"type", "name_reference_index"}, {"name", "t"}}),
                Value::map({{"t", Value::tuple({1, "a"})}}))
                .repr(),
            "\"(1, 'a')\"");
  EXPECT_EQ(val(ref_index("unbound")).repr(), "'unbound'");
}

TEST_F(EvaluatorTest, TupleIndexedReferencesAndFields) {
  const Value decls = gen.ast.at("declarations");
  decls.as_list().push_back(decl("tuple_type", "Arc", {{"fields", Value::list({Value::map({{"name", "id"}}),
                                                                              Value::map({{"name", "zone"}}),
                                                                              Value::map({{"name", "cost"}})})}}));
  decls.as_list().push_back(decl("set_of_tuples", "T"));
  decls.as_list().push_back(decl("set", "M", {{"elements", Value::list({"m1", "m2", "m3"})}}));
  decls.as_list().push_back(decl("set_of_tuples", "MT"));
  decls.as_list().push_back(decl("dvar_indexed", "flow", {{"dimensions", Value::list({set_dim("T")})}}));
  decls.as_list().push_back(decl("parameter_external_indexed", "cap", {{"dimensions", Value::list({set_dim("T")})}}));
  decls.as_list().push_back(decl("parameter_inline_indexed", "w",
                                 {{"dimensions", Value::list({set_dim("MT")})}, {"value", Value::list({10, 20, 30})}}));
  gen.data_dict.as_map().set("T", Value::list({Value::list({1, "a"}), Value::list({2, "b"})}));
  gen.data_dict.as_map().set("MT", Value::list({Value::tuple({"m1"}), Value::tuple({"m2"}), Value::tuple({"m3"})}));
  gen.data_dict.as_map().set("cap", Value::map({{Value::tuple({2, "b"}), 9}}));
  gen.var_indices.as_map().set("flow[(1, 'a')]", 5);
  gen.var_indices.as_map().set("flow[b]", 6);
  gen.tuple_types = Value::map();
  // Arc is the first of the seven records pushed above, so it sits seven from the end of the
  // declarations.
  gen.tuple_types->as_map().set("Arc", decls.as_list()[decls.as_list().size() - 7].at("fields"));

  const Value t1 = Value::map({{"t", Value::tuple({1, "a"})}});
  EXPECT_EQ(coefs(indexed("flow", {ref_index("t")}), t1), "{\"flow[(1, 'a')]\": 1.0}");
  // The key is built from the member as written, so the text b names the column registered as
  // flow[b].
  EXPECT_EQ(coefs(indexed("flow", {str("b")})), "{'flow[b]': 1.0}");  // the plain spelling comes last
  // the key builder normalises members: (1.0, 'a') names the column of (1, 'a')
  EXPECT_EQ(coefs(indexed("flow", {ref_index("t")}), Value::map({{"t", Value::tuple({1.0, "a"})}})),
            "{\"flow[(1, 'a')]\": 1.0}");
  // cap's data is keyed by the tuple (2, 'b'). w's inline values follow MT's members in order, so
  // m2, second of three, gives 20.
  EXPECT_EQ(val(indexed("cap", {tuple_lit({lit_index(2), str("b")})})).repr(), "9.0");
  EXPECT_EQ(val(indexed("w", {tuple_lit({str("m2")})})).repr(), "20.0");
  // new set data: positions follow it
  gen.data_dict.as_map().set("MT", Value::list({Value::tuple({"m2"}), Value::tuple({"m3"})}));
  EXPECT_EQ(val(indexed("w", {tuple_lit({str("m2")})})).repr(), "10.0");
  EXPECT_EQ(model_error(indexed("w", {tuple_lit({str("m1")})})),
            "Semantic Error: Not found: tuple-indexed variable or parameter 'w[('m1',)]'");
  // A tuple that is not a member of the set must be refused with the key it was looked up by.
  EXPECT_EQ(model_error(indexed("flow", {tuple_lit({lit_index(9), str("z")})})),
            "Semantic Error: Not found: tuple-indexed variable or parameter 'flow[(9, 'z')]'");

  Value r = name("r");
  r.as_map().set("sem_type", "Arc");
  const Value env = Value::map({{"r", Value::tuple({1, "north", 5.0})}});
  // With sem_type Arc, the fields are read by position: id is 0, zone is 1, cost is 2. As an
  // expression id widens to 1.0, as an index it stays 1.
  EXPECT_EQ(val(field(r, "cost"), env).repr(), "5.0");
  EXPECT_EQ(val(field(r, "zone"), env).repr(), "'north'");
  EXPECT_EQ(val(field(r, "id"), env).repr(), "1.0");
  EXPECT_EQ(gen._eval_index_expr(field(r, "id"), env).value.repr(), "1");
  // Without a record type, or for a field the type lacks, the access gives a text such as
  // "r['cost']". A field of variable x must also give text and no coefs.
  EXPECT_EQ(val(field(name("r"), "cost"), env).repr(), "\"r['cost']\"");
  EXPECT_EQ(val(field(r, "speed"), env).repr(), "\"r['speed']\"");
  EXPECT_EQ(ev(field(name("x"), "f")).value.repr(), "\"x['f']\"");
  EXPECT_EQ(ev(field(name("x"), "f")).coefs.repr(), "{}");
  // nested records: the inner access runs inside the outer window
  const Value nested = Value::map({{"rec", Value::map({{"a", Value::map({{"b", 2}})}})}});
  // The outer window stays open while the inner access returns the map {'b': 2}. The inner access
  // alone, outside any window, must be refused.
  EXPECT_EQ(val(field(field(name("rec"), "a"), "b"), nested).repr(), "2.0");
  EXPECT_NE(model_error(field(name("rec"), "a"), nested).find("returned tuple with dict value"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::codegen
