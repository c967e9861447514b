// The modelling workbench: a small terminal IDE that opens a model and its
// data file, shows them, solves the model and shows the results, exports the
// generated script and shows the modelling language's grammar. It runs in the
// calling thread until the user quits or the input ends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/host.h"

namespace ostrel::ide {

// What the workbench needs of the terminal besides the host's streams.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // One line typed by the user, without its line break; nothing at the end
  // of the input.
  virtual std::optional<std::string> read_line(const std::string& prompt) = 0;
  // Starts or stops showing the front end's and the generator's debug log.
  virtual void set_debug_log(bool on) = 0;
  // Whether there is a standard input to read commands from.
  virtual bool has_input() { return true; }
};

struct WorkbenchOptions {
  bool debug = false;
  std::string grammar_path;  // the grammar file of the package
};

class Workbench {
 public:
  Workbench(app::Host& host, Terminal& terminal, WorkbenchOptions options);

  // Reads and runs commands until "quit" or the end of the input. Without
  // an input (closed before the program started) it throws app::NoInput
  // before anything is printed.
  void mainloop();
  // Runs one command line; false when it asks to quit.
  bool execute(const std::string& line);

  const std::optional<std::string>& model_path() const { return model_; }
  const std::optional<std::string>& data_path() const { return data_; }

 private:
  void open(const std::vector<std::string>& words);
  void set_data(const std::vector<std::string>& words);
  void show(const std::vector<std::string>& words);
  void show_file(const std::string& what, const std::string& path);
  void solve(const std::vector<std::string>& words);
  void export_script(const std::vector<std::string>& words);
  void grammar();
  void files();
  bool need_model();
  std::optional<std::string> solver_key(const std::vector<std::string>& words, std::size_t at);

  app::Host& host_;
  Terminal& terminal_;
  WorkbenchOptions options_;
  std::optional<std::string> model_;
  std::optional<std::string> data_;
};

// Splits a command line into words at blanks; quotes ("..." or '...') keep
// blanks inside a word.
std::vector<std::string> split_words(const std::string& line);

extern const char* const kWorkbenchHelp;

}  // namespace ostrel::ide
