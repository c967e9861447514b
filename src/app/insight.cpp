/*
 * Reserves a non-clashing pair of generated model and data files, removes the ones left empty,
 * picks the plain-language explanation out of a feedback result and wraps it in a markdown report.
 * The caller reserves the files first and cleans up unfilled ones afterwards.
 */
#include "app/insight.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "app/files.h"
#include "app/front_end.h"

namespace ostrel::app {

const char* const kFeedbackRequest =
    "Translate the following optimization solution into clear, non-technical language targeting a lay user. "
    "Include key findings and suggested next steps.\n\nSolution:\n";

GeneratedFiles reserve_generated_files(const std::string& dir, const std::string& stamp) {
  const std::string base = dir + "/gen_ostrel_" + stamp;
  for (long i = 0;; ++i) {
    const std::string stem = i == 0 ? base : base + "_" + std::to_string(i);
    GeneratedFiles files{stem + ".mod", stem + ".dat"};
    // A name that is already taken makes the whole pair move on to the next numbered stem, so the
    // model and data names always share one stem.
    if (!create_new_file(files.model)) continue;
    try {
      if (create_new_file(files.data)) return files;
    } catch (...) {
      ::remove(files.model.c_str());
      // The model file just created is removed before the error goes on, so a failed reservation
      // leaves no half pair behind.
      throw;
    }
    ::remove(files.model.c_str());
  }
}

void remove_unfilled(const GeneratedFiles& files) {
  for (const std::string* path : {&files.model, &files.data}) {
    struct stat st;
    // Using lstat means a symbolic link under the name is judged as the link itself, not its
    // target, so a link is never unlinked here.
    if (::lstat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(path->c_str());
  }
}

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

}  // namespace ostrel::app
