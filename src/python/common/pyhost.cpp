/*
 * Connects the application's host interface to an embedded Python interpreter. PyHost wraps Python
 * objects in PyBox handles, calls named functions and methods, reads results back as text, lists,
 * truth values and mappings, and does its standard-stream input and output through sys.stdout,
 * sys.stdin and sys.stderr. Python exceptions become the app's C++ error kinds, and each error
 * keeps the original exception alive through a GIL-aware shared pointer. register_host_translators
 * raises those originals again when the errors cross back into Python, and it marks stream
 * failures so that throw_host_failure can recover their kind. Text crosses in both directions as
 * UTF-8 with surrogateescape.
 */
#include "python/common/pyhost.h"

#include <cerrno>
#include <cstring>

#include "app/files.h"
#include "core/errors.h"
#include "python/common/pyvalue.h"

namespace ostrel::py {

namespace {

// Holds a Python object behind the app's opaque HostObject. The destructor takes the GIL before
// dropping the reference, because the last owner of an app::Object may be running without it.
class PyBox : public app::HostObject {
 public:
  explicit PyBox(pyb::object o) : obj(std::move(o)) {}
  ~PyBox() override {
    pyb::gil_scoped_acquire gil;
    obj = pyb::object();
  }
  pyb::object obj;
};

// Type-erased owner of an exception object, stored as an error's original. Readers cast it back to
// pyb::object. Its deleter acquires the GIL so the error can be destroyed from any context.
std::shared_ptr<void> keep(pyb::object exc) {
  return std::shared_ptr<void>(new pyb::object(std::move(exc)), [](void* p) {
    pyb::gil_scoped_acquire gil;
    delete static_cast<pyb::object*>(p);
  });
}

// str() of the exception as UTF-8. If str() or the encoding fails with an ordinary Exception, a
// fixed placeholder is returned. A failure outside Exception (KeyboardInterrupt, SystemExit)
// propagates. Example: ValueError("") yields "ValueError".
std::string exception_text(pyb::handle exc) {
  PyObject* s = PyObject_Str(exc.ptr());
  if (!s) {
    // an interrupt meanwhile leaves as itself
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw pyb::error_already_set();
    PyErr_Clear();
    return "<exception str() failed>";
  }
  pyb::object text = pyb::reinterpret_steal<pyb::object>(s);
  std::string out;
  try {
    out = text_bytes(text);
  } catch (pyb::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    return "<exception text not encodable>";
  }
  // a failure without a text (MemoryError()) is named by its kind, so no
  // message ever ends in nothing
  if (out.empty()) out = pyb::str(pyb::type::handle_of(exc).attr("__name__")).cast<std::string>();
  return out;
}

// Imports name.module and fetches name.attr. An ordinary failure, whether a missing module, a
// missing attribute or an error raised during import, becomes ImportError("mod.attr is not
// available: …") chained through __cause__ and thrown as HostError. Anything else becomes
// HostInterrupt, flagged as a user interrupt only for KeyboardInterrupt.
pyb::object lookup(const app::OutsideName& name) {
  try {
    pyb::object mod = pyb::module_::import("importlib").attr("import_module")(name.module);
    return mod.attr(name.attr);
  } catch (pyb::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw app::HostInterrupt(keep(e.value()), e.matches(PyExc_KeyboardInterrupt));
    pyb::object cause = e.value();
    std::string text = std::string(name.module) + "." + name.attr + " is not available: " + exception_text(cause);
    pyb::object exc = pyb::reinterpret_borrow<pyb::object>(PyExc_ImportError)(bytes_text(text));
    exc.attr("__cause__") = cause;
    throw app::HostError(text, keep(exc));
  }
}

// Positional arguments converted one by one with to_python, in order.
pyb::tuple py_args(const ValueVector& args) {
  pyb::tuple out(args.size());
  for (std::size_t k = 0; k < args.size(); ++k) out[k] = to_python(args[k]);
  return out;
}

// Keyword names become Python str keys; later duplicates in `kw` overwrite earlier ones.
pyb::dict py_kwargs(const app::Keywords& kw) {
  pyb::dict out;
  for (const auto& [name, value] : kw) out[pyb::str(name)] = to_python(value);
  return out;
}

pyb::object sys_attr(const char* name) { return pyb::module_::import("sys").attr(name); }

// The mark of a Python exception that stands for a failure of a standard
// stream (OutputClosed, OutputFailed, NoInput), and its kinds.
constexpr const char* kStreamFailure = "_ostrel_stream_failure";
// These kind strings must match between raise_stream_failure and throw_host_failure; an unknown
// kind falls through to ordinary handling.
constexpr const char* kOutputClosed = "output closed";
constexpr const char* kOutputFailed = "output failed";
constexpr const char* kNoInput = "no input";

// Raises `exc` in Python, marked as that failure.
void raise_stream_failure(pyb::object exc, const char* kind) {
  // An exception that refuses new attributes is still raised, only unmarked, so it returns later
  // as a plain host failure.
  if (PyObject_SetAttrString(exc.ptr(), kStreamFailure, pyb::str(kind).ptr()) != 0) PyErr_Clear();
  // Raising with the instance's own type raises that very instance, keeping its traceback and
  // attributes.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
}

}  // namespace

// The mark is checked first: stream failures are ordinary Exceptions and would otherwise become
// HostError after passing through Python code. Then anything outside Exception becomes
// HostInterrupt, and the rest becomes HostError carrying its text.
void throw_host_failure(pyb::error_already_set& e) {
  pyb::object value = e.value();
  // a failure of a standard stream that crossed a call into Python (the
  // IDE's mainloop, called by the command line) is that failure again
  if (PyObject_HasAttrString(value.ptr(), kStreamFailure)) {
    const std::string kind = pyb::str(value.attr(kStreamFailure)).cast<std::string>();
    if (kind == kOutputClosed) throw app::OutputClosed(keep(value));
    if (kind == kOutputFailed) throw app::OutputFailed(exception_text(value), keep(value));
    if (kind == kNoInput) throw app::NoInput();
  }
  if (!e.matches(PyExc_Exception)) throw app::HostInterrupt(keep(value), e.matches(PyExc_KeyboardInterrupt));
  throw app::HostError(exception_text(value), keep(value));
}

// surrogateescape turns lone surrogates made by bytes_text back into their bytes. Example: byte
// 0xFF decodes to U+DCFF and encodes back to 0xFF. Other surrogates raise UnicodeEncodeError.
std::string text_bytes(pyb::handle text) {
  PyObject* b = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
  if (!b) throw pyb::error_already_set();
  // Owns the bytes object while its buffer is copied out.
  pyb::object bytes = pyb::reinterpret_steal<pyb::object>(b);
  return std::string(PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b)));
}

pyb::str bytes_text(const std::string& bytes) {
  PyObject* u = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
  if (!u) throw pyb::error_already_set();
  return pyb::reinterpret_steal<pyb::str>(u);
}

app::Object PyHost::wrap(pyb::object obj) { return std::make_shared<PyBox>(std::move(obj)); }

// A null Object reads as None. Any non-null Object must have come from wrap, since the cast is
// unchecked.
pyb::object PyHost::unwrap(const app::Object& obj) {
  if (!obj) return pyb::none();
  return static_cast<const PyBox&>(*obj).obj;
}

app::Object PyHost::call(const app::OutsideName& fn, const ValueVector& args, const app::Keywords& kw) {
  pyb::object target = lookup(fn);
  return guarded([&] { return wrap(target(*py_args(args), **py_kwargs(kw))); });
}

app::Object PyHost::call_method(const app::Object& self, const std::string& method, const ValueVector& args,
                                const app::Keywords& kw) {
  return guarded([&] { return wrap(unwrap(self).attr(method.c_str())(*py_args(args), **py_kwargs(kw))); });
}

// Lists and tuples are taken whole. Other iterables are read for at most n+1 items, enough to
// detect surplus without draining an endless iterator. Example: n=2 over a generator of five stops
// at three and raises "too many values". One item gives "need more than 1 value to unpack".
std::vector<app::Object> PyHost::unpack(const app::Object& obj, std::size_t n) {
  return guarded([&] {
    pyb::object o = unwrap(obj);
    std::vector<app::Object> items;
    if (PyTuple_Check(o.ptr()) || PyList_Check(o.ptr())) {
      for (pyb::handle item : pyb::reinterpret_borrow<pyb::sequence>(o))
        items.push_back(wrap(pyb::reinterpret_borrow<pyb::object>(item)));
    } else {
      pyb::iterator it = pyb::iter(o);
      for (; it != pyb::iterator::sentinel() && items.size() <= n; ++it)
        items.push_back(wrap(pyb::reinterpret_borrow<pyb::object>(*it)));
    }
    if (items.size() > n) throw ValueError("too many values to unpack (expected " + std::to_string(n) + ")");
    if (items.size() < n)
      throw ValueError("need more than " + std::to_string(items.size()) + " value" + (items.size() == 1 ? "" : "s") +
                       " to unpack");
    return items;
  });
}

std::optional<std::string> PyHost::text_or_none(const app::Object& obj) {
  return guarded([&]() -> std::optional<std::string> {
    pyb::object o = unwrap(obj);
    if (o.is_none()) return std::nullopt;
    // Only an exact str is accepted here, unlike text_items, which also takes str subclasses.
    if (!PyUnicode_CheckExact(o.ptr())) throw TypeError(std::string("Expected str, got ") + Py_TYPE(o.ptr())->tp_name);
    return text_bytes(o);
  });
}

std::vector<std::string> PyHost::text_items(const app::Object& obj) {
  return guarded([&] {
    std::vector<std::string> out;
    std::size_t k = 0;
    for (pyb::handle item : pyb::iter(unwrap(obj))) {
      if (!PyUnicode_Check(item.ptr()))
        throw TypeError("sequence item " + std::to_string(k) + ": expected str instance, " +
                        Py_TYPE(item.ptr())->tp_name + " found");
      // k counts the items taken so far, for the error message.
      out.push_back(text_bytes(item));
      ++k;
    }
    return out;
  });
}

std::string PyHost::json(const app::Object& obj, bool sort_keys) {
  return guarded([&] {
    pyb::object dumps = pyb::module_::import("json").attr("dumps");
    pyb::object builtins_str = pyb::module_::import("builtins").attr("str");
    // default=str makes values JSON cannot encode come out as their str() instead of failing the
    // dump.
    pyb::object text = dumps(unwrap(obj), pyb::arg("indent") = 2, pyb::arg("sort_keys") = sort_keys,
                             pyb::arg("default") = builtins_str);
    return text_bytes(text);
  });
}

std::string PyHost::text_form(const app::Object& obj) {
  return guarded([&] { return text_bytes(pyb::str(unwrap(obj))); });
}

bool PyHost::truthy(const app::Object& obj) {
  return guarded([&] {
    int r = PyObject_IsTrue(unwrap(obj).ptr());
    // PyObject_IsTrue returns -1 with an exception set, for example from a __bool__ that raises.
    if (r < 0) throw pyb::error_already_set();
    return r == 1;
  });
}

// Only dict and its subclasses count, not other mapping types. PyDict_Check cannot raise, so no
// guarding is needed.
bool PyHost::is_mapping(const app::Object& obj) { return PyDict_Check(unwrap(obj).ptr()); }

// A null result means the key is absent. A key mapped to None comes back as a non-null box holding
// None.
app::Object PyHost::mapping_entry(const app::Object& obj, const std::string& key) {
  return guarded([&]() -> app::Object {
    pyb::str k = bytes_text(key);
    PyObject* item = PyDict_GetItemWithError(unwrap(obj).ptr(), k.ptr());
    if (!item) {
      // GetItemWithError returns null both for absence and for failure; only a set error means
      // failure.
      if (PyErr_Occurred()) throw pyb::error_already_set();
      return nullptr;
    }
    return wrap(pyb::reinterpret_borrow<pyb::object>(item));
  });
}

// sys.stdout is None when the process started without a standard output.
bool PyHost::has_output() {
  PyObject* out = PySys_GetObject("stdout");  // borrowed; null when missing
  return out && out != Py_None;
}

namespace {

// A failure to write standard output: a reader that has gone, or a stream
// that takes no more (a full disk, an I/O failure); anything else as any
// host failure.
[[noreturn]] void throw_output_failure(pyb::error_already_set& e) {
  // BrokenPipeError is a subclass of OSError, so it must be tested first.
  if (e.matches(PyExc_BrokenPipeError)) throw app::OutputClosed(keep(e.value()));
  if (e.matches(PyExc_OSError)) throw app::OutputFailed(exception_text(e.value()), keep(e.value()));
  throw_host_failure(e);
}

}  // namespace

void PyHost::print_out(const std::string& text) {
  // print() would drop the text without a word
  if (!has_output()) throw app::NoOutput();
  try {
    pyb::module_::import("builtins").attr("print")(bytes_text(text));
  } catch (pyb::error_already_set& e) {
    throw_output_failure(e);
  }
}

void PyHost::flush_out() {
  // Flushing without a standard output is a no-op, unlike print_out, which throws NoOutput.
  if (!has_output()) return;
  try {
    sys_attr("stdout").attr("flush")();
  } catch (pyb::error_already_set& e) {
    throw_output_failure(e);
  }
}

void PyHost::check_interrupt() {
  // PyErr_CheckSignals runs pending signal handlers; a non-zero result means one raised and left
  // the exception set, which the default-constructed error_already_set then fetches.
  if (PyErr_CheckSignals() == 0) return;
  pyb::error_already_set e;
  throw_host_failure(e);
}

void PyHost::drop_interrupt() {
  // A pending KeyboardInterrupt is discarded silently; an exception raised by any other handler
  // still propagates.
  if (PyErr_CheckSignals() == 0) return;
  if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
    PyErr_Clear();
    return;
  }
  pyb::error_already_set e;  // a handler of the caller's own that raised
  throw_host_failure(e);
}

bool PyHost::has_input() {
  PyObject* in = PySys_GetObject("stdin");  // borrowed; null when missing
  return in && in != Py_None;
}

void PyHost::print_err(const std::string& text) {
  // Without a standard error (closed before the program started) the line
  // is dropped: print() would put it on standard output, into the results.
  PyObject* err = PySys_GetObject("stderr");  // borrowed; null when missing
  if (!err || err == Py_None) return;
  guarded([&] {
    pyb::module_::import("builtins").attr("print")(bytes_text(text), pyb::arg("file") = sys_attr("stderr"));
  });
}

// Returns nullopt at end of input, and an empty line for ^C at an interactive prompt. The prompt
// is shown only when stdin is a terminal, and a failing isatty() counts as not interactive.
std::optional<std::string> PyHost::read_line(const std::string& prompt) {
  bool interactive = false;
  try {
    interactive = sys_attr("stdin").attr("isatty")().cast<bool>();
  } catch (pyb::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
  }
  if (interactive) {
    try {
      pyb::module_::import("readline");  // line editing and history, where available
    } catch (pyb::error_already_set& e) {
      if (!e.matches(PyExc_Exception)) throw;
    }
  }
  if (!has_input()) throw app::NoInput();
  // What was printed goes out before the line is read; a failure to write
  // it is told as the printing's own (input() would raise it as its own).
  flush_out();
  // input() needs a standard error to flush: without one (closed before the
  // program started) the null device stands in while it reads
  pyb::object sys = pyb::module_::import("sys");
  pyb::object stand_in;
  if (sys.attr("stderr").is_none()) {
    pyb::object os = pyb::module_::import("os");
    stand_in = pyb::module_::import("io").attr("open")(os.attr("devnull"), "w");
    sys.attr("stderr") = stand_in;
  }
  struct PutBack {
    pyb::object& sys;
    pyb::object& stand_in;
    ~PutBack() {
      if (!stand_in) return;
      try {
        if (pyb::object(sys.attr("stderr")).is(stand_in)) sys.attr("stderr") = pyb::none();
        stand_in.attr("close")();
      } catch (pyb::error_already_set&) {
        // nothing worth telling: the null device was only lent
      }
    }
  } put_back{sys, stand_in};
  pyb::object input = pyb::module_::import("builtins").attr("input");
  try {
    return guarded([&] { return text_bytes(input(interactive ? prompt : std::string())); });
  } catch (const app::HostError& e) {
    // The original is a pyb::object, as made by keep.
    pyb::object exc = *static_cast<pyb::object*>(e.original().get());
    if (!PyErr_GivenExceptionMatches(exc.ptr(), PyExc_EOFError)) throw;
    // At an interactive prompt a newline follows EOF, so later output starts on a fresh line.
    if (interactive) print_out("");
    return std::nullopt;
  } catch (const app::HostInterrupt& e) {
    if (!interactive || !e.user_interrupt()) throw;
    print_out("");  // ^C at the prompt drops the line
    return std::string();
  }
}

// Turning it on twice or off twice does nothing. The logger's previous level is saved to be
// restored when it is turned off, and the handler writes to whatever sys.stderr was at the moment
// of turning on.
void PyHost::set_debug_log(bool on) {
  pyb::object logging = pyb::module_::import("logging");
  pyb::object logger = logging.attr("getLogger")("ostrel");
  if (on && !debug_handler_) {
    debug_handler_ = logging.attr("StreamHandler")(sys_attr("stderr"));
    debug_handler_.attr("setFormatter")(logging.attr("Formatter")("[%(levelname)s] %(name)s: %(message)s"));
    saved_level_ = logger.attr("level").cast<int>();
    logger.attr("setLevel")(logging.attr("DEBUG"));
    logger.attr("addHandler")(debug_handler_);
  } else if (!on && debug_handler_) {
    logger.attr("removeHandler")(debug_handler_);
    logger.attr("setLevel")(saved_level_);
    debug_handler_ = pyb::object();
  }
}

// Each error with an original raises that exception itself again. An OutputFailed without one
// becomes OSError(message), NoInput becomes RuntimeError, and an OutputClosed without one becomes
// BrokenPipeError(EPIPE). The stream kinds are marked so they convert back to the same error.
void register_host_translators() {
  pyb::register_local_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const app::HostError& e) {
      pyb::handle exc = *static_cast<pyb::object*>(e.original().get());
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    } catch (const app::HostInterrupt& e) {
      pyb::handle exc = *static_cast<pyb::object*>(e.original().get());
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    } catch (const app::OutputFailed& e) {
      raise_stream_failure(e.original() ? *static_cast<pyb::object*>(e.original().get())
                                        : pyb::reinterpret_borrow<pyb::object>(PyExc_OSError)(e.what()),
                           kOutputFailed);
    } catch (const app::NoInput& e) {
      raise_stream_failure(pyb::reinterpret_borrow<pyb::object>(PyExc_RuntimeError)(e.what()), kNoInput);
    } catch (const app::OutputClosed& e) {
      // without an original: a reader gone from a descriptor written directly
      raise_stream_failure(e.original() ? *static_cast<pyb::object*>(e.original().get())
                                        : pyb::reinterpret_borrow<pyb::object>(PyExc_BrokenPipeError)(
                                              EPIPE, std::strerror(EPIPE)),
                           kOutputClosed);
    }
  });
}

}  // namespace ostrel::py
