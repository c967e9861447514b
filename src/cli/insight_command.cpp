// The insight sub-command: generate a model for the prompt, solve it, have
// the solution explained and write the markdown report.
#include <ctime>

#include "app/files.h"
#include "app/front_end.h"
#include "app/insight.h"
#include "cli/commands.h"

namespace ostrel::cli {

int insight_command(Host& host, const ParsedArgs& args) {
  const std::string prompt = args.get("prompt").str();
  const std::string solver_key = solver_key_for(args.get("solver", Value("highs")).str());

  const std::string stamp = file_stamp(std::time(nullptr));
  const std::string tmp_dir = current_dir() + "/tmp";
  make_dirs(tmp_dir);
  const GeneratedFiles files = reserve_generated_files(tmp_dir, stamp);

  try {
    Keywords kw{{"iterations", args.get("iterations", Value(5))}, {"return_statistics", Value(true)}};
    for (auto& entry : llm_keywords(args)) kw.push_back(std::move(entry));
    host.call(kCliGenerativeSolve, {Value(prompt), Value(files.model), Value(files.data)}, kw);
  } catch (const Error& e) {
    host.print_err(std::string("Error during generation: ") + e.what());
    return 4;
  }

  Object results;
  try {
    // an LLM wrote the model: it may not include files
    results = run_solve(host, files.model, files.data, solver_key, kCliSolve, untrusted_source());
  } catch (const Error& e) {
    host.print_err(std::string("Error solving generated model: ") + e.what());
    return 1;
  }

  const std::string request = kFeedbackRequest + host.json(results, true);
  Object feedback;
  try {
    feedback = host.call(kCliGenerativeFeedback, {Value(request), Value(files.model), Value(files.data)},
                         llm_keywords(args));
  } catch (const Error& e) {
    host.print_err(std::string("Error during feedback/translation: ") + e.what());
    return 4;
  }

  const std::string report = insight_report(prompt, feedback_summary(host, feedback));
  emit_result(host, args.get("out_file"), report);
  return 0;
}

}  // namespace ostrel::cli
