#include "core/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "core/errors.h"

namespace ostrel {
namespace {

TEST(ValueRepr, Doubles) {
  struct Case {
    double d;
    const char* text;
  } cases[] = {
      {3.0, "3.0"},       {0.5, "0.5"},          {1e-05, "1e-05"},
      {1e16, "1e+16"},    {1e15, "1000000000000000.0"}, {0.0001, "0.0001"},
      {-0.0, "-0.0"},     {0.1 + 0.2, "0.30000000000000004"}, {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"}, {123456789012345678.0, "1.2345678901234568e+17"},
  };
  for (const auto& c : cases) EXPECT_EQ(Value(c.d).repr(), c.text) << c.text;
  EXPECT_EQ(Value(std::numeric_limits<double>::infinity()).repr(), "inf");
  EXPECT_EQ(Value(-std::numeric_limits<double>::infinity()).literal(), "-float('inf')");
  EXPECT_EQ(Value(std::nan("")).literal(), "float('nan')");
}

TEST(ValueRepr, TextsAndContainers) {
  EXPECT_EQ(Value("it's").repr(), "\"it's\"");
  EXPECT_EQ(Value("a'b\"c").repr(), "'a\\'b\"c'");
  EXPECT_EQ(Value("back\\slash\n").repr(), "'back\\\\slash\\n'");
  EXPECT_EQ(Value::tuple({Value("a")}).repr(), "('a',)");
  EXPECT_EQ(Value::tuple({}).repr(), "()");
  EXPECT_EQ(Value::list({Value(1), Value(2.0), Value(true), Value()}).repr(), "[1, 2.0, True, None]");
  EXPECT_EQ(Value::map({{Value("k"), Value::tuple({Value(1), Value("x")})}}).repr(), "{'k': (1, 'x')}");
  EXPECT_EQ(Value("plain").str(), "plain");
}

TEST(ValueMap, NumericKeysAreOneKey) {
  Value m = Value::map();
  m.as_map().set(Value(1), Value("int"));
  m.as_map().set(Value(1.0), Value("double"));
  m.as_map().set(Value(true), Value("bool"));
  ASSERT_EQ(m.as_map().size(), 1u);
  EXPECT_EQ(m.as_map().entries()[0].first.repr(), "1");
  EXPECT_EQ(m.at(Value(1.0)).as_text(), "bool");
}

TEST(ValueHash, TuplesHoldingTuplesDoNotCollide) {
  // <a, <a>> used to cancel its own prefix: every such key had one hash
  std::set<std::size_t> seen;
  for (std::int64_t a = 0; a < 100; ++a) {
    seen.insert(Value::tuple({Value(a), Value::tuple({Value(a)})}).hash());
    seen.insert(Value::tuple({Value::tuple({Value(a)}), Value(a)}).hash());
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(Value::tuple({Value(1), Value(2.0)}).hash(), Value::tuple({Value(1.0), Value(2)}).hash());
}

// A tuple keeps its hash once asked: asked again (also through a copy
// sharing it) it is the hash of an equal tuple built afresh, and a tuple
// holding a list is refused every time it is asked.
TEST(ValueHash, TupleHashKeptIsTheHashOfItsItems) {
  const Value inner = Value::tuple({Value(2), Value("b")});
  const Value t = Value::tuple({Value(1), Value("a"), inner});
  const std::size_t first = t.hash();
  const Value shared = t;
  EXPECT_EQ(shared.hash(), first);
  EXPECT_EQ(Value::tuple({Value(1.0), Value("a"), Value::tuple({Value(true + 1), Value("b")})}).hash(), first);
  EXPECT_NE(Value::tuple({Value(1), Value("a"), Value::tuple({Value(3), Value("b")})}).hash(), first);
  // a key of a big map found by an equal tuple, its inner tuple hashed first
  Value m = Value::map();
  for (int k = 0; k < 40; ++k) m.as_map().set(Value::tuple({Value(k), inner}), Value(k));
  EXPECT_EQ(m.at(Value::tuple({Value(7), Value::tuple({Value(2), Value("b")})})).as_int(), 7);
  const Value unhashable = Value::tuple({Value(1), Value::list({Value(2)})});
  EXPECT_THROW(unhashable.hash(), TypeError);
  EXPECT_THROW(unhashable.hash(), TypeError);
}

TEST(ValueMap, KeepsInsertionOrderWhenIndexed) {
  Value m = Value::map();
  for (int k = 100; k > 0; --k) m.as_map().set(Value(k), Value(k * 2));
  m.as_map().set(Value(50), Value("again"));
  EXPECT_EQ(m.as_map().entries()[0].first.as_int(), 100);
  EXPECT_EQ(m.at(Value(50.0)).as_text(), "again");
  EXPECT_EQ(m.as_map().entries()[50].first.as_int(), 50);
  EXPECT_THROW(m.at(Value("missing")), KeyError);
  EXPECT_THROW(m.as_map().set(Value::list(), Value(1)), TypeError);
}

// Small and indexed maps answer alike, whatever the key kind and however
// the map was filled (set, insert_new, reserve, erase and refill).
TEST(ValueMap, LookupsAgreeAcrossSizesAndKeyKinds) {
  for (int n : {3, 12, 13, 40, 5000}) {
    Value m = Value::map();
    if (n > 100) m.as_map().reserve(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
      const Value key = k % 3 == 0 ? Value("k" + std::to_string(k))
                        : k % 3 == 1 ? Value(static_cast<double>(k))
                                     : Value::tuple({Value(k), Value("t")});
      ASSERT_TRUE(m.as_map().insert_new(key, Value(k)));
    }
    for (int k = 0; k < n; ++k) {
      if (k % 3 == 0) {
        const std::string text = "k" + std::to_string(k);
        ASSERT_EQ(m.as_map().find_text(text)->as_int(), k) << n;
        ASSERT_EQ(m.at(Value(text)).as_int(), k);
      } else if (k % 3 == 1) {
        ASSERT_EQ(m.at(Value(k)).as_int(), k) << n;  // 1.0 and 1 are one key
        ASSERT_FALSE(m.as_map().insert_new(k == 1 ? Value(true) : Value(k), Value(-1)));
      } else {
        ASSERT_EQ(m.at(Value::tuple({Value(static_cast<double>(k)), Value("t")})).as_int(), k) << n;
      }
    }
    EXPECT_EQ(m.as_map().find_text("absent"), nullptr);
    EXPECT_FALSE(m.has(Value(n + 1)));
    EXPECT_EQ(m.get("k0").as_int(), 0);
    EXPECT_THROW(m.as_map().find(Value::list()), TypeError);
    m.as_map().set(Value("k0"), Value("again"));
    EXPECT_EQ(m.as_map().entries()[0].second.as_text(), "again");
    EXPECT_TRUE(m.as_map().erase(Value(1)));
    EXPECT_EQ(m.as_map().size(), static_cast<std::size_t>(n - 1));
    EXPECT_FALSE(m.has(Value(1)));
    if (n > 2) EXPECT_EQ(m.at(Value::tuple({Value(2), Value("t")})).as_int(), 2);
    m.as_map().set(Value(1), Value("back"));
    EXPECT_EQ(m.as_map().entries().back().second.as_text(), "back");
  }
}

// Entries appended without a look-up are found once the index is built on
// the first look-up, and an index present takes later ones at once.
TEST(ValueMap, EntriesAppendedWithoutLookupAreFound) {
  Value m = Value::map();
  for (int k = 0; k < 3000; ++k) m.as_map().append_absent(Value("x_" + std::to_string(k)), Value(k));
  EXPECT_FALSE(m.as_map().indexed());
  EXPECT_EQ(m.as_map().find_text("x_2999")->as_int(), 2999);
  EXPECT_TRUE(m.as_map().indexed());
  m.as_map().append_absent(Value(7.5), Value("late"));
  EXPECT_EQ(m.at(Value(7.5)).as_text(), "late");
  EXPECT_FALSE(m.as_map().insert_new(Value("x_0"), Value(-1)));
  EXPECT_EQ(m.at(Value("x_1234")).as_int(), 1234);
  EXPECT_EQ(m.as_map().find_text("x_3000"), nullptr);
  EXPECT_EQ(m.as_map().entries()[3000].second.as_text(), "late");
}

TEST(ValueText, LiteralComparisonsAndLookups) {
  const Value text("type");
  EXPECT_TRUE(text == "type");
  EXPECT_FALSE(text != "type");
  EXPECT_TRUE(text != "typ");
  EXPECT_FALSE(Value(0) == "");
  EXPECT_TRUE(Value(0) == 0);  // a literal 0 stays a number
  EXPECT_FALSE(Value() == "None");
  char buffer[16] = "type";  // an array longer than its text
  EXPECT_TRUE(text == buffer);
  const Value node = Value::map({{"type", "name"}});
  EXPECT_EQ(node.at("type").as_text(), "name");
  EXPECT_TRUE(node.has("type"));
  EXPECT_TRUE(node.get("value").is_none());
  EXPECT_EQ(node.get("value", 7).as_int(), 7);
  EXPECT_THROW(node.at("value"), KeyError);
  EXPECT_THROW(Value(1).at("type"), TypeError);
  EXPECT_FALSE(Value(1).has("type"));
}

// Texts are equal by their characters whatever their length (short ones
// are compared in place, long ones otherwise) and whether or not they are
// the same object; a map finds its text keys either way.
TEST(ValueText, EqualityAtEveryLengthAndPlace) {
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 26));
    const Value a(text), b(text);  // two objects
    Value m = Value::map({{Value("other"), 0}, {a, static_cast<int>(n)}});
    EXPECT_TRUE(a == b) << n;
    EXPECT_TRUE(a.equals_text(text)) << n;
    EXPECT_EQ(m.at(b).as_int(), static_cast<std::int64_t>(n)) << n;
    EXPECT_EQ(m.as_map().find_text(text)->as_int(), static_cast<std::int64_t>(n)) << n;
    EXPECT_FALSE(a.equals_text(text + "z")) << n;
    for (std::size_t i = 0; i < n; ++i) {
      std::string changed = text;
      changed[i] = 'Z';
      EXPECT_FALSE(a == Value(changed)) << n << " " << i;
      EXPECT_FALSE(m.has(Value(changed))) << n << " " << i;
      EXPECT_EQ(m.as_map().find_text(changed), nullptr) << n << " " << i;
    }
  }
  // a key given twice in a literal map: one entry, in the first place, with the last value
  const Value twice = Value::map({{"a", 1}, {"b", 2}, {"a", 3}});
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice.as_map().entries()[0].first.as_text(), "a");
  EXPECT_EQ(twice.at("a").as_int(), 3);
}

TEST(ValueSharing, ListsAndMapsAreShared) {
  Value a = Value::list({Value(1)});
  Value b = a;
  b.as_list().push_back(Value(2));
  EXPECT_EQ(a.size(), 2u);
  Value c = a.shallow_copy();
  c.as_list().push_back(Value(3));
  EXPECT_EQ(a.size(), 2u);
}

TEST(ValueConversion, TruthAndInt) {
  EXPECT_FALSE(Value().truthy());
  EXPECT_FALSE(Value(0.0).truthy());
  EXPECT_TRUE(Value(std::nan("")).truthy());
  EXPECT_FALSE(Value::tuple({}).truthy());
  EXPECT_EQ(Value(-2.7).to_int(), -2);
  EXPECT_EQ(Value(" 42 ").to_int(), 42);
  EXPECT_EQ(Value(true).to_int(), 1);
  EXPECT_THROW(Value("4.5").to_int(), ValueError);
  EXPECT_THROW(Value::list().to_int(), TypeError);
  EXPECT_THROW(Value(std::nan("")).to_int(), ValueError);
}

TEST(ValueCompare, MixedKindsRaise) {
  EXPECT_LT(compare(Value(1), Value(1.5)), 0);
  EXPECT_EQ(compare(Value::tuple({Value(1), Value("b")}), Value::tuple({Value(1.0), Value("b")})), 0);
  EXPECT_THROW(compare(Value("a"), Value(1)), TypeError);
  EXPECT_TRUE(Value::tuple({Value(1), Value(2)}) == Value::tuple({Value(1.0), Value(2)}));
  EXPECT_FALSE(Value::tuple({Value(1)}) == Value::list({Value(1)}));
}

// A value assigned one of its own items, where it holds the only reference
// to its container: the item must be read before the container goes.
TEST(ValueAssign, FromAnItemOfItself) {
  Value v = Value::list({Value(7), Value("text"), Value::tuple({1, 2})});
  Value w = v.shallow_copy();
  Value x = Value::map({{"k", Value(2.5)}});
  v = v.as_list()[0];
  EXPECT_EQ(v.repr(), "7");
  w = std::move(w.as_list()[1]);
  EXPECT_EQ(w.repr(), "'text'");
  x = *x.as_map().find(Value("k"));
  EXPECT_EQ(x.repr(), "2.5");
  Value t = Value::list({Value::list({Value::tuple({3})})});
  t = t.as_list()[0];
  t = t.as_list()[0];
  EXPECT_EQ(t.repr(), "(3,)");
}

}  // namespace
}  // namespace ostrel
