// Conversion between host objects and core values, and the mapping of core
// errors onto the host's exceptions. Shared by every extension module.
#pragma once

#include <pybind11/pybind11.h>

#include "core/value.h"

namespace ostrel::py {

namespace pyb = pybind11;

// None, bool, int, float, str, list, tuple and dict (keys of the same
// kinds); any other type raises TypeError naming it.
Value to_value(pyb::handle obj);
pyb::object to_python(const Value& v);

// Translates the core's exceptions into the host's for this module; also
// installs the logging sink. Call once from each PYBIND11_MODULE.
void init_module_common(pyb::module_& m);

// The ModelError class object of ostrel.model_error.
pyb::object model_error_class();

}  // namespace ostrel::py
