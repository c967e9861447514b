// Conversion between host objects and core values, and the mapping of core
// errors onto the host's exceptions. Shared by every extension module.
#pragma once

#include <pybind11/pybind11.h>

#include "core/value.h"

namespace ostrel::py {

namespace pyb = pybind11;

// Containers nested deeper than this are refused by to_value: the core
// walks trees by recursion, and a tree built by hand in Python (a chain of
// ten thousand '+' nodes) would otherwise exhaust the stack. Our own front
// end nests a few hundred levels at most.
constexpr int kMaxNesting = 1000;

// None, bool, int, float, str, list, tuple and dict (keys of the same
// kinds); any other type raises TypeError naming it. Containers nested
// deeper than kMaxNesting raise ValueError.
Value to_value(pyb::handle obj);
// to_value for a model tree or its data handed to the generator: a tree
// nested too deeply raises ModelError naming `what`.
Value to_model_tree(pyb::handle obj, const char* what);
pyb::object to_python(const Value& v);

// Translates the core's exceptions into the host's for this module; also
// installs the logging sink. Call once from each PYBIND11_MODULE.
void init_module_common(pyb::module_& m);

// The ModelError class object of ostrel.model_error.
pyb::object model_error_class();

// `from module import name`: a missing name is an ImportError.
pyb::object import_name(const char* module, const char* name);

}  // namespace ostrel::py
