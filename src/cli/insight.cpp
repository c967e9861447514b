/*
 * Runs the insight pipeline: an LLM generates a model and data for the prompt into freshly
 * reserved files under tmp/ of the working folder, that pair is solved, and the JSON of the
 * solution goes back to the LLM for a plain-language explanation. Each stage catches its own Error
 * and ends the command with its own status (4 generation, 1 solve, 4 feedback). On success the
 * prompt and the explanation form a markdown report, written to out_file when it is non-empty text
 * and printed otherwise.
 */
#include "cli/insight.h"

#include <cstdio>
#include <ctime>

#include "cli/commands.h"
#include "cli/files.h"
#include "cli/front_end.h"

namespace ostrel::cli {

const char* const kFeedbackRequest =
    "Translate the following optimization solution into clear, non-technical language targeting a lay user. "
    "Include key findings and suggested next steps.\n\nSolution:\n";

// Tries stems base, base_1, base_2 and so on until both files can be newly created. With stamp S
// the first try is dir/gen_ostrel_S.mod and .dat, the next dir/gen_ostrel_S_1.mod and .dat.
GeneratedFiles reserve_generated_files(const std::string& dir, const std::string& stamp) {
  const std::string base = dir + "/gen_ostrel_" + stamp;
  for (long i = 0;; ++i) {
    const std::string stem = i == 0 ? base : base + "_" + std::to_string(i);
    GeneratedFiles files{stem + ".mod", stem + ".dat"};
    // The model name is taken already, so the next suffix is tried.
    if (!create_new_file(files.model)) continue;
    try {
      // A model file made without its data partner is removed again, whether the data creation
      // throws (the error then goes on) or only finds the name taken (the next suffix follows).
      if (create_new_file(files.data)) return files;
    } catch (...) {
      ::remove(files.model.c_str());
      throw;
    }
    ::remove(files.model.c_str());
  }
}

// Returns a mapping's first truthy entry of "feedback" then "summary" as text; a mapping with
// neither becomes JSON with the false flag, and anything else its text form.
std::string feedback_summary(Host& host, const Object& feedback) {
  if (!host.is_mapping(feedback)) return host.text_form(feedback);
  for (const char* key : {"feedback", "summary"}) {
    Object entry = host.mapping_entry(feedback, key);
    if (entry && host.truthy(entry)) return host.text_form(entry);
  }
  return host.json(feedback, false);
}

std::string insight_report(const std::string& prompt, const std::string& summary) {
  return "# GenAI Insight\n\n## Problem Description\n\n" + prompt + "\n\n## Insight\n\n" + summary + "\n";
}

int insight_command(Host& host, const ParsedArgs& args) {
  const std::string prompt = args.get("prompt").str();
  // With no solver given, "highs" is passed on, and solver_key_for turns it into "scipy".
  const std::string solver_key = solver_key_for(args.get("solver", Value("highs")).str());

  const std::string stamp = file_stamp(std::time(nullptr));
  const std::string tmp_dir = current_dir() + "/tmp";
  make_dirs(tmp_dir);
  const GeneratedFiles files = reserve_generated_files(tmp_dir, stamp);

  try {
    // Generation runs 5 iterations unless the user set a count, and always asks for statistics;
    // the LLM model and provider are appended only when given.
    Keywords kw{{"iterations", args.get("iterations", Value(5))}, {"return_statistics", Value(true)}};
    for (auto& entry : llm_keywords(args)) kw.push_back(std::move(entry));
    host.call(kGenerativeSolve, {Value(prompt), Value(files.model), Value(files.data)}, kw);
  } catch (const Error& e) {
    host.print_err(std::string("Error during generation: ") + e.what());
    return 4;
  }

  Object results;
  try {
    results = run_solve(host, files.model, files.data, solver_key);
  } catch (const Error& e) {
    host.print_err(std::string("Error solving generated model: ") + e.what());
    return 1;
  }

  // The solution is appended to the fixed request as JSON built with the true flag.
  const std::string request = kFeedbackRequest + host.json(results, true);
  Object feedback;
  try {
    feedback = host.call(kGenerativeFeedback, {Value(request), Value(files.model), Value(files.data)},
                         llm_keywords(args));
  } catch (const Error& e) {
    host.print_err(std::string("Error during feedback/translation: ") + e.what());
    return 4;
  }

  const std::string report = insight_report(prompt, feedback_summary(host, feedback));
  // The report goes to the file only when out_file is non-empty text; otherwise it goes to
  // standard output.
  if (auto file = nonempty_text(args.get("out_file")))
    write_text(path_text(*file), report);
  else
    host.print_out(report);
  // Status 0 is reached only after all three outside calls succeeded.
  return 0;
}

}  // namespace ostrel::cli
