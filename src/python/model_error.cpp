// ostrel.model_error: the ModelError exception class.
#include <pybind11/pybind11.h>

#include "python/common/pyvalue.h"

namespace pyb = pybind11;

PYBIND11_MODULE(model_error, m) {
  m.doc() = "The exception for semantic errors in a model.";
  pyb::object exception = pyb::reinterpret_borrow<pyb::object>(PyExc_Exception);
  pyb::dict ns;
  ns["__doc__"] = "Custom exception for semantic errors.";
  ns["__module__"] = "ostrel.model_error";
  pyb::object cls = pyb::reinterpret_borrow<pyb::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
      "ModelError", pyb::make_tuple(exception), ns);
  pyb::cpp_function init(
      [exception](pyb::object self, pyb::object message, pyb::object lineno) {
        self.attr("message") = message;
        self.attr("lineno") = lineno;
        std::string text;
        if (PyObject_IsTrue(lineno.ptr()))
          text = "Semantic Error (Line " + pyb::str(lineno).cast<std::string>() + "): " +
                 pyb::str(message).cast<std::string>();
        else
          text = "Semantic Error: " + pyb::str(message).cast<std::string>();
        exception.attr("__init__")(self, text);
      },
      pyb::name("init"), pyb::arg("self"), pyb::arg("message"), pyb::arg("lineno") = pyb::none());
  // A plain builtin function does not bind to instances; wrapped as an
  // instance method it behaves like a function defined in the class body.
  cls.attr("__init__") = pyb::reinterpret_steal<pyb::object>(PyInstanceMethod_New(init.ptr()));
  m.attr("ModelError") = cls;
}
