// The tree of an execute block: the scripting statements and expressions
// that the script parser reads (script_parser.h). Every node carries the
// source position where it starts, in the terms of the file that holds the
// block.
//
// A block may be long (tens of MB on one line), so its tree is held in a
// compact form: the nodes of a block live in one arena (ScriptTree) and are
// freed with it; a node is a small fixed header with its links to other
// nodes right after it; names and texts are held once per block (interned)
// and operators are small codes. An expression node takes 24 bytes and 8
// per operand, a statement 24 and 8 per part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "frontend/diagnostics.h"

namespace ostrel::frontend::script {

// A position in the file that holds the block (a SourcePos without the file).
struct ScriptPos {
  std::int32_t line = 1;
  std::int32_t col = 1;
  ScriptPos() = default;
  ScriptPos(SourcePos p) : line(p.line), col(p.col) {}
  operator SourcePos() const { return SourcePos{line, col, nullptr}; }
};

// A run of links to nodes, held in the tree.
template <class T>
class Nodes {
 public:
  Nodes() = default;
  Nodes(const T* const* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* operator[](std::size_t k) const { return data_[k]; }
  const T* const* begin() const { return data_; }
  const T* const* end() const { return data_ + size_; }

 private:
  const T* const* data_ = nullptr;
  std::size_t size_ = 0;
};

enum class ExprKind : std::uint8_t {
  Number,       // num
  Text,         // text()
  Bool,         // num != 0
  Null,
  Undefined,
  Name,         // text()
  Member,       // kids[0] . text()
  Index,        // kids[0] [ kids[1] ]
  Call,         // kids[0] ( kids[1..] )
  Unary,        // op kids[0]: "-", "+", "!", "typeof", "delete", "void"
  Binary,       // kids[0] op kids[1]: arithmetic, comparisons
  Logical,      // kids[0] op kids[1]: "&&", "||"
  Conditional,  // kids[0] ? kids[1] : kids[2]
  Assign,       // kids[0] op kids[1]: "=", "+=", "-=", "*=", "/=", "%="
  Update,       // op kids[0] (prefix) or kids[0] op: "++", "--"
  New,          // new kids[0] ( kids[1..] )
  ArrayLiteral  // [ kids... ]
};

// The operators of expressions, by their code in a node.
const std::string& operator_text(std::uint8_t code);
// The code of an operator's text; 0 (the empty text) when it is none.
std::uint8_t operator_code(std::string_view text);

struct Expr {
  ExprKind kind = ExprKind::Undefined;
  std::uint8_t op_code = 0;  // operator_text(op_code) is op()
  bool prefix = false;
  std::uint32_t count = 0;  // of kids
  ScriptPos pos;
  union {
    double num;                // Number, Bool
    const std::string* word;  // Name, Member, Text: interned in the tree
  };

  Expr() : num(0) {}
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;

  const std::string& op() const { return operator_text(op_code); }
  const std::string& text() const { return *word; }
  // the operands, held right after the node
  Nodes<Expr> kids() const { return {reinterpret_cast<const Expr* const*>(this + 1), count}; }
  const Expr& kid(std::size_t k) const { return *kids()[k]; }
};
static_assert(sizeof(Expr) == 24 && alignof(Expr) <= 8);

enum class StmtKind : std::uint8_t {
  Empty,
  Var,       // var var_name(k) = var_value(k) (a value may be null)
  ExprStmt,  // expr()
  If,        // if (expr()) body(0) else body(1) (body(1) may be null)
  For,       // for (init(); expr(); update()) body(0); init, expr and update may be null
  ForIn,     // for ([var] name() in expr()) body(0); has_var when 'var' is written
  While,     // while (expr()) body(0)
  DoWhile,   // do body(0) while (expr())
  Block,     // { list() }
  Break,
  Continue,
  Function,  // function name()(params()) { list() }
  Return     // return [expr()]
};

struct Stmt;

// The statements of a body, in order: each links to the next.
class StmtList {
 public:
  class iterator {
   public:
    explicit iterator(const Stmt* at) : at_(at) {}
    const Stmt& operator*() const { return *at_; }
    const Stmt* operator->() const { return at_; }
    iterator& operator++();
    bool operator!=(const iterator& o) const { return at_ != o.at_; }
    bool operator==(const iterator& o) const { return at_ == o.at_; }

   private:
    const Stmt* at_;
  };
  StmtList() = default;
  explicit StmtList(const Stmt* first) : first_(first) {}
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(nullptr); }
  bool empty() const { return first_ == nullptr; }
  const Stmt* front() const { return first_; }

 private:
  const Stmt* first_ = nullptr;
};

// The parts of a statement, after its header: what each holds depends on the kind.
union StmtPart {
  const Expr* expr;
  const Stmt* stmt;
  const std::string* word;
};

// Names held among the parts of a statement (a function's parameters).
class Words {
 public:
  class iterator {
   public:
    explicit iterator(const StmtPart* at) : at_(at) {}
    const std::string& operator*() const { return *at_->word; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator!=(const iterator& o) const { return at_ != o.at_; }

   private:
    const StmtPart* at_;
  };
  Words(const StmtPart* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t size() const { return size_; }
  const std::string& operator[](std::size_t k) const { return *data_[k].word; }
  iterator begin() const { return iterator(data_); }
  iterator end() const { return iterator(data_ + size_); }

 private:
  const StmtPart* data_;
  std::size_t size_;
};

struct Stmt {
  StmtKind kind = StmtKind::Empty;
  bool has_var = false;    // ForIn: 'for (var x in ...)'
  std::uint32_t count = 0;  // of parts
  ScriptPos pos;
  const Stmt* next = nullptr;  // in its body

  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Parts by kind: ExprStmt, If, While, DoWhile, Return: [expr, body...];
  // For: [init, expr, update, body]; ForIn: [name, expr, body];
  // Var: [name, value]...; Block: [first]; Function: [name, first, params...].
  const StmtPart* parts() const { return reinterpret_cast<const StmtPart*>(this + 1); }
  const StmtPart& part(std::size_t k) const { return parts()[k]; }

  // ExprStmt, If, While, DoWhile, Return (may be null), For (may be null),
  // ForIn; null for the other kinds.
  const Expr* expr() const {
    switch (kind) {
      case StmtKind::ExprStmt:
      case StmtKind::If:
      case StmtKind::While:
      case StmtKind::DoWhile:
      case StmtKind::Return: return part(0).expr;
      case StmtKind::For:
      case StmtKind::ForIn: return part(1).expr;
      default: return nullptr;
    }
  }
  const Expr* update() const { return part(2).expr; }                  // For
  const Stmt* init() const { return kind == StmtKind::For ? part(0).stmt : nullptr; }
  // The statement(s) a statement runs: If: the branch k (the second may be
  // null); loops: body(0).
  const Stmt* body(std::size_t k) const {
    switch (kind) {
      case StmtKind::If: return part(1 + k).stmt;
      case StmtKind::For: return part(3).stmt;
      case StmtKind::ForIn: return part(2).stmt;
      default: return part(1).stmt;  // While, DoWhile
    }
  }
  StmtList list() const { return StmtList(part(kind == StmtKind::Function ? 1 : 0).stmt); }  // Block, Function
  const std::string& name() const { return *part(0).word; }                                  // ForIn, Function
  Words params() const { return Words(parts() + 2, count - 2); }                            // Function
  std::size_t var_count() const { return count / 2; }                                       // Var
  const std::string& var_name(std::size_t k) const { return *part(2 * k).word; }
  const Expr* var_value(std::size_t k) const { return part(2 * k + 1).expr; }
  // The statements a statement holds, in order: a body's list, the
  // branches of an 'if', the body of a loop ('for' heads' init apart).
  void each_inner(const std::function<void(const Stmt&)>& visit) const;
};
static_assert(sizeof(Stmt) == 24 && alignof(Stmt) <= 8);

inline StmtList::iterator& StmtList::iterator::operator++() {
  at_ = at_->next;
  return *this;
}

// The nodes of a block, in an arena that frees them all at once (the nodes
// own nothing), with the names and texts they use, each held once (in the
// arena too: a short block takes one small chunk in all).
class ScriptTree {
 public:
  ScriptTree() = default;
  ScriptTree(ScriptTree&& other) noexcept { *this = std::move(other); }
  ScriptTree& operator=(ScriptTree&& other) noexcept;
  ScriptTree(const ScriptTree&) = delete;
  ScriptTree& operator=(const ScriptTree&) = delete;
  ~ScriptTree() { forget_words(); }

  StmtList body() const { return StmtList(first_); }

  // For the parser: room for a node with `links` links after it, and a
  // name or text held once.
  Expr* new_expr(std::size_t links);
  Stmt* new_stmt(std::size_t parts);
  const std::string* word(std::string_view text);
  void set_body(const Stmt* first) { first_ = first; }
  // The bytes the tree takes (its chunks and the texts of its words, roughly).
  std::size_t bytes() const { return chunk_bytes_ + word_bytes_; }

 private:
  void* allocate(std::size_t bytes);
  void forget_words();

  // A word in the arena, in a list that the tree's end goes over.
  struct Word {
    std::string text;
    Word* next;
  };
  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::byte* free_ = nullptr;  // the room left in the last chunk
  std::size_t left_ = 0;
  std::size_t next_chunk_ = 0;  // the size of the next chunk
  std::size_t chunk_bytes_ = 0;
  std::size_t word_bytes_ = 0;
  Word* words_ = nullptr;  // the last word made first
  std::size_t word_count_ = 0;
  // the words by their text, once a block has more than a few
  std::unordered_map<std::string_view, const std::string*> word_index_;
  const Stmt* first_ = nullptr;
};

// The names the declarations read, gathered in turns as the model is read:
// each execute block that writes the model's data takes a turn, which holds
// the declarations made since the turn before. A block may not change a
// name that a declaration before it read (the reader was computed with the
// old value); it sees the turns up to its own. Each declaration is gathered
// once, whatever the number of blocks.
class DeclaredReads {
 public:
  struct Reader {
    std::string reader;  // the declaration that reads the name
    SourcePos pos;       // where it is declared
    std::size_t turn = 0;
  };
  // `name` is declared; the first turn that sees it is `turn`.
  void declared(const std::string& name, std::size_t turn) { turns_.try_emplace(name, turn); }
  // The declaration `reader` (at `pos`) reads `name`; gathered in `turn`
  // (never less than the turns before).
  void read(const std::string& name, const std::string& reader, SourcePos pos, std::size_t turn) {
    readers_[name].push_back(Reader{reader, pos, turn});
  }
  // The reader of `name` first in the text that turn `turn` sees, when
  // `name` too was declared by then; null when there is none.
  const Reader* reader_of(const std::string& name, std::size_t turn) const;

 private:
  std::unordered_map<std::string, std::size_t> turns_;
  std::unordered_map<std::string, std::vector<Reader>> readers_;  // each in the order of their turns
};

// One execute block before the constraints whose statements write the
// model's data: it runs among the computed declarations, in model order.
struct Block {
  std::string name;  // the block's name, "" when it has none
  SourcePos pos;     // of the word 'execute'
  // The file that holds the block when it is not the model's own (an
  // included file); the body's positions are in that file.
  const SourceText* src = nullptr;
  ScriptTree tree;
  StmtList body() const { return tree.body(); }
  // What the declarations read (shared by the blocks of a model), and the
  // block's turn in it: the names read by declarations made before the
  // block, which the block may not change.
  std::shared_ptr<const DeclaredReads> reads;
  std::size_t turn = 0;
  // The block's name in messages: "the execute block 'INIT'" or "the execute block".
  std::string title() const { return name.empty() ? "the execute block" : "the execute block '" + name + "'"; }
};

}  // namespace ostrel::frontend::script
