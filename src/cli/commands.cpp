#include "cli/commands.h"

#include <cerrno>
#include <tuple>
#include <utility>

#include "app/files.h"
#include "app/front_end.h"
#include "genai/file_io.h"
#include "genai/methods.h"

namespace ostrel::cli {

std::optional<std::string> nonempty_text(const Value& v) {
  if (v.is_text() && !v.as_text().empty()) return v.as_text();
  return std::nullopt;
}

Keywords llm_keywords(const ParsedArgs& args) {
  Keywords kw;
  if (auto m = nonempty_text(args.get("llm_model"))) kw.emplace_back("model_name", Value(*m));
  if (auto p = nonempty_text(args.get("provider"))) kw.emplace_back("llm_provider", Value(*p));
  return kw;
}

bool emit_result(Host& host, const Value& out_file, std::string text) {
  auto file = nonempty_text(out_file);
  if (!file) {
    host.print_out(text);
    return true;
  }
  // what was printed comes first, where the file is standard output itself
  host.flush_out();
  try {
    // a text file ends with a line break, as the printed text does (a
    // footer written after it starts on a line of its own)
    if (text.empty() || text.back() != '\n') text += '\n';
    write_text(path_text(*file), text, [&host] { host.check_interrupt(); });
    host.drop_interrupt();
    return true;
  } catch (const OsError& e) {
    // a reader that has gone (a pipe into `head`, a FIFO closed): the
    // command ends quietly, as it does when printing
    if (e.err() == EPIPE) throw OutputClosed(nullptr);
    // the work is done; it is its output that failed
    host.print_err(std::string("Error: cannot write the output file: ") + e.what());
    return false;
  }
}

namespace {

bool ends_with_word(const std::string& path, const char* suffix) {
  const std::string s(suffix);
  if (path.size() < s.size()) return false;
  for (std::size_t k = 0; k < s.size(); ++k) {
    const char c = path[path.size() - s.size() + k];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != s[k]) return false;
  }
  return true;
}

// A model file named like data and a data file named like a model whose
// model fails to read: the files were most likely given the wrong way round.
std::string with_swap_hint(const std::string& text, const std::string& model_path,
                           const std::optional<std::string>& data_path) {
  if (!data_path || !ends_with_word(model_path, ".dat") || !ends_with_word(*data_path, ".mod")) return text;
  if (text.rfind(model_path + ":", 0) != 0 && text.rfind("<model>:", 0) != 0) return text;
  return text + "\nhint: are the model and data files swapped?";
}

}  // namespace

int solve_command(Host& host, const ParsedArgs& args) {
  const Value model_arg = args.get("model");
  const std::string model_path = path_text(model_arg.as_text());
  std::optional<std::string> data_path;
  if (auto data = nonempty_text(args.get("data"))) data_path = path_text(*data);

  const std::string failure = "Error during solve/export: ";
  // A failing existence test (no permission to look, say) is a failure of
  // the command, reported like the others.
  bool model_found = false, data_found = true;
  try {
    model_found = !model_arg.as_text().empty() && path_exists(model_path);
    if (model_found && data_path) data_found = path_exists(*data_path);
  } catch (const Error& e) {
    host.print_err(failure + e.what());
    return 1;
  }
  if (!model_found) {
    // an empty name is no file (the path type would read it as ".")
    host.print_err("Error: model file not found: " + (model_arg.as_text().empty() ? "''" : model_path));
    return 2;
  }
  if (!data_found) {
    host.print_err("Error: data file not found: " + *data_path);
    return 2;
  }

  // an output file that cannot be written, or that is one of the files the
  // model reads, is a usage failure, found before a solve of any length
  std::optional<std::string> out_file;
  if (auto file = nonempty_text(args.get("out_file"))) {
    if (refuses_unwritable(host, *file, "output file")) return 2;
    out_file = path_text(*file);
  }
  std::vector<std::string> inputs{model_path};
  if (data_path) inputs.push_back(*data_path);
  if (out_file) {
    try {
      refuse_writing_over_inputs(*out_file, inputs);
    } catch (const ValueError& e) {
      host.print_err(std::string("Error: ") + e.what());
      return 2;
    }
  }

  const std::string solver_key = solver_key_for(args.get("solver", Value("highs")).str());
  const std::string out = args.get("out", Value("json")).str();
  // The files the model includes are known only as it is read: a read of
  // the output file is refused there, before the solve.
  std::optional<OutputGuard> guard;
  if (out_file) guard.emplace(*out_file);
  try {
    std::string text;
    if (out == "json") {
      text = host.json(run_solve(host, model_path, data_path, solver_key, kCliSolve), true);
    } else if (out == "py") {
      auto code = export_py(host, model_path, data_path, solver_key, kCliCompiler);
      if (!code) throw PlainError("the compiler returned no script");
      text = *code;
    } else {
      throw ValueError("unknown output format: " + repr_text(out));
    }
    guard.reset();
    // again before the write: the output may have come to be an input meanwhile
    if (out_file) {
      try {
        refuse_writing_over_inputs(*out_file, inputs);
      } catch (const ValueError& e) {
        host.print_err(std::string("Error: ") + e.what());
        return 2;
      }
    }
    return emit_result(host, args.get("out_file"), std::move(text)) ? 0 : 1;
  } catch (const Error& e) {
    if (guard && !guard->refused().empty()) {
      host.print_err("Error: " + overwrite_refusal(*out_file, guard->refused()));
      return 2;
    }
    host.print_err(failure + with_swap_hint(e.what(), model_path, data_path));
    return 1;
  }
}

int list_models_command(Host& host, const ParsedArgs& args) {
  const std::string provider = args.get("provider", Value("openai")).str();
  const Value prefix = args.get("prefix");
  try {
    const OutsideName& lister = provider == "openai"   ? kCliListOpenaiModels
                                : provider == "google" ? kCliListGeminiModels
                                                       : kCliListOllamaModels;
    Keywords kw;
    if (auto p = nonempty_text(prefix)) kw.emplace_back("prefix", Value(*p));
    std::vector<std::string> names = host.text_items(host.call(lister, {}, kw));
    std::string text;
    for (std::size_t k = 0; k < names.size(); ++k) text += (k ? "\n" : "") + names[k];
    host.print_out(text);
    return 0;
  } catch (const Error& e) {
    host.print_err("Error listing models for " + provider + ": " + e.what());
    return 3;
  }
}

int list_methods_command(Host& host, const ParsedArgs&) {
  for (const auto& m : genai::generation_methods()) host.print_out(m.display_name + ": " + m.id);
  return 0;
}

namespace {

// The statistics or feedback written over the model or data file named
// beside it: refused, before the work when those files are there already,
// and again before the write (generation makes them).
bool refuses_output(Host& host, const ParsedArgs& args) {
  auto file = nonempty_text(args.get("out_file"));
  if (!file) return false;
  std::vector<std::string> inputs;
  for (const char* field : {"model_file", "data_file"})
    if (auto path = nonempty_text(args.get(field))) inputs.push_back(path_text(*path));
  try {
    refuse_writing_over_inputs(path_text(*file), inputs);
    return false;
  } catch (const ValueError& e) {
    host.print_err(std::string("Error: ") + e.what());
    return true;
  }
}

// Every file a generation writes, checked before the first request to the
// provider: the model and data files (a folder that is there and takes
// files, no folder or device in their place, not one file named twice) and
// the output file (writable, neither of the two).
bool refuses_generation_outputs(Host& host, const ParsedArgs& args) {
  const std::string model_arg = args.get("model_file").str(), data_arg = args.get("data_file").str();
  const std::string model = path_text(model_arg), data = path_text(data_arg);
  try {
    for (const auto& [arg, path, what] :
         {std::tuple{model_arg, model, "model file"}, std::tuple{data_arg, data, "data file"}}) {
      if (refuses_unwritable(host, arg, what)) return true;
      genai::require_writable_file(path);
    }
    genai::refuse_one_file_as_both(model, data);
    auto out_file = nonempty_text(args.get("out_file"));
    if (!out_file) return false;
    if (refuses_unwritable(host, *out_file, "output file")) return true;
    const std::string out = path_text(*out_file);
    for (const std::string& input : {model, data})
      if (genai::same_file(out, input)) throw ValueError(overwrite_refusal(out, input));
    return false;
  } catch (const Error& e) {
    host.print_err(std::string("Error: ") + e.what());
    return true;
  }
}

}  // namespace

bool refuses_unwritable(Host& host, const std::string& path, const std::string& what) {
  try {
    check_file_name(path);
    check_writable(path_text(path));
    return false;
  } catch (const OsError& e) {
    host.print_err("Error: cannot write the " + what + ": " + e.what());
    return true;
  }
}

int generate_command(Host& host, const ParsedArgs& args) {
  const Value prompt = args.get("prompt"), model_file = args.get("model_file"), data_file = args.get("data_file");
  if (refuses_generation_outputs(host, args)) return 2;
  try {
    Keywords kw{{"iterations", args.get("iterations", Value(5))}, {"return_statistics", Value(true)}};
    for (auto& entry : llm_keywords(args)) kw.push_back(std::move(entry));
    Object stats = host.call(kCliGenerativeSolve, {prompt, model_file, data_file}, kw);
    const std::string text = host.json(stats, true);
    if (refuses_output(host, args)) return 2;
    return emit_result(host, args.get("out_file"), std::move(text)) ? 0 : 4;
  } catch (const Error& e) {
    host.print_err(std::string("Error during generative_solve: ") + e.what());
    return 4;
  }
}

int ask_command(Host& host, const ParsedArgs& args) {
  const Value prompt = args.get("prompt"), model_file = args.get("model_file"), data_file = args.get("data_file");
  if (auto out_file = nonempty_text(args.get("out_file")))
    if (refuses_unwritable(host, *out_file, "output file")) return 2;
  if (refuses_output(host, args)) return 2;
  try {
    Object answer = host.call(kCliGenerativeFeedback, {prompt, model_file, data_file}, llm_keywords(args));
    return emit_result(host, args.get("out_file"), host.json(answer, true)) ? 0 : 4;
  } catch (const Error& e) {
    host.print_err(std::string("Error during generative_feedback: ") + e.what());
    return 4;
  }
}

namespace {

int launch_ide(Host& host, bool debug) {
  Object ide = host.call(kCliIde, {}, {{"debug", Value(debug)}});
  host.call_method(ide, "mainloop", {}, {});
  return 0;
}

}  // namespace

int run_command_line(Host& host, const std::vector<std::string>& words) {
  const ParsedArgs args = parse_command_line(words);
  // A file name holding a NUL byte (the words of `main`'s list can) would
  // reach the system cut short at the NUL: a bad command line.
  for (const char* field : {"model", "data", "out_file", "model_file", "data_file"}) {
    const Value path = args.get(field);
    if (!path.is_text()) continue;
    try {
      check_path(path.as_text());
    } catch (const ValueError& e) {
      host.print_err(std::string("Error: ") + e.what());
      return 2;
    }
  }
  // Without an output file the result is printed: with no standard output
  // the command fails now, not after its work.
  if (!nonempty_text(args.get("out_file")) && !host.has_output()) {
    host.print_err(std::string("Error: standard output is closed, so nothing can be printed") +
                   (args.has("out_file") ? "; --out-file writes the result to a file" : ""));
    return 1;
  }
  const Value command = args.get("command");
  if (!command.truthy()) return launch_ide(host, false);
  const std::string cmd = command.str();
  if (cmd == "ide") return launch_ide(host, args.get("debug", Value(false)).truthy());
  if (cmd == "solve") return solve_command(host, args);
  if (cmd == "genai") {
    const Value sub = args.get("genai_cmd");
    const std::string word = sub.is_text() ? sub.as_text() : "";
    if (word == "insight") return insight_command(host, args);
    if (word == "list-models") return list_models_command(host, args);
    if (word == "list-methods") return list_methods_command(host, args);
    if (word == "generate") return generate_command(host, args);
    if (word == "ask") return ask_command(host, args);
  }
  // no handler applies ("genai" alone)
  host.print_err("Unknown command");
  return 2;
}

}  // namespace ostrel::cli
