/*
 * Reads the text between an execute block's braces into a ScriptTree by recursive descent.
 * ScriptLexer wraps the shared Lexer and stops at the block's end offset. It joins punctuation
 * into the scripting language's longer operators, reads single-quoted texts and re-reads numbers
 * the lexer could not hold as doubles; after changing a token it moves the inner lexer past it.
 * Parser pulls tokens through a lookahead queue, builds Stmt and Expr nodes inside the tree, and
 * bounds recursion with a depth counter. position_of and statement_text map between byte offsets
 * and line/column positions that count UTF-8 characters, not bytes.
 */
#include "frontend/script/script_parser.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "core/stop.h"
#include "frontend/lexer.h"

namespace ostrel::frontend::script {
namespace {

// False only for a UTF-8 continuation byte (10xxxxxx), so a column grows by one for each character
// however many bytes it has.
bool starts_char(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Tokens of a block: the shared lexer's, joined where the scripting
// language has longer operators, and single-quoted texts.
class ScriptLexer {
 public:
  // The inner lexer reads the whole text, moved to `begin`, so token offsets and positions are
  // those of the full source; `end_` only decides where tokens may start.
  ScriptLexer(const SourceText& src, std::size_t begin, std::size_t end, SourcePos begin_pos)
      : src_(src.text), end_(end), lexer_(src.text) {
    lexer_.seek(begin, begin_pos);
  }

  Token next() {
    core::check_stop();  // a block may be long: reading it stops on request
    Token t = lexer_.next();
    // The token's first byte, since its text is taken to be exactly the bytes just before
    // end_offset.
    std::size_t start = t.end_offset - t.text.size();
    // A token starting at or after end_ ends the block even though the lexer could read on, so
    // nothing past the closing brace is ever seen.
    if (t.kind == TokKind::End || start >= end_) {
      Token e;
      e.kind = TokKind::End;
      e.begin = e.end = t.kind == TokKind::End ? t.end : t.begin;
      e.end_offset = end_;
      return e;
    }
    // The shared lexer reports a lone quote as an error; here it opens a single-quoted text.
    if (t.kind == TokKind::Error && t.text == "'") return quoted(t, start);
    // An error token that starts like a number is retried as a double; if strtod cannot read all
    // of it, it stays an error and pop raises it.
    if (t.kind == TokKind::Error && !t.text.empty() && (std::isdigit(static_cast<unsigned char>(t.text[0])) ||
                                                        t.text[0] == '.'))
      return number_as_double(t);
    if (t.kind == TokKind::Punct) join(t, start);
    return t;
  }

 private:
  // Returns '\0' past end_, so join never takes a byte from beyond the block.
  char at(std::size_t i) const { return i < end_ ? src_[i] : '\0'; }

  // Grows the token by `more` bytes, advancing the column only on character starts, and moves the
  // inner lexer past them; without the seek the next call would return the joined byte again as a
  // token of its own.
  void extend(Token& t, std::size_t start, std::size_t more) {
    for (std::size_t k = 0; k < more; ++k) {
      if (starts_char(src_[t.end_offset])) ++t.end.col;
      ++t.end_offset;
    }
    t.text = src_.substr(start, t.end_offset - start);
    lexer_.seek(t.end_offset, t.end);
  }

  // Adds one byte when it makes a longer operator. For "a += 1" the lexer gives "+", the next byte
  // is '=', so the token becomes "+=" and reading resumes after the '='. "==" followed by '='
  // becomes "===".
  void join(Token& t, std::size_t start) {
    char n = at(t.end_offset);
    std::string_view s = t.text;
    if ((s == "+" && n == '+') || (s == "-" && n == '-')) return extend(t, start, 1);
    if ((s == "+" || s == "-" || s == "*" || s == "/" || s == "%") && n == '=') return extend(t, start, 1);
    if ((s == "==" || s == "!=") && n == '=') return extend(t, start, 1);
  }

  // A number the model's language has no value of (an integer past 2^63,
  // 1e999): every number of a block is a double, the one nearest to the
  // digits (9223372036854775808 is 2^63), infinity past the largest and 0
  // below the least.
  static Token number_as_double(Token t) {
    const std::string text(t.text);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Text that strtod stops short in, such as "12abc" or "1.2.3", keeps its error kind and
    // message.
    if (end != text.c_str() + text.size()) return t;
    t.kind = TokKind::Float;
    t.dval = v;
    return t;
  }

  // 'text': the lexer gave the quote alone; read the text here.
  Token quoted(Token t, std::size_t start) {
    // Escapes \n, \t and \r give control characters, and any other escaped byte stands for itself,
    // so 'a\'b' reads as a'b. A line end or the block's end before the closing quote leaves the
    // token an error whose value is the message.
    std::string out;
    std::size_t i = start + 1;
    SourcePos pos = t.begin;
    ++pos.col;
    while (true) {
      if (i >= end_ || src_[i] == '\n') {
        t.value = "unterminated string (the line ends before the closing \"'\")";
        return t;
      }
      char c = src_[i];
      if (c == '\'') break;
      // A backslash just before a line end or end_ is kept as a plain byte, and the next pass then
      // reports the unterminated text.
      if (c == '\\' && i + 1 < end_ && src_[i + 1] != '\n') {
        char e = src_[i + 1];
        out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e);
        i += 2;
        pos.col += 2;
        continue;
      }
      out.push_back(c);
      if (starts_char(c)) ++pos.col;
      ++i;
    }
    ++i;
    ++pos.col;
    t.kind = TokKind::String;
    t.value = std::move(out);
    t.text = src_.substr(start, i - start);
    t.end = pos;
    t.end_offset = i;
    // The lexer resumes after the closing quote instead of re-reading the text's contents as
    // tokens.
    lexer_.seek(i, pos);
    return t;
  }

  std::string_view src_;
  std::size_t end_;
  Lexer lexer_;
};

// Builds nodes through tree_, which owns them. depth_ counts the statement, assignment and unary
// levels currently open.
class Parser {
 public:
  Parser(const SourceText& src, std::size_t begin, std::size_t end, SourcePos begin_pos, ScriptTree& tree)
      : src_(src), lexer_(src, begin, end, begin_pos), tree_(tree) {}

  // A block with no statements leaves the body null.
  void block_body() {
    List body;
    while (peek().kind != TokKind::End) body.add(statement());
    tree_.set_body(body.first);
  }

 private:
  using ExprPtr = const Expr*;
  using StmtPtr = Stmt*;

  // The statements of a body as they are read, linked in order.
  struct List {
    // Statements are chained through their `next` field: first stays null for an empty list, and
    // add links the new one after last.
    Stmt* first = nullptr;
    Stmt* last = nullptr;
    void add(Stmt* s) {
      if (last)
        last->next = s;
      else
        first = s;
      last = s;
    }
  };

  // Fills the queue up to k+1 tokens. The reference is valid only until the next pop, so callers
  // read what they need from it before popping.
  const Token& peek(std::size_t k = 0) {
    while (ahead_.size() <= k) ahead_.push_back(lexer_.next());
    return ahead_[k];
  }
  // Error tokens are raised only here, when consumed, so looking ahead past one with peek(k) does
  // not fail by itself.
  Token pop() {
    Token t = peek();
    ahead_.pop_front();
    if (t.kind == TokKind::Error) fail_at(src_, t.begin, t.value);
    return t;
  }
  bool accept(std::string_view p) {
    if (!peek().is(p)) return false;
    pop();
    return true;
  }
  // An error token's own message takes precedence over "expected ..."; otherwise the message reads
  // like "expected ')' but got the end of the block".
  [[noreturn]] void fail(const Token& t, const std::string& what) {
    if (t.kind == TokKind::Error) fail_at(src_, t.begin, t.value);
    std::string got = t.kind == TokKind::End ? "the end of the block" : t.describe();
    fail_at(src_, t.begin, "expected " + what + " but got " + got + " (in an execute block)");
  }
  Token expect(std::string_view p) {
    if (!peek().is(p)) fail(peek(), "'" + std::string(p) + "'");
    return pop();
  }
  const std::string* name(const char* what) {
    if (peek().kind != TokKind::Ident) fail(peek(), what);
    return tree_.word(pop().text);
  }
  // Semicolons are optional: one is consumed if present, so "a = 1 b = 2" reads as two statements.
  void end_statement() { accept(";"); }

  // Guard object: the increment happens before the deeper call, so input nested past
  // kMaxScriptDepth fails at its token instead of exhausting the stack; the destructor undoes it
  // on return and on throw.
  struct Depth {
    Depth(Parser& p, const Token& at) : p(p) {
      if (++p.depth_ > kMaxScriptDepth)
        fail_at(p.src_, at.begin,
                "an execute block nested too deep (more than " + std::to_string(kMaxScriptDepth) + " levels)");
    }
    ~Depth() { --p.depth_; }
    Parser& p;
  };

  // A statement node with its parts (a part may be null).
  Stmt* make(StmtKind kind, ScriptPos at, const StmtPart* parts, std::size_t count) {
    // The tree makes room for `count` parts, which are then copied in order; a part may be null.
    Stmt* s = tree_.new_stmt(count);
    s->kind = kind;
    s->pos = at;
    std::copy(parts, parts + count, const_cast<StmtPart*>(s->parts()));
    return s;
  }
  Stmt* make(StmtKind kind, ScriptPos at, std::initializer_list<StmtPart> parts) {
    return make(kind, at, parts.begin(), parts.size());
  }
  static StmtPart part(const Expr* e) { return StmtPart{.expr = e}; }
  static StmtPart part(const Stmt* s) { return StmtPart{.stmt = s}; }
  static StmtPart part(const std::string* w) { return StmtPart{.word = w}; }

  // statement := block | ';' | var_decl | if | for | while | do | 'break' | 'continue'
  //            | function | 'return' [expr] | expr [';']
  Stmt* statement() {
    // Keywords arrive as identifier tokens and are told apart by text; any other token begins an
    // expression statement.
    const Token& t = peek();
    Depth depth(*this, t);
    const ScriptPos at = t.begin;
    if (t.is("{")) {
      pop();
      List body;
      while (!accept("}")) {
        if (peek().kind == TokKind::End) fail(peek(), "'}'");
        body.add(statement());
      }
      return make(StmtKind::Block, at, {part(body.first)});
    }
    if (t.is(";")) {
      pop();
      return make(StmtKind::Empty, at, {});
    }
    if (t.kind == TokKind::Ident) {
      std::string_view w = t.text;
      if (w == "var") {
        Stmt* s = var_declaration();
        end_statement();
        return s;
      }
      if (w == "if") {
        pop();
        const Expr* cond = condition();
        const Stmt* then = statement();
        const Stmt* otherwise = nullptr;
        // The nearest `if` takes an `else`, because the inner statement() call sees it first.
        if (peek().is_ident("else")) {
          pop();
          otherwise = statement();
        }
        return make(StmtKind::If, at, {part(cond), part(then), part(otherwise)});
      }
      if (w == "for") return for_statement();
      if (w == "while") {
        pop();
        const Expr* cond = condition();
        return make(StmtKind::While, at, {part(cond), part(statement())});
      }
      if (w == "do") {
        pop();
        const Stmt* body = statement();
        if (!peek().is_ident("while")) fail(peek(), "'while' after the body of 'do'");
        pop();
        const Expr* cond = condition();
        end_statement();
        return make(StmtKind::DoWhile, at, {part(cond), part(body)});
      }
      if (w == "break" || w == "continue") {
        StmtKind kind = w == "break" ? StmtKind::Break : StmtKind::Continue;
        pop();
        end_statement();
        return make(kind, at, {});
      }
      if (w == "function") {
        pop();
        // Parts are the name, the body slot (filled once the body is read), then one per
        // parameter; a trailing comma fails because name() needs an identifier.
        std::vector<StmtPart> parts{part(name("the name of the function")), part(static_cast<const Stmt*>(nullptr))};
        expect("(");
        if (!peek().is(")")) {
          do parts.push_back(part(name("a parameter name")));
          while (accept(","));
        }
        expect(")");
        expect("{");
        List body;
        while (!accept("}")) {
          if (peek().kind == TokKind::End) fail(peek(), "'}'");
          body.add(statement());
        }
        parts[1] = part(body.first);
        return make(StmtKind::Function, at, parts.data(), parts.size());
      }
      if (w == "return") {
        pop();
        const Expr* value = nullptr;
        // The value is omitted only before ';', '}' or the block's end.
        if (!peek().is(";") && !peek().is("}") && peek().kind != TokKind::End) value = expression();
        end_statement();
        return make(StmtKind::Return, at, {part(value)});
      }
    }
    const Expr* e = expression();
    end_statement();
    return make(StmtKind::ExprStmt, at, {part(e)});
  }

  const Expr* condition() {
    expect("(");
    const Expr* e = expression();
    expect(")");
    return e;
  }

  // var_decl := 'var' name ['=' assignment] {',' name ['=' assignment]}
  Stmt* var_declaration() {
    // Parts alternate name and initial value, null without '='. "var a = 1, b" gives [a, 1, b,
    // null]. Each value is an assignment, so a comma starts the next name.
    const ScriptPos at = peek().begin;
    pop();
    std::vector<StmtPart> parts;
    do {
      parts.push_back(part(name("a variable name after 'var'")));
      parts.push_back(part(accept("=") ? assignment() : nullptr));
    } while (accept(","));
    return make(StmtKind::Var, at, parts.data(), parts.size());
  }

  // for := 'for' '(' (['var'] name 'in' expr | [var_decl | expr] ';' [expr] ';' [expr]) ')' statement
  Stmt* for_statement() {
    const ScriptPos at = peek().begin;
    pop();
    expect("(");
    // Two-token lookahead picks the form: "for (var k in s)" sees var, k, in; "for (k in s)" sees
    // k, in. Anything else is the three-part loop.
    bool has_var = peek().is_ident("var");
    std::size_t k = has_var ? 1 : 0;
    if (peek(k).kind == TokKind::Ident && peek(k + 1).is_ident("in")) {
      if (has_var) pop();
      const std::string* var = name("the loop variable");
      pop();  // in
      const Expr* over = expression();
      expect(")");
      Stmt* s = make(StmtKind::ForIn, at, {part(var), part(over), part(statement())});
      s->has_var = has_var;
      return s;
    }
    const Stmt* init = nullptr;
    // var_declaration consumes 'var' itself. An expression initializer is wrapped in an ExprStmt,
    // so `init` is always a statement or null.
    if (has_var) {
      init = var_declaration();
    } else if (!peek().is(";")) {
      const ScriptPos init_at = peek().begin;
      init = make(StmtKind::ExprStmt, init_at, {part(expression())});
    }
    expect(";");
    const Expr* cond = peek().is(";") ? nullptr : expression();
    expect(";");
    const Expr* update = peek().is(")") ? nullptr : expression();
    expect(")");
    return make(StmtKind::For, at, {part(init), part(cond), part(update), part(statement())});
  }

  // An expression node with its operands.
  Expr* node(ExprKind kind, ScriptPos pos, std::initializer_list<const Expr*> kids, std::string_view op = {}) {
    return node(kind, pos, kids.begin(), kids.size(), op);
  }
  // The operator text becomes the node's operator code; nodes without an operator pass an empty
  // one.
  Expr* node(ExprKind kind, ScriptPos pos, const Expr* const* kids, std::size_t count, std::string_view op = {}) {
    Expr* e = tree_.new_expr(count);
    e->kind = kind;
    e->pos = pos;
    e->op_code = operator_code(op);
    std::copy(kids, kids + count, const_cast<const Expr**>(e->kids().begin()));
    return e;
  }

  // Only these kinds can be targets of '=', the compound assignments, '++' and '--'.
  static bool assignable(const Expr& e) {
    return e.kind == ExprKind::Name || e.kind == ExprKind::Member || e.kind == ExprKind::Index;
  }

  // expression := assignment {',' assignment}: the comma operator is read
  // only in 'for' headers, as the last value.
  const Expr* expression() { return assignment(); }

  // assignment := conditional [('=' | '+=' | '-=' | '*=' | '/=' | '%=') assignment]
  const Expr* assignment() {
    // Right-associative: the right side is itself an assignment, so a = b = 1 is a = (b = 1). The
    // target is checked after the left side is read, so "1 = 2" fails at '='.
    Depth depth(*this, peek());
    const Expr* left = conditional();
    const Token& t = peek();
    if (t.kind == TokKind::Punct &&
        (t.text == "=" || t.text == "+=" || t.text == "-=" || t.text == "*=" || t.text == "/=" || t.text == "%=")) {
      if (!assignable(*left))
        fail_at(src_, t.begin, "the left side of '" + std::string(t.text) + "' is not a variable, an element or a field");
      Token op = pop();
      const Expr* right = assignment();
      return node(ExprKind::Assign, left->pos, {left, right}, op.text);
    }
    return left;
  }

  // conditional := logical_or ['?' assignment ':' assignment]
  const Expr* conditional() {
    const Expr* c = binary(0);
    if (!peek().is("?")) return c;
    pop();
    const Expr* yes = assignment();
    expect(":");
    const Expr* no = assignment();
    return node(ExprKind::Conditional, c->pos, {c, yes, no});
  }

  // One level per precedence, loosest first; left-associative chains are
  // read in a loop.
  static int level_of(const Token& t) {
    if (t.kind != TokKind::Punct) return -1;
    std::string_view s = t.text;
    if (s == "||") return 0;
    if (s == "&&") return 1;
    if (s == "|") return 2;
    if (s == "^") return 3;
    if (s == "&") return 4;
    if (s == "==" || s == "!=" || s == "===" || s == "!==") return 5;
    if (s == "<" || s == ">" || s == "<=" || s == ">=") return 6;
    if (s == "+" || s == "-") return 7;
    if (s == "*" || s == "/" || s == "%") return 8;
    return -1;
  }

  // One call per precedence level from 0 (||) to 8 (* / %), then unary. Each level loops for left
  // associativity: a - b - c becomes (a - b) - c. Levels 0 and 1 build Logical nodes, the others
  // Binary. Any token whose level_of is -1, such as '?' or ')', ends every loop.
  const Expr* binary(int level) {
    if (level > 8) return unary();
    const Expr* left = binary(level + 1);
    while (level_of(peek()) == level) {
      Token op = pop();
      const Expr* right = binary(level + 1);
      left = node(level <= 1 ? ExprKind::Logical : ExprKind::Binary, left->pos, {left, right}, op.text);
    }
    return left;
  }

  // unary := ('!' | '-' | '+' | '++' | '--' | 'typeof' | 'delete' | 'void') unary | postfix
  const Expr* unary() {
    const Token& t = peek();
    Depth depth(*this, t);
    // typeof, delete and void are identifiers matched by text. Because "--" is already one token,
    // "--x" is an update and not two negations.
    if (t.is("!") || t.is("-") || t.is("+") || t.is_ident("typeof") || t.is_ident("delete") || t.is_ident("void")) {
      Token op = pop();
      const Expr* operand = unary();
      return node(ExprKind::Unary, op.begin, {operand}, op.text);
    }
    if (t.is("++") || t.is("--")) {
      Token op = pop();
      const Expr* operand = unary();
      if (!assignable(*operand)) fail_at(src_, op.begin, "'" + std::string(op.text) + "' needs a variable, an element or a field");
      Expr* e = node(ExprKind::Update, op.begin, {operand}, op.text);
      e->prefix = true;
      return e;
    }
    return postfix();
  }

  // postfix := call_member ['++' | '--']
  const Expr* postfix() {
    const Expr* e = call_member();
    if (peek().is("++") || peek().is("--")) {
      if (!assignable(*e))
        fail_at(src_, peek().begin, "'" + std::string(peek().text) + "' needs a variable, an element or a field");
      Token op = pop();
      return node(ExprKind::Update, e->pos, {e}, op.text);
    }
    return e;
  }

  Expr* member(const Expr* base, const char* what) {
    const std::string* field = name(what);
    Expr* m = node(ExprKind::Member, base->pos, {base});
    m->word = field;
    return m;
  }

  // call_member := primary { '.' name | '[' expression ']' | '(' [arguments] ')' }
  const Expr* call_member() {
    const Expr* e = primary();
    // A chain like a.b.c(...)[i] is read in a loop, which the Depth guard does not count, so it
    // has its own limit of kMaxScriptDepth steps.
    for (int steps = 0;; ++steps) {
      if (steps > kMaxScriptDepth)
        fail_at(src_, peek().begin,
                "more than " + std::to_string(kMaxScriptDepth) + " fields, subscripts and calls in a row");
      if (accept(".")) {
        e = member(e, "a field or method name after '.'");
      } else if (peek().is("[")) {
        pop();
        const Expr* at = expression();
        expect("]");
        e = node(ExprKind::Index, e->pos, {e, at});
      } else if (peek().is("(")) {
        pop();
        std::vector<const Expr*> kids{e};
        arguments(kids);
        e = node(ExprKind::Call, e->pos, kids.data(), kids.size());
      } else {
        return e;
      }
    }
  }

  // Called after '(' is consumed; "()" adds nothing, and each argument is an assignment so commas
  // separate them.
  void arguments(std::vector<const Expr*>& kids) {
    if (!accept(")")) {
      do kids.push_back(assignment());
      while (accept(","));
      expect(")");
    }
  }

  // primary := number | text | name | 'true' | 'false' | 'null' | 'undefined'
  //          | '(' expression ')' | '[' [assignment {',' assignment}] ']' | 'new' call_member
  const Expr* primary() {
    const Token& t = peek();
    if (t.kind == TokKind::Int || t.kind == TokKind::Float) {
      Token n = pop();
      Expr* e = node(ExprKind::Number, n.begin, {});
      // Integer literals become doubles, so every number in the tree is a double.
      e->num = n.kind == TokKind::Int ? static_cast<double>(n.ival) : n.dval;
      return e;
    }
    if (t.kind == TokKind::String) {
      Token s = pop();
      Expr* e = node(ExprKind::Text, s.begin, {});
      // The unescaped value is kept, not the quoted source.
      e->word = tree_.word(s.value);
      return e;
    }
    // Parentheses build no node, so "(a) = 1" is still an assignment to a name.
    if (t.is("(")) {
      pop();
      const Expr* e = expression();
      expect(")");
      return e;
    }
    if (t.is("[")) {
      const ScriptPos at = t.begin;
      pop();
      std::vector<const Expr*> items;
      if (!accept("]")) {
        do items.push_back(assignment());
        while (accept(","));
        expect("]");
      }
      return node(ExprKind::ArrayLiteral, at, items.data(), items.size());
    }
    if (t.kind == TokKind::Ident) {
      Token w = pop();
      if (w.text == "true" || w.text == "false") {
        Expr* e = node(ExprKind::Bool, w.begin, {});
        e->num = w.text == "true";
        return e;
      }
      if (w.text == "null") return node(ExprKind::Null, w.begin, {});
      if (w.text == "undefined") return node(ExprKind::Undefined, w.begin, {});
      // The callee is a primary with '.' members but no calls, so "new a.b(1)" has callee a.b and
      // argument 1. The argument list is optional: "new Date" has only the callee.
      if (w.text == "new") {
        const Expr* callee = primary();
        while (accept(".")) callee = member(callee, "a name after '.'");
        std::vector<const Expr*> kids{callee};
        if (accept("(")) arguments(kids);
        return node(ExprKind::New, w.begin, kids.data(), kids.size());
      }
      if (w.text == "function")
        fail_at(src_, w.begin, "a function written inside an expression is not supported in an execute block");
      // Keywords are refused as names, so for example "x = if" reports that 'if' is not supported
      // here. 'in' can be refused because for-in is recognized by lookahead before any expression
      // is read.
      static const char* const reserved[] = {"switch", "case", "default", "try", "catch", "finally", "throw", "with",
                                             "class", "let", "const", "instanceof", "in", "else", "var", "for",
                                             "while", "do", "if", "break", "continue", "return"};
      for (const char* r : reserved)
        if (w.text == r) fail_at(src_, w.begin, "'" + std::string(w.text) + "' is not supported here in an execute block");
      Expr* e = node(ExprKind::Name, w.begin, {});
      e->word = tree_.word(w.text);
      return e;
    }
    fail(t, "an expression");
  }

  const SourceText& src_;
  ScriptLexer lexer_;
  ScriptTree& tree_;
  std::deque<Token> ahead_;
  int depth_ = 0;
};

}  // namespace

// Each '\n' moves to the next line and resets the column to 1; each character start adds one
// column. An offset past the text stops at its end.
SourcePos position_of(std::string_view text, std::size_t offset) {
  SourcePos pos;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      pos.col = 1;
    } else if (starts_char(text[i])) {
      ++pos.col;
    }
  }
  return pos;
}

ScriptTree parse_script(const SourceText& src, std::size_t begin, std::size_t end, SourcePos begin_pos) {
  ScriptTree tree;
  // The parser is temporary. A throw leaves the local tree unreturned.
  Parser(src, begin, end, begin_pos, tree).block_body();
  return tree;
}

ScriptTree parse_script(const SourceText& src, std::size_t begin, std::size_t end) {
  // Finding the position scans from the start of the text, so its cost grows with `begin`.
  return parse_script(src, begin, end, position_of(src.text, begin));
}

// The first line of the statement at `pos`, for messages: its first 60
// bytes, or 57 and "..." when more follow on the line (white space at the
// line's end not counted). Found from the position when a message needs it
// (the tree keeps no text); the line is read only as far as that needs.
std::string statement_text(std::string_view text, SourcePos pos) {
  // After this loop `start` is just past the line end before line pos.line.
  std::size_t start = 0;
  for (int line = 1; line < pos.line && start < text.size(); ++start)
    if (text[start] == '\n') ++line;
  // Walks to the character at pos.col, counting character starts; if the line is shorter, it stops
  // at the line end.
  for (int col = 1; start < text.size() && text[start] != '\n';) {
    if (starts_char(text[start]) && col++ == pos.col) break;
    ++start;
  }
  constexpr std::size_t kShown = 60;
  std::size_t stop = start;  // just after the last byte that is not white space
  for (std::size_t i = start; i < text.size() && text[i] != '\n'; ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r') continue;
    stop = i + 1;
    // Stopping at 61 bytes is enough to know that more follow, which decides the "..." below.
    if (stop - start > kShown) break;
  }
  std::string s(text.substr(start, stop - start));
  // Of a 100-byte line, the first 57 bytes plus "..." are kept, 60 in all.
  if (s.size() > kShown) s = s.substr(0, kShown - 3) + "...";
  return s;
}

}  // namespace ostrel::frontend::script
