// The sub-command handlers of the console program. Each takes the parsed
// arguments, writes its output and failure lines through the host, and
// returns the exit status (0 success, 1 solve or export failed, 2 usage
// failure, 3 model listing failed, 4 generation or feedback failed).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/command_tree.h"
#include "app/host.h"

namespace ostrel::cli {

using namespace ostrel::app;

// The outside components as the command-line module binds them: each handler
// looks its name up in the module at the moment it calls it, so that a name
// the caller rebinds there (a test's stand-in for `solve`) is the one called.
inline constexpr const char* kCliModule = "ostrel.ostrel_cli";
inline constexpr OutsideName kCliSolve{kCliModule, "solve"};
inline constexpr OutsideName kCliCompiler{kCliModule, "OPLCompiler"};
inline constexpr OutsideName kCliGenerativeSolve{kCliModule, "generative_solve"};
inline constexpr OutsideName kCliGenerativeFeedback{kCliModule, "generative_feedback"};
inline constexpr OutsideName kCliListOpenaiModels{kCliModule, "list_openai_models"};
inline constexpr OutsideName kCliListGeminiModels{kCliModule, "list_gemini_models"};
inline constexpr OutsideName kCliListOllamaModels{kCliModule, "list_ollama_models"};
inline constexpr OutsideName kCliIde{kCliModule, "OPLIDE"};

int solve_command(Host& host, const ParsedArgs& args);
int list_models_command(Host& host, const ParsedArgs& args);
int list_methods_command(Host& host, const ParsedArgs& args);
int generate_command(Host& host, const ParsedArgs& args);
int ask_command(Host& host, const ParsedArgs& args);
int insight_command(Host& host, const ParsedArgs& args);

// Parses the words after the program name and runs the one handler they
// choose; returns its status. A refused command line or a help request
// throws ParseExit.
int run_command_line(Host& host, const std::vector<std::string>& words);

// --- shared by the handlers

// The optional LLM keywords: model_name from `llm_model` and llm_provider
// from `provider`, each only when its field is non-empty text.
Keywords llm_keywords(const ParsedArgs& args);
// The field as text when it is non-empty text.
std::optional<std::string> nonempty_text(const Value& v);
// Checks with check_file_name and check_writable that `path`, as the user
// wrote it (a trailing "/" is a folder's), can be written before any work;
// when it cannot, prints "Error: cannot write the <what>: <reason>" and
// returns true (the command then ends with status 2).
bool refuses_unwritable(Host& host, const std::string& path, const std::string& what);
// Writes `text` to the file named by `out_file` when that is non-empty
// text, ending with a line break as printed text does (one is added where
// it has none); otherwise prints it on standard output. A file that cannot be
// written after all (a disk that filled up meanwhile) gets "Error: cannot
// write the output file: <reason>" and false: the command then fails. The
// user's Ctrl-C while the write waits (a FIFO without a reader) leaves as
// the host's interrupt.
bool emit_result(Host& host, const Value& out_file, std::string text);

}  // namespace ostrel::cli
