#include "frontend/script/script_check.h"

#include <gtest/gtest.h>

#include <string>

#include "frontend/script/script_parser.h"

namespace ostrel::frontend::script {
namespace {

// n: a scalar parameter; c, S: model data; x: a decision variable.
NameUse use(const std::string& n) {
  if (n == "n") return NameUse::Value;
  if (n == "c" || n == "S") return NameUse::Data;
  if (n == "x") return NameUse::Dvar;
  return NameUse::None;
}

// "name@line:col" of the first write of a block's body, "" when none.
std::string first_write_of(const std::string& body) {
  std::string model = "execute {\n" + body + "\n}";
  auto stmts = parse_script(SourceText{"m.mod", model}, 9, model.size() - 1);
  auto w = first_write(stmts.body(), use);
  if (!w) return "";
  return w->name + "@" + std::to_string(w->pos.line) + ":" + std::to_string(w->pos.col);
}

struct Case {
  const char* body;
  const char* write;
};

class Writes : public ::testing::TestWithParam<Case> {};

TEST_P(Writes, AreFoundAlsoThroughAliases) { EXPECT_EQ(first_write_of(GetParam().body), GetParam().write); }

INSTANTIATE_TEST_SUITE_P(
    ScriptCheck, Writes,
    ::testing::Values(
        // nothing of the model changes
        Case{"var k = 0; for (var i in S) k += c[i]; writeln(k, n);", ""},
        Case{"cplex.tilim = 10; settings.displayWidth = 40; thisOplModel.settings.mainEndEnabled = true;", ""},
        Case{"var a = new Array(); a[1] = 2; var t = c[1]; t = 5;", ""},
        Case{"var n = 3; n = 4;", ""},  // a local that hides the model's n
        // direct writes
        Case{"n = 2;", "n@2:1"},
        Case{"c[1]++;", "c@2:1"},
        Case{"  S.add(3);", "S@2:3"},
        Case{"x.UB = 3;", "x@2:1"},
        Case{"x.priority = 3;", ""},  // a hint to the solver
        Case{"thisOplModel.n = 3;", "n@2:1"},
        // writes through aliases
        Case{"var a = c;\na[1] = 100;", "a@3:1"},
        Case{"var o = thisOplModel; o.n = 10;", "o@2:23"},
        Case{"var a; var b = a; a = k ? c : 0; b = a; b[2] = 1;", "b@2:41"},
        Case{"var s = S; s.add(1);", "s@2:12"},
        Case{"for (var r in S) r.f = 1;", "r@2:18"},
        Case{"function f(v) { v[1] = 0; } f(c);", "v@2:17"},
        Case{"var h = [c]; h[0][1] = 5;", "h@2:14"},
        Case{"function id(v) { return v; } var g = id(S); g.add(2);", "g@2:45"}));

TEST(ScriptCheck, OnlyAReturnOutsideAFunctionIsWhatTheInterpreterDoesNotRun) {
  auto first = [](const std::string& body) {
    std::string model = "execute {\n" + body + "\n}";
    auto stmts = parse_script(SourceText{"m.mod", model}, 9, model.size() - 1);
    const Stmt* s = first_unsupported(stmts.body());
    return s ? s->pos.line : 0;
  };
  EXPECT_EQ(first("var k = 1;\nif (k) { function f() { if (k) return 1; return 2; } }"), 0);
  EXPECT_EQ(first("var k = 1;\nfor (;;) { if (k) return; }"), 3);
}

}  // namespace
}  // namespace ostrel::frontend::script
