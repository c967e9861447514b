// The texts sent to the model by the generation methods and by feedback.
#pragma once

#include <string>
#include <vector>

namespace ostrel::genai {

// What the check of one attempt found, in words for the model.
struct AttemptReport {
  std::string model;  // the files of the attempt (empty when none)
  std::string data;
  bool had_files = false;
  std::string problem;  // what went wrong
};

namespace prompts {

// The system message: role, the language reference, the output format.
// `grammar` may be empty (the reference file is missing).
std::string system(const std::string& grammar);
// The task for a first attempt, with the method's own instructions.
std::string task(const std::string& prompt, const std::string& method);
// Asks for a corrected answer after a failed attempt, within a conversation.
std::string repair(const AttemptReport& report, const std::string& method);
// The task again, with an earlier attempt and what was wrong with it, for
// methods that start each round afresh; `notes` are the method's own notes
// (reflections, a diagnosis, a branch's approach).
std::string fresh_attempt(const std::string& prompt, const std::string& method, const AttemptReport* previous,
                          const std::vector<std::string>& notes, const std::string& notes_title);
// Tree of thoughts: the approach hints given to parallel branches.
const std::vector<std::string>& branch_hints();
// KESTA: asks for the structured problem specification.
std::string kesta_specification(const std::string& prompt);
// Chain of experts: the analyst's and the modeller's requests, and the
// debugger's request after a failed attempt.
std::string expert_analyst(const std::string& prompt);
std::string expert_modeller(const std::string& prompt, const std::string& analysis);
std::string expert_debugger(const std::string& prompt, const AttemptReport& report);
// Reflexion: asks for a short self-critique of a failed attempt.
std::string reflection(const std::string& prompt, const AttemptReport& report);

// Feedback on an existing model and data pair.
std::string feedback_system(const std::string& grammar);
std::string feedback_request(const std::string& prompt, const std::string& model, const std::string& data);

}  // namespace prompts
}  // namespace ostrel::genai
