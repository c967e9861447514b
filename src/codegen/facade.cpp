#include "codegen/facade.h"

namespace ostrel::codegen {

ValueError unknown_mode_error(const std::string& mode_text) { return ValueError("Unknown mode: " + mode_text); }

}  // namespace ostrel::codegen
