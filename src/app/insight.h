// The insight run: generate a model for a prompt, solve it, have the
// solution explained in plain language and report it as markdown.
#pragma once

#include <string>

#include "app/host.h"

namespace ostrel::app {

// The model and data file names of one run inside `dir`:
// gen_ostrel_<stamp>.mod/.dat, else gen_ostrel_<stamp>_<i>.mod/.dat with the
// first i from 1 for which neither name is taken. Both files are created
// empty here, each only if its name is free, so two runs never share a name.
struct GeneratedFiles {
  std::string model;
  std::string data;
};
GeneratedFiles reserve_generated_files(const std::string& dir, const std::string& stamp);

// Removes each of the two files that is still empty: the names a run
// reserved and its generation did not fill (it failed or was stopped).
// A file with anything in it stays, and so does anything else under the
// name; a failure to remove is left alone.
void remove_unfilled(const GeneratedFiles& files);

// The explanation in a feedback result: a mapping's non-empty "feedback"
// entry, else its non-empty "summary" entry (either in its text form), else
// the whole mapping as JSON in its own key order; any other result in its
// text form.
std::string feedback_summary(Host& host, const Object& feedback);

// The report: headings, the prompt and the summary.
std::string insight_report(const std::string& prompt, const std::string& summary);

extern const char* const kFeedbackRequest;

}  // namespace ostrel::app
