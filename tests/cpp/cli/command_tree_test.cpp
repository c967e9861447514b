/*
 * Tests for the command-line parser, run through parse_command_line. Accepted lines are compared
 * field by field against the whole record the parser builds, including every default. Refused
 * lines must end in a ParseExit with status 2 on standard error, whose text starts with the usage
 * line and ends with the error message. Help requests must end in a ParseExit with status 0 on
 * standard output, starting with the usage line of the parser asked.
 */
#include "cli/command_tree.h"

#include <gtest/gtest.h>

#include <map>

namespace ostrel::cli {
namespace {

using Fields = std::map<std::string, Value>;

// Single entry point shared by the three tables, so each case reaches parse_command_line the same
// way.
ParsedArgs parse(std::vector<std::string> words) { return parse_command_line(words); }

// Some cases are there for a specific rule. "--solv" must be taken as an unambiguous start of
// --solver. "--" must let "-m.mod" through as the model. An explicit empty "--out-file" or
// "--prefix" must stay an empty text rather than becoming None. "--iterations -3" must be read as
// the integer -3.
TEST(CommandTree, AcceptedLinesAndDefaults) {
  struct Case {
    std::vector<std::string> words;
    // Value() stands for an option left out. Its repr (None) must differ from that of an empty
    // text, so the two cases cannot be confused.
    Fields fields;  // the whole record
  } cases[] = {
      {{}, {{"command", Value()}}},
      {{"ide"}, {{"command", "ide"}, {"debug", false}}},
      {{"ide", "--debug"}, {{"command", "ide"}, {"debug", true}}},
      {{"solve", "m.mod"},
       {{"command", "solve"}, {"model", "m.mod"}, {"data", Value()}, {"solver", "highs"}, {"out", "json"},
        {"out_file", Value()}}},
      {{"solve", "--solver", "gurobi", "m.mod", "d.dat", "--out=py", "--out-file", ""},
       {{"command", "solve"}, {"model", "m.mod"}, {"data", "d.dat"}, {"solver", "gurobi"}, {"out", "py"},
        {"out_file", ""}}},
      {{"genai"}, {{"command", "genai"}, {"genai_cmd", Value()}}},
      {{"genai", "list-models"},
       {{"command", "genai"}, {"genai_cmd", "list-models"}, {"provider", "openai"}, {"prefix", Value()}}},
      {{"genai", "list-models", "google", "--prefix", ""},
       {{"command", "genai"}, {"genai_cmd", "list-models"}, {"provider", "google"}, {"prefix", ""}}},
      {{"genai", "list-methods"}, {{"command", "genai"}, {"genai_cmd", "list-methods"}}},
      {{"genai", "generate", "p", "--model-file", "a.mod", "--data-file", "a.dat", "--iterations", "-3"},
       {{"command", "genai"}, {"genai_cmd", "generate"}, {"prompt", "p"}, {"model_file", "a.mod"},
        {"data_file", "a.dat"}, {"llm_model", Value()}, {"provider", Value()}, {"iterations", -3},
        {"out_file", Value()}}},
      {{"genai", "insight", "p"},
       {{"command", "genai"}, {"genai_cmd", "insight"}, {"prompt", "p"}, {"provider", Value()},
        {"llm_model", Value()}, {"iterations", 5}, {"solver", "highs"}, {"out_file", Value()}}},
      {{"genai", "ask", "--data-file", "a.dat", "p", "--model-file", "a.mod", "--llm-model", "", "--provider",
        "ollama"},
       {{"command", "genai"}, {"genai_cmd", "ask"}, {"prompt", "p"}, {"model_file", "a.mod"}, {"data_file", "a.dat"},
        {"llm_model", ""}, {"provider", "ollama"}, {"out_file", Value()}}},
      // an unambiguous beginning of a long option, and "--" before a word that looks like an option
      {{"solve", "--solv", "gurobi", "--", "-m.mod"},
       {{"command", "solve"}, {"model", "-m.mod"}, {"data", Value()}, {"solver", "gurobi"}, {"out", "json"},
        {"out_file", Value()}}},
  };
  // The size check catches fields the case does not list. The per-field loop catches missing or
  // differing ones. Together they pin down the exact record.
  for (const auto& c : cases) {
    ParsedArgs args = parse(c.words);
    std::string line;
    // The words joined with spaces are only used to label a failing expectation.
    for (const auto& w : c.words) line += w + " ";
    EXPECT_EQ(args.fields().size(), c.fields.size()) << line;
    for (const auto& [name, value] : c.fields) {
      ASSERT_TRUE(args.has(name)) << line << name;
      // Comparing by repr separates values that look alike, for example the integer -3 from the
      // text '-3', or False from None.
      EXPECT_EQ(args.get(name).repr(), value.repr()) << line << name;
    }
  }
}

TEST(CommandTree, RefusedLines) {
  struct Case {
    std::vector<std::string> words;
    // This text is compared with the final line of the exit text, after its trailing newline is
    // dropped.
    const char* message;  // the last line written
  } cases[] = {
      {{"Solve"}, "ostrel: error: argument command: invalid choice: 'Solve' (choose from 'ide', 'solve', 'genai')"},
      {{"--debug", "ide"}, "ostrel ide: error: unrecognized arguments: --debug"},
      {{"solve"}, "ostrel solve: error: the following arguments are required: model"},
      {{"solve", "m", "--solver", "HiGHS"},
       "ostrel solve: error: argument --solver: invalid choice: 'HiGHS' (choose from 'highs', 'gurobi')"},
      {{"solve", "m", "--solver", "scipy"},
       "ostrel solve: error: argument --solver: invalid choice: 'scipy' (choose from 'highs', 'gurobi')"},
      {{"solve", "m", "--solver"}, "ostrel solve: error: argument --solver: expected one argument"},
      {{"solve", "m", "--out", "--solver", "highs"}, "ostrel solve: error: argument --out: expected one argument"},
      {{"solve", "m", "d", "e"}, "ostrel solve: error: unrecognized arguments: e"},
      {{"solve", "m", "--o", "py"}, "ostrel solve: error: ambiguous option: --o could match --out, --out-file"},
      {{"ide", "--debug=yes"}, "ostrel ide: error: argument --debug: ignored explicit argument 'yes'"},
      {{"genai", "list-models", "gemini"},
       "ostrel genai list-models: error: argument provider: invalid choice: 'gemini' (choose from 'openai', "
       "'google', 'ollama')"},
      {{"genai", "list-methods", "x"}, "ostrel genai list-methods: error: unrecognized arguments: x"},
      {{"genai", "generate", "p", "--data-file", "d"},
       "ostrel genai generate: error: the following arguments are required: --model-file"},
      {{"genai", "ask", "--model-file", "m"},
       "ostrel genai ask: error: the following arguments are required: prompt, --data-file"},
      {{"genai", "generate", "p", "--model-file", "m", "--data-file", "d", "--iterations", "2.5"},
       "ostrel genai generate: error: argument --iterations: invalid int value: '2.5'"},
      {{"genai", "insight", "p", "--iterations", "five"},
       "ostrel genai insight: error: argument --iterations: invalid int value: 'five'"},
      {{"genai", "insight", "p", "--solver", "Gurobi"},
       "ostrel genai insight: error: argument --solver: invalid choice: 'Gurobi' (choose from 'highs', 'gurobi')"},
      {{"genai", "chat"},
       "ostrel genai: error: argument genai_cmd: invalid choice: 'chat' (choose from 'list-models', "
       "'list-methods', 'generate', 'insight', 'ask')"},
  };
  for (const auto& c : cases) {
    try {
      parse(c.words);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const ParseExit& e) {
      // Every refusal in the table must exit with status 2 and write to standard error.
      EXPECT_EQ(e.status, 2);
      EXPECT_TRUE(e.to_stderr);
      ASSERT_EQ(e.text.rfind("usage: ostrel", 0), 0u) << e.text;
      // Example: for "usage: ostrel solve ...\nostrel solve: error: X\n", dropping the last
      // character and keeping what follows the last '\n' leaves "ostrel solve: error: X". If the
      // text had no other newline, rfind returns npos, the +1 wraps to 0, and the whole line is
      // kept.
      std::string last = e.text.substr(0, e.text.size() - 1);
      last = last.substr(last.rfind('\n') + 1);
      EXPECT_EQ(last, c.message);
    }
  }
}

// "--he" must be accepted as a start of --help. "-h" before the stray word "bogus" must still
// print the genai help rather than a refusal.
TEST(CommandTree, HelpOfEachParser) {
  struct Case {
    std::vector<std::string> words;
    const char* usage;
    const char* excerpt;
  } cases[] = {
      {{"-h"}, "usage: ostrel [-h] {ide,solve,genai} ...", "    solve               Solve a model\n"},
      {{"ide", "--help"},
       "usage: ostrel ide [-h] [--debug]",
       "  --debug               Enable debug mode / verbose logging\n"},
      {{"solve", "-h"}, "usage: ostrel solve [-h]", "  model                 Path to model (.mod)\n"},
      {{"genai", "list-models", "--he"}, "usage: ostrel genai list-models [-h]", "  {openai,google,ollama}\n"},
      {{"genai", "-h", "bogus"}, "usage: ostrel genai [-h]",
       "    insight             Generate, solve, and summarise solution in lay terms (markdown)\n"},
  };
  for (const auto& c : cases) {
    try {
      parse(c.words);
      ADD_FAILURE() << "no help for " << c.usage;
    } catch (const ParseExit& e) {
      // Help is not an error: status 0, written to standard output.
      EXPECT_EQ(e.status, 0);
      EXPECT_FALSE(e.to_stderr);
      EXPECT_EQ(e.text.rfind(c.usage, 0), 0u) << e.text;
      EXPECT_NE(e.text.find(c.excerpt), std::string::npos) << e.text;
    }
  }
  // With no words, help_text must give the top-level help, which carries the program's
  // description.
  EXPECT_NE(help_text({}).find("Ostrel command-line interface"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::cli
