// A range narrowed by its loop's filter: within a pass the tests that bound
// an iterator are found once per filter and iterator and only their sides
// read per call. Narrowing that way gives what core::narrow_by_filter gives
// for every filter, iterator and environment, the first time and from the
// pass's cache alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codegen/generator.h"
#include "frontend/compiler.h"

namespace ostrel::codegen {
namespace {

// Foralls whose filters bound their iterators in the ways a filter can:
// by numbers, data, scalars and earlier loops, either side, through
// brackets and the conditionals of several filtered iterators, besides
// tests that narrow nothing (a later loop, a side of another shape, an element
// outside the data, a test of another shape).
const char* const kModel =
    "int n = ...; range I = 1..n; float P[I] = ...; float h = ...; {string} S = ...;\n"
    "dvar float+ x[I][I][I]; dvar float+ z; minimize z;\n"
    "subject to {\n"
    "  forall(i in I, j in I : j >= i && j < i + 3) x[i][j][1] <= z;\n"
    "  forall(i in I, j in I : (j) <= n - 1 && n > (i) && ((2 == j))) x[i][j][1] <= z;\n"
    "  forall(i in I, j in I : i <= j && j != 2 && j * 2 <= 10 && j < P[i] + h) x[i][j][1] <= z;\n"
    "  forall(i in I : i > 1, j in I : j < i, k in I : k >= j && k <= i) x[i][j][k] <= z;\n"
    "  forall(i in I, j in I, k in I : j < k && k <= i - 1 && i >= h) x[i][j][k] <= z;\n"
    "  forall(i in I, j in I : j <= P[i] - 1 && i == j && i < card(S) + 2) x[i][j][1] <= z;\n"
    "  forall(i in I, j in I : (i <= 2.5 || j >= 1) && j > -1e300 && i < 1e30 && j != i) x[i][j][1] <= z;\n"
    "}\n";
const char* const kData = "n = 5; P = [2.5, 4, 9, 1, 3]; h = 1.5; S = {\"a\"};\n";

TEST(NarrowingTest, TheTestsFoundOnceNarrowAsTheWholeFilterDoes) {
  const std::optional<std::string> data(kData);
  frontend::CompiledModel in = frontend::parse_inputs(kModel, data, {"m.mod", "d.dat"});
  SciPyCSCCodeGenerator gen(in.tree, in.data);
  const std::vector<std::pair<std::int64_t, std::int64_t>> starts = {{-100, 100}, {2, 4}, {3, 3}};
  std::size_t narrowed = 0;
  for (const Value& constr : in.tree.at("constraints").items()) {
    const Value& iterators = constr.at("iterators");
    const Value& filter = constr.at("index_constraint");
    SCOPED_TRACE(filter.repr());
    const std::size_t count = iterators.size();
    // the environments: nothing bound, then the loops bound one by one
    std::vector<Value> envs{Value::map()};
    for (std::int64_t v : {1, 3, 6}) {  // (6 and on: outside the data)
      Value env = Value::map();
      for (std::size_t k = 0; k < count; ++k) {
        env.as_map().set(iterators.items()[k].at("iterator"), Value(v + static_cast<std::int64_t>(k)));
        envs.push_back(env.shallow_copy());
      }
    }
    for (std::size_t k = 0; k < count; ++k) {
      for (std::size_t before : {std::size_t{0}, k, k + 1}) {
        for (const Value& env : envs) {
          for (const auto& [lo0, hi0] : starts) {
            std::int64_t lo = lo0, hi = hi0;
            gen._pass_cache = SciPyCSCCodeGenerator::PassCache{};
            gen._narrow_range(iterators, k, before, filter, env, lo, hi);
            gen._pass_cache.active = true;
            for (int pass = 0; pass < 2; ++pass) {  // found, then from the cache
              std::int64_t l = lo0, h = hi0;
              gen._narrow_range(iterators, k, before, filter, env, l, h);
              EXPECT_EQ(std::pair(l, h), std::pair(lo, hi)) << "k=" << k << " before=" << before << " env=" << env.repr();
            }
            narrowed += lo != lo0 || hi != hi0;
          }
        }
      }
    }
  }
  gen._pass_cache = SciPyCSCCodeGenerator::PassCache{};
  EXPECT_GT(narrowed, 0u);
}

}  // namespace
}  // namespace ostrel::codegen
