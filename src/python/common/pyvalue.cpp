/*
 * Converts Python objects to core Values and back, maps core exceptions to Python exceptions, and
 * forwards core log records to Python's logging. The recursive convert does the Python-to-Value
 * work, counting nesting only on lists, tuples and dicts. to_value and to_model_tree both start it
 * at depth zero and differ only in which error a too-deep tree raises. to_python rebuilds fresh
 * Python objects from a Value. init_module_common registers the exception translator for the
 * calling module, and a static flag makes sure the log sink is installed only on the first call.
 */
#include "python/common/pyvalue.h"

#include <cmath>
#include <string>
#include <unordered_map>

#include "core/errors.h"
#include "core/log.h"
#include "core/text_file.h"
#include "python/common/interrupt.h"

namespace ostrel::py {

namespace {

// Raised by the conversion below when containers nest too deeply.
class TooDeep : public ValueError {
 public:
  // The message carries the limit, e.g. "more than 1000 levels".
  TooDeep()
      : ValueError("the value is nested too deeply (more than " + std::to_string(kMaxNesting) + " levels)") {}
};

// depth is the number of container levels already entered above obj; scalars never add to it.
Value convert(pyb::handle obj, int depth) {
  PyObject* o = obj.ptr();
  if (o == Py_None) return Value();
  // Tested before PyLong_Check because Python's bool is a subclass of int, so True would otherwise
  // become the Int 1.
  if (PyBool_Check(o)) return Value(o == Py_True);
  if (PyLong_Check(o)) {
    int overflow = 0;
    // overflow is set for any int outside the long long range, e.g. 2**63 sets it to 1 and raises
    // OverflowError showing the repr.
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow) throw OverflowError("int too large for a 64-bit value: " + pyb::repr(obj).cast<std::string>());
    // -1 is both a valid result and the error marker, so only a pending Python error makes it a
    // failure; the int -1 itself converts normally.
    if (v == -1 && PyErr_Occurred()) throw pyb::error_already_set();
    return Value(static_cast<std::int64_t>(v));
  }
  if (PyFloat_Check(o)) return Value(PyFloat_AS_DOUBLE(o));
  if (PyUnicode_Check(o)) {
    Py_ssize_t n = 0;
    // The UTF-8 buffer belongs to the str object and is copied out; a str that cannot be encoded,
    // such as one holding a lone surrogate, returns null with the Python error set.
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) throw pyb::error_already_set();
    return Value(std::string(s, static_cast<std::size_t>(n)));
  }
  // The depth rises before the container's children are converted, so a top-level list is level 1;
  // with kMaxNesting at 1000, 1000 nested lists pass and the 1001st raises TooDeep.
  if ((PyList_Check(o) || PyTuple_Check(o) || PyDict_Check(o)) && ++depth > kMaxNesting) throw TooDeep();
  if (PyList_Check(o)) {
    Py_ssize_t n = PyList_GET_SIZE(o);
    ValueVector items;
    items.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t k = 0; k < n; ++k) items.push_back(convert(PyList_GET_ITEM(o, k), depth));
    return Value::list(std::move(items));
  }
  if (PyTuple_Check(o)) {
    Py_ssize_t n = PyTuple_GET_SIZE(o);
    ValueVector items;
    items.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t k = 0; k < n; ++k) items.push_back(convert(PyTuple_GET_ITEM(o, k), depth));
    return Value::tuple(std::move(items));
  }
  if (PyDict_Check(o)) {
    Value m = Value::map();
    Map& mm = m.as_map();
    PyObject *key, *val;
    Py_ssize_t pos = 0;
    while (PyDict_Next(o, &pos, &key, &val)) mm.set(convert(key, depth), convert(val, depth));
    return m;
  }
  // The Check macros accept subclasses, so a dict subclass converts as a plain map; sets, bytes
  // and every other type end up here.
  throw TypeError(std::string("unsupported value type: '") + Py_TYPE(o)->tp_name + "'");
}

}  // namespace

Value to_value(pyb::handle obj) { return convert(obj, 0); }

// Only the depth failure is renamed; TypeError, OverflowError and Python errors leave unchanged.
Value to_model_tree(pyb::handle obj, const char* what) {
  try {
    return convert(obj, 0);
  } catch (const TooDeep&) {
    // The text names the caller's subject, e.g. "the data is nested too deeply (more than 1000
    // levels); ...".
    throw ModelError(Value(std::string("the ") + what + " is nested too deeply (more than " +
                           std::to_string(kMaxNesting) + " levels); the generator takes trees up to that depth"));
  }
}

pyb::object to_python(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None: return pyb::none();
    case Value::Kind::Bool: return pyb::bool_(v.as_bool());
    case Value::Kind::Int: return pyb::int_(v.as_int());
    case Value::Kind::Double: return pyb::float_(v.as_double());
    case Value::Kind::Text: {
      const std::string& s = v.as_text();
      // surrogateescape turns each byte that is not valid UTF-8 into a lone surrogate (0x80
      // becomes U+DC80) instead of failing, so such text survives the round trip.
      PyObject* u = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
      if (!u) throw pyb::error_already_set();
      return pyb::reinterpret_steal<pyb::object>(u);
    }
    case Value::Kind::List: {
      const auto& items = v.as_list();
      pyb::list out(items.size());
      for (std::size_t k = 0; k < items.size(); ++k) out[k] = to_python(items[k]);
      return std::move(out);
    }
    case Value::Kind::Tuple: {
      const auto& items = v.as_tuple();
      pyb::tuple out(items.size());
      for (std::size_t k = 0; k < items.size(); ++k) out[k] = to_python(items[k]);
      return std::move(out);
    }
    case Value::Kind::Map: {
      pyb::dict out;
      // The dict gets its keys in the Map's iteration order, and keys are rebuilt recursively by
      // the same rules as values.
      for (const auto& [k, x] : v.as_map()) out[to_python(k)] = to_python(x);
      return std::move(out);
    }
  }
  // Reached only for a kind outside the enumeration.
  return pyb::none();
}

pyb::object model_error_class() {
  // Looked up through the module registry so every module raises the one
  // class that ostrel.model_error defines.
  return pyb::module_::import("ostrel.model_error").attr("ModelError");
}

namespace {

// Hands core log records to logging.getLogger(name). Logger objects are
// cached for the life of the process (never released, so interpreter
// shutdown never runs their destructors out of order).
class PyLogSink : public LogSink {
 public:
  // Python's logging runs here, inside the core's work: what it raises (a
  // Ctrl-C that lands while a warning is logged) leaves as itself.
  bool enabled(const std::string& name, LogLevel level) override {
    // The GIL is taken here because the core can log from work that runs with the GIL released;
    // the LogLevel number is passed as the logging level as it stands.
    pyb::gil_scoped_acquire gil;
    return host_callback([&] { return logger(name).attr("isEnabledFor")(static_cast<int>(level)).cast<bool>(); });
  }
  void write(const std::string& name, LogLevel level, const std::string& message) override {
    pyb::gil_scoped_acquire gil;
    // The message goes in as an argument to "%s", so any percent signs in it are never read as
    // format directives.
    host_callback([&] { logger(name).attr("log")(static_cast<int>(level), "%s", message); });
  }

 private:
  pyb::object& logger(const std::string& name) {
    auto it = cache_.find(name);
    if (it != cache_.end()) return *it->second;
    // The map holds pointers, so the reference returned stays valid when later insertions rehash
    // the map.
    auto* obj = new pyb::object(pyb::module_::import("logging").attr("getLogger")(name));
    cache_.emplace(name, obj);
    return *obj;
  }
  std::unordered_map<std::string, pyb::object*> cache_;
};

}  // namespace

// Checking hasattr first makes a missing name raise ImportError with Python's own wording instead
// of AttributeError.
pyb::object import_name(const char* module, const char* name) {
  pyb::module_ mod = pyb::module_::import(module);
  if (!pyb::hasattr(mod, name)) {
    PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", name, module);
    throw pyb::error_already_set();
  }
  return mod.attr(name);
}

void init_module_common(pyb::module_& m) {
  // This translator is local to the module that calls init_module_common. An exception it does not
  // list leaves no Python error set, so pybind11 moves on to its other translators. TooDeep is a
  // ValueError, so it is raised as ValueError.
  pyb::register_local_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const ModelError& e) {
      pyb::object cls = model_error_class();
      // The instance is built from the error's message and line number, both converted to Python,
      // and raised under the class that ostrel.model_error defines.
      pyb::object inst = cls(to_python(e.message()), to_python(e.lineno()));
      PyErr_SetObject(cls.ptr(), inst.ptr());
    } catch (const OsError& e) {
      // OSError(errno, reason, filename) becomes the subclass the number
      // names (FileNotFoundError, IsADirectoryError, ...)
      pyb::object filename = pyb::reinterpret_steal<pyb::object>(PyUnicode_DecodeFSDefault(e.path().c_str()));
      // Called with an errno, OSError picks its subclass, e.g. ENOENT gives FileNotFoundError, and
      // the error is raised under that actual type.
      pyb::object exc = pyb::reinterpret_borrow<pyb::object>(PyExc_OSError)(e.err(), e.reason(), filename);
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    } catch (const KeyError& e) {
      pyb::object key = to_python(e.key());
      // The key is wrapped in a one-element tuple so that a tuple key is not spread out into
      // several exception arguments.
      PyErr_SetObject(PyExc_KeyError, pyb::make_tuple(key).ptr());
    } catch (const TypeError& e) {
      PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const ValueError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const IndexError& e) {
      PyErr_SetString(PyExc_IndexError, e.what());
    } catch (const ZeroDivisionError& e) {
      PyErr_SetString(PyExc_ZeroDivisionError, e.what());
    } catch (const AttributeError& e) {
      PyErr_SetString(PyExc_AttributeError, e.what());
    } catch (const NotImplementedError& e) {
      PyErr_SetString(PyExc_NotImplementedError, e.what());
    } catch (const OverflowError& e) {
      PyErr_SetString(PyExc_OverflowError, e.what());
    } catch (const PlainError& e) {
      PyErr_SetString(PyExc_Exception, e.what());
    } catch (const core::Stopped& e) {
      set_stopped_error(e);
    } catch (const core::HostRaised& e) {
      set_host_raised_error(e);
    }
  });
  // Repeated calls from several modules install the sink only once.
  static bool sink_installed = false;
  if (!sink_installed) {
    set_log_sink(std::make_shared<PyLogSink>());
    sink_installed = true;
  }
  (void)m;
}

}  // namespace ostrel::py
