#include "frontend/script/script_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "../error_line.h"

namespace ostrel::frontend::script {
namespace {

// A block's tree and its statements in order.
struct Parsed {
  ScriptTree tree;
  std::vector<const Stmt*> body;
};

// The block text is what stands between "execute {" and the last "}".
Parsed parse(const std::string& model) {
  std::size_t begin = model.find('{') + 1;
  std::size_t end = model.rfind('}');
  Parsed p{parse_script(SourceText{"m.mod", model}, begin, end), {}};
  for (const Stmt& s : p.tree.body()) p.body.push_back(&s);
  return p;
}

std::string error_of(const std::string& model) {
  return error_line([&] { parse(model); });
}

// A compact form of an expression, for comparing trees.
std::string show(const Expr& e) {
  switch (e.kind) {
    case ExprKind::Number: return std::to_string(static_cast<long long>(e.num));
    case ExprKind::Text: return "'" + e.text() + "'";
    case ExprKind::Name: return e.text();
    case ExprKind::Member: return show(e.kid(0)) + "." + e.text();
    case ExprKind::Index: return show(e.kid(0)) + "[" + show(e.kid(1)) + "]";
    case ExprKind::Call:
    case ExprKind::ArrayLiteral: {
      std::size_t k = e.kind == ExprKind::Call ? 1 : 0;
      std::string out = e.kind == ExprKind::Call ? show(e.kid(0)) + "(" : "[";
      for (std::size_t first = k; k < e.kids().size(); ++k) out += (k > first ? ", " : "") + show(e.kid(k));
      return out + (e.kind == ExprKind::Call ? ")" : "]");
    }
    case ExprKind::Update: return e.prefix ? "(" + e.op() + show(e.kid(0)) + ")" : "(" + show(e.kid(0)) + e.op() + ")";
    case ExprKind::Unary: return "(" + e.op() + show(e.kid(0)) + ")";
    case ExprKind::Conditional: return "(" + show(e.kid(0)) + " ? " + show(e.kid(1)) + " : " + show(e.kid(2)) + ")";
    default: return "(" + show(e.kid(0)) + " " + e.op() + " " + show(e.kid(1)) + ")";
  }
}

TEST(ScriptParser, OperatorsOfTheScriptingLanguage) {
  auto [tree, body] = parse(
      "execute {\n"
      "  a[i] += b.c * -2 % 3;\n"
      "  k++; --k; s = 'it\\'s' + \"x\";\n"
      "  t = a === b || c !== d && !e ? f(1, g[2]) : h -= 1;\n"
      "  u = a || b && c | d ^ e & f == g\n"
      "}");
  ASSERT_EQ(body.size(), 6u);
  EXPECT_EQ(show(*body[0]->expr()), "(a[i] += ((b.c * (-2)) % 3))");
  EXPECT_EQ(show(*body[1]->expr()), "(k++)");
  EXPECT_EQ(show(*body[2]->expr()), "(--k)");
  // two texts in a row: the second starts where the first ends
  EXPECT_EQ(body[3]->expr()->kid(1).kind, ExprKind::Binary);
  EXPECT_EQ(show(*body[4]->expr()), "(t = (((a === b) || ((c !== d) && (!e))) ? f(1, g[2]) : (h -= 1)))");
  // the bit operators bind between '&&' and the equalities: '|' loosest, then '^', then '&'
  EXPECT_EQ(show(*body[5]->expr()), "(u = (a || (b && (c | (d ^ (e & (f == g)))))))");
}

TEST(ScriptParser, StatementsKeepTheirPositionAndText) {
  const std::string model =
      "int n = 2;\n"
      "execute INIT {\n"
      "  var i = 0, j;\n"
      "  for (var p in S) if (p > 1) { continue; } else break;\n"
      "  for (i = 0; i < n; i++) ;\n"
      "  while (i > 0) i--;\n"
      "  do { i++; } while (i < 3)\n"
      "  function f(a, b) { return a + b; }\n"
      "}";
  auto [tree, body] = parse(model);
  ASSERT_EQ(body.size(), 6u);
  EXPECT_EQ(body[0]->kind, StmtKind::Var);
  ASSERT_EQ(body[0]->var_count(), 2u);
  EXPECT_EQ(body[0]->var_name(0), "i");
  EXPECT_EQ(body[0]->var_name(1), "j");
  EXPECT_EQ(show(*body[0]->var_value(0)), "0");
  EXPECT_EQ(body[0]->var_value(1), nullptr);
  EXPECT_EQ(body[1]->kind, StmtKind::ForIn);
  EXPECT_TRUE(body[1]->has_var);
  EXPECT_EQ(body[1]->name(), "p");
  EXPECT_EQ(body[1]->body(0)->kind, StmtKind::If);
  EXPECT_EQ(body[1]->body(0)->body(1)->kind, StmtKind::Break);
  EXPECT_EQ(body[1]->pos.line, 4);
  EXPECT_EQ(body[1]->pos.col, 3);
  EXPECT_EQ(statement_text(model, body[1]->pos), "for (var p in S) if (p > 1) { continue; } else break;");
  EXPECT_EQ(body[2]->kind, StmtKind::For);
  EXPECT_EQ(show(*body[2]->init()->expr()), "(i = 0)");
  EXPECT_EQ(show(*body[2]->expr()), "(i < n)");
  EXPECT_EQ(show(*body[2]->update()), "(i++)");
  EXPECT_EQ(body[2]->body(0)->kind, StmtKind::Empty);
  EXPECT_EQ(body[3]->kind, StmtKind::While);
  EXPECT_EQ(body[4]->kind, StmtKind::DoWhile);
  EXPECT_EQ(body[5]->kind, StmtKind::Function);
  EXPECT_EQ(body[5]->name(), "f");
  std::vector<std::string> params;
  for (const std::string& p : body[5]->params()) params.push_back(p);
  EXPECT_EQ(params, (std::vector<std::string>{"a", "b"}));
  ASSERT_FALSE(body[5]->list().empty());
  EXPECT_EQ(body[5]->list().front()->kind, StmtKind::Return);
  EXPECT_EQ(show(*body[5]->list().front()->expr()), "(a + b)");
}

TEST(ScriptParser, AStatementIsNamedByTheStartOfItsLine) {
  const std::string sixty(58, 'a');  // "x=" and 58 letters: 60 bytes
  struct {
    std::string block;
    std::string text;
  } cases[] = {
      {"  i++;   \t\r\n  j++;", "i++;"},
      {"x=" + sixty + "   \n;", "x=" + sixty},
      {"x=" + sixty + "b;", "x=" + sixty.substr(0, 55) + "..."},
      {"x=" + sixty + "    b;", "x=" + sixty.substr(0, 55) + "..."},
      {"i++; j++; k++;", "i++; j++; k++;}"},
  };
  for (const auto& c : cases) {
    const std::string model = "execute {" + c.block + "}";
    auto [tree, body] = parse(model);
    ASSERT_FALSE(body.empty()) << c.block;
    EXPECT_EQ(statement_text(model, body[0]->pos), c.text) << c.block;
  }
  // on one line, each statement is named from where it starts; a column
  // counts characters, not bytes
  const std::string model = "int é = 1;\nexecute { i++; j++; \"é\"; k++; }";
  auto [tree, body] = parse(model);
  ASSERT_EQ(body.size(), 4u);
  EXPECT_EQ(statement_text(model, body[3]->pos), "k++; }");
  EXPECT_EQ(body[3]->pos.line, 2);
  EXPECT_EQ(body[3]->pos.col, 26);
}

TEST(ScriptParser, LongChainsAreReadAndFreedWithoutDeepRecursion) {
  std::string sum = "x = 1";
  for (int k = 0; k < 200000; ++k) sum += " + 1";
  auto [tree, body] = parse("execute { " + sum + "; }");
  ASSERT_EQ(body.size(), 1u);
}

// A block's tree grows with its text by a small factor, also on the shapes
// that make the most nodes per byte: an operator or a statement per byte,
// blocks inside blocks, calls of many arguments, names and texts each seen
// once.
TEST(ScriptParser, ATreeTakesAFewTensOfBytesPerByteOfText) {
  const std::string bangs(150, '!');
  const std::string open(150, '{');
  const std::string close(150, '}');
  struct {
    std::string unit;
    std::size_t per_byte;
  } cases[] = {
      {"v = " + bangs + "1; ", 34},
      {";", 26},
      {open + "v = 1;" + close + " ", 18},
      {"f(1, 2, 3, 4, 5, 6, 7, 8); ", 16},
      {"v = v + 1; ", 20},
  };
  for (const auto& c : cases) {
    std::string text;
    while (text.size() < 500000) text += c.unit;
    auto [tree, body] = parse("execute {" + text + "}");
    EXPECT_LE(tree.bytes(), c.per_byte * text.size()) << c.unit.substr(0, 20);
  }
  // names and texts seen for the first time each
  std::string text;
  for (int k = 0; text.size() < 500000; ++k) text += "a" + std::to_string(k) + " = 'b" + std::to_string(k) + "'; ";
  auto [tree, body] = parse("execute {" + text + "}");
  EXPECT_LE(tree.bytes(), 24 * text.size());
  // a short block takes a few hundred bytes, not a chunk made for long ones
  EXPECT_LE(parse("execute { v = v + 1; }").tree.bytes(), 512u);
}

// A name is held once however often it is used: the same text for every
// use, with few names in a block and with many.
TEST(ScriptParser, ANameIsHeldOnce) {
  for (int names : {3, 40}) {
    std::string text;
    for (int k = 0; k < names; ++k) text += "a" + std::to_string(k) + " = a" + std::to_string(k) + " + 'a0'; ";
    Parsed p = parse("execute {" + text + " z = a0; }");
    ASSERT_EQ(p.body.size(), static_cast<std::size_t>(names) + 1);
    const std::string* first = &p.body[0]->expr()->kid(0).text();
    for (int k = 0; k < names; ++k) {
      const Expr& e = *p.body[k]->expr();
      EXPECT_EQ(&e.kid(0).text(), &e.kid(1).kid(0).text()) << k;
      EXPECT_EQ(e.kid(1).kid(1).text(), "a0");
    }
    EXPECT_EQ(&p.body[names]->expr()->kid(1).text(), first);
    // moved, the tree keeps its words where they were
    ScriptTree moved = std::move(p.tree);
    EXPECT_EQ(*first, "a0");
  }
}

struct Case {
  const char* model;
  const char* error;
};

class ScriptErrors : public ::testing::TestWithParam<Case> {};

TEST_P(ScriptErrors, AreLocatedInTheModelFile) { EXPECT_EQ(error_of(GetParam().model), GetParam().error); }

INSTANTIATE_TEST_SUITE_P(
    ScriptParser, ScriptErrors,
    ::testing::Values(
        Case{"execute {\n  x = 'abc;\n}", "m.mod:2:7: error: unterminated string (the line ends before the closing \"'\")"},
        Case{"execute { if x > 1 }", "m.mod:1:14: error: expected '(' but got 'x' (in an execute block)"},
        Case{"execute { 1 = x; }", "m.mod:1:13: error: the left side of '=' is not a variable, an element or a field"},
        Case{"execute { switch (x) { } }", "m.mod:1:11: error: 'switch' is not supported here in an execute block"},
        Case{"execute { x = function() {}; }",
             "m.mod:1:15: error: a function written inside an expression is not supported in an execute block"},
        Case{"execute { for (var i in S) { }", "m.mod:1:30: error: expected '}' but got the end of the block (in an execute block)"}));

}  // namespace
}  // namespace ostrel::frontend::script
