#include "core/errors.h"

#include <gtest/gtest.h>

#include <new>

namespace ostrel {
namespace {

TEST(Errors, OriginsAreNotedInnermostFirst) {
  const Value outer = Value::list();
  const Value inner = Value::map();
  const Value name("p");
  try {
    at_node(outer, [&] {
      at_name(name, [&] { at_node(inner, [] { throw ModelError("m"); }); });
    });
    FAIL();
  } catch (const ModelError& e) {
    ASSERT_EQ(e.origins().size(), 3u);
    EXPECT_EQ(e.origins()[0].node, identity(inner));
    EXPECT_EQ(e.origins()[1].node, nullptr);
    EXPECT_EQ(e.origins()[1].name, name);
    EXPECT_EQ(e.origins()[2].node, identity(outer));
    // the text a direct caller sees is unchanged
    EXPECT_STREQ(e.what(), "Semantic Error: m");
  }
  // values other than containers note nothing
  EXPECT_EQ(identity(Value(1)), nullptr);
  EXPECT_EQ(at_node(Value(1), [] { return 7; }), 7);
}

TEST(Errors, OtherFailuresAreNotedAsideAndForgottenOnceHandled) {
  const Value a = Value::map();
  const Value b = Value::map();
  try {
    at_node(a, [] { throw std::bad_alloc(); });
  } catch (const std::bad_alloc&) {
  }
  ASSERT_EQ(foreign_error_origins().size(), 1u);
  EXPECT_EQ(foreign_error_origins()[0].node, identity(a));
  // that failure was handled: the next noted work starts afresh
  at_node(b, [] {});
  EXPECT_TRUE(foreign_error_origins().empty());
}

}  // namespace
}  // namespace ostrel
