// The command tree of the console program: every word and option it
// accepts, in one table, and the parser that turns a command line into the
// parsed arguments. It checks only the form of a command line.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/value.h"

namespace ostrel::cli {

struct ArgSpec {
  enum class Kind { Flag, Text, Int };
  std::string name;  // "--solver", or the field name of a positional
  std::string dest;  // the field of the parsed arguments
  Kind kind = Kind::Text;
  bool positional = false;
  bool optional = false;  // a positional that may be left out
  bool required = false;  // an option that must be given
  std::vector<std::string> choices;
  Value dflt;
  std::string help;  // empty: none
  std::string metavar() const;
};

struct CommandSpec {
  std::string word;  // the sub-command word (the program name at the top)
  std::string help;  // shown beside the word in the parent's listing
  std::string description;
  std::vector<ArgSpec> args;
  std::string group_dest;  // field receiving the sub-command word
  std::vector<CommandSpec> subcommands;
};

// The tree: "ostrel" with "ide", "solve" and "genai" (holding "list-models",
// "list-methods", "generate", "insight" and "ask").
const CommandSpec& command_tree();

// The parsed arguments: one field per option or positional argument of the
// chosen sub-commands, plus `command` (and `genai_cmd` under "genai").
class ParsedArgs {
 public:
  bool has(const std::string& field) const { return fields_.count(field) != 0; }
  // The field, or `dflt` when the record lacks it.
  Value get(const std::string& field, Value dflt = Value()) const;
  void set(const std::string& field, Value v) { fields_[field] = std::move(v); }
  const std::map<std::string, Value>& fields() const { return fields_; }

 private:
  std::map<std::string, Value> fields_;
};

// The parser ends the program: a refused command line (status 2, usage and
// message on standard error) or a help request (status 0, help on standard
// output). `text` holds what is to be written, `to_stderr` where.
struct ParseExit {
  int status;
  std::string text;
  bool to_stderr;
};

// Parses one command line (the words after the program name). Throws
// ParseExit when the command line is refused or help is asked for.
ParsedArgs parse_command_line(const std::vector<std::string>& words);

// Usage and help texts of a parser of the tree; `path` is the chain of
// sub-command words leading to it (empty for the top level).
std::string usage_text(const std::vector<std::string>& path);
std::string help_text(const std::vector<std::string>& path);

}  // namespace ostrel::cli
