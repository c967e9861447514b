// generative_solve: asks a model for an OPL model file and data file, checks
// them with the front end, and asks again with the error until they pass or
// the rounds run out; then writes the best pair as whole files.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "genai/provider.h"

namespace ostrel::genai {

// What the front end said about one pair of files.
struct CheckOutcome {
  bool checked = false;  // false: no front end was available, nothing was checked
  bool parses = false;   // the model and data compiled into a script
  bool solved = false;   // the solve call returned results
  std::string status;    // the solver status of the results ("OPTIMAL", ...)
  std::optional<double> objective;
  std::string error;     // the compile or solve error, or the results' message
  // The warnings the check logged under the logger "ostrel" (each once), which
  // it holds back: they name the files kCheckedModelName and kCheckedDataName.
  // The generation tells those of the pair it writes, under the names written.
  std::vector<std::string> warnings;
};

// The names a check gives the files in its messages (an LLM wrote them, and
// reads its errors under these names).
inline constexpr const char* kCheckedModelName = "model.mod";
inline constexpr const char* kCheckedDataName = "data.dat";

// Checks one pair. Gets the texts and the paths of copies in a scratch
// directory (for a solve that reads files).
using Checker = std::function<CheckOutcome(const std::string& model_text, const std::string& data_text,
                                           const std::string& model_path, const std::string& data_path)>;

struct GenerationRequest {
  std::string prompt;
  std::string model_path;
  std::string data_path;
  int iterations = 5;  // rounds; fewer than one counts as one
  std::string method;  // a method id; empty for the default
  std::string model_name;  // empty for the provider's default
  std::string grammar;     // the language reference sent as context; may be empty
};

// Returns the statistics map (see the keys in generation.cpp). Before the
// first request the two files are checked (require_writable_file; one file
// named as both is a ValueError). Throws GenAIError when the provider fails
// or no reply held a model; the two files are then left as they were.
Value generative_solve(const GenerationRequest& request, Provider& provider, const Checker& checker);

}  // namespace ostrel::genai
