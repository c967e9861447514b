// The generation methods: prompting strategies of generative_solve.
#pragma once

#include <string>
#include <vector>

namespace ostrel::genai {

struct MethodInfo {
  std::string display_name;
  std::string id;
};

// The seven methods in their listing order; the first is the default.
const std::vector<MethodInfo>& generation_methods();
const std::string& default_method_id();
// Accepts a method id or display name (any letter case, blanks around
// ignored); anything else is a ValueError naming the ids.
std::string normalize_method_id(const std::string& name);

}  // namespace ostrel::genai
