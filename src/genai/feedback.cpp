/*
 * Reads the model and data files, sends the provider one system and one user message built from
 * them, and splits the reply into feedback and summary sections returned as a map. Both files are
 * read before any request, so an unreadable file costs no call.
 */
#include "genai/feedback.h"

#include "genai/errors.h"
#include "genai/file_io.h"
#include "genai/prompts.h"
#include "genai/reply_parser.h"

namespace ostrel::genai {

Value generative_feedback(const FeedbackRequest& request, Provider& provider) {
  std::string model = read_text_file(request.model_path);
  std::string data = read_text_file(request.data_path);
  // The name filled in here is also the one reported under "model_name".
  std::string model_name = request.model_name.empty() ? provider.default_model() : request.model_name;
  ChatReply reply = provider.chat(model_name, {{"system", prompts::feedback_system(request.grammar)},
                                               {"user", prompts::feedback_request(request.prompt, model, data)}});
  // A white-space-only reply is refused before splitting, naming provider and model.
  if (trim(reply.text).empty())
    throw GenAIError(GenAIError::Kind::BadReply, "the " + provider.id() + " model '" + model_name +
                                                     "' gave an empty answer");
  FeedbackSections sections = split_feedback(reply.text);
  return Value::map({{"feedback", sections.feedback},
                     {"summary", sections.summary},
                     {"provider", provider.id()},
                     {"model_name", model_name}});
}

}  // namespace ostrel::genai
