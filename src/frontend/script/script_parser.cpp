#include "frontend/script/script_parser.h"

#include <deque>
#include <string>

#include "core/stop.h"
#include "frontend/lexer.h"

namespace ostrel::frontend::script {
namespace {

bool starts_char(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Tokens of a block: the shared lexer's, joined where the scripting
// language has longer operators, and single-quoted texts.
class ScriptLexer {
 public:
  ScriptLexer(const SourceText& src, std::size_t begin, std::size_t end, SourcePos begin_pos)
      : src_(src.text), end_(end), lexer_(src.text) {
    lexer_.seek(begin, begin_pos);
  }

  Token next() {
    core::check_stop();  // a block may be long: reading it stops on request
    Token t = lexer_.next();
    std::size_t start = t.end_offset - t.text.size();
    if (t.kind == TokKind::End || start >= end_) {
      Token e;
      e.kind = TokKind::End;
      e.begin = e.end = t.kind == TokKind::End ? t.end : t.begin;
      e.end_offset = end_;
      return e;
    }
    if (t.kind == TokKind::Error && t.text == "'") return quoted(t, start);
    if (t.kind == TokKind::Punct) join(t, start);
    return t;
  }

 private:
  char at(std::size_t i) const { return i < end_ ? src_[i] : '\0'; }

  void extend(Token& t, std::size_t start, std::size_t more) {
    for (std::size_t k = 0; k < more; ++k) {
      if (starts_char(src_[t.end_offset])) ++t.end.col;
      ++t.end_offset;
    }
    t.text = src_.substr(start, t.end_offset - start);
    lexer_.seek(t.end_offset, t.end);
  }

  void join(Token& t, std::size_t start) {
    char n = at(t.end_offset);
    std::string_view s = t.text;
    if ((s == "+" && n == '+') || (s == "-" && n == '-')) return extend(t, start, 1);
    if ((s == "+" || s == "-" || s == "*" || s == "/" || s == "%") && n == '=') return extend(t, start, 1);
    if ((s == "==" || s == "!=") && n == '=') return extend(t, start, 1);
  }

  // 'text': the lexer gave the quote alone; read the text here.
  Token quoted(Token t, std::size_t start) {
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
    lexer_.seek(i, pos);
    return t;
  }

  std::string_view src_;
  std::size_t end_;
  Lexer lexer_;
};

class Parser {
 public:
  Parser(const SourceText& src, std::size_t begin, std::size_t end, SourcePos begin_pos)
      : src_(src), lexer_(src, begin, end, begin_pos) {}

  std::vector<StmtPtr> block_body() {
    std::vector<StmtPtr> out;
    while (peek().kind != TokKind::End) out.push_back(statement());
    return out;
  }

 private:
  const Token& peek(std::size_t k = 0) {
    while (ahead_.size() <= k) ahead_.push_back(lexer_.next());
    return ahead_[k];
  }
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
  [[noreturn]] void fail(const Token& t, const std::string& what) {
    if (t.kind == TokKind::Error) fail_at(src_, t.begin, t.value);
    std::string got = t.kind == TokKind::End ? "the end of the block" : t.describe();
    fail_at(src_, t.begin, "expected " + what + " but got " + got + " (in an execute block)");
  }
  Token expect(std::string_view p) {
    if (!peek().is(p)) fail(peek(), "'" + std::string(p) + "'");
    return pop();
  }
  std::string name(const char* what) {
    if (peek().kind != TokKind::Ident) fail(peek(), what);
    return std::string(pop().text);
  }
  void end_statement() { accept(";"); }

  struct Depth {
    Depth(Parser& p, const Token& at) : p(p) {
      if (++p.depth_ > kMaxScriptDepth)
        fail_at(p.src_, at.begin,
                "an execute block nested too deep (more than " + std::to_string(kMaxScriptDepth) + " levels)");
    }
    ~Depth() { --p.depth_; }
    Parser& p;
  };

  // The first line of the statement starting at `t`, for messages: its
  // first 60 bytes, or 57 and "..." when more follow on the line (white
  // space at the line's end not counted). The line is read only as far as
  // that needs, so that a block written on one line is read in linear time.
  std::string line_from(const Token& t) {
    constexpr std::size_t kShown = 60;
    const std::string_view text = src_.text;
    const std::size_t start = t.end_offset - t.text.size();
    std::size_t stop = start;  // just after the last byte that is not white space
    std::size_t i = start;
    for (; i < text.size() && text[i] != '\n'; ++i) {
      const char c = text[i];
      if (c == ' ' || c == '\t' || c == '\r') continue;
      stop = i + 1;
      if (stop - start > kShown) break;
    }
    std::string s(text.substr(start, stop - start));
    if (s.size() > kShown) s = s.substr(0, kShown - 3) + "...";
    return s;
  }

  StmtPtr make(StmtKind kind, const Token& at) {
    auto s = std::make_unique<Stmt>();
    s->kind = kind;
    s->pos = at.begin;
    s->text = line_from(at);
    return s;
  }

  // statement := block | ';' | var_decl | if | for | while | do | 'break' | 'continue'
  //            | function | 'return' [expr] | expr [';']
  StmtPtr statement() {
    const Token& t = peek();
    Depth depth(*this, t);
    if (t.is("{")) {
      StmtPtr s = make(StmtKind::Block, t);
      pop();
      while (!accept("}")) {
        if (peek().kind == TokKind::End) fail(peek(), "'}'");
        s->body.push_back(statement());
      }
      return s;
    }
    if (t.is(";")) {
      StmtPtr s = make(StmtKind::Empty, t);
      pop();
      return s;
    }
    if (t.kind == TokKind::Ident) {
      std::string_view w = t.text;
      if (w == "var") {
        StmtPtr s = var_declaration();
        end_statement();
        return s;
      }
      if (w == "if") {
        StmtPtr s = make(StmtKind::If, t);
        pop();
        s->expr = condition();
        s->body.push_back(statement());
        if (peek().is_ident("else")) {
          pop();
          s->body.push_back(statement());
        }
        return s;
      }
      if (w == "for") return for_statement();
      if (w == "while") {
        StmtPtr s = make(StmtKind::While, t);
        pop();
        s->expr = condition();
        s->body.push_back(statement());
        return s;
      }
      if (w == "do") {
        StmtPtr s = make(StmtKind::DoWhile, t);
        pop();
        s->body.push_back(statement());
        if (!peek().is_ident("while")) fail(peek(), "'while' after the body of 'do'");
        pop();
        s->expr = condition();
        end_statement();
        return s;
      }
      if (w == "break" || w == "continue") {
        StmtPtr s = make(w == "break" ? StmtKind::Break : StmtKind::Continue, t);
        pop();
        end_statement();
        return s;
      }
      if (w == "function") {
        StmtPtr s = make(StmtKind::Function, t);
        pop();
        s->name = name("the name of the function");
        expect("(");
        if (!peek().is(")")) {
          do s->names.push_back(name("a parameter name"));
          while (accept(","));
        }
        expect(")");
        expect("{");
        while (!accept("}")) {
          if (peek().kind == TokKind::End) fail(peek(), "'}'");
          s->body.push_back(statement());
        }
        return s;
      }
      if (w == "return") {
        StmtPtr s = make(StmtKind::Return, t);
        pop();
        if (!peek().is(";") && !peek().is("}") && peek().kind != TokKind::End) s->expr = expression();
        end_statement();
        return s;
      }
    }
    StmtPtr s = make(StmtKind::ExprStmt, t);
    s->expr = expression();
    end_statement();
    return s;
  }

  ExprPtr condition() {
    expect("(");
    ExprPtr e = expression();
    expect(")");
    return e;
  }

  // var_decl := 'var' name ['=' assignment] {',' name ['=' assignment]}
  StmtPtr var_declaration() {
    StmtPtr s = make(StmtKind::Var, peek());
    pop();
    do {
      s->names.push_back(name("a variable name after 'var'"));
      s->exprs.push_back(accept("=") ? assignment() : nullptr);
    } while (accept(","));
    return s;
  }

  // for := 'for' '(' (['var'] name 'in' expr | [var_decl | expr] ';' [expr] ';' [expr]) ')' statement
  StmtPtr for_statement() {
    const Token& t = peek();
    StmtPtr s = make(StmtKind::For, t);
    pop();
    expect("(");
    bool has_var = peek().is_ident("var");
    std::size_t k = has_var ? 1 : 0;
    if (peek(k).kind == TokKind::Ident && peek(k + 1).is_ident("in")) {
      s->kind = StmtKind::ForIn;
      if (has_var) pop();
      s->name = name("the loop variable");
      s->names.push_back(has_var ? "var" : "");
      pop();  // in
      s->expr = expression();
      expect(")");
      s->body.push_back(statement());
      return s;
    }
    if (has_var) {
      s->init = var_declaration();
    } else if (!peek().is(";")) {
      s->init = make(StmtKind::ExprStmt, peek());
      s->init->expr = expression();
    }
    expect(";");
    if (!peek().is(";")) s->expr = expression();
    expect(";");
    if (!peek().is(")")) s->update = expression();
    expect(")");
    s->body.push_back(statement());
    return s;
  }

  ExprPtr node(ExprKind kind, SourcePos pos, std::string op = {}) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->pos = pos;
    e->op = std::move(op);
    return e;
  }

  // expression := assignment {',' assignment}: the comma operator is read
  // only in 'for' headers, as the last value.
  ExprPtr expression() { return assignment(); }

  // assignment := conditional [('=' | '+=' | '-=' | '*=' | '/=' | '%=') assignment]
  ExprPtr assignment() {
    Depth depth(*this, peek());
    ExprPtr left = conditional();
    const Token& t = peek();
    if (t.kind == TokKind::Punct &&
        (t.text == "=" || t.text == "+=" || t.text == "-=" || t.text == "*=" || t.text == "/=" || t.text == "%=")) {
      if (left->kind != ExprKind::Name && left->kind != ExprKind::Member && left->kind != ExprKind::Index)
        fail_at(src_, t.begin, "the left side of '" + std::string(t.text) + "' is not a variable, an element or a field");
      Token op = pop();
      ExprPtr e = node(ExprKind::Assign, left->pos, std::string(op.text));
      e->kids.push_back(std::move(left));
      e->kids.push_back(assignment());
      return e;
    }
    return left;
  }

  // conditional := logical_or ['?' assignment ':' assignment]
  ExprPtr conditional() {
    ExprPtr c = binary(0);
    if (!peek().is("?")) return c;
    pop();
    ExprPtr e = node(ExprKind::Conditional, c->pos);
    e->kids.push_back(std::move(c));
    e->kids.push_back(assignment());
    expect(":");
    e->kids.push_back(assignment());
    return e;
  }

  // One level per precedence, loosest first; left-associative chains are
  // read in a loop.
  static int level_of(const Token& t) {
    if (t.kind != TokKind::Punct) return -1;
    std::string_view s = t.text;
    if (s == "||") return 0;
    if (s == "&&") return 1;
    if (s == "|") return 2;
    if (s == "&") return 3;
    if (s == "==" || s == "!=" || s == "===" || s == "!==") return 4;
    if (s == "<" || s == ">" || s == "<=" || s == ">=") return 5;
    if (s == "+" || s == "-") return 6;
    if (s == "*" || s == "/" || s == "%") return 7;
    return -1;
  }

  ExprPtr binary(int level) {
    if (level > 7) return unary();
    ExprPtr left = binary(level + 1);
    while (level_of(peek()) == level) {
      Token op = pop();
      if (level == 2 || level == 3) fail_at(src_, op.begin, "the bit operator '" + std::string(op.text) + "' is not supported in an execute block");
      ExprPtr e = node(level <= 1 ? ExprKind::Logical : ExprKind::Binary, left->pos, std::string(op.text));
      e->kids.push_back(std::move(left));
      e->kids.push_back(binary(level + 1));
      left = std::move(e);
    }
    return left;
  }

  // unary := ('!' | '-' | '+' | '++' | '--' | 'typeof' | 'delete' | 'void') unary | postfix
  ExprPtr unary() {
    const Token& t = peek();
    Depth depth(*this, t);
    if (t.is("!") || t.is("-") || t.is("+")) {
      Token op = pop();
      ExprPtr e = node(ExprKind::Unary, op.begin, std::string(op.text));
      e->kids.push_back(unary());
      return e;
    }
    if (t.is("++") || t.is("--")) {
      Token op = pop();
      ExprPtr e = node(ExprKind::Update, op.begin, std::string(op.text));
      e->prefix = true;
      e->kids.push_back(unary());
      if (e->kids[0]->kind != ExprKind::Name && e->kids[0]->kind != ExprKind::Member &&
          e->kids[0]->kind != ExprKind::Index)
        fail_at(src_, op.begin, "'" + e->op + "' needs a variable, an element or a field");
      return e;
    }
    if (t.is_ident("typeof") || t.is_ident("delete") || t.is_ident("void")) {
      Token op = pop();
      ExprPtr e = node(ExprKind::Unary, op.begin, std::string(op.text));
      e->kids.push_back(unary());
      return e;
    }
    return postfix();
  }

  // postfix := call_member ['++' | '--']
  ExprPtr postfix() {
    ExprPtr e = call_member();
    if (peek().is("++") || peek().is("--")) {
      if (e->kind != ExprKind::Name && e->kind != ExprKind::Member && e->kind != ExprKind::Index)
        fail_at(src_, peek().begin, "'" + std::string(peek().text) + "' needs a variable, an element or a field");
      Token op = pop();
      ExprPtr u = node(ExprKind::Update, e->pos, std::string(op.text));
      u->kids.push_back(std::move(e));
      return u;
    }
    return e;
  }

  // call_member := primary { '.' name | '[' expression ']' | '(' [arguments] ')' }
  ExprPtr call_member() {
    ExprPtr e = primary();
    for (int steps = 0;; ++steps) {
      if (steps > kMaxScriptDepth)
        fail_at(src_, peek().begin,
                "more than " + std::to_string(kMaxScriptDepth) + " fields, subscripts and calls in a row");
      if (accept(".")) {
        ExprPtr m = node(ExprKind::Member, e->pos);
        m->text = name("a field or method name after '.'");
        m->kids.push_back(std::move(e));
        e = std::move(m);
      } else if (peek().is("[")) {
        pop();
        ExprPtr m = node(ExprKind::Index, e->pos);
        m->kids.push_back(std::move(e));
        m->kids.push_back(expression());
        expect("]");
        e = std::move(m);
      } else if (peek().is("(")) {
        pop();
        ExprPtr c = node(ExprKind::Call, e->pos);
        c->kids.push_back(std::move(e));
        arguments(*c);
        e = std::move(c);
      } else {
        return e;
      }
    }
  }

  void arguments(Expr& call) {
    if (!accept(")")) {
      do call.kids.push_back(assignment());
      while (accept(","));
      expect(")");
    }
  }

  // primary := number | text | name | 'true' | 'false' | 'null' | 'undefined'
  //          | '(' expression ')' | '[' [assignment {',' assignment}] ']' | 'new' call_member
  ExprPtr primary() {
    const Token& t = peek();
    if (t.kind == TokKind::Int || t.kind == TokKind::Float) {
      Token n = pop();
      ExprPtr e = node(ExprKind::Number, n.begin);
      e->num = n.kind == TokKind::Int ? static_cast<double>(n.ival) : n.dval;
      return e;
    }
    if (t.kind == TokKind::String) {
      Token s = pop();
      ExprPtr e = node(ExprKind::Text, s.begin);
      e->text = s.value;
      return e;
    }
    if (t.is("(")) {
      pop();
      ExprPtr e = expression();
      expect(")");
      return e;
    }
    if (t.is("[")) {
      ExprPtr e = node(ExprKind::ArrayLiteral, t.begin);
      pop();
      if (!accept("]")) {
        do e->kids.push_back(assignment());
        while (accept(","));
        expect("]");
      }
      return e;
    }
    if (t.kind == TokKind::Ident) {
      Token w = pop();
      if (w.text == "true" || w.text == "false") {
        ExprPtr e = node(ExprKind::Bool, w.begin);
        e->num = w.text == "true";
        return e;
      }
      if (w.text == "null") return node(ExprKind::Null, w.begin);
      if (w.text == "undefined") return node(ExprKind::Undefined, w.begin);
      if (w.text == "new") {
        ExprPtr e = node(ExprKind::New, w.begin);
        ExprPtr callee = primary();
        while (accept(".")) {
          ExprPtr m = node(ExprKind::Member, callee->pos);
          m->text = name("a name after '.'");
          m->kids.push_back(std::move(callee));
          callee = std::move(m);
        }
        e->kids.push_back(std::move(callee));
        if (accept("(")) arguments(*e);
        return e;
      }
      if (w.text == "function")
        fail_at(src_, w.begin, "a function written inside an expression is not supported in an execute block");
      static const char* const reserved[] = {"switch", "case", "default", "try", "catch", "finally", "throw", "with",
                                             "class", "let", "const", "instanceof", "in", "else", "var", "for",
                                             "while", "do", "if", "break", "continue", "return"};
      for (const char* r : reserved)
        if (w.text == r) fail_at(src_, w.begin, "'" + std::string(w.text) + "' is not supported here in an execute block");
      ExprPtr e = node(ExprKind::Name, w.begin);
      e->text = std::string(w.text);
      return e;
    }
    fail(t, "an expression");
  }

  const SourceText& src_;
  ScriptLexer lexer_;
  std::deque<Token> ahead_;
  int depth_ = 0;
};

}  // namespace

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

std::vector<StmtPtr> parse_script(const SourceText& src, std::size_t begin, std::size_t end, SourcePos begin_pos) {
  return Parser(src, begin, end, begin_pos).block_body();
}

std::vector<StmtPtr> parse_script(const SourceText& src, std::size_t begin, std::size_t end) {
  return parse_script(src, begin, end, position_of(src.text, begin));
}

}  // namespace ostrel::frontend::script
