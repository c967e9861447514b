#include "genai/environment.h"

#include <gtest/gtest.h>

#include <map>

#include "genai/http_transport.h"

namespace ostrel::genai {
namespace {

TEST(Redact, ReplacesEveryOccurrenceOfEachSecret) {
  EXPECT_EQ(redact("key sk-abcdef and sk-abcdef again", {"sk-abcdef"}), "key *** and *** again");
  EXPECT_EQ(redact("aaaa-aaaa", {"aaaa"}), "***-***");
  EXPECT_EQ(redact("short ab stays", {"ab", ""}), "short ab stays");
}

TEST(UrlForMessages, DropsQueryAndUserInformation) {
  EXPECT_EQ(url_for_messages("https://u:secret@host:8/v1/models?key=abc#f"), "https://host:8/v1/models");
  EXPECT_EQ(url_for_messages("http://host/a@b"), "http://host/a@b");
}

TEST(HttpTimeouts, ReadFromEnvironmentWithDefaults) {
  std::map<std::string, std::string> vars{{"OSTREL_LLM_TIMEOUT", "0.25"}, {"OSTREL_LLM_CONNECT_TIMEOUT", "-3"}};
  Environment env = [&](const std::string& n) -> std::optional<std::string> {
    auto it = vars.find(n);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  HttpTimeouts t = HttpTimeouts::from_environment(env);
  EXPECT_DOUBLE_EQ(t.total_seconds, 0.25);
  EXPECT_DOUBLE_EQ(t.connect_seconds, HttpTimeouts().connect_seconds);  // unusable value ignored
}

}  // namespace
}  // namespace ostrel::genai
