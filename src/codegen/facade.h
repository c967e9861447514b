// The generator facade: which generator serves which mode.
#pragma once

#include <string>

#include "core/errors.h"

namespace ostrel::codegen {

// The one generator mode: the sparse (CSC) generator.
inline constexpr const char* kSparseMode = "csc";

// The error for any other mode; mode_text is the mode's text form.
ValueError unknown_mode_error(const std::string& mode_text);

}  // namespace ostrel::codegen
