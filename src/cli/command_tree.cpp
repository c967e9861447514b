/*
 * Holds one static description of every command, positional and option, and parses a command line
 * against it. Parser walks the words level by level. At each level it first writes the defaults
 * into ParsedArgs, then the given values, and on a sub-command word it descends into that
 * sub-command for the rest of the words. A help request or a refused line ends parsing by throwing
 * ParseExit. The usage and help texts are built from the same tree, found by the chain of
 * sub-command words through spec_at.
 */
#include "cli/command_tree.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace ostrel::cli {

namespace {

using Kind = ArgSpec::Kind;

// Shared choice lists, so every option naming a solver or provider accepts the same words.
const std::vector<std::string> kSolvers{"highs", "gurobi"};
const std::vector<std::string> kProviders{"openai", "google", "ollama"};

ArgSpec make_arg(std::string name, std::string dest, std::string help, Kind kind, Value dflt,
                 std::vector<std::string> choices) {
  ArgSpec a;
  a.name = std::move(name);
  a.dest = std::move(dest);
  a.help = std::move(help);
  a.kind = kind;
  a.dflt = std::move(dflt);
  a.choices = std::move(choices);
  return a;
}

ArgSpec positional(std::string name, std::string help, bool optional = false, std::vector<std::string> choices = {},
                   Value dflt = Value()) {
  // The field of a positional is its own name, e.g. "prompt".
  std::string dest = name;
  ArgSpec a = make_arg(std::move(name), std::move(dest), std::move(help), Kind::Text, std::move(dflt),
                       std::move(choices));
  a.positional = true;
  a.optional = optional;
  return a;
}

// The field of an option is its long name without the dashes in front,
// further dashes turned into underscores.
ArgSpec option(std::string name, std::string help, Kind kind = Kind::Text, Value dflt = Value(),
               std::vector<std::string> choices = {}, bool required = false) {
  std::string dest = name.substr(2);
  std::replace(dest.begin(), dest.end(), '-', '_');
  ArgSpec a = make_arg(std::move(name), std::move(dest), std::move(help), kind, std::move(dflt), std::move(choices));
  a.required = required;
  return a;
}

// Sub-commands are copied into their parents by value, so each command's args must be filled in
// before it is placed in a parent's subcommands list.
CommandSpec build_tree() {
  const std::string llm_model_help = "LLM model name (e.g. gpt-5)";
  const std::string iterations_help = "Max iterations for generative loop";

  // The fields in order are the word, the help in the parent's listing, the description, the args,
  // the group field and the sub-commands.
  CommandSpec ide{"ide", "Launch the Ostrel IDE", "", {}, "", {}};
  ide.args = {option("--debug", "Enable debug mode / verbose logging", Kind::Flag, Value(false))};

  CommandSpec solve{"solve", "Solve a model", "", {}, "", {}};
  solve.args = {positional("model", "Path to model (.mod)"),
                positional("data", "Optional data (.dat)", true),
                option("--solver", "Solver to use (default highs)", Kind::Text, Value("highs"), kSolvers),
                option("--out", "Output format", Kind::Text, Value("json"), {"json", "py"}),
                option("--out-file", "Write output to file instead of stdout")};

  CommandSpec list_models{"list-models", "List LLM models", "", {}, "", {}};
  list_models.args = {positional("provider", "", true, kProviders, Value("openai")),
                      option("--prefix", "Optional prefix filter for model listing")};

  CommandSpec list_methods{"list-methods", "List generative methods", "", {}, "", {}};

  CommandSpec generate{"generate", "Generate model+data from a prompt", "", {}, "", {}};
  generate.args = {positional("prompt", "Prompt for generation"),
                   option("--model-file", "Path to write generated model (.mod)", Kind::Text, Value(), {}, true),
                   option("--data-file", "Path to write generated data (.dat)", Kind::Text, Value(), {}, true),
                   option("--llm-model", llm_model_help),
                   option("--provider", "LLM provider to use for generation", Kind::Text, Value(), kProviders),
                   option("--iterations", iterations_help, Kind::Int, Value(5)),
                   option("--out-file", "Write generation statistics to file")};

  CommandSpec insight{"insight", "Generate, solve, and summarise solution in lay terms (markdown)", "", {}, "", {}};
  insight.args = {
      positional("prompt", "Prompt for insight generation"),
      option("--provider", "LLM provider to use for generation/feedback", Kind::Text, Value(), kProviders),
      option("--llm-model", llm_model_help),
      option("--iterations", iterations_help, Kind::Int, Value(5)),
      option("--solver", "Solver to use for solving the generated model", Kind::Text, Value("highs"), kSolvers),
      option("--out-file", "Write markdown insight to file instead of stdout")};

  CommandSpec ask{"ask", "Ask for feedback on an existing model+data", "", {}, "", {}};
  ask.args = {positional("prompt", "Prompt for feedback"),
              option("--model-file", "Path to model (.mod)", Kind::Text, Value(), {}, true),
              option("--data-file", "Path to data (.dat)", Kind::Text, Value(), {}, true),
              option("--llm-model", llm_model_help),
              option("--provider", "LLM provider to use", Kind::Text, Value(), kProviders),
              option("--out-file", "Write feedback JSON to file")};

  // The chosen word under "genai" is stored in the field "genai_cmd", and at the top level in
  // "command".
  CommandSpec genai{"genai", "Generative AI utilities", "", {}, "genai_cmd", {}};
  genai.subcommands = {list_models, list_methods, generate, insight, ask};

  CommandSpec top{"ostrel", "", "Ostrel command-line interface", {}, "command", {}};
  top.subcommands = {ide, solve, genai};
  return top;
}

std::string join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  // The separator goes only between items, e.g. {"a","b"} with ", " gives "a, b".
  for (std::size_t k = 0; k < items.size(); ++k) out += (k ? sep : "") + items[k];
  return out;
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::vector<std::string> q;
  for (const auto& s : items) q.push_back(repr_text(s));
  return join(q, ", ");
}

std::string prog_of(const std::vector<std::string>& path) {
  std::string prog = "ostrel";
  for (const auto& w : path) prog += " " + w;
  return prog;
}

// Each word selects the matching child of the current command. A word with no match leaves the
// command where it is.
const CommandSpec& spec_at(const std::vector<std::string>& path) {
  const CommandSpec* spec = &command_tree();
  for (const auto& w : path)
    for (const auto& sub : spec->subcommands)
      if (sub.word == w) spec = &sub;
  return *spec;
}

std::string choices_metavar(const std::vector<std::string>& choices) {
  std::string out = "{";
  out += join(choices, ",");
  out += '}';
  return out;
}

std::string group_metavar(const CommandSpec& spec) {
  std::vector<std::string> words;
  for (const auto& s : spec.subcommands) words.push_back(s.word);
  return choices_metavar(words);
}

// A word that the parser reads as an option: it begins with a dash and is
// neither a lone dash nor a negative number.
bool looks_like_option(const std::string& w) {
  // For example, "-5", "-2.5" and "-.5" count as values, while "-x", "--out" and "-5." count as
  // options. A lone "-" is a value.
  if (w.size() < 2 || w[0] != '-') return false;
  std::size_t i = 1, digits = 0;
  while (i < w.size() && std::isdigit(static_cast<unsigned char>(w[i]))) ++i, ++digits;
  if (i == w.size() && digits > 0) return false;
  if (i < w.size() && w[i] == '.') {
    std::size_t j = i + 1, frac = 0;
    while (j < w.size() && std::isdigit(static_cast<unsigned char>(w[j]))) ++j, ++frac;
    if (j == w.size() && frac > 0) return false;
  }
  return true;
}

// Accepts one optional sign followed by digits only. An empty text or a bare sign is refused.
std::optional<std::int64_t> parse_int(const std::string& s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    int d = s[i] - '0';
    // This stops before v * 10 + d would pass INT64_MAX, so the accepted range is -INT64_MAX to
    // INT64_MAX.
    if (v > (INT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return negative ? -v : v;
}

// One Parser serves all levels of a command line: path_ follows the level being parsed, and
// unrecognized_ collects across levels, so words refused above a sub-command are still reported at
// its end.
class Parser {
 public:
  Parser(const std::vector<std::string>& words, ParsedArgs& out) : words_(words), out_(out) {}

  void parse(const CommandSpec& spec, std::size_t start, std::vector<std::string> path) {
    path_ = path;
    std::vector<const ArgSpec*> positionals;
    for (const auto& a : spec.args)
      if (a.positional) positionals.push_back(&a);
    std::vector<const ArgSpec*> seen;
    std::size_t next_positional = 0;
    bool only_positionals = false;
    // Every field of this level exists after parsing even when not given, and the group field
    // starts as an empty Value until a sub-command word sets it.
    if (!spec.group_dest.empty()) out_.set(spec.group_dest, Value());
    for (const auto& a : spec.args) out_.set(a.dest, a.dflt);

    for (std::size_t i = start; i < words_.size(); ++i) {
      const std::string& w = words_[i];
      // After a "--", every further word is treated as a positional or sub-command word, even one
      // that begins with a dash.
      if (!only_positionals && w == "--") {
        only_positionals = true;
        continue;
      }
      if (!only_positionals && looks_like_option(w)) {
        std::string name = w;
        std::optional<std::string> joined;
        // Only long options take a joined "=value". A word like "-x=1" stays whole and is looked
        // up as a name.
        if (w.rfind("--", 0) == 0) {
          auto eq = w.find('=');
          if (eq != std::string::npos) {
            name = w.substr(0, eq);
            joined = w.substr(eq + 1);
          }
        }
        // Beginnings of "--help" of at least three characters also ask for help, e.g. "--he",
        // unless some option of this command also begins with them.
        if (name == "-h" || name == "--help" || (name.size() >= 3 && std::string("--help").rfind(name, 0) == 0 &&
                                                 !matches_any(spec, name))) {
          throw ParseExit{0, help_text(path_), false};
        }
        const ArgSpec* opt = find_option(spec, name);
        if (!opt) {
          // Unknown options do not fail at once. They are reported only after the check for
          // missing arguments.
          unrecognized_.push_back(w);
          continue;
        }
        seen.push_back(opt);
        if (opt->kind == Kind::Flag) {
          if (joined) fail("argument " + opt->name + ": ignored explicit argument " + repr_text(*joined));
          out_.set(opt->dest, Value(true));
          continue;
        }
        std::string value;
        if (joined) {
          value = *joined;
        } else {
          // A following word that looks like an option is not taken as the value, but a negative
          // number is: "--iterations -3" stores -3.
          if (i + 1 >= words_.size() || looks_like_option(words_[i + 1]))
            fail("argument " + opt->name + ": expected one argument");
          value = words_[++i];
        }
        out_.set(opt->dest, convert(*opt, value));
        continue;
      }
      // At a level with sub-commands, the first word that is not an option must name one of them.
      // The remaining words belong to that sub-command.
      if (!spec.subcommands.empty()) {
        const CommandSpec* sub = nullptr;
        for (const auto& s : spec.subcommands)
          if (s.word == w) sub = &s;
        if (!sub) {
          std::vector<std::string> words;
          for (const auto& s : spec.subcommands) words.push_back(s.word);
          fail("argument " + spec.group_dest + ": invalid choice: " + repr_text(w) + " (choose from " +
               quoted_list(words) + ")");
        }
        out_.set(spec.group_dest, Value(w));
        auto sub_path = path_;
        sub_path.push_back(w);
        parse(*sub, i + 1, sub_path);
        // This level's own checks for missing and unrecognized arguments are skipped, because the
        // deepest level makes them once the recursion ends.
        return;
      }
      if (next_positional < positionals.size()) {
        const ArgSpec* p = positionals[next_positional++];
        seen.push_back(p);
        out_.set(p->dest, convert(*p, w));
      } else {
        // Positional words beyond the last declared positional are unrecognized.
        unrecognized_.push_back(w);
      }
    }

    // Positionals not reached and not optional are listed first, then required options that were
    // never seen.
    std::vector<std::string> missing;
    for (std::size_t k = next_positional; k < positionals.size(); ++k)
      if (!positionals[k]->optional) missing.push_back(positionals[k]->name);
    for (const auto& a : spec.args)
      if (a.required && std::find(seen.begin(), seen.end(), &a) == seen.end()) missing.push_back(a.name);
    if (!missing.empty()) fail("the following arguments are required: " + join(missing, ", "));
    if (!unrecognized_.empty()) fail("unrecognized arguments: " + join(unrecognized_, " "));
  }

 private:
  // A "--help" beginning that is shared with one of this command's options is left for option
  // lookup, where it may be ambiguous.
  static bool matches_any(const CommandSpec& spec, const std::string& name) {
    for (const auto& a : spec.args)
      if (!a.positional && a.name.rfind(name, 0) == 0) return true;
    return false;
  }

  // An option by its full name or by an unambiguous beginning of it.
  const ArgSpec* find_option(const CommandSpec& spec, const std::string& name) {
    // Single-dash names other than "-h" find nothing and so end up unrecognized.
    if (name.rfind("--", 0) != 0) return nullptr;
    std::vector<const ArgSpec*> prefixed;
    for (const auto& a : spec.args) {
      if (a.positional) continue;
      // An exact name wins even when it also begins a longer one: under "solve", "--out" is
      // "--out", while "--o" matches both "--out" and "--out-file" and is ambiguous.
      if (a.name == name) return &a;
      if (a.name.rfind(name, 0) == 0) prefixed.push_back(&a);
    }
    if (prefixed.size() == 1) return prefixed[0];
    if (prefixed.size() > 1) {
      std::vector<std::string> names;
      if (std::string("--help").rfind(name, 0) == 0) names.push_back("--help");
      for (const auto* a : prefixed) names.push_back(a->name);
      fail("ambiguous option: " + name + " could match " + join(names, ", "));
    }
    return nullptr;
  }

  // The integer check comes before the choices check, and choices are compared against the word as
  // typed.
  Value convert(const ArgSpec& a, const std::string& word) {
    Value v(word);
    if (a.kind == Kind::Int) {
      auto n = parse_int(word);
      if (!n) fail("argument " + a.name + ": invalid int value: " + repr_text(word));
      v = Value(*n);
    }
    if (!a.choices.empty() && std::find(a.choices.begin(), a.choices.end(), word) == a.choices.end())
      fail("argument " + a.name + ": invalid choice: " + repr_text(word) + " (choose from " +
           quoted_list(a.choices) + ")");
    return v;
  }

  [[noreturn]] void fail(const std::string& message) {
    // Status 2 with the usage of the current level and an "error:" line, written to standard
    // error.
    throw ParseExit{2, usage_text(path_) + prog_of(path_) + ": error: " + message + "\n", true};
  }

  const std::vector<std::string>& words_;
  ParsedArgs& out_;
  std::vector<std::string> path_;
  std::vector<std::string> unrecognized_;
};

// For example, a positional with choices shows as "{openai,google,ollama}", and an option with a
// value shows as "--out-file OUT_FILE".
std::string invocation(const ArgSpec& a) {
  if (a.positional) return a.choices.empty() ? a.name : choices_metavar(a.choices);
  if (a.kind == Kind::Flag) return a.name;
  return a.name + " " + a.metavar();
}

std::string bracketed(const std::string& s) {
  std::string out = "[";
  out += s;
  out += ']';
  return out;
}

// One entry of a help listing: the invocation, then the help text from
// column 24 (on the next line when the invocation is too wide).
void help_entry(std::string& out, const std::string& invocation, const std::string& help, int indent = 2) {
  std::string line(static_cast<std::size_t>(indent), ' ');
  line += invocation;
  if (help.empty()) {
    out += line + "\n";
    return;
  }
  // With a two-space indent, an invocation of up to 20 characters leaves at least two spaces
  // before column 24. "  --solver {highs,gurobi}" is 25 characters long, so its help moves to the
  // next line.
  if (line.size() <= 22) {
    line.resize(24, ' ');
    out += line + help + "\n";
  } else {
    out += line + "\n" + std::string(24, ' ') + help + "\n";
  }
}

}  // namespace

// Without choices, the placeholder is the field in capitals, e.g. "out_file" becomes "OUT_FILE".
std::string ArgSpec::metavar() const {
  if (!choices.empty()) return choices_metavar(choices);
  std::string m = dest;
  std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::toupper(c); });
  return m;
}

const CommandSpec& command_tree() {
  // The tree is built once, on the first call. Later calls and the parser share this one instance.
  static const CommandSpec tree = build_tree();
  return tree;
}

Value ParsedArgs::get(const std::string& field, Value dflt) const {
  auto it = fields_.find(field);
  return it == fields_.end() ? dflt : it->second;
}

ParsedArgs parse_command_line(const std::vector<std::string>& words) {
  ParsedArgs out;
  // parse returns normally only when the whole line was accepted. Every other outcome throws
  // ParseExit.
  Parser(words, out).parse(command_tree(), 0, {});
  return out;
}

std::string usage_text(const std::vector<std::string>& path) {
  const CommandSpec& spec = spec_at(path);
  // Options come first (bracketed unless required), then positionals (bracketed when optional),
  // then the sub-command choices followed by "...".
  std::vector<std::string> parts{"[-h]"};
  for (const auto& a : spec.args) {
    if (a.positional) continue;
    std::string inv = invocation(a);
    parts.push_back(a.required ? inv : bracketed(inv));
  }
  for (const auto& a : spec.args) {
    if (!a.positional) continue;
    parts.push_back(a.optional ? bracketed(invocation(a)) : invocation(a));
  }
  if (!spec.subcommands.empty()) parts.push_back(group_metavar(spec) + " ...");
  // Wrapped at 80 columns, continuation lines under the first part.
  const std::string head = "usage: " + prog_of(path) + " ";
  std::string usage = head, line = head;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    // A part that would push the line past 80 columns starts a new line indented to the width of
    // the head. The first part is never moved.
    if (k > 0 && line.size() + 1 + parts[k].size() > 80) {
      usage += '\n';
      usage.append(head.size(), ' ');
      line = std::string(head.size(), ' ');
    } else if (k > 0) {
      usage += " ";
      line += " ";
    }
    usage += parts[k];
    line += parts[k];
  }
  return usage + "\n";
}

namespace {

// The sub-command words of a parser with their help texts, a line each, as
// its help lists them.
std::string subcommand_list(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& s : spec_at(path).subcommands) help_entry(out, s.word, s.help, 4);
  return out;
}

}  // namespace

std::string help_text(const std::vector<std::string>& path) {
  const CommandSpec& spec = spec_at(path);
  std::string out = usage_text(path);
  if (!spec.description.empty()) out += "\n" + spec.description + "\n";
  // The positional section also appears for a command that has sub-commands but no positional
  // arguments of its own.
  bool any_positional = !spec.subcommands.empty();
  for (const auto& a : spec.args) any_positional = any_positional || a.positional;
  if (any_positional) {
    out += "\npositional arguments:\n";
    for (const auto& a : spec.args)
      if (a.positional) help_entry(out, invocation(a), a.help);
    if (!spec.subcommands.empty()) {
      // The group's choice set gets a line without help, then each sub-command with its help,
      // indented by four.
      help_entry(out, group_metavar(spec), "");
      out += subcommand_list(path);
    }
  }
  out += "\noptions:\n";
  // The help option always heads the options section, ahead of the command's own options.
  help_entry(out, "-h, --help", "show this help message and exit");
  for (const auto& a : spec.args) {
    if (a.positional) continue;
    std::string help = a.help;
    help_entry(out, invocation(a), help);
  }
  return out;
}

}  // namespace ostrel::cli
