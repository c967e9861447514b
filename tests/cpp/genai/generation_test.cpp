#include "genai/generation.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "genai/errors.h"
#include "genai/file_io.h"

namespace ostrel::genai {
namespace {

// Answers from a script (then `fallback`), recording every request.
class ScriptedProvider : public Provider {
 public:
  std::deque<std::string> script;
  std::string fallback;
  std::vector<std::vector<ChatMessage>> requests;
  std::string id() const override { return "openai"; }
  std::string default_model() const override { return "default-model"; }
  std::vector<std::string> list_models() override { return {}; }
  ChatReply chat(const std::string&, const std::vector<ChatMessage>& messages) override {
    requests.push_back(messages);
    std::string text = fallback;
    if (!script.empty()) text = script.front(), script.pop_front();
    return {text, std::nullopt, std::nullopt};
  }
};

std::string files(const std::string& model) {
  return "```opl model.mod\n" + model + "\n```\n```opl data.dat\nn = 1;\n```";
}

// "bad" does not compile, "loose" solves as infeasible, anything else is optimal.
CheckOutcome check(const std::string& model, const std::string&, const std::string&, const std::string&) {
  CheckOutcome c;
  c.checked = true;
  c.parses = model.find("bad") == std::string::npos;
  if (!c.parses) {
    c.error = "syntax error near 'bad'";
    return c;
  }
  c.solved = true;
  c.status = model.find("loose") == std::string::npos ? "OPTIMAL" : "INFEASIBLE";
  if (c.status == "OPTIMAL") c.objective = 3.0;
  return c;
}

std::string all_text(const std::vector<ChatMessage>& messages) {
  std::string s;
  for (const auto& m : messages) s += m.content + "\n";
  return s;
}

struct Fixture : ::testing::Test {
  ScratchDir dir;
  ScriptedProvider provider;
  GenerationRequest request(const std::string& method, int iterations) {
    GenerationRequest r;
    r.prompt = "THE TASK";
    r.model_path = dir.path() + "/m.mod";
    r.data_path = dir.path() + "/m.dat";
    r.iterations = iterations;
    r.method = method;
    return r;
  }
};

TEST_F(Fixture, ConversationSendsErrorsBackAndKeepsTheTaskWhenTrimmed) {
  provider.fallback = files("bad");
  Value stats = generative_solve(request("", 5), provider, check);
  ASSERT_EQ(provider.requests.size(), 5u);
  const auto& last = provider.requests.back();
  EXPECT_EQ(last.size(), 6u);  // system, task, and the last two exchanges
  EXPECT_NE(last[1].content.find("THE TASK"), std::string::npos);
  EXPECT_NE(last.back().content.find("syntax error near 'bad'"), std::string::npos);
  EXPECT_EQ(stats.at("rounds").as_int(), 5);
  EXPECT_FALSE(stats.at("parses").truthy());
  EXPECT_TRUE(stats.at("prompt_tokens").is_none());
  EXPECT_EQ(stats.at("model_name").as_text(), "default-model");
  EXPECT_EQ(read_text_file(dir.path() + "/m.mod"), "bad\n");  // the best there was
}

TEST_F(Fixture, TreeOfThoughtsExpandsTheBestBranch) {
  provider.script = {"no code", files("bad"), files("loose"), files("good")};
  Value stats = generative_solve(request("Tree of Thoughts", 3), provider, check);
  ASSERT_EQ(provider.requests.size(), 4u);  // three branches, then the first child succeeds
  std::string child = all_text(provider.requests[3]);
  EXPECT_NE(child.find("loose"), std::string::npos);
  EXPECT_NE(child.find("INFEASIBLE"), std::string::npos);
  EXPECT_EQ(stats.at("method").as_text(), "ostrel_tree_of_thoughts");
  EXPECT_TRUE(stats.at("solves").truthy());
  EXPECT_EQ(stats.at("objective_value").as_double(), 3.0);
  EXPECT_EQ(stats.at("history").as_list().size(), 4u);
}

TEST_F(Fixture, ExtraCallsOnlyBetweenRounds) {
  // Reflexion: attempt, reflection, attempt. Chain of experts: analyst,
  // modeller, attempt, reviewer, attempt. KESTA: specification, attempt, attempt.
  struct Case {
    const char* method;
    std::size_t calls;
  };
  for (Case c : {Case{"ostrel_reflexion", 3}, Case{"ostrel_chain_of_experts", 5}, Case{"ostrel_kesta", 3}}) {
    ScriptedProvider p;
    p.fallback = files("bad");
    generative_solve(request(c.method, 2), p, check);
    EXPECT_EQ(p.requests.size(), c.calls) << c.method;
  }
}

TEST_F(Fixture, NoModelInAnyRoundThrowsAndWritesNothing) {
  provider.fallback = "Sorry.";
  try {
    generative_solve(request("", 2), provider, check);
    FAIL() << "no error";
  } catch (const GenAIError& e) {
    EXPECT_EQ(e.kind(), GenAIError::Kind::NoModel);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/m.mod"));
}

}  // namespace
}  // namespace ostrel::genai
