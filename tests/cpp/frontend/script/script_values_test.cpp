#include "frontend/script/script_values.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel::frontend::script {
namespace {

TEST(ScriptValues, NumbersAsTheScriptingLanguageWritesThem) {
  EXPECT_EQ(number_text(3.0), "3");
  EXPECT_EQ(number_text(-0.0), "0");
  EXPECT_EQ(number_text(0.5), "0.5");
  EXPECT_EQ(number_text(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(number_text(1e16), "10000000000000000");
  EXPECT_EQ(number_text(1e21), "1e+21");
  EXPECT_EQ(number_text(1e-7), "1e-7");
  EXPECT_EQ(number_text(5e-5), "0.00005");
  EXPECT_EQ(number_text(-0.0042 / 7), "-0.0006");
  EXPECT_EQ(number_text(1.5e21), "1.5e+21");
  EXPECT_EQ(number_text(-INFINITY), "-Infinity");
  EXPECT_EQ(number_text(INFINITY), "Infinity");
  EXPECT_EQ(number_text(NAN), "NaN");
}

// `&`, `|` and `^` on the ToInt32 of each side, as node computes them.
TEST(ScriptValues, BitOperatorsOnTheirInt32) {
  struct Case {
    char op;
    double x, y, expected;
  };
  for (const Case& c : {Case{'&', 4294967301.0, 7, 5}, Case{'|', -1, 0, -1}, Case{'^', 1e10, 1, 1410065409},
                        Case{'&', NAN, 1, 0}, Case{'&', 5.9, 3, 1}, Case{'|', -5.5, 0, -5},
                        Case{'|', 2147483648.0, 0, -2147483648.0}, Case{'|', INFINITY, 0, 0}, Case{'^', -7, 12, -11},
                        Case{'&', -4294967297.0, -1, -1}})
    EXPECT_EQ(bit_operation(c.op, c.x, c.y), c.expected) << c.x << ' ' << c.op << ' ' << c.y;
}

TEST(ScriptValues, TruthAndEquality) {
  EXPECT_FALSE(truth(SVal::number(0)));
  EXPECT_FALSE(truth(SVal::number(NAN)));
  EXPECT_FALSE(truth(SVal::string("")));
  EXPECT_FALSE(truth(SVal()));
  EXPECT_TRUE(truth(SVal::string("0")));
  SVal null;
  null.kind = SVal::Null;
  // (a, b, a == b, a === b)
  const struct {
    SVal a, b;
    bool loose, strict;
  } cases[] = {
      {SVal::boolean(true), SVal::number(1), true, false},
      {SVal::number(2), SVal::number(2), true, true},
      {SVal::string("1"), SVal::number(1), true, false},
      {SVal::number(1000), SVal::string("1e3"), true, false},
      {SVal::string(" 1 \n"), SVal::number(1), true, false},
      {SVal::string(""), SVal::number(0), true, false},
      {SVal::string("abc"), SVal::number(NAN), false, false},
      {SVal::string("1"), SVal::boolean(true), true, false},
      {SVal::string("1"), SVal::string("1.0"), false, false},  // two texts compare as texts
      {null, SVal(), true, false},
      {null, SVal::number(0), false, false},
      {SVal::string("null"), null, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equal(c.a, c.b, false), c.loose) << text_of(c.a) << " == " << text_of(c.b);
    EXPECT_EQ(equal(c.b, c.a, false), c.loose) << text_of(c.b) << " == " << text_of(c.a);
    EXPECT_EQ(equal(c.a, c.b, true), c.strict) << text_of(c.a) << " === " << text_of(c.b);
  }
}

TEST(ScriptValues, TextsReadAsNumbersByLooseEquality) {
  const struct {
    const char* text;
    double number;  // NaN: none
  } cases[] = {
      {"", 0}, {"  \t\n", 0}, {"42", 42}, {" -1.5 ", -1.5}, {"+7", 7}, {"1e3", 1000}, {"1E-2", 0.01},
      {".5", 0.5}, {"5.", 5}, {"0x1F", 31}, {"0b101", 5}, {"0o17", 15}, {"-Infinity", -INFINITY},
      {"1e400", INFINITY}, {"-1e400", -INFINITY}, {"1e-400", 0}, {"0.000001e-400", 0}, {"100000e-330", 1e-325},
      {"\xC2\xA0" "3\xE2\x80\xA8", 3},  // no-break space, line separator
      {"abc", NAN}, {"1,5", NAN}, {"1e", NAN}, {".", NAN}, {"-", NAN}, {"0x", NAN}, {"-0x10", NAN}, {"0x1G", NAN},
      {"1_000", NAN}, {"infinity", NAN}, {"1 2", NAN}, {"e5", NAN}, {"nan", NAN},
  };
  for (const auto& c : cases) {
    const double got = text_number(c.text);
    if (std::isnan(c.number))
      EXPECT_TRUE(std::isnan(got)) << "'" << c.text << "' read as " << got;
    else
      EXPECT_EQ(got, c.number) << "'" << c.text << "'";
  }
}

TEST(ScriptValues, MathFunctions) {
  SVal out;
  std::string error;
  ASSERT_TRUE(math_function("round", {SVal::number(-2.5)}, out, error));
  EXPECT_EQ(out.num, -2);  // half-way rounds up
  ASSERT_TRUE(math_function("max", {}, out, error));
  EXPECT_EQ(out.num, -INFINITY);
  ASSERT_TRUE(math_function("pow", {SVal::number(2)}, out, error));
  EXPECT_EQ(error, "'pow' takes 2 argument(s), not 1");
  error.clear();
  ASSERT_TRUE(math_function("sqrt", {SVal::string("4")}, out, error));
  EXPECT_EQ(error, "'sqrt' takes numbers, not '4'");
  EXPECT_FALSE(math_function("random", {}, out, error));
}

TEST(ScriptValues, ArraysOfTheBlockAsTextsEvenWhenTheyHoldThemselves) {
  SVal a;
  a.kind = SVal::List;
  a.list = std::make_shared<ScriptArray>();
  a.list->items = {SVal::number(1), SVal(), SVal::string("x")};
  EXPECT_EQ(text_of(a), "1,,x");
  // met again inside itself it adds nothing, as in the language
  a.list->items.push_back(a);
  EXPECT_EQ(text_of(a), "1,,x,");
  // an array that doubles at each level ends just past the longest text
  SVal wide = a;
  for (int k = 0; k < 40; ++k) {
    SVal next;
    next.kind = SVal::List;
    next.list = std::make_shared<ScriptArray>();
    next.list->items = {wide, wide, SVal::string(std::string(1000, 'y'))};
    wide = next;
  }
  std::size_t n = text_of(wide).size();
  EXPECT_GT(n, kMaxText);
  EXPECT_LT(n, kMaxText + 2000);
  a.list->items.clear();  // the cycle, broken
}

TEST(ScriptValues, ArraysNestedDeepJoinInFull) {
  // [[[...[0],1]...],n-1]: every level's element, however deep
  const int depth = 100000;
  SVal inner;
  inner.kind = SVal::List;
  inner.list = std::make_shared<ScriptArray>();
  inner.list->items = {SVal::number(0)};
  std::string expected = "0";
  std::vector<SVal> levels{inner};
  for (int k = 1; k < depth; ++k) {
    SVal next;
    next.kind = SVal::List;
    next.list = std::make_shared<ScriptArray>();
    next.list->items = {levels.back(), SVal::number(k)};
    levels.push_back(next);
    expected += "," + std::to_string(k);
  }
  std::size_t visited = 0;
  EXPECT_EQ(text_of(levels.back(), &visited), expected);
  EXPECT_EQ(visited, 2u * depth - 1);
  // the same array twice is no cycle
  SVal twice;
  twice.kind = SVal::List;
  twice.list = std::make_shared<ScriptArray>();
  twice.list->items = {inner, inner};
  EXPECT_EQ(text_of(twice), "0,0");
  // taken apart from the outside in: the chain is not freed by recursion here
  while (levels.size() > 1) {
    levels.back().list->items.clear();
    levels.pop_back();
  }
}

TEST(ScriptValues, TuplesAsTextsWithTheSetsAndTuplesTheyHold) {
  // tuple P { int a; string b; } tuple J { {int} on; string nm; P p; float w; }
  ModelInfo info;
  FieldInfo on{"on", {BaseType::Int, ""}, 0, true};
  FieldInfo nm{"nm", {BaseType::String, ""}};
  FieldInfo p{"p", {BaseType::Tuple, "P"}};
  FieldInfo w{"w", {BaseType::Float, ""}};
  info.tuple_types["P"] = {FieldInfo{"a", {BaseType::Int, ""}}, FieldInfo{"b", {BaseType::String, ""}}};
  info.tuple_types["J"] = {on, nm, p, w};
  SVal t;
  t.kind = SVal::Tuple;
  t.type = {BaseType::Tuple, "J"};
  // the set field held as a tuple, as the model's values hold it
  t.value = Value::tuple({Value::tuple({Value(3), Value(5)}), Value("a"), Value::tuple({Value(1), Value("z")}),
                          Value(2.5)});
  EXPECT_EQ(text_of(t, nullptr, &info), "<{3 5} a <1 z> 2.5>");
  EXPECT_EQ(describe(t, &info), "the tuple <{3 5} a <1 z> 2.5>");
  // without the types, what a tuple holds is written as tuples
  EXPECT_EQ(text_of(t), "<<3 5> a <1 z> 2.5>");
}

}  // namespace
}  // namespace ostrel::frontend::script
