/*
 * Holds the fixed table of seven generation methods, whose first entry is the default, and maps
 * user input onto a method id. Input is trimmed and lowercased, then compared with each id and
 * with each lowercased display name. For example, " Chain of Thought " matches and becomes
 * "ostrel_chain_of_thought".
 */
#include "genai/methods.h"

#include <algorithm>
#include <cctype>

#include "core/errors.h"
#include "genai/environment.h"

namespace ostrel::genai {

const std::vector<MethodInfo>& generation_methods() {
  // Built once on first use, so the references returned by both functions stay valid.
  static const std::vector<MethodInfo> methods{
      {"Tessary", "ostrel_generative"},
      {"Standard", "ostrel_standard"},
      {"Chain of Thought", "ostrel_chain_of_thought"},
      {"Tree of Thoughts", "ostrel_tree_of_thoughts"},
      {"KESTA", "ostrel_kesta"},
      {"Chain of Experts", "ostrel_chain_of_experts"},
      {"Reflexion", "ostrel_reflexion"},
  };
  return methods;
}

const std::string& default_method_id() { return generation_methods().front().id; }

std::string normalize_method_id(const std::string& name) {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  std::string n = lower(trim(name));
  std::string ids;
  for (const auto& m : generation_methods()) {
    if (n == m.id || n == lower(m.display_name)) return m.id;
    // The list of ids is gathered in the same loop; it is complete only when nothing matched,
    // which is the only case that uses it.
    ids += (ids.empty() ? "" : ", ") + m.id;
  }
  throw ValueError("Unsupported generation method '" + name + "'. Expected one of: " + ids + ".");
}

}  // namespace ostrel::genai
