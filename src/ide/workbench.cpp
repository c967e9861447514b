/*
 * Runs the IDE's read-and-run command loop. mainloop reads lines from the terminal and hands each
 * one to execute. execute splits the line with split_words, rejects stray words after bare
 * commands and dispatches to one method per command. The open model and data paths are the shared
 * state: open and set_data change them, while show, solve and export need a model and read them. A
 * command's errors are printed and the loop goes on; only quit, exit or the end of input leaves
 * it.
 */
#include "ide/workbench.h"

#include <cerrno>

#include "app/files.h"
#include "app/front_end.h"

namespace ostrel::ide {

using app::path_exists;
using app::path_text;

const char* const kWorkbenchHelp =
    "Commands:\n"
    "  open <model.mod> [data.dat]      open a model, and its data file if it has one\n"
    "  data <data.dat>                  use another data file ('data -' uses none)\n"
    "  files                            show which files are open\n"
    "  show [model|data]                show the open files with line numbers\n"
    "  solve [highs|gurobi]             solve the model and show the results\n"
    "  export <script.py> [highs|gurobi]  write the generated script to a file\n"
    "  grammar                          show the grammar of the modelling language\n"
    "  help                             show this list\n"
    "  quit                             leave the IDE (so does the end of the input)";

// Splits on blanks, tabs and line breaks; quotes group text and are dropped, with no escapes. open
// "my model.mod" gives open and my model.mod, and a"b c" gives ab c. "" gives an empty word, and
// an unclosed quote runs to the end of the line.
std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (char c : line) {
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        word += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

Workbench::Workbench(app::Host& host, Terminal& terminal, WorkbenchOptions options)
    : host_(host), terminal_(terminal), options_(std::move(options)) {}

void Workbench::mainloop() {
  // Without input there is nothing to read, so NoInput is thrown before the banner.
  if (!terminal_.has_input()) throw app::NoInput();
  // Turns the debug log off again on every way out of mainloop, including an exception.
  struct DebugLog {
    Terminal& t;
    bool on;
    ~DebugLog() {
      if (on) t.set_debug_log(false);
    }
  } debug_log{terminal_, options_.debug};
  if (options_.debug) terminal_.set_debug_log(true);

  host_.print_out("Ostrel IDE. Type 'help' for the commands, 'quit' to leave.");
  if (options_.debug)
    host_.print_out("Debug log on: the front end's and the generator's messages go to standard error.");
  // Ends when read_line gives no line, or when execute returns false for quit or exit.
  while (auto line = terminal_.read_line("ostrel> ")) {
    if (!execute(*line)) return;
  }
}

namespace {

// The commands that take no word after them, with their usage lines.
struct Bare {
  const char* name;
  const char* usage;
};
constexpr Bare kBareCommands[] = {{"quit", "quit"}, {"exit", "exit"}, {"help", "help"}, {"?", "?"},
                                  {"files", "files"}, {"grammar", "grammar"}};

}  // namespace

bool Workbench::execute(const std::string& line) {
  const std::vector<std::string> words = split_words(line);
  if (words.empty()) return true;
  const std::string& cmd = words[0];
  for (const Bare& bare : kBareCommands) {
    // A bare command followed by a word prints its usage and does nothing else, so "quit now" does
    // not quit.
    if (cmd == bare.name && words.size() > 1) {
      host_.print_out(std::string("Usage: ") + bare.usage + "   ('" + words[1] + "' is not a word it takes)");
      return true;
    }
  }
  try {
    if (cmd == "quit" || cmd == "exit") {
      host_.print_out("Bye.");
      return false;
    }
    if (cmd == "help" || cmd == "?")
      host_.print_out(kWorkbenchHelp);
    else if (cmd == "open")
      open(words);
    else if (cmd == "data")
      set_data(words);
    else if (cmd == "files")
      files();
    else if (cmd == "show")
      show(words);
    else if (cmd == "solve")
      solve(words);
    else if (cmd == "export")
      export_script(words);
    else if (cmd == "grammar")
      grammar();
    else
      host_.print_out("Unknown command: " + cmd + " (type 'help' for the commands)");
  } catch (const Error& e) {
    host_.print_out(std::string("Error: ") + e.what());
  } catch (const app::HostInterrupt& e) {
    // Only a user's interrupt is absorbed here; any other HostInterrupt leaves the loop.
    if (!e.user_interrupt()) throw;
    host_.print_out("Interrupted.");  // Ctrl-C stops the command, not the IDE
  }
  return true;
}

void Workbench::open(const std::vector<std::string>& words) {
  if (words.size() < 2 || words.size() > 3) {
    host_.print_out("Usage: open <model.mod> [data.dat]");
    return;
  }
  // Both paths are checked before either is stored, so a failed open keeps the previous files.
  const std::string model = path_text(words[1]);
  if (!path_exists(model)) {
    host_.print_out("Error: model file not found: " + model);
    return;
  }
  std::optional<std::string> data;
  if (words.size() == 3) {
    data = path_text(words[2]);
    if (!path_exists(*data)) {
      host_.print_out("Error: data file not found: " + *data);
      return;
    }
  }
  model_ = model;
  // Opening without a data path clears the previous data file.
  data_ = data;
  files();
}

void Workbench::set_data(const std::vector<std::string>& words) {
  if (words.size() != 2) {
    host_.print_out("Usage: data <data.dat>   (or 'data -' for none)");
    return;
  }
  if (words[1] == "-") {
    data_.reset();
  } else {
    const std::string data = path_text(words[1]);
    if (!path_exists(data)) {
      host_.print_out("Error: data file not found: " + data);
      return;
    }
    data_ = data;
  }
  files();
}

void Workbench::files() {
  host_.print_out("Model: " + model_.value_or("(none)"));
  host_.print_out("Data:  " + data_.value_or("(none)"));
}

bool Workbench::need_model() {
  if (model_) return true;
  host_.print_out("No model is open. Use: open <model.mod> [data.dat]");
  return false;
}

void Workbench::show_file(const std::string& what, const std::string& path) {
  const std::string text = app::read_text(path);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Text that ends in a line break yields no empty last line, and empty text yields no lines; two
  // lines count as 2 with or without the final break.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end == text.size() && start == text.size()) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const std::size_t width = std::to_string(lines.size()).size();
  std::string out = "--- " + what + ": " + path + " (" + std::to_string(lines.size()) +
                    (lines.size() == 1 ? " line)" : " lines)") + " ---";
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::string number = std::to_string(k + 1);
    out += '\n';
    out.append(width - number.size(), ' ');
    out += number;
    out += " | ";
    out += lines[k];
  }
  host_.print_out(out);
}

void Workbench::show(const std::vector<std::string>& words) {
  if (!need_model()) return;
  const std::string what = words.size() > 1 ? words[1] : "";
  // At most one word is taken, and it must be model or data; with none, both files are shown.
  if (words.size() > 2 || (what != "" && what != "model" && what != "data")) {
    host_.print_out("Usage: show [model|data]");
    return;
  }
  if (what != "data") show_file("model", *model_);
  if (what != "model") {
    // This is said only when the data alone was asked for and none is open; a plain show with no
    // data file says nothing about it.
    if (data_)
      show_file("data", *data_);
    else if (what == "data")
      host_.print_out("No data file is open.");
  }
}

std::optional<std::string> Workbench::solver_key(const std::vector<std::string>& words, std::size_t at) {
  // A missing solver word means highs; anything other than highs or gurobi prints a message and
  // gives no key.
  const std::string solver = words.size() > at ? words[at] : "highs";
  if (solver != "highs" && solver != "gurobi") {
    host_.print_out("Unknown solver: " + solver + " (choose highs or gurobi)");
    return std::nullopt;
  }
  return app::solver_key_for(solver);
}

void Workbench::solve(const std::vector<std::string>& words) {
  if (words.size() > 2) {
    host_.print_out("Usage: solve [highs|gurobi]");
    return;
  }
  if (!need_model()) return;
  auto key = solver_key(words, 1);
  if (!key) return;
  // The data path is passed as an optional, so a model opened without data is solved with none.
  app::Object results = app::run_solve(host_, *model_, data_, *key);
  host_.print_out(host_.json(results, true));
  // The JSON of a real model runs over many screens: its outcome comes last.
  if (host_.is_mapping(results)) {
    auto entry = [&](const char* key) {
      app::Object v = host_.mapping_entry(results, key);
      return v ? host_.text_form(v) : std::string("(none)");
    };
    // An entry that comes back empty is printed as (none).
    host_.print_out("Status: " + entry("status") + "   Objective value: " + entry("objective_value"));
  }
}

void Workbench::export_script(const std::vector<std::string>& words) {
  if (words.size() < 2 || words.size() > 3) {
    host_.print_out("Usage: export <script.py> [highs|gurobi]");
    return;
  }
  if (!need_model()) return;
  auto key = solver_key(words, 2);
  if (!key) return;
  // a target that cannot be written is refused before the export's work;
  // a trailing "/" is a folder's, which path_text would drop
  app::check_file_name(words[1]);
  const std::string target = path_text(words[1]);
  // The target is checked for writing, and against the open model and data, before the compile
  // runs.
  app::check_writable(target);
  std::vector<std::string> inputs{*model_};
  if (data_) inputs.push_back(*data_);
  // Writing over the open model or data file is refused here, and checked once more after the
  // compile.
  app::refuse_writing_over_inputs(target, inputs);
  std::optional<std::string> code;
  {
    // a file the model includes is refused as it is read
    app::OutputGuard guard(target);
    try {
      code = app::export_py(host_, *model_, data_, *key);
    } catch (const Error&) {
      // When the guard refused a file during the compile, the error is replaced by one naming that
      // overwrite; otherwise it passes on unchanged.
      if (!guard.refused().empty()) throw ValueError(app::overwrite_refusal(target, guard.refused()));
      throw;
    }
  }
  if (!code) {
    host_.print_out("Error: the compiler returned no script");
    return;
  }
  // The same input check is repeated right before the write.
  app::refuse_writing_over_inputs(target, inputs);
  host_.flush_out();  // what was printed comes first, where the target is standard output itself
  // the script file ends with a line break, as `ostrel solve --out-file` writes it
  if (code->empty() || code->back() != '\n') *code += '\n';
  // Ctrl-C while the write waits (a FIFO without a reader) stops the command
  app::write_text(target, *code, [this] { host_.check_interrupt(); });
  host_.print_out("Script written to " + target);
}

void Workbench::grammar() {
  std::string text;
  try {
    text = app::read_text(options_.grammar_path);
  } catch (const app::OsError& e) {
    // A missing file, or a missing folder on its path, gives a note; any other OS error
    // propagates.
    if (e.err() != ENOENT && e.err() != ENOTDIR) throw;
    host_.print_out("The grammar file is not installed (" + options_.grammar_path + ").");
    return;
  }
  host_.print_out(text);
}

}  // namespace ostrel::ide
