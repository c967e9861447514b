/*
 * Keeps the record of one generation run. ask times each provider call and sums its seconds and
 * token counts. attempt asks once, pulls the model and data files from the reply, writes them to a
 * scratch directory and runs the checker on them. The result is stored as an Attempt. Attempts are
 * kept in order and ranked by how far their files got, and best and statistics read that history
 * back.
 */
#include "genai/session.h"

#include <chrono>

#include "core/log.h"
#include "genai/file_io.h"

namespace ostrel::genai {

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void add(std::optional<std::int64_t>& total, const std::optional<std::int64_t>& part) {
  // An absent part leaves the total unchanged, so a total stays empty until some reply reports a
  // count: empty plus 10 gives 10.
  if (part) total = total.value_or(0) + *part;
}

Value optional_int(const std::optional<std::int64_t>& v) { return v ? Value(*v) : Value(); }

std::string status_problem(const CheckOutcome& c) {
  std::string s = "The files compile and solve, but the solver reports the status " + c.status;
  if (!c.error.empty()) s += " (" + c.error + ")";
  // Only INFEASIBLE and UNBOUNDED get a hint; any other status just ends the sentence with a
  // period.
  if (c.status == "INFEASIBLE")
    return s + ": no assignment satisfies all constraints. Look for contradicting constraints or data, wrong "
               "signs or directions, or bounds that are too tight.";
  if (c.status == "UNBOUNDED")
    return s + ": the objective improves without end. Look for missing constraints or bounds, or a wrong "
               "objective sense.";
  return s + ".";
}

}  // namespace

bool Attempt::success() const {
  // An empty status counts as optimal once the files have solved.
  return files && check.checked && check.parses && check.solved && (check.status.empty() || check.status == "OPTIMAL");
}

// A pair that was never checked is accepted as soon as it exists.
bool Attempt::accepted() const { return files && (!check.checked || success()); }

int Attempt::rank() const {
  if (!files) return 0;
  // An unchecked pair ranks the same as a rejected one, below a pair that compiles.
  if (!check.checked) return 1;
  if (!check.parses) return 1;
  if (!check.solved) return 2;
  return success() ? 4 : 3;
}

AttemptReport Attempt::report() const {
  AttemptReport r;
  r.had_files = files.has_value();
  if (files) r.model = files->model, r.data = files->data;
  // The problem text stays empty for an unchecked pair and for a success.
  if (!files)
    r.problem = "Your reply held no model file: give the model and the data as fenced code blocks opened with "
                "```opl model.mod and ```opl data.dat.";
  else if (!check.checked)
    r.problem.clear();
  else if (!check.parses)
    r.problem = "The front end rejected the files:\n" + check.error;
  else if (!check.solved)
    r.problem = "The files compile, but solving them failed:\n" + check.error;
  else if (!success())
    r.problem = status_problem(check);
  return r;
}

std::string Session::ask(const std::vector<ChatMessage>& messages, const std::string& purpose) {
  auto t = std::chrono::steady_clock::now();
  ChatReply reply = provider_.chat(request_.model_name, messages);
  double seconds = seconds_since(t);
  // Seconds and token counts accumulate across the whole session, including calls that are not
  // attempts.
  llm_seconds_ += seconds;
  Logger("ostrel.genai").log_lazy(LogLevel::Debug, [&] {
    return request_.method + " round " + std::to_string(round_) + ": " + purpose + " from " + provider_.id() + "/" +
           request_.model_name + " in " + std::to_string(seconds) + " s (" + std::to_string(reply.text.size()) +
           " characters)";
  });
  ++calls_;
  add(prompt_tokens_, reply.prompt_tokens);
  add(completion_tokens_, reply.completion_tokens);
  return reply.text;
}

const Attempt& Session::attempt(const std::vector<ChatMessage>& messages) {
  Attempt a;
  a.round = round_;
  // Branches count the attempts within the current round and restart at 1 after begin_round.
  a.branch = ++branch_;
  double before = llm_seconds_;
  a.reply = ask(messages, "attempt");
  // The difference taken around ask is this call's model time.
  a.llm_seconds = llm_seconds_ - before;
  a.files = extract_files(a.reply);
  if (a.files) {
    auto t = std::chrono::steady_clock::now();
    // The checker gets both the texts and the paths of the files written here; an empty data text
    // is still written as a file.
    ScratchDir scratch;
    std::string model_path = scratch.write("model.mod", a.files->model);
    std::string data_path = scratch.write("data.dat", a.files->data);
    a.check = checker_(a.files->model, a.files->data, model_path, data_path);
    a.check_seconds = seconds_since(t);
    check_seconds_ += a.check_seconds;
  }
  // A deque keeps the returned reference valid when later attempts are appended.
  attempts_.push_back(std::move(a));
  return attempts_.back();
}

const Attempt* Session::best() const {
  const Attempt* best = nullptr;
  for (const auto& a : attempts_)
    if (!best || a.rank() >= best->rank()) best = &a;
  return best;
}

Value Session::statistics(const Attempt& fin, double elapsed_seconds) const {
  Value history = Value::list();
  for (const auto& a : attempts_) {
    // Error is null for a success and for an unchecked pair; otherwise it is the report's problem
    // text.
    history.as_list().push_back(Value::map({
        {"round", a.round},
        {"branch", a.branch},
        {"has_model", a.files.has_value()},
        {"parses", a.check.parses},
        {"solves", a.success()},
        {"status", a.check.status.empty() ? Value() : Value(a.check.status)},
        {"error", a.success() || (a.files && !a.check.checked) ? Value() : Value(a.report().problem)},
        {"llm_seconds", a.llm_seconds},
        {"check_seconds", a.check_seconds},
    }));
  }
  std::optional<std::int64_t> total;
  // The total exists when either count does, with a missing one counted as 0: 120 prompt tokens
  // and no completion count give 120.
  if (prompt_tokens_ || completion_tokens_) total = prompt_tokens_.value_or(0) + completion_tokens_.value_or(0);
  AttemptReport r = fin.report();
  return Value::map({
      {"method", request_.method},
      {"provider", provider_.id()},
      {"model_name", request_.model_name},
      {"model_path", request_.model_path},
      {"data_path", request_.data_path},
      {"iterations", request_.iterations},
      {"rounds", round_},
      {"llm_calls", calls_},
      {"checked", fin.check.checked},
      {"parses", fin.check.parses},
      {"solves", fin.success()},
      {"status", fin.check.status.empty() ? Value() : Value(fin.check.status)},
      {"objective_value", fin.check.objective ? Value(*fin.check.objective) : Value()},
      {"last_error", r.problem.empty() ? Value() : Value(r.problem)},
      {"elapsed_seconds", elapsed_seconds},
      {"llm_seconds", llm_seconds_},
      {"check_seconds", check_seconds_},
      {"prompt_tokens", optional_int(prompt_tokens_)},
      {"completion_tokens", optional_int(completion_tokens_)},
      {"total_tokens", optional_int(total)},
      {"history", history},
  });
}

}  // namespace ostrel::genai
