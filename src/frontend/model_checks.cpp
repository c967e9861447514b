// Model parser: assertions, and the scripting blocks met before the
// constraints (checked for changes to the model's data, never run).
#include <unordered_set>

#include "frontend/interned.h"
#include "frontend/model_parser.h"

namespace ostrel::frontend {
namespace {

std::string collapse_space(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The name at the root of an assignment target ending at tokens[j]:
// a, a[i], a.b, a[i].b[j] all have the root a. Empty when there is none.
std::string_view target_root(const std::vector<Token>& tokens, std::ptrdiff_t j) {
  while (j >= 0) {
    const Token& t = tokens[static_cast<std::size_t>(j)];
    if (t.is("]")) {
      int depth = 0;
      for (; j >= 0; --j) {
        const Token& u = tokens[static_cast<std::size_t>(j)];
        if (u.is("]")) ++depth;
        if (u.is("[") && --depth == 0) break;
      }
      --j;
      continue;
    }
    if (t.kind != TokKind::Ident) return {};
    if (j >= 1 && tokens[static_cast<std::size_t>(j - 1)].is(".")) {
      // thisOplModel.X and thisOplModel.dataElements.X name the model's X
      if (j >= 2 && (tokens[static_cast<std::size_t>(j - 2)].is_ident("thisOplModel") ||
                     tokens[static_cast<std::size_t>(j - 2)].is_ident("dataElements")))
        return t.text;
      j -= 2;
      continue;
    }
    return t.text;
  }
  return {};
}

}  // namespace

// assertion := 'assert' expr ';'
// An assertion over decision variables is checked after the solve: left aside.
void ModelParser::assertion() {
  Token word = pop();
  if (reads_solution()) {
    pop();  // ';'
    return;
  }
  Expr e = expression();
  Token semi = expect(";", "';' after the assertion");
  if (e.has_dvar) return;
  GroundStep step;
  step.kind = GroundStep::Assert;
  step.expression = e.node;
  step.text = collapse_space(std::string_view(word.text.data(), semi.text.data() + 1 - word.text.data()));
  step.pos = word.begin;
  info_.ground_steps.push_back(std::move(step));
}

// An execute block before the constraints runs before the solve. One that
// only prints or sets solver parameters does not change the model and is
// left aside; one that writes into the model's data (assignments, or add /
// remove on a set) would, and is refused rather than skipped.
void ModelParser::check_script(const Token& word, std::string_view block_name, std::string_view text) {
  Lexer lexer(text);
  std::vector<Token> tokens;
  for (std::size_t guard = 0; guard <= text.size(); ++guard) {
    Token t = lexer.next();
    if (t.kind == TokKind::End) break;
    if (t.kind != TokKind::Error) tokens.push_back(std::move(t));
  }
  std::unordered_set<std::string_view> locals;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].is_ident("var") && tokens[i + 1].kind == TokKind::Ident) locals.insert(tokens[i + 1].text);
    if (tokens[i].is_ident("function")) {
      for (std::size_t k = i + 1; k < tokens.size() && !tokens[k].is(")"); ++k)
        if (tokens[k].kind == TokKind::Ident) locals.insert(tokens[k].text);
    }
  }
  static const std::unordered_set<std::string_view> mutators = {"add", "addOnly", "addFirst", "remove", "clear",
                                                                "set", "setValue"};
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string_view root;
    const Token& t = tokens[i];
    if (t.is("=") && i > 0) {
      std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) - 1;
      const Token& before = tokens[static_cast<std::size_t>(j)];
      if (before.is("+") || before.is("-") || before.is("*") || before.is("/")) --j;
      root = target_root(tokens, j);
    } else if ((t.is("+") || t.is("-")) && i + 1 < tokens.size() && tokens[i + 1].is(t.text)) {
      // ++ and --, before or after the target
      root = i > 0 ? target_root(tokens, static_cast<std::ptrdiff_t>(i) - 1) : std::string_view{};
      if (root.empty() && i + 2 < tokens.size() && tokens[i + 2].kind == TokKind::Ident) root = tokens[i + 2].text;
    } else if (t.kind == TokKind::Ident && mutators.count(t.text) && i >= 2 && tokens[i - 1].is(".") &&
               i + 1 < tokens.size() && tokens[i + 1].is("(")) {
      root = target_root(tokens, static_cast<std::ptrdiff_t>(i) - 2);
    }
    if (root.empty() || locals.count(root)) continue;
    auto it = info_.symbols.find(std::string(root));
    if (it == info_.symbols.end()) continue;
    SymKind k = it->second.kind;
    if (k != SymKind::Param && k != SymKind::Set && k != SymKind::Range && k != SymKind::TupleArray) continue;
    std::string block = block_name.empty() ? "the execute block" : "the execute block '" + std::string(block_name) + "'";
    fail_at(src_, word.begin,
            block + " (line " + std::to_string(word.begin.line) + ") changes the model's data ('" + std::string(root) +
                "') before the solve; scripts are not run, so the model would be solved without that change: "
                "compute the value in the model instead (a generic array '[i in S] = ...' or a comprehension)");
  }
}

}  // namespace ostrel::frontend
