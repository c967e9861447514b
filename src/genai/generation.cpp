#include "genai/generation.h"

#include <chrono>
#include <memory>

#include "core/log.h"
#include "core/stop.h"
#include "genai/errors.h"
#include "genai/file_io.h"
#include "genai/methods.h"
#include "genai/prompts.h"
#include "genai/reply_parser.h"
#include "genai/session.h"

namespace ostrel::genai {

namespace {

const Logger& logger() {
  static const Logger log("ostrel.genai");
  return log;
}

// Keeps the method's state between rounds and builds each round's requests.
class Strategy {
 public:
  Strategy(Session& s, std::string method) : s_(s), method_(std::move(method)) {}
  virtual ~Strategy() = default;
  virtual void prepare() {}
  virtual std::vector<std::vector<ChatMessage>> requests(int round) = 0;
  virtual void after_round(const Attempt& best) = 0;

 protected:
  ChatMessage system() const { return {"system", prompts::system(s_.request().grammar)}; }
  std::vector<ChatMessage> fresh(const Attempt* previous, const std::vector<std::string>& notes,
                                 const std::string& title) const {
    std::optional<AttemptReport> report;
    if (previous) report = previous->report();
    return {system(), {"user", prompts::fresh_attempt(s_.request().prompt, method_, report ? &*report : nullptr,
                                                      notes, title)}};
  }
  Session& s_;
  std::string method_;
};

// One conversation: the error goes back as the next user message.
// Used by the default method, "Standard" and "Chain of Thought".
class ConversationStrategy : public Strategy {
 public:
  using Strategy::Strategy;
  std::vector<std::vector<ChatMessage>> requests(int round) override {
    if (round == 1) conversation_ = {system(), {"user", prompts::task(s_.request().prompt, method_)}};
    return {conversation_};
  }
  void after_round(const Attempt& best) override {
    conversation_.push_back({"assistant", best.reply});
    conversation_.push_back({"user", prompts::repair(best.report(), method_)});
    // Long repair threads keep the task and the last two exchanges.
    while (conversation_.size() > 6) conversation_.erase(conversation_.begin() + 2, conversation_.begin() + 4);
  }

 private:
  std::vector<ChatMessage> conversation_;
};

// Tree of thoughts: several branches per round, each with its own approach;
// the best candidate (by the check) is expanded in the next round.
class TreeStrategy : public Strategy {
 public:
  using Strategy::Strategy;
  std::vector<std::vector<ChatMessage>> requests(int round) override {
    const auto& hints = prompts::branch_hints();
    std::size_t width = round == 1 ? hints.size() : 2;
    std::vector<std::vector<ChatMessage>> out;
    for (std::size_t b = 0; b < width; ++b)
      out.push_back(fresh(parent_ ? &*parent_ : nullptr, {hints[(b + round - 1) % hints.size()]}, "Approach"));
    return out;
  }
  void after_round(const Attempt& best) override { parent_ = best; }

 private:
  std::optional<Attempt> parent_;
};

// KESTA: extract a structured specification first, then translate it.
class KestaStrategy : public Strategy {
 public:
  using Strategy::Strategy;
  void prepare() override {
    spec_ = s_.ask({system(), {"user", prompts::kesta_specification(s_.request().prompt)}}, "specification");
  }
  std::vector<std::vector<ChatMessage>> requests(int) override {
    return {fresh(last_ ? &*last_ : nullptr, {spec_}, "Specification")};
  }
  void after_round(const Attempt& best) override { last_ = best; }

 private:
  std::string spec_;
  std::optional<Attempt> last_;
};

// Chain of experts: analyst, modeller, programmer; after a failure a
// reviewing expert diagnoses it for the programmer's next attempt.
class ExpertsStrategy : public Strategy {
 public:
  using Strategy::Strategy;
  void prepare() override {
    const std::string& p = s_.request().prompt;
    std::string analysis = s_.ask({system(), {"user", prompts::expert_analyst(p)}}, "analyst");
    formulation_ = s_.ask({system(), {"user", prompts::expert_modeller(p, analysis)}}, "modeller");
  }
  std::vector<std::vector<ChatMessage>> requests(int) override {
    std::vector<std::string> notes{formulation_};
    if (!diagnosis_.empty()) notes.push_back("Reviewer's diagnosis of the earlier attempt: " + diagnosis_);
    return {fresh(last_ ? &*last_ : nullptr, notes, "The team's notes")};
  }
  void after_round(const Attempt& best) override {
    last_ = best;
    if (s_.rounds_left() > 0)
      diagnosis_ = s_.ask({system(), {"user", prompts::expert_debugger(s_.request().prompt, best.report())}},
                          "reviewer");
  }

 private:
  std::string formulation_, diagnosis_;
  std::optional<Attempt> last_;
};

// Reflexion: after a failure the model writes a lesson; every new attempt
// starts afresh with all lessons so far and the last attempt.
class ReflexionStrategy : public Strategy {
 public:
  using Strategy::Strategy;
  std::vector<std::vector<ChatMessage>> requests(int) override {
    return {fresh(last_ ? &*last_ : nullptr, lessons_, "Lessons from your earlier attempts")};
  }
  void after_round(const Attempt& best) override {
    last_ = best;
    if (s_.rounds_left() > 0)
      lessons_.push_back(
          s_.ask({system(), {"user", prompts::reflection(s_.request().prompt, best.report())}}, "reflection"));
  }

 private:
  std::vector<std::string> lessons_;
  std::optional<Attempt> last_;
};

std::unique_ptr<Strategy> make_strategy(Session& s, const std::string& method) {
  if (method == "ostrel_tree_of_thoughts") return std::make_unique<TreeStrategy>(s, method);
  if (method == "ostrel_kesta") return std::make_unique<KestaStrategy>(s, method);
  if (method == "ostrel_chain_of_experts") return std::make_unique<ExpertsStrategy>(s, method);
  if (method == "ostrel_reflexion") return std::make_unique<ReflexionStrategy>(s, method);
  return std::make_unique<ConversationStrategy>(s, method);
}

// The warnings of the check of the pair written, under the names of the
// files written (the check names them kCheckedModelName and kCheckedDataName).
void tell_warnings(const std::vector<std::string>& warnings, const GenerationRequest& req) {
  const Logger log("ostrel");
  const std::pair<std::string, std::string> names[] = {{kCheckedModelName, req.model_path},
                                                       {kCheckedDataName, req.data_path}};
  for (std::string text : warnings) {
    for (const auto& [checked, written] : names) {
      if (text.compare(0, checked.size() + 1, checked + ":") == 0) {
        text.replace(0, checked.size(), written);
        break;
      }
    }
    log.warning(text);
  }
}

}  // namespace

Value generative_solve(const GenerationRequest& request, Provider& provider, const Checker& checker) {
  auto started = std::chrono::steady_clock::now();
  GenerationRequest req = request;
  req.method = req.method.empty() ? default_method_id() : normalize_method_id(req.method);
  if (req.model_name.empty()) req.model_name = provider.default_model();
  const int rounds = std::max(1, req.iterations);
  // every file the generation writes is checked before the first request
  require_writable_file(req.model_path);
  require_writable_file(req.data_path);
  refuse_one_file_as_both(req.model_path, req.data_path);

  Session session(req, provider, checker, rounds);
  auto strategy = make_strategy(session, req.method);
  strategy->prepare();
  for (int round = 1; round <= rounds; ++round) {
    core::check_stop();
    session.begin_round(round);
    const Attempt* round_best = nullptr;
    for (const auto& messages : strategy->requests(round)) {
      core::check_stop();
      const Attempt& a = session.attempt(messages);
      if (!round_best || a.rank() >= round_best->rank()) round_best = &a;
      if (a.accepted()) break;
    }
    logger().log_lazy(LogLevel::Info, [&] {
      return "round " + std::to_string(round) + " of " + std::to_string(rounds) + ": " +
             (round_best->accepted() ? std::string("accepted") : round_best->report().problem);
    });
    if (round_best->accepted()) break;
    if (round < rounds) strategy->after_round(*round_best);
  }

  const Attempt* best = session.best();
  if (!best || !best->files)
    throw GenAIError(GenAIError::Kind::NoModel,
                     "the " + provider.id() + " model '" + req.model_name + "' gave no model file in " +
                         std::to_string(session.rounds_used()) +
                         " round(s): its replies held no fenced code block with OPL code");
  write_files_atomically({{req.model_path, best->files->model}, {req.data_path, best->files->data}});
  tell_warnings(best->check.warnings, req);
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return session.statistics(*best, elapsed);
}

}  // namespace ostrel::genai
