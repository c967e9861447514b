/*
 * Tests for SciPyCSCCodeGenerator's frame. They cover how construction merges the caller's data
 * with inline parameters, and how code lines are indented and replaced. They also check comment
 * escaping, the filter on assignable names, bounds text, the constant-row check and error
 * messages. The rest cover column key building and ownership, the scoped resolver override, and
 * how iterator domains are enumerated. The local tree helper has no objective entry, unlike
 * nodes::model.
 */
#include "codegen/generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel::codegen {
namespace {

Value decl(const char* type, const char* name) { return Value::map({{"type", type}, {"name", name}}); }

Value tree(ValueVector decls) {
  return Value::map({{"declarations", Value::list(std::move(decls))}, {"constraints", Value::list()}});
}

TEST(GeneratorFrame, ConstructionCopiesDataAndMergesInlineParameters) {
  Value p1 = decl("parameter_inline", "p");
  p1.as_map().set("value", 5);
  Value p2 = decl("parameter_inline", "p");
  p2.as_map().set("value", 6);
  Value q = decl("parameter_inline", "q");
  q.as_map().set("value", 7);
  Value idx = decl("parameter_inline_indexed", "a");
  idx.as_map().set("value", Value::list({1, 2}));
  // The caller's q (1) is kept over the inline q (7), and of the two inline p the first (5) wins.
  // The indexed inline parameter a never reaches data_dict.
  Value caller = Value::map({{"q", 1}});
  SciPyCSCCodeGenerator gen(tree({p1, p2, q, idx}), caller);
  EXPECT_EQ(gen.data_dict.repr(), "{'q': 1, 'p': 5}");
  EXPECT_TRUE(gen.data.same_object(gen.data_dict));
  // The caller's map is left unchanged, so the constructor merges into a copy.
  EXPECT_EQ(caller.repr(), "{'q': 1}");
  // the lower group is absent until a pass creates it
  EXPECT_FALSE(gen.integrality || gen.tuple_types || gen.aux_created || gen._allow_symbolic_bool ||
               gen._collected_lbs || gen._collected_ubs || gen._impl_counter || gen._expr_evaluator);

  // A tree that is not a map, or data that is not a map, raises TypeError. An inline parameter
  // with no "value" raises KeyError.
  EXPECT_THROW(SciPyCSCCodeGenerator(Value::list(), Value()), TypeError);
  EXPECT_THROW(SciPyCSCCodeGenerator(Value::map(), Value::list()), TypeError);
  EXPECT_THROW(SciPyCSCCodeGenerator(tree({decl("parameter_inline", "r")})), KeyError);
}

TEST(GeneratorFrame, LineBufferIndentsAndPlaceholdersAreAddressedByPosition) {
  SciPyCSCCodeGenerator gen(Value::map());
  gen.indent_level = 2;
  gen._add_code_line("# Variable definitions");
  gen.indent_level = 1;
  gen._add_code_line("");
  gen.indent_level = -1;
  const std::size_t pos = gen._add_placeholder_line("c = []");
  gen._set_code_line(pos, "c = [1.0]");
  // Four spaces per level: level 2 gives eight. Level 1 still indents an empty line. A negative
  // level adds nothing. _set_code_line writes to the position that _add_placeholder_line returned.
  EXPECT_EQ(gen.scipy_code_lines.repr(), "['        # Variable definitions', '    ', 'c = [1.0]']");
  EXPECT_THROW(gen._set_code_line(9, "x"), IndexError);
}

TEST(GeneratorFrame, CommentsNeverSpanTwoLines) {
  // Line breaks and other control characters, including \x0b, U+2028, U+0085 and \x7f, become
  // escape text. Tab and é stay as they are, so the result always fits on one line.
  EXPECT_EQ(SciPyCSCCodeGenerator::_comment_safe("a\nb\rc\x0b\td\u2028e\u0085f\x7f\u00e9"),
            "a\\nb\\rc\\x0b\td\\u2028e\\x85f\\x7f\u00e9");
}

TEST(GeneratorFrame, OnlyHarmlessDataNamesAreAssignable) {
  for (const char* ok : {"cost", "x_1", "_tmp", "bounds", "c", "var_names", "match", "A_eq"}) {
    EXPECT_TRUE(SciPyCSCCodeGenerator::_is_assignable_data_name(Value(ok))) << ok;
  }
  // Rejected names include malformed identifiers, keywords, names the generated script uses
  // itself, builtins, dunder names and a non-ASCII byte string. A non-string Value is rejected
  // too.
  for (const char* bad : {"", "1x", "a b", "a;b", "x\n", "class", "None", "np", "time", "linprog", "csr_matrix",
                          "results_container", "sense", "print", "enumerate", "abs", "getattr", "str", "Exception",
                          "__builtins__", "__import__", "\xef\xbd\x8e\xef\xbd\x90"}) {
    EXPECT_FALSE(SciPyCSCCodeGenerator::_is_assignable_data_name(Value(bad))) << bad;
  }
  EXPECT_FALSE(SciPyCSCCodeGenerator::_is_assignable_data_name(Value(3)));
}

TEST(GeneratorFrame, BoundsLineHoldsFiniteNumbersOrNone) {
  const double inf = std::numeric_limits<double>::infinity();
  Value pairs = Value::list({Value::list({0, 1}), Value::list({Value(), 5.0}), Value::list({-inf, inf}),
                             Value::list({1e-05, 2.5})});
  // Integers keep their form and floats print as they would in Python. Both none and ±infinity
  // become None.
  EXPECT_EQ(SciPyCSCCodeGenerator::_bounds_text(pairs), "[[0, 1], [None, 5.0], [None, None], [1e-05, 2.5]]");
  // A pair with one element raises IndexError. NaN, a string or a list as a bound raises
  // ModelError.
  EXPECT_THROW(SciPyCSCCodeGenerator::_bounds_text(Value::list({Value::list({1})})), IndexError);
  for (const Value& bad : {Value(std::nan("")), Value("3"), Value::list({1})}) {
    EXPECT_THROW(SciPyCSCCodeGenerator::_bounds_text(Value::list({Value::list({0, bad})})), ModelError) << bad.repr();
  }
}

TEST(GeneratorFrame, ConstantRowsVerdict) {
  struct Case {
    Value eq, ub;
    bool holds;
  };
  // The cases bracket the tolerance. An equality row of 1e-9 holds while 2e-9 fails. An upper row
  // of -1e-9 holds while -1.5e-9 fails. Empty lists and none both hold.
  const Case cases[] = {
      {Value::list({0.0, 1e-9}), Value::list(), true}, {Value::list({2e-9}), Value::list(), false},
      {Value::list(), Value::list({-1e-9}), true},      {Value::list(), Value::list({-1.5e-9}), false},
      {Value::list(), Value::list(), true},             {Value(), Value(), true},
  };
  for (const Case& c : cases) {
    SciPyCSCCodeGenerator gen(Value::map());
    gen.b_eq = c.eq;
    gen.b_ub = c.ub;
    EXPECT_EQ(gen._constant_rows_hold(), c.holds) << c.eq.repr() << " " << c.ub.repr();
  }
}

TEST(GeneratorFrame, ErrorFactoriesBuildTheirMessages) {
  EXPECT_STREQ(SciPyCSCCodeGenerator::_not_found_error("range or set", "x").what(),
               "Semantic Error: Not found: range or set 'x'");
  // A non-string name such as 3 is quoted as '3' in the message.
  EXPECT_STREQ(SciPyCSCCodeGenerator::_not_found_error("parameter", 3).what(), "Semantic Error: Not found: parameter '3'");
  EXPECT_STREQ(SciPyCSCCodeGenerator::_unsupported_type_error("conditional", "non-ground condition").what(),
               "Semantic Error: Unsupported conditional type: non-ground condition");
  EXPECT_STREQ(SciPyCSCCodeGenerator::_unsupported_operator_error("index bound binop", "%").what(),
               "Semantic Error: Unsupported operator in index bound binop: %");
}

TEST(ColumnRegistry, OneKeyBuilderWithOneNormalisation) {
  // Integral floats print as integers (2.0 → 2) and true prints as 1. Tuple members are normalised
  // the same way.
  EXPECT_EQ(SciPyCSCCodeGenerator::_make_var_key("x", Value::list({1, 2.0})), "x_1_2");
  EXPECT_EQ(SciPyCSCCodeGenerator::_make_var_key("x", Value::list({true, 2.5, "a"})), "x_1_2.5_a");
  EXPECT_EQ(SciPyCSCCodeGenerator::_make_var_key("x", Value::list({Value::tuple({"a", 1.0})})), "x_('a', 1)");
  // The third argument switches a tuple index to the bracket form, but a plain string index keeps
  // the underscore form. An empty index list still leaves a trailing underscore.
  EXPECT_EQ(SciPyCSCCodeGenerator::_make_var_key("x", Value::list({Value::tuple({"a", 1.0})}), true), "x[('a', 1)]");
  EXPECT_EQ(SciPyCSCCodeGenerator::_make_var_key("x", Value::list({"it's"}), true), "x_it's");
  EXPECT_EQ(SciPyCSCCodeGenerator::_make_var_key("x", Value::list()), "x_");
}

TEST(ColumnRegistry, DuplicateKeysAreRefusedAndReferencesStayWithTheirDeclaration) {
  SciPyCSCCodeGenerator gen(tree({}));
  Value names = Value::list();
  gen._register_column(names, "x_y_1", "x_y");
  gen._register_column(names, "x_(1, 2)", "x");
  try {
    gen._register_column(names, "x_y_1", "x");
    FAIL() << "duplicate accepted";
  } catch (const ModelError& e) {
    // The message names the refused declaration first, then the one that already owns the key. The
    // refused column gets no index.
    EXPECT_EQ(e.message().str(), "Duplicate variable key 'x_y_1': declared by 'x' and by 'x_y'");
  }
  EXPECT_EQ(gen.var_indices.repr(), "{'x_y_1': 0, 'x_(1, 2)': 1}");
  // x[y, 1] builds the key of x_y's column but is no element of x
  EXPECT_FALSE(gen._resolve_variable("x", Value::list({"y", 1})));
  auto hit = gen._resolve_variable("x_y", Value::list({1.0}));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->value_or_varname.str(), "x_y_1");
  // parentheses are ignored only within the same declaration
  hit = gen._resolve_variable("x", Value::list({"1, 2"}));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->value_or_varname.str(), "x_(1, 2)");
}

// Columns written straight into var_indices, with no registration, still match an unparenthesised
// string index.
TEST(ColumnRegistry, ColumnsEnteredDirectlyAreStillFound) {
  SciPyCSCCodeGenerator gen(tree({}));
  gen.var_indices.as_map().set("my_v_(1, 2)", 0);
  auto hit = gen._resolve_variable("my_v", Value::list({"1, 2"}));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->value_or_varname.str(), "my_v_(1, 2)");
}

TEST(NameLookup, ResolverOverrideIsRestoredAlsoOnFailure) {
  Value p = decl("parameter_external", "p");
  SciPyCSCCodeGenerator gen(tree({p}), Value::map({{"q", 2}}));
  int calls = 0;
  try {
    SciPyCSCCodeGenerator::ResolverOverride guard(gen, [&](const Value& n, const Value& i, const Value& e, bool) {
      ++calls;
      // The last argument true makes the resolver answer zero for the external p, which is missing
      // from data.
      return gen._resolve_param_value(n, i, e, true);
    });
    // any request now gets the default-zero answer
    EXPECT_EQ(gen._lookup_var_or_param("p").value_or_varname.repr(), "0.0");
    throw ValueError("boom");
  } catch (const ValueError&) {
  }
  // The guard's destruction during unwinding restores the previous resolver. Once it is restored,
  // p is missing again and lookup raises ModelError.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(gen._installed_resolve_param_value);
  EXPECT_THROW(gen._lookup_var_or_param("p"), ModelError);

  // nested overrides: the inner one sees the outer one as its previous
  {
    SciPyCSCCodeGenerator::ResolverOverride outer(gen, [](const Value&, const Value&, const Value&, bool) {
      return LookupResult{false, Value("outer"), false};
    });
    SciPyCSCCodeGenerator::ResolverOverride inner(gen, [](const Value&, const Value&, const Value&, bool) {
      return LookupResult{false, Value("inner"), false};
    });
    // previous() hands back the resolver that was active when inner was built, here outer's.
    EXPECT_EQ(inner.previous()(Value("q"), Value(), Value(), false).value_or_varname.str(), "outer");
    EXPECT_EQ(gen._lookup_var_or_param("q").value_or_varname.str(), "inner");
  }
  // After both guards end, q comes from data again, read as the float 2.0.
  EXPECT_EQ(gen._lookup_var_or_param("q").value_or_varname.repr(), "2.0");
}

TEST(Domains, ForEachBindingSeesOuterAndEarlierIterators) {
  auto rng = [](Value start, Value end) {
    return Value::map({{"type", "range_specifier"}, {"start", start}, {"end", end}});
  };
  auto num = [](int v) { return Value::map({{"type", "number"}, {"value", v}}); };
  auto name = [](const char* n) { return Value::map({{"type", "name"}, {"value", n}}); };
  SciPyCSCCodeGenerator gen(tree({}));
  Value iters = Value::list({Value::map({{"iterator", "j"}, {"range", rng(num(1), name("i"))}}),
                             Value::map({{"iterator", "k"}, {"range", rng(name("j"), name("i"))}})});
  std::string seen;
  Value outer = Value::map({{"i", 3}, {"k", "kept"}});
  gen._for_each_binding(iters, outer, [&](const Value& env) { seen += env.repr() + ";"; });
  // j runs over 1..i and k over j..i, giving six bindings: (1,1), (1,2), (1,3), (2,2), (2,3),
  // (3,3). The iterator k shadows the outer "kept" value and keeps that key's place in the
  // binding.
  EXPECT_EQ(seen,
            "{'i': 3, 'k': 1, 'j': 1};{'i': 3, 'k': 2, 'j': 1};{'i': 3, 'k': 3, 'j': 1};{'i': 3, 'k': 2, 'j': 2};"
            "{'i': 3, 'k': 3, 'j': 2};{'i': 3, 'k': 3, 'j': 3};");
  // Bindings are built on a copy, so outer keeps its own k.
  EXPECT_EQ(outer.repr(), "{'i': 3, 'k': 'kept'}");
  // a bound that names nothing known is an error, never 1
  EXPECT_THROW(gen._for_each_binding(Value::list({Value::map({{"iterator", "j"}, {"range", rng(num(1), name("n"))}})}),
                                     Value(), [](const Value&) {}),
               ModelError);
}

}  // namespace
}  // namespace ostrel::codegen
