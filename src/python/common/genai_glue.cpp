/*
 * Connects the generative modules to the Python host: it maps the core's errors to host
 * exceptions, builds a provider context whose cancel check polls for signals, converts text
 * arguments, finds the packaged grammar, and checks a generated model and data pair with the
 * package's front end. check_with_front_end takes the GIL itself, imports the front end on every
 * call, compiles the pair from text, then solves it from model_path. Warnings are collected under
 * a LogHold, so each distinct message lands in the outcome once. Host errors that are not
 * Exception subclasses, such as KeyboardInterrupt, pass through; ordinary ones become the
 * outcome's error text.
 */
#include "python/common/genai_glue.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "core/stop.h"
#include "genai/errors.h"
#include "genai/file_io.h"

namespace ostrel::py {

namespace pyb = pybind11;
using namespace pybind11::literals;

void register_genai_errors(pyb::module_& m) {
  (void)m;
  // The translator is module-local and looks up the host GenAIError class each time it translates,
  // so m is not needed.
  pyb::register_local_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const genai::GenAIError& e) {
      pyb::object cls = pyb::module_::import("ostrel.genai._strategy_base").attr("GenAIError");
      PyErr_SetObject(cls.ptr(), pyb::str(e.what()).ptr());
    } catch (const genai::FileError& e) {
      // OSError(errno, strerror, filename) picks the matching subclass.
      pyb::object err = pyb::reinterpret_borrow<pyb::object>(PyExc_OSError)(
          e.error_number(), std::string(std::strerror(e.error_number())), e.path());
      // OSError built with an errno yields a matching subclass instance, for example
      // FileNotFoundError for ENOENT; raising it with its own type keeps that subclass.
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(err.ptr())), err.ptr());
    }
  });
}

genai::ProviderContext interruptible_context(std::shared_ptr<std::exception_ptr> pending) {
  genai::ProviderContext context = genai::ProviderContext::standard();
  // The core's stop flag is checked first without the GIL; the GIL is taken only to poll signals,
  // and a raised handler's error is stored in pending for the caller to rethrow.
  context.cancelled = [pending] {
    if (core::stop_requested()) return true;
    pyb::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() == 0) return false;
    *pending = std::make_exception_ptr(pyb::error_already_set());
    return true;
  };
  return context;
}

std::string text_argument(pyb::handle value, const char* name, bool path) {
  pyb::object v = pyb::reinterpret_borrow<pyb::object>(value);
  // Objects with __fspath__ go through os.fspath; a bytes result still fails the str check below,
  // and the message names the type of the value originally passed.
  if (path && !PyUnicode_Check(v.ptr()) && pyb::hasattr(v, "__fspath__"))
    v = pyb::module_::import("os").attr("fspath")(v);
  if (!PyUnicode_Check(v.ptr()))
    throw pyb::type_error(std::string(name) + " must be a str" + (path ? " or a path" : "") + ", not " +
                          Py_TYPE(value.ptr())->tp_name);
  return v.cast<std::string>();
}

std::string optional_text_argument(pyb::handle value, const char* name) {
  if (value.is_none()) return "";
  return text_argument(value, name);
}

std::string package_grammar() {
  std::string path;
  try {
    pyb::object os_path = pyb::module_::import("os.path");
    pyb::object pkg = pyb::module_::import("ostrel").attr("__file__");
    path = os_path.attr("join")(os_path.attr("dirname")(pkg), "grammars", "Ostrel grammar.md").cast<std::string>();
  } catch (const pyb::error_already_set& e) {
    // Only Exception subclasses give an empty grammar; other host errors propagate.
    if (!e.matches(PyExc_Exception)) throw;
    return "";
  }
  try {
    return genai::read_text_file(path);
  } catch (const genai::FileError&) {
    Logger("ostrel.genai").warning("language reference not found at " + path + "; generating without it");
    return "";
  }
}

namespace {

bool is_ordinary(const pyb::error_already_set& e) { return e.matches(PyExc_Exception); }

std::string describe(const pyb::error_already_set& e) {
  pyb::object value = e.value();
  // Gives "TypeName: message", or only the type name when the message is empty: ValueError("bad")
  // gives "ValueError: bad" and ValueError() gives "ValueError".
  std::string type = pyb::str(pyb::type::handle_of(value).attr("__name__")).cast<std::string>();
  std::string text = pyb::str(value).cast<std::string>();
  return text.empty() ? type : type + ": " + text;
}

constexpr const char* kModelName = genai::kCheckedModelName;
constexpr const char* kDataName = genai::kCheckedDataName;

// The test is on text but value is returned, so an empty data_text gives None whatever data_path
// holds.
pyb::object none_if_empty(const std::string& text, const std::string& value) {
  return text.empty() ? pyb::none() : pyb::cast(value);
}

}  // namespace

genai::CheckOutcome check_with_front_end(const std::string& model_text, const std::string& data_text,
                                         const std::string& model_path, const std::string& data_path) {
  pyb::gil_scoped_acquire gil;
  genai::CheckOutcome out;
  pyb::object compiler, solve;
  try {
    compiler = pyb::module_::import("ostrel.ostrel_core").attr("OPLCompiler");
    solve = pyb::module_::import("ostrel").attr("solve");
  } catch (pyb::error_already_set& e) {
    if (!is_ordinary(e)) throw;
    Logger("ostrel.genai").warning("front end not available (" + describe(e) + "); the files are not checked");
    return out;
  }
  // Set only once both imports have succeeded; before that, the outcome reports that nothing was
  // checked.
  out.checked = true;
  // the warnings of a draft are held back: the generation tells those of the
  // pair it writes, once, under the names the user opens
  LogHold held("ostrel");
  // Its destructor runs on every exit path, moving held records into warnings while skipping
  // duplicate messages; it is declared after held, so it is destroyed first.
  struct Keep {
    LogHold& held;
    genai::CheckOutcome& out;
    ~Keep() {
      for (LogCollector::Record& r : held.take())
        if (std::find(out.warnings.begin(), out.warnings.end(), r.message) == out.warnings.end())
          out.warnings.push_back(std::move(r.message));
    }
  } keep{held, out};
  try {
    // an LLM wrote these files: include is refused, so no file of this
    // machine reaches the next prompt through an error message; messages
    // name them model.mod and data.dat (the scratch folder is nobody's)
    compiler().attr("compile_model")(model_text, none_if_empty(data_text, data_text), "solver"_a = "scipy",
                                     "model_name"_a = kModelName, "data_name"_a = kDataName,
                                     "allow_include"_a = false);
    out.parses = true;
  } catch (pyb::error_already_set& e) {
    if (!is_ordinary(e)) throw;
    out.error = describe(e);
    return out;
  }
  // the export's warnings, told again by a solve (and the default big-M's
  // as the solve finally saw it): kept only where no solve runs
  std::vector<LogCollector::Record> exported = held.take();
  try {
    pyb::object results =
        solve(model_path, none_if_empty(data_text, data_path), "solver"_a = "scipy", "model_name"_a = kModelName,
              "data_name"_a = none_if_empty(data_text, kDataName), "allow_include"_a = false);
    out.solved = true;
    // A result that is not a dict leaves only solved set.
    if (pyb::isinstance<pyb::dict>(results)) {
      pyb::dict r = results.cast<pyb::dict>();
      if (r.contains("status")) out.status = pyb::str(r["status"]).cast<std::string>();
      // A non-None message from the solve becomes the outcome's error text.
      if (r.contains("message") && !r["message"].is_none()) out.error = pyb::str(r["message"]).cast<std::string>();
      // A float objective is kept only when it is finite, while an int is always converted.
      if (r.contains("objective_value") && PyFloat_Check(r["objective_value"].ptr())) {
        double v = r["objective_value"].cast<double>();
        if (std::isfinite(v)) out.objective = v;
      } else if (r.contains("objective_value") && PyLong_Check(r["objective_value"].ptr())) {
        out.objective = r["objective_value"].cast<double>();
      }
    }
  } catch (pyb::error_already_set& e) {
    if (!is_ordinary(e)) throw;
    out.error = describe(e);
    for (LogCollector::Record& r : exported) held.add(std::move(r));
  }
  return out;
}

}  // namespace ostrel::py
