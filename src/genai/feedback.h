// generative_feedback: asks a model about an existing model and data pair.
#pragma once

#include <string>

#include "core/value.h"
#include "genai/provider.h"

namespace ostrel::genai {

struct FeedbackRequest {
  std::string prompt;
  std::string model_path;
  std::string data_path;
  std::string model_name;  // empty for the provider's default
  std::string grammar;     // may be empty
};

// Reads both files (FileError when one cannot be read) and returns a map
// with the texts "feedback" and "summary", and "provider" and "model_name".
Value generative_feedback(const FeedbackRequest& request, Provider& provider);

}  // namespace ostrel::genai
