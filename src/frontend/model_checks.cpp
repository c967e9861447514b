// Model parser: assertions, the execute blocks met before the constraints
// (those that change the model's data become steps, run once the data are
// read), and declarations without a value.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "frontend/script/script_check.h"
#include "frontend/script/script_parser.h"

#include "core/log.h"
#include "core/stop.h"
#include "frontend/interned.h"
#include "frontend/model_parser.h"

namespace ostrel::frontend {
namespace {

// True when `part` is a view into `whole`.
bool holds(std::string_view whole, std::string_view part) {
  const std::less_equal<const char*> le;
  return le(whole.data(), part.data()) && le(part.data() + part.size(), whole.data() + whole.size());
}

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

// The tokens of a block as the check of its writes reads them: the kind
// and the place of each, 12 bytes a token (a block may be long).
class BlockTokens {
 public:
  explicit BlockTokens(std::string_view text) : text_(text) {}
  void add(const Token& t) {
    const std::size_t size = t.text.size();
    list_.push_back({static_cast<std::uint32_t>(t.end_offset - size), static_cast<std::uint32_t>(size), t.kind});
  }
  std::size_t size() const { return list_.size(); }
  TokKind kind(std::size_t i) const { return list_[i].kind; }
  std::string_view text(std::size_t i) const { return text_.substr(list_[i].begin, list_[i].size); }
  bool is(std::size_t i, std::string_view punct) const { return kind(i) == TokKind::Punct && text(i) == punct; }
  bool is_ident(std::size_t i, std::string_view word) const { return kind(i) == TokKind::Ident && text(i) == word; }

 private:
  struct Item {
    std::uint32_t begin;
    std::uint32_t size;
    TokKind kind;
  };
  std::string_view text_;
  std::deque<Item> list_;
};

// The name at the root of an assignment target ending at tokens[j]:
// a, a[i], a.b, a[i].b[j] all have the root a. Empty when there is none.
std::string_view target_root(const BlockTokens& tokens, std::ptrdiff_t j) {
  auto at = [](std::ptrdiff_t k) { return static_cast<std::size_t>(k); };
  while (j >= 0) {
    if (tokens.is(at(j), "]")) {
      int depth = 0;
      for (; j >= 0; --j) {
        if (tokens.is(at(j), "]")) ++depth;
        if (tokens.is(at(j), "[") && --depth == 0) break;
      }
      --j;
      continue;
    }
    if (tokens.kind(at(j)) != TokKind::Ident) return {};
    if (j >= 1 && tokens.is(at(j - 1), ".")) {
      // thisOplModel.X and thisOplModel.dataElements.X name the model's X
      if (j >= 2 && (tokens.is_ident(at(j - 2), "thisOplModel") || tokens.is_ident(at(j - 2), "dataElements")))
        return tokens.text(at(j));
      j -= 2;
      continue;
    }
    return tokens.text(at(j));
  }
  return {};
}

}  // namespace

// assertion := 'assert' [name ':'] expr ';'
// An assertion over decision variables is checked after the solve: left aside.
// The label names the assertion in the text a failure reports.
void ModelParser::assertion() {
  Token word = pop();
  if (peek().kind == TokKind::Ident && peek(1).is(":")) {
    expect_ident("the name of the assertion");
    drop();
  }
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
  // the statement's text, when it is all in one file (an include may end
  // in the middle of it)
  const bool one_file = word.begin.src == semi.begin.src && semi.text.data() >= word.text.data();
  step.text = one_file ? collapse_space(std::string_view(word.text.data(), semi.text.data() + 1 - word.text.data()))
                       : "assert ...";
  step.pos = word.begin;
  info_.ground_steps.push_back(std::move(step));
}

// The model's names that a block may read: values are copied, arrays,
// sets and ranges are referred to.
script::NameUse ModelParser::script_name_use(const std::string& name) const {
  auto it = info_.symbols.find(name);
  if (it == info_.symbols.end()) return script::NameUse::None;
  switch (it->second.kind) {
    case SymKind::Param:
      // a single tuple is referred to: its fields may be set through a local
      return it->second.dims == 0 && it->second.elem.base != BaseType::Tuple ? script::NameUse::Value
                                                                              : script::NameUse::Data;
    case SymKind::Set:
    case SymKind::Range:
    case SymKind::TupleArray: return script::NameUse::Data;
    case SymKind::Dvar:
    case SymKind::Dexpr: return script::NameUse::Dvar;
    default: return script::NameUse::None;
  }
}

namespace {

// The declared names a node reads (walked without recursion: trees of long
// sums are deep).
void names_read(const Value& root, std::unordered_set<std::string>& out) {
  std::vector<Value> pending{root};
  while (!pending.empty()) {
    Value node = std::move(pending.back());
    pending.pop_back();
    if (node.is_list()) {
      for (const Value& x : node.as_list()) pending.push_back(x);
      continue;
    }
    if (!node.is_map()) continue;
    const Value kind = node.get(lit<"type">);
    if (kind == lit<"name">) {
      const Value v = node.get(lit<"value">);
      if (v.is_text()) out.insert(v.as_text());
    } else if (kind == lit<"indexed_name"> || kind == lit<"name_reference_index"> ||
               kind == lit<"named_set_dimension"> || kind == lit<"named_range_dimension"> ||
               kind == lit<"named_set"> || kind == lit<"named_range">) {
      const Value v = node.get(lit<"name">);
      if (v.is_text()) out.insert(v.as_text());
    }
    for (const auto& [key, x] : node.as_map())
      if (x.is_map() || x.is_list()) pending.push_back(x);
  }
}

}  // namespace

// An execute block before the constraints runs before the solve. One that
// only prints or sets solver parameters does not change the model and is
// left aside. One that writes into the model's data (directly, through
// 'thisOplModel' or through a local that refers to model data) becomes a
// step that runs once the data are read, among the computed declarations;
// what the interpreter cannot run is refused here.
void ModelParser::check_script(const Token& word, std::string_view block_name, std::string_view text) {
  auto block = std::make_shared<script::Block>();
  block->name = std::string(block_name);
  block->pos = word.begin;
  // the blocks' trees take memory in proportion to their text: bounded in all
  auto count = [&](std::size_t bytes) {
    script_bytes_ += bytes;
    if (script_bytes_ > script::kMaxScriptText)
      fail_at(src_, word.begin,
              block->title() + " is too long: the execute blocks before the constraints hold at most " +
                  std::to_string(script::kMaxScriptText) + " bytes of text in all");
  };
  count(text.size());
  // the block is read against the text of the file that holds its braces
  BlockText where = block_text(word, text);
  const SourceText& from = *where.holder;
  if (where.holder != &src_) block->src = where.holder;
  SourcePos at = where.pos;
  at.src = nullptr;
  script::ScriptTree tree;
  try {
    tree = script::parse_script(from, where.begin, where.begin + text.size(), at);
  } catch (const OplError& e) {
    // a block the script parser cannot read is left aside when it writes
    // no model data that its tokens show
    std::string root = token_write(text);
    if (root.empty()) return;
    fail_at(from, e.pos(), "in " + block->title() + ", which changes the model's data ('" + root + "'): " + e.message());
  }
  auto write = script::first_write(tree.body(), [this](const std::string& n) { return script_name_use(n); });
  if (!write) return;
  if (const script::Stmt* s = script::first_unsupported(tree.body()))
    fail_at(from, s->pos,
            "in " + block->title() + ", which changes the model's data ('" + write->name + "', line " +
                std::to_string(write->pos.line) + "): the statement '" + script::statement_text(from.text, s->pos) +
                "' is not supported ('return' belongs in a function)");
  // a block kept to run takes room of its own besides its tree
  count(script::kKeptBlockBytes);
  block->tree = std::move(tree);
  // the names that declarations made so far read: the block may not change them
  gather_declared_reads();
  block->reads = declared_reads_;
  block->turn = turns_++;
  GroundStep step;
  step.kind = GroundStep::Script;
  step.name = block->name;
  step.pos = word.begin;
  step.script = std::move(block);
  info_.ground_steps.push_back(std::move(step));
}

void ModelParser::gather_declared_reads() {
  if (!declared_reads_) declared_reads_ = std::make_shared<script::DeclaredReads>();
  // by declaration: the names its record and its computed value read
  std::unordered_map<std::string, std::unordered_set<std::string>> read;
  for (; gathered_names_ < declared_.size(); ++gathered_names_) {
    const std::string& name = declared_[gathered_names_];
    declared_reads_->declared(name, turns_);
    names_read(info_.symbols.at(name).decl, read[name]);
  }
  for (; gathered_steps_ < info_.ground_steps.size(); ++gathered_steps_) {
    const GroundStep& step = info_.ground_steps[gathered_steps_];
    if (step.kind != GroundStep::Compute || !info_.symbols.count(step.name)) continue;
    std::unordered_set<std::string>& into = read[step.name];
    names_read(step.expression, into);
    names_read(step.iterators, into);
  }
  for (const auto& [reader, names] : read) {
    const SourcePos at = info_.symbols.at(reader).pos;
    for (const std::string& r : names)
      if (r != reader) declared_reads_->read(r, reader, at, turns_);
  }
}

// A declaration without a value ('float f[R];', 'int n;'): zeros over its
// index sets, which an execute block may fill.
void ModelParser::unfilled_declaration(Symbol& sym, const std::string& name, const Value& dims, SourcePos at) {
  sym.computed = true;
  sym.unfilled = true;
  GroundStep step;
  step.kind = GroundStep::Compute;
  step.name = name;
  step.pos = at;
  info_.ground_steps.push_back(std::move(step));
  if (sym.dims == 0) {
    sym.decl = Value::map({{lit<"type">, lit<"parameter_external">}, {lit<"name">, name}});
  } else {
    sym.decl = Value::map({{lit<"type">, lit<"parameter_external_indexed">}, {lit<"name">, name},
                           {lit<"dimensions">, dims}});
  }
}

bool ModelParser::fields_are_scalars(const std::string& tuple) const {
  auto it = info_.tuple_types.find(tuple);
  if (it == info_.tuple_types.end()) return false;
  for (const FieldInfo& f : it->second) {
    BaseType b = f.type.base;
    if (f.dims > 0 || f.is_set || !(b == BaseType::Int || b == BaseType::Float || b == BaseType::String)) return false;
  }
  return true;
}

ModelParser::BlockText ModelParser::block_text(const Token& word, std::string_view text) const {
  const SourceText* holder = &src_;
  for (const auto& inc : info_.includes)
    if (holds(inc->src.text, text)) holder = &inc->src;
  const SourceText& from = *holder;
  const bool same_file = (word.begin.src ? word.begin.src : &src_) == holder;
  std::size_t begin = static_cast<std::size_t>(text.data() - from.text.data());
  // counted from the word when it is in the same file (not from the file's
  // start: a model may hold many blocks)
  std::size_t counted_from = same_file ? word.end_offset - word.text.size() : 0;
  SourcePos pos = same_file ? word.begin : SourcePos{1, 1, holder == &src_ ? nullptr : holder};
  for (std::size_t i = counted_from; i < begin; ++i) {
    if (from.text[i] == '\n') {
      ++pos.line;
      pos.col = 1;
    } else if ((static_cast<unsigned char>(from.text[i]) & 0xC0) != 0x80) {
      ++pos.col;
    }
  }
  return {holder, begin, pos};
}

// 'cplex.tilim = 60;' and its kin set the other solver's parameters: the
// solve keeps its own, and says so once per setting, at the first line
// that sets it.
void ModelParser::warn_solver_settings(const Token& word, std::string_view text) {
  BlockText where = block_text(word, text);
  const SourceText& from = *where.holder;
  const std::size_t end = where.begin + text.size();
  Lexer lexer(from.text);
  lexer.seek(where.begin, where.pos);
  // 'cplex' (not after a '.'), then '.' name {'.' name}, then '=' ('==' is
  // another token), read token by token
  enum { Idle, AfterCplex, NameNext, AfterName } state = Idle;
  bool after_dot = false;  // the token before is '.'
  SourcePos at;
  std::string setting;
  while (true) {
    core::check_stop();
    Token t = lexer.next();
    if (t.kind == TokKind::End || t.end_offset > end) break;
    const bool ident = t.kind == TokKind::Ident;
    if (state == NameNext && ident) {
      setting += '.';
      setting += t.text;
      state = AfterName;
    } else if ((state == AfterCplex || state == AfterName) && t.is(".")) {
      state = NameNext;
    } else if (state == AfterName && t.is("=")) {
      state = Idle;
      if (settings_named_.insert("cplex" + setting).second) {
        Logger("ostrel.frontend")
            .warning(format_report(at.src ? *at.src : from, at,
                                   "the solver setting 'cplex" + setting +
                                       "' is not applied (the model is solved with the solver's own settings)",
                                   "warning"));
      }
    } else if (t.is_ident("cplex") && !after_dot) {
      state = AfterCplex;
      at = t.begin;
      setting.clear();
    } else {
      state = Idle;
    }
    after_dot = t.is(".");
  }
}

// The model name that a block's tokens write, "" when none: the check of a
// block that the script parser cannot read. A write through a local's
// element or field counts, since the local may refer to model data.
std::string ModelParser::token_write(std::string_view text) const {
  Lexer lexer(text);
  BlockTokens tokens(text);
  for (std::size_t guard = 0; guard <= text.size(); ++guard) {
    core::check_stop();
    Token t = lexer.next();
    if (t.kind == TokKind::End) break;
    if (t.kind != TokKind::Error) tokens.add(t);
  }
  auto kind = [&](std::size_t i) { return tokens.kind(i); };
  std::unordered_set<std::string_view> locals;
  std::unordered_set<std::string_view> fresh;  // locals made by 'new' or a literal: never model data
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens.is_ident(i, "var") && kind(i + 1) == TokKind::Ident) {
      locals.insert(tokens.text(i + 1));
      if (i + 3 < tokens.size() && tokens.is(i + 2, "=") &&
          (tokens.is_ident(i + 3, "new") || tokens.is(i + 3, "[") || kind(i + 3) == TokKind::Int ||
           kind(i + 3) == TokKind::Float || kind(i + 3) == TokKind::String))
        fresh.insert(tokens.text(i + 1));
    }
    if (tokens.is_ident(i, "function")) {
      for (std::size_t k = i + 1; k < tokens.size() && !tokens.is(k, ")"); ++k)
        if (kind(k) == TokKind::Ident) locals.insert(tokens.text(k));
    }
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string_view root;
    bool through = false;  // the target has a subscript or a field
    if (tokens.is(i, "=") && i > 0) {
      std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) - 1;
      const std::size_t before = static_cast<std::size_t>(j);
      if (tokens.is(before, "+") || tokens.is(before, "-") || tokens.is(before, "*") || tokens.is(before, "/")) --j;
      through = j >= 0 && (tokens.is(static_cast<std::size_t>(j), "]") ||
                           (j >= 1 && tokens.is(static_cast<std::size_t>(j - 1), ".")));
      root = target_root(tokens, j);
    } else if ((tokens.is(i, "+") || tokens.is(i, "-")) && i + 1 < tokens.size() && tokens.is(i + 1, tokens.text(i))) {
      // ++ and --, before or after the target
      root = i > 0 ? target_root(tokens, static_cast<std::ptrdiff_t>(i) - 1) : std::string_view{};
      through = i > 0 && tokens.is(i - 1, "]");
      if (root.empty() && i + 2 < tokens.size() && kind(i + 2) == TokKind::Ident) root = tokens.text(i + 2);
    } else if (kind(i) == TokKind::Ident && script::is_set_mutator(std::string(tokens.text(i))) && i >= 2 &&
               tokens.is(i - 1, ".") && i + 1 < tokens.size() && tokens.is(i + 1, "(")) {
      root = target_root(tokens, static_cast<std::ptrdiff_t>(i) - 2);
      through = true;
    }
    if (root.empty()) continue;
    if (locals.count(root)) {
      if (through && !fresh.count(root)) return std::string(root);
      continue;
    }
    if (root == "thisOplModel" || script_name_use(std::string(root)) != script::NameUse::None) return std::string(root);
  }
  return {};
}

}  // namespace ostrel::frontend
