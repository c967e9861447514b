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
  EXPECT_EQ(number_text(INFINITY), "Infinity");
  EXPECT_EQ(number_text(NAN), "NaN");
}

TEST(ScriptValues, TruthAndEquality) {
  EXPECT_FALSE(truth(SVal::number(0)));
  EXPECT_FALSE(truth(SVal::number(NAN)));
  EXPECT_FALSE(truth(SVal::string("")));
  EXPECT_FALSE(truth(SVal()));
  EXPECT_TRUE(truth(SVal::string("0")));
  EXPECT_TRUE(equal(SVal::boolean(true), SVal::number(1)));
  EXPECT_FALSE(equal(SVal::string("1"), SVal::number(1)));
  SVal null;
  null.kind = SVal::Null;
  EXPECT_TRUE(equal(null, SVal()));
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
