/*
 * Tests three things: where TupleBank finds the members of a tuple set, what the base code
 * generator sets up by default, and how ModelError builds its message. get_tuple_set must prefer a
 * usable data entry, turning its lists and {elements} wrappers into tuples. It falls back to the
 * declarations when the data entry is not usable.
 */
#include "codegen/data/tuple_bank.h"

#include <gtest/gtest.h>

#include "codegen/generator_base.h"
#include "core/errors.h"

namespace ostrel::codegen {
namespace {

// Builds a declaration record. Members go under "elements" unless another key such as "value" is
// given. A None members argument leaves the key out.
Value decl(const char* type, const char* name, Value members = Value(), const char* key = "elements") {
  Value d = Value::map({{"type", type}, {"name", name}});
  if (!members.is_none()) d.as_map().set(key, members);
  return d;
}

TEST(TupleBank, DataComesFirstAndIsConverted) {
  Value ast = Value::map({{"declarations", Value::list({decl("set_of_tuples", "S",
                                                                  Value::list({Value::list({1, 2})}))})}});
  Value wrapper = Value::map({{"elements", Value::list({Value::list({Value("a"), Value(1)}),
                                                        Value::map({{"elements", Value::list({Value("b"), 2})}})})},
                              {"value", Value::list()}});
  Value data = Value::map({{"S", wrapper}});
  // Both a plain list and a map holding "elements" must become tuples. The wrapper's empty "value"
  // list must not be used.
  EXPECT_EQ(TupleBank::get_tuple_set("S", ast, data).repr(), "[('a', 1), ('b', 2)]");
  // a tuple entry falls back to the declaration
  data.as_map().set("S", Value::tuple({Value::tuple({9})}));
  // A tuple in place of a list or wrapper is not taken as data, so the declaration's members are
  // used instead.
  EXPECT_EQ(TupleBank::get_tuple_set("S", ast, data).repr(), "[(1, 2)]");
}

TEST(TupleBank, DeclarationSearchSkipsRecordsWithoutMembers) {
  Value ast = Value::map({{"declarations",
                           Value::list({decl("set", "T"), decl("typed_set", "T", Value::list({5}), "value"),
                                        decl("set_of_tuples", "T",
                                             Value::list({Value::list({Value::list({1}), Value::list({2})})}),
                                             "value")})}});
  // The result must come from the set_of_tuples record, not from the earlier set or typed_set
  // records named T. Nested lists are converted at every depth, so [[1], [2]] becomes ((1,),
  // (2,)).
  EXPECT_EQ(TupleBank::get_tuple_set("T", ast, Value::map()).repr(), "[((1,), (2,))]");
  EXPECT_EQ(TupleBank::get_tuple_set("unknown", ast, Value::map()).repr(), "[]");
  // An unknown name must give an empty list. A None in place of the data map must raise TypeError.
  EXPECT_THROW(TupleBank::get_tuple_set("T", ast, Value()), TypeError);
}

TEST(TupleBank, RecordMapsStayAsTheyAre) {
  Value record = Value::map({{"name", "x"}});
  Value out = TupleBank::to_tuple_recursive(record);
  // same_object checks identity, so a record map must come back as the very object passed in, not
  // as a copy.
  EXPECT_TRUE(out.same_object(record));
}

TEST(GeneratorBase, InitialiserAndAbstractGenerate) {
  LpCodeGeneratorBase base(Value::map(), Value::map());
  EXPECT_TRUE(base.data_dict.is_map());
  EXPECT_EQ(base.results_varname.as_text(), "results");
  try {
    base.generate_code();
    FAIL();
  } catch (const NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "Subclasses must implement generate_code()");
  }
}

TEST(ModelErrorText, LineNumberOnlyWhenTrue) {
  EXPECT_STREQ(ModelError("x").what(), "Semantic Error: x");
  EXPECT_STREQ(ModelError("x", 12).what(), "Semantic Error (Line 12): x");
  EXPECT_STREQ(ModelError("x", 0).what(), "Semantic Error: x");
  // The line is shown only when it is truthy, so 0 is left out. true is printed as True, and a
  // non-text message is shown by its repr.
  EXPECT_STREQ(ModelError(Value::list({1}), true).what(), "Semantic Error (Line True): [1]");
}

}  // namespace
}  // namespace ostrel::codegen
