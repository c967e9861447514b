/*
 * Each thread keeps its own list of foreign error origins.
 */
#include "core/errors.h"

namespace ostrel {

std::vector<ErrorOrigin>& foreign_error_origins() {
  thread_local std::vector<ErrorOrigin> origins;
  return origins;
}

}  // namespace ostrel
