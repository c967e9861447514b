// ostrel._value: the core's dynamic value seen from the host, for checking
// its text forms and key semantics against the host's own.
#include <pybind11/pybind11.h>

#include "core/value.h"
#include "python/common/pyvalue.h"

namespace pyb = pybind11;
using ostrel::Value;
using ostrel::py::to_python;
using ostrel::py::to_value;

// Each binding converts its arguments with to_value on every call, so what comes back is the
// core's answer for the converted value, which may differ from the host object it was given.
PYBIND11_MODULE(_value, m) {
  ostrel::py::init_module_common(m);
  m.doc() = "Text forms and key semantics of the core's dynamic value.";
  m.def("repr", [](pyb::handle o) { return to_value(o).repr(); }, "repr() of the value as the core writes it.");
  m.def("str", [](pyb::handle o) { return to_value(o).str(); }, "str() of the value as the core writes it.");
  m.def("literal", [](pyb::handle o) { return to_value(o).literal(); },
        "The value as a literal of the generated script.");
  // Converts into the core's value and back, so any difference from the input shows what the two
  // conversions change.
  m.def("roundtrip", [](pyb::handle o) { return to_python(to_value(o)); }, "Converts in and out again.");
  m.def("truthy", [](pyb::handle o) { return to_value(o).truthy(); });
  m.def("to_int", [](pyb::handle o) { return to_value(o).to_int(); });
  m.def("to_double", [](pyb::handle o) { return to_value(o).to_double(); });
  m.def("equal", [](pyb::handle a, pyb::handle b) { return to_value(a) == to_value(b); });
  // Both sides are converted separately and ordered by the core's compare, not by the host's own
  // ordering.
  m.def("compare", [](pyb::handle a, pyb::handle b) { return ostrel::compare(to_value(a), to_value(b)); });
  m.def(
      "build_map",
      [](pyb::list pairs) {
        Value out = Value::map();
        // Pairs are set in list order, so where two keys count as one under the map's key rules,
        // the result shows what a later set does to the earlier entry.
        for (auto p : pairs) {
          // Each item must cast to a tuple of at least two entries; entries after the second are
          // ignored.
          auto t = p.cast<pyb::tuple>();
          out.as_map().set(to_value(t[0]), to_value(t[1]));
        }
        return to_python(out);
      },
      "A map built by setting each (key, value) pair in order.");
}
