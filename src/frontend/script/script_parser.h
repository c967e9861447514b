// The script parser: the text of an execute block read into statements
// (script_ast.h), over the shared lexer with the scripting language's own
// additions (single-quoted texts, '++', '+=', '===' and friends). It reads
// more than the interpreter runs ('new' of any object, 'typeof') so that
// what a block does can be judged as a whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "frontend/diagnostics.h"
#include "frontend/script/script_ast.h"

namespace ostrel::frontend::script {

// Nesting limit of statements and expressions.
inline constexpr int kMaxScriptDepth = 200;
// The text of the execute blocks that a model's parser reads (those before
// its constraints), in bytes, in all: their trees take up to about 35 bytes
// per byte of text.
inline constexpr std::size_t kMaxScriptText = 32'000'000;
// A block that changes the model's data is kept until it runs: it counts
// this many bytes more than its text, so that many short blocks are bounded
// by the same measure (what keeping one takes, at most about 35 bytes per
// byte counted).
inline constexpr std::size_t kKeptBlockBytes = 32;

// Reads src.text[begin, end) (the text between the braces of a block),
// whose first byte is at `begin_pos`. Throws OplError at the first token it
// cannot read, Stopped when its work is stopped.
ScriptTree parse_script(const SourceText& src, std::size_t begin, std::size_t end, SourcePos begin_pos);
// The same, with the position counted from the start of the text.
ScriptTree parse_script(const SourceText& src, std::size_t begin, std::size_t end);

// The first line of the statement at `pos` of a text, as messages show it:
// its first 60 bytes, or 57 and "..." when more follow on the line.
std::string statement_text(std::string_view text, SourcePos pos);

// The position of a byte offset of a text.
SourcePos position_of(std::string_view text, std::size_t offset);

}  // namespace ostrel::frontend::script
