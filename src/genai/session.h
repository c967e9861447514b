// The bookkeeping of one generative_solve run: model calls with their
// timings and token counts, the attempts with their checks, the statistics.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "genai/generation.h"
#include "genai/prompts.h"
#include "genai/reply_parser.h"

namespace ostrel::genai {

struct Attempt {
  int round = 0;
  int branch = 0;
  std::string reply;
  std::optional<GeneratedFiles> files;
  CheckOutcome check;
  double llm_seconds = 0;
  double check_seconds = 0;

  // The front end accepted the pair and the solver found an optimum.
  bool success() const;
  // Good enough to stop: a success, or any pair when nothing can check it.
  bool accepted() const;
  // Orders attempts: no files < rejected < compiles < solves without an
  // optimum < success.
  int rank() const;
  AttemptReport report() const;
};

class Session {
 public:
  Session(const GenerationRequest& request, Provider& provider, const Checker& checker, int rounds)
      : request_(request), provider_(provider), checker_(checker), rounds_(rounds) {}

  const GenerationRequest& request() const { return request_; }
  // One model call; returns the reply text.
  std::string ask(const std::vector<ChatMessage>& messages, const std::string& purpose);
  // One model call whose reply should hold the files; extracts and checks them.
  const Attempt& attempt(const std::vector<ChatMessage>& messages);

  void begin_round(int round) { round_ = round, branch_ = 0; }
  int rounds_used() const { return round_; }
  int rounds_left() const { return rounds_ - round_; }
  // The best attempt so far (a later one wins a tie), or null.
  const Attempt* best() const;
  Value statistics(const Attempt& final_attempt, double elapsed_seconds) const;

 private:
  const GenerationRequest& request_;
  Provider& provider_;
  const Checker& checker_;
  int rounds_;
  int round_ = 0;
  int branch_ = 0;
  std::deque<Attempt> attempts_;
  int calls_ = 0;
  double llm_seconds_ = 0;
  double check_seconds_ = 0;
  std::optional<std::int64_t> prompt_tokens_, completion_tokens_;
};

}  // namespace ostrel::genai
