// ostrel.tuple_bank: members of named (tuple) sets.
#include <pybind11/pybind11.h>

#include "codegen/data/tuple_bank.h"
#include "python/common/pyvalue.h"

namespace pyb = pybind11;
using ostrel::codegen::TupleBank;
using ostrel::py::to_python;
using ostrel::py::to_value;

PYBIND11_MODULE(tuple_bank, m) {
  ostrel::py::init_module_common(m);
  m.doc() = "Members of named sets, normalised into tuples.";
  pyb::class_<TupleBank>(m, "TupleBank", "Fetches and normalises the members of named tuple sets.")
      .def_static(
          "get_tuple_set",
          [](pyb::handle set_name, pyb::handle ast, pyb::handle data_dict) {
            // Each of the three handles goes through to_value before the lookup runs, and the
            // lookup's answer goes back through to_python.
            return to_python(TupleBank::get_tuple_set(to_value(set_name), to_value(ast), to_value(data_dict)));
          },
          pyb::arg("set_name"), pyb::arg("ast"), pyb::arg("data_dict"),
          "The members of a named set as a new list of (nested) tuples: data first, declarations second.")
      .def_static(
          "_to_tuple_recursive",
          [](pyb::object val) -> pyb::object {
            // Values the conversion leaves alone come back as the same object.
            bool wrapper = pyb::isinstance<pyb::dict>(val) && val.contains("elements");
            // A dict counts as a wrapper only when it has an "elements" key. Any other dict, like
            // an int or a string, is returned as the very same object. For example, {"a": 1} comes
            // back unchanged, while [1, [2]] goes on to the conversion.
            if (!wrapper && !pyb::isinstance<pyb::list>(val) && !pyb::isinstance<pyb::tuple>(val)) return val;
            // Only wrappers, lists and tuples reach this line, so a top-level scalar never makes
            // the round trip through to_value and to_python.
            return to_python(TupleBank::to_tuple_recursive(to_value(val)));
          },
          pyb::arg("val"), "Elements wrappers, lists and tuples become (nested) tuples; other values are returned unchanged.");
}
