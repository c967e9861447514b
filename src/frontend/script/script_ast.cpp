#include "frontend/script/script_ast.h"

#include <algorithm>
#include <array>
#include <new>
#include <utility>

namespace ostrel::frontend::script {
namespace {

const std::array<std::string, 32>& operators() {
  static const std::array<std::string, 32> texts = {
      "",  "+",  "-",  "*",  "/",  "%",  "==", "!=",     "===",    "!==",  "<",  ">",  "<=", ">=", "&&",
      "||", "!", "typeof", "delete", "void", "=", "+=", "-=", "*=", "/=", "%=", "++", "--", "~", "&", "|", "^"};
  return texts;
}

// Nodes are taken from chunks that double in size from the first to the
// largest (a node with more links than fit in a quarter of the largest gets
// a chunk of its own): a short block takes little, a long one few chunks.
constexpr std::size_t kFirstChunk = 256;
constexpr std::size_t kChunk = 64 * 1024;
// A block with more words than this finds them through an index.
constexpr std::size_t kFewWords = 8;
// What an entry of that index takes, roughly (its node and its bucket).
constexpr std::size_t kIndexEntry = 64;

}  // namespace

const std::string& operator_text(std::uint8_t code) {
  return operators()[code < operators().size() ? code : 0];
}

std::uint8_t operator_code(std::string_view text) {
  const auto& all = operators();
  for (std::size_t k = 1; k < all.size(); ++k)
    if (all[k] == text) return static_cast<std::uint8_t>(k);
  return 0;
}

void Stmt::each_inner(const std::function<void(const Stmt&)>& visit) const {
  switch (kind) {
    case StmtKind::Block:
    case StmtKind::Function:
      for (const Stmt& s : list()) visit(s);
      return;
    case StmtKind::If:
      visit(*body(0));
      if (body(1)) visit(*body(1));
      return;
    case StmtKind::For:
    case StmtKind::ForIn:
    case StmtKind::While:
    case StmtKind::DoWhile: visit(*body(0)); return;
    default: return;
  }
}

void* ScriptTree::allocate(std::size_t bytes) {
  bytes = (bytes + 7) & ~std::size_t{7};
  if (bytes > kChunk / 4) {
    // a large node (a call of many arguments) in a chunk of its own
    chunks_.emplace_back(new std::byte[bytes]);
    chunk_bytes_ += bytes;
    return chunks_.back().get();
  }
  if (bytes > left_) {
    std::size_t size = std::max(kFirstChunk, std::min(kChunk, next_chunk_));
    while (size < bytes) size *= 2;
    next_chunk_ = size * 2;
    chunks_.emplace_back(new std::byte[size]);
    chunk_bytes_ += size;
    free_ = chunks_.back().get();
    left_ = size;
  }
  void* at = free_;
  free_ += bytes;
  left_ -= bytes;
  return at;
}

Expr* ScriptTree::new_expr(std::size_t links) {
  void* at = allocate(sizeof(Expr) + links * sizeof(const Expr*));
  Expr* e = new (at) Expr();
  e->count = static_cast<std::uint32_t>(links);
  for (std::size_t k = 0; k < links; ++k) new (reinterpret_cast<const Expr**>(e + 1) + k) const Expr*(nullptr);
  return e;
}

Stmt* ScriptTree::new_stmt(std::size_t parts) {
  void* at = allocate(sizeof(Stmt) + parts * sizeof(StmtPart));
  Stmt* s = new (at) Stmt();
  s->count = static_cast<std::uint32_t>(parts);
  for (std::size_t k = 0; k < parts; ++k) new (reinterpret_cast<StmtPart*>(s + 1) + k) StmtPart{nullptr};
  return s;
}

const std::string* ScriptTree::word(std::string_view text) {
  if (word_index_.empty()) {
    for (const Word* w = words_; w; w = w->next)
      if (w->text == text) return &w->text;
  } else if (auto it = word_index_.find(text); it != word_index_.end()) {
    return it->second;
  }
  Word* w = new (allocate(sizeof(Word))) Word{std::string(text), words_};
  words_ = w;
  word_bytes_ += text.size() > 15 ? text.size() + 1 : 0;  // a text held outside the word
  if (++word_count_ == kFewWords) {
    for (const Word* k = words_; k; k = k->next) word_index_.emplace(k->text, &k->text);
    word_bytes_ += kFewWords * kIndexEntry;
  } else if (word_count_ > kFewWords) {
    word_index_.emplace(w->text, &w->text);
    word_bytes_ += kIndexEntry;
  }
  return &w->text;
}

void ScriptTree::forget_words() {
  for (Word* w = words_; w;) {
    Word* next = w->next;
    w->~Word();
    w = next;
  }
  words_ = nullptr;
  word_count_ = 0;
  word_index_.clear();
}

ScriptTree& ScriptTree::operator=(ScriptTree&& other) noexcept {
  if (this == &other) return *this;
  forget_words();  // before the chunks that hold them go
  chunks_ = std::move(other.chunks_);
  free_ = std::exchange(other.free_, nullptr);
  left_ = std::exchange(other.left_, 0);
  next_chunk_ = std::exchange(other.next_chunk_, 0);
  chunk_bytes_ = std::exchange(other.chunk_bytes_, 0);
  word_bytes_ = std::exchange(other.word_bytes_, 0);
  words_ = std::exchange(other.words_, nullptr);
  word_count_ = std::exchange(other.word_count_, 0);
  word_index_ = std::move(other.word_index_);
  other.word_index_.clear();
  first_ = std::exchange(other.first_, nullptr);
  other.chunks_.clear();
  return *this;
}

const DeclaredReads::Reader* DeclaredReads::reader_of(const std::string& name, std::size_t turn) const {
  auto declared = turns_.find(name);
  auto read = readers_.find(name);
  if (declared == turns_.end() || declared->second > turn || read == readers_.end()) return nullptr;
  const Reader* first = nullptr;
  for (const Reader& r : read->second) {
    if (r.turn > turn) break;
    if (!first || r.pos.line < first->pos.line || (r.pos.line == first->pos.line && r.pos.col < first->pos.col))
      first = &r;
  }
  return first;
}

}  // namespace ostrel::frontend::script
