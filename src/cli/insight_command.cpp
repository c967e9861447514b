// The insight sub-command: generate a model for the prompt, solve it, have
// the solution explained and write the markdown report.
#include <cerrno>
#include <ctime>

#include "app/files.h"
#include "app/front_end.h"
#include "app/insight.h"
#include "cli/commands.h"
#include "core/log.h"

namespace ostrel::cli {

int insight_command(Host& host, const ParsedArgs& args) {
  const std::string prompt = args.get("prompt").str();
  const std::string solver_key = solver_key_for(args.get("solver", Value("highs")).str());

  // every output is checked before the first request to the provider: the
  // report file, and the folder tmp/ of the working folder, which keeps the
  // generated files under names stamped with the time
  std::optional<std::string> out_file;
  if (auto file = nonempty_text(args.get("out_file"))) {
    if (refuses_unwritable(host, *file, "output file")) return 2;
    out_file = path_text(*file);
  }
  GeneratedFiles files;
  try {
    const std::string tmp_dir = current_dir() + "/tmp";
    try {
      make_dirs(tmp_dir);
    } catch (const OsError& e) {
      if (e.err() != EEXIST) throw;
      throw OsError(e.err(), tmp_dir, "not a folder");
    }
    files = reserve_generated_files(tmp_dir, file_stamp(std::time(nullptr)));
  } catch (const OsError& e) {
    host.print_err(std::string("Error: cannot make the files for the generated model: ") + e.what());
    return 2;
  }

  {
    // a generation that fails or is interrupted (Ctrl-C) leaves no empty
    // files behind: the names it reserved and did not fill are given back
    struct Unfilled {
      const GeneratedFiles& files;
      bool generated = false;
      ~Unfilled() {
        if (!generated) remove_unfilled(files);
      }
    } unfilled{files};
    try {
      // the solve below tells the warnings of the generated model, under the
      // same name: the generation's own are held back
      LogHold told_by_the_solve("ostrel");
      Keywords kw{{"iterations", args.get("iterations", Value(5))}, {"return_statistics", Value(true)}};
      for (auto& entry : llm_keywords(args)) kw.push_back(std::move(entry));
      host.call(kCliGenerativeSolve, {Value(prompt), Value(files.model), Value(files.data)}, kw);
      unfilled.generated = true;
    } catch (const Error& e) {
      host.print_err(std::string("Error during generation: ") + e.what());
      return 4;
    }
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
  if (!out_file) {
    host.print_out(report);
    return 0;
  }
  try {
    // the generated files got new names after the check; the report never replaces one
    refuse_writing_over_inputs(*out_file, {files.model, files.data});
    return emit_result(host, args.get("out_file"), report) ? 0 : 1;
  } catch (const ValueError& e) {
    host.print_err(std::string("Error: ") + e.what());
    return 2;
  } catch (const OsError& e) {
    host.print_err(std::string("Error: cannot write the output file: ") + e.what());
    return 1;
  }
}

}  // namespace ostrel::cli
