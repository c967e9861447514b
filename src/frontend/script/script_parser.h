// The script parser: the text of an execute block read into statements
// (script_ast.h), over the shared lexer with the scripting language's own
// additions (single-quoted texts, '++', '+=', '===' and friends). It reads
// more than the interpreter runs ('new' of any object, 'typeof') so that
// what a block does can be judged as a whole.
#pragma once

#include <cstddef>
#include <vector>

#include "frontend/diagnostics.h"
#include "frontend/script/script_ast.h"

namespace ostrel::frontend::script {

// Nesting limit of statements and expressions.
inline constexpr int kMaxScriptDepth = 200;

// Reads src.text[begin, end) (the text between the braces of a block),
// whose first byte is at `begin_pos`. Throws OplError at the first token it
// cannot read, Stopped when its work is stopped.
std::vector<StmtPtr> parse_script(const SourceText& src, std::size_t begin, std::size_t end, SourcePos begin_pos);
// The same, with the position counted from the start of the text.
std::vector<StmtPtr> parse_script(const SourceText& src, std::size_t begin, std::size_t end);

// The position of a byte offset of a text.
SourcePos position_of(std::string_view text, std::size_t offset);

}  // namespace ostrel::frontend::script
