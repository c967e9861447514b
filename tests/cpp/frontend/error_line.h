// The first line of the report of the front-end error that f raises, or ""
// when it raises none.
#pragma once

#include <string>

#include "frontend/diagnostics.h"

namespace ostrel::frontend {

template <class F>
std::string error_line(F&& f) {
  try {
    f();
  } catch (const OplError& e) {
    std::string s = e.what();
    return s.substr(0, s.find('\n'));
  }
  return "";
}

}  // namespace ostrel::frontend
