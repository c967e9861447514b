// The tree of an execute block: the scripting statements and expressions
// that the script parser reads (script_parser.h). Every node carries the
// source position where it starts, in the model file's own terms.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "frontend/diagnostics.h"

namespace ostrel::frontend::script {

enum class ExprKind {
  Number,       // num
  Text,         // text
  Bool,         // num != 0
  Null,
  Undefined,
  Name,         // text
  Member,       // kids[0] . text
  Index,        // kids[0] [ kids[1] ]
  Call,         // kids[0] ( kids[1..] )
  Unary,        // op kids[0]: "-", "+", "!", "typeof", "delete", "void", "~"
  Binary,       // kids[0] op kids[1]: arithmetic, comparisons
  Logical,      // kids[0] op kids[1]: "&&", "||"
  Conditional,  // kids[0] ? kids[1] : kids[2]
  Assign,       // kids[0] op kids[1]: "=", "+=", "-=", "*=", "/=", "%="
  Update,       // op kids[0] (prefix) or kids[0] op: "++", "--"
  New,          // new kids[0] ( kids[1..] )
  ArrayLiteral  // [ kids... ]
};

struct Expr {
  ExprKind kind = ExprKind::Undefined;
  SourcePos pos;
  std::string op;
  std::string text;
  double num = 0;
  bool prefix = false;
  std::vector<std::unique_ptr<Expr>> kids;

  Expr() = default;
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;
  // Long chains (a + b + ... + z) are freed without recursion.
  ~Expr() {
    std::vector<std::unique_ptr<Expr>> pending;
    for (auto& k : kids)
      if (k) pending.push_back(std::move(k));
    while (!pending.empty()) {
      std::unique_ptr<Expr> e = std::move(pending.back());
      pending.pop_back();
      for (auto& k : e->kids)
        if (k) pending.push_back(std::move(k));
    }
  }
};
using ExprPtr = std::unique_ptr<Expr>;

enum class StmtKind {
  Empty,
  Var,       // var names[k] = exprs[k] (an entry may be null: no value)
  ExprStmt,  // expr
  If,        // if (expr) body[0] else body[1] (body[1] may be null)
  For,       // for (init; expr; update) body[0]; each part may be null
  ForIn,     // for ([var] name in expr) body[0]
  While,     // while (expr) body[0]
  DoWhile,   // do body[0] while (expr)
  Block,     // { body... }
  Break,
  Continue,
  Function,  // function name(names) { body... }
  Return     // return [expr]
};

struct Stmt {
  StmtKind kind = StmtKind::Empty;
  SourcePos pos;
  std::string text;  // the statement's first line as written, for messages
  std::string name;
  std::vector<std::string> names;
  std::vector<ExprPtr> exprs;
  ExprPtr expr;
  ExprPtr update;
  std::unique_ptr<Stmt> init;
  std::vector<std::unique_ptr<Stmt>> body;
};
using StmtPtr = std::unique_ptr<Stmt>;

// One execute block before the constraints whose statements write the
// model's data: it runs among the computed declarations, in model order.
struct Block {
  std::string name;  // the block's name, "" when it has none
  SourcePos pos;     // of the word 'execute'
  // The file that holds the block when it is not the model's own (an
  // included file); the body's positions are in that file.
  const SourceText* src = nullptr;
  std::vector<StmtPtr> body;
  // Names read by declarations made before the block: the block may not
  // change them (their readers were computed with the old value). Each with
  // the reader's name and line.
  struct Reader {
    std::string name;
    std::string reader;
    int line = 0;
  };
  std::vector<Reader> read_before;
  // The block's name in messages: "the execute block 'INIT'" or "the execute block".
  std::string title() const { return name.empty() ? "the execute block" : "the execute block '" + name + "'"; }
};

}  // namespace ostrel::frontend::script
