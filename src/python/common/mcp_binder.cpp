#include "python/common/mcp_binder.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "app/files.h"
#include "core/errors.h"
#include "core/file_descriptor.h"
#include "core/log.h"
#include "core/stop.h"
#include "core/temporary_folder.h"
#include "core/unfinished_file.h"
#include "embedded/mcp_trampolines.h"
#include "genai/methods.h"
#include "mcp/host.h"
#include "python/common/pyhost.h"
#include "python/common/pyvalue.h"

namespace ostrel::py {

using namespace pybind11::literals;
using mcp::Kind;
using mcp::Mode;
using mcp::Type;

namespace {

pyb::module_ import(const char* name) { return pyb::module_::import(name); }

const char* type_name(pyb::handle obj) { return Py_TYPE(obj.ptr())->tp_name; }

// The entry test of a declared parameter type; an Int is converted.
pyb::object entry_test(const mcp::Param& p, pyb::object value) {
  auto refuse = [&](const char* expected) {
    throw pyb::type_error("Argument '" + p.name + "' has incorrect type (expected " + expected + ", got " +
                          type_name(value) + ")");
  };
  switch (p.type) {
    case Type::Str:
      if (!PyUnicode_CheckExact(value.ptr())) refuse("str");
      return value;
    case Type::OptStr:
      if (!value.is_none() && !PyUnicode_CheckExact(value.ptr())) refuse("str or None");
      return value;
    case Type::Int:
      if (PyLong_CheckExact(value.ptr())) return value;
      if (!pyb::isinstance(value, import("numbers").attr("Number"))) refuse("int");
      return import("builtins").attr("int")(value);
    default:
      return value;
  }
}

void result_test(pyb::handle value, Type type) {
  const char* expected = nullptr;
  bool ok = true;
  switch (type) {
    case Type::Dict:
    case Type::StrDict:
      expected = "dict", ok = PyDict_CheckExact(value.ptr());
      break;
    case Type::Str:
      expected = "str", ok = PyUnicode_CheckExact(value.ptr());
      break;
    case Type::List:
    case Type::PairList:
      expected = "list", ok = PyList_CheckExact(value.ptr());
      break;
    default:
      return;
  }
  if (!ok && !value.is_none()) {
    std::string got = type_name(value);
    if (got.size() > 200) got.resize(200);
    throw pyb::type_error(std::string("Expected ") + expected + ", got " + got);
  }
}

// A result as plain JSON values, which the protocol library can always
// send: numbers of other libraries as int or float, tuples and sets as
// lists, keys as texts (JSON's own spelling for None, booleans and numbers,
// the text form for anything else), other objects in their text form.
pyb::object plain_json(pyb::handle v, int depth = 0) {
  if (depth > 500) throw pyb::value_error("the result is nested too deeply to be sent");
  PyObject* o = v.ptr();
  if (o == Py_None || PyBool_Check(o)) return pyb::reinterpret_borrow<pyb::object>(v);
  if (PyUnicode_Check(o)) return pyb::str(v);
  if (PyLong_Check(o)) return import("builtins").attr("int")(v);
  if (PyFloat_Check(o)) return pyb::float_(PyFloat_AsDouble(o));
  if (PyDict_Check(o)) {
    pyb::dict out;
    pyb::object dumps = import("json").attr("dumps");
    for (auto [key, value] : pyb::reinterpret_borrow<pyb::dict>(v)) {
      pyb::object k = pyb::hasattr(key, "tolist") ? key.attr("tolist")() : pyb::reinterpret_borrow<pyb::object>(key);
      PyObject* kp = k.ptr();
      pyb::object text = PyUnicode_Check(kp) ? pyb::str(k)
                         : (kp == Py_None || PyBool_Check(kp) || PyLong_Check(kp) || PyFloat_Check(kp))
                             ? dumps(k)
                             : pyb::str(k);
      out[text] = plain_json(value, depth + 1);
    }
    return out;
  }
  if (PyList_Check(o) || PyTuple_Check(o) || PyAnySet_Check(o)) {
    pyb::list out;
    for (pyb::handle item : v) out.append(plain_json(item, depth + 1));
    return out;
  }
  if (pyb::hasattr(v, "tolist")) return plain_json(v.attr("tolist")(), depth + 1);
  return pyb::str(v);
}


// The stop flags of the calls whose work runs now.
std::mutex calls_mutex;
std::condition_variable calls_ended;
std::set<std::shared_ptr<core::StopFlag>> running_calls;

// Stops the work of every running call.
void stop_running_calls() {
  std::lock_guard<std::mutex> lock(calls_mutex);
  for (const auto& flag : running_calls) flag->request(core::StopReason::Cancel);
}

// The end of serving: the work of every call still running is stopped and
// given a moment to end (with the GIL free, which it may need to), then
// the temporary folders of what still runs are removed, and the files it
// was still writing under a temporary name.
void end_serving() {
  stop_running_calls();
  const auto wait_for_calls = [] {
    pyb::gil_scoped_release nogil;
    std::unique_lock<std::mutex> lock(calls_mutex);
    calls_ended.wait_for(lock, std::chrono::seconds(1), [] { return running_calls.empty(); });
  };
  wait_for_calls();
  core::remove_temporary_folders();
  core::remove_unfinished_files();
  // A call still running may have made its folder and not yet taken charge
  // of it (it removes it at once now, as it does): a last moment for it,
  // which a call already ended does not wait for.
  wait_for_calls();
}

// A text for the client: bytes that are not UTF-8 are replaced, so that the
// notification can always be sent as JSON.
pyb::str client_text(const std::string& bytes) {
  PyObject* u = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
  if (!u) throw pyb::error_already_set();
  return pyb::reinterpret_steal<pyb::str>(u);
}

// Records as (level, logger, message), the level in the protocol's words.
pyb::list log_records(const std::vector<LogCollector::Record>& records) {
  pyb::list out;
  for (const auto& r : records) {
    const char* level = r.level >= LogLevel::Critical ? "critical" : r.level >= LogLevel::Error ? "error" : "warning";
    out.append(pyb::make_tuple(level, client_text(r.logger), client_text(r.message)));
  }
  return out;
}

struct Gil {
  pyb::gil_scoped_acquire gil;
};

}  // namespace

// ---- the host

class __attribute__((visibility("hidden"))) PyMcpHost : public mcp::McpHost {
 public:
  explicit PyMcpHost(Binder& binder) : binder_(binder) {}

  app::Object call(const app::OutsideName& fn, const ValueVector& args, const app::Keywords& kw) override {
    Gil g;
    return base_.call(fn, args, kw);
  }
  app::Object call_method(const app::Object& self, const std::string& method, const ValueVector& args,
                          const app::Keywords& kw) override {
    Gil g;
    return base_.call_method(self, method, args, kw);
  }
  std::vector<app::Object> unpack(const app::Object& obj, std::size_t n) override {
    Gil g;
    return base_.unpack(obj, n);
  }
  std::optional<std::string> text_or_none(const app::Object& obj) override {
    Gil g;
    return base_.text_or_none(obj);
  }
  std::vector<std::string> text_items(const app::Object& obj) override {
    Gil g;
    return base_.text_items(obj);
  }
  std::string json(const app::Object& obj, bool sort_keys) override {
    Gil g;
    return base_.json(obj, sort_keys);
  }
  std::string text_form(const app::Object& obj) override {
    Gil g;
    return base_.text_form(obj);
  }
  bool truthy(const app::Object& obj) override {
    Gil g;
    return base_.truthy(obj);
  }
  bool is_mapping(const app::Object& obj) override {
    Gil g;
    return base_.is_mapping(obj);
  }
  app::Object mapping_entry(const app::Object& obj, const std::string& key) override {
    Gil g;
    return base_.mapping_entry(obj, key);
  }
  void print_out(const std::string& text) override {
    Gil g;
    base_.print_out(text);
  }
  void print_err(const std::string& text) override {
    Gil g;
    base_.print_err(text);
  }

  app::Object attribute(const app::OutsideName& name) override {
    Gil g;
    return guarded([&] { return wrap(import(name.module).attr(name.attr)); });
  }
  app::Object try_attribute(const std::string& module, const std::string& attr) override {
    Gil g;
    try {
      pyb::object mod = import("importlib").attr("import_module")(module);
      return wrap(mod.attr(attr.c_str()));
    } catch (pyb::error_already_set& e) {
      if (!e.matches(PyExc_Exception)) throw_host_failure(e);
      return nullptr;
    }
  }
  app::Object value(const Value& v) override {
    Gil g;
    return wrap(v.is_text() ? pyb::object(bytes_text(v.as_text())) : to_python(v));
  }
  app::Object call_object(const app::Object& fn, const std::vector<app::Object>& args,
                          const mcp::ObjectKeywords& kw) override {
    Gil g;
    return guarded([&] { return wrap(unwrap(fn)(*tuple(args), **dict(kw))); });
  }
  app::Object call_in_worker(const app::Object& fn, const std::vector<app::Object>& args,
                             const mcp::ObjectKeywords& kw) override {
    Gil g;
    return guarded([&] {
      pyb::object task = import("functools").attr("partial")(unwrap(fn), *tuple(args), **dict(kw));
      // The worker obeys the stop flag of the call it serves. It does not
      // carry the call's warnings: what runs there is outside work (a
      // generation and its own checks of drafts, a request for feedback),
      // whose warnings stay on standard error.
      if (std::shared_ptr<core::StopFlag> flag = core::current_stop_flag()) {
        task = pyb::cpp_function([task, flag]() {
          core::StopScope scope(flag);
          return task();
        });
      }
      pyb::object pool = import("concurrent.futures").attr("ThreadPoolExecutor")("max_workers"_a = 1);
      pyb::object result;
      try {
        result = pool.attr("submit")(task).attr("result")();
      } catch (pyb::error_already_set& e) {
        pyb::error_scope keep_error;  // the worker's exception waits while the pool shuts down
        pool.attr("shutdown")("wait"_a = true);
        throw;
      }
      pool.attr("shutdown")("wait"_a = true);
      return wrap(result);
    });
  }
  app::Object run_coroutine_in_worker(const app::Object& factory) override {
    app::Object runner;
    {
      Gil g;
      pyb::object f = unwrap(factory);
      runner = wrap(pyb::cpp_function([f]() { return import("asyncio").attr("run")(f()); }, pyb::name("_runner")));
    }
    return call_in_worker(runner, {}, {});
  }
  std::vector<app::Object> items(const app::Object& iterable) override {
    Gil g;
    return guarded([&] {
      std::vector<app::Object> out;
      for (pyb::handle item : pyb::iter(unwrap(iterable))) out.push_back(wrap(pyb::reinterpret_borrow<pyb::object>(item)));
      return out;
    });
  }
  app::Object member(const app::Object& obj, const std::string& name) override {
    Gil g;
    return guarded([&] { return wrap(unwrap(obj).attr(name.c_str())); });
  }
  std::string fspath(const app::Object& path) override {
    Gil g;
    return guarded([&] {
      pyb::object p = unwrap(path);
      if (!PyUnicode_Check(p.ptr()) && pyb::hasattr(p, "__fspath__")) p = import("os").attr("fspath")(p);
      if (!PyUnicode_Check(p.ptr()))
        throw pyb::type_error(std::string("argument should be a str or an os.PathLike object where __fspath__ "
                                          "returns a str, not '") +
                              type_name(p) + "'");
      return text_bytes(p);
    });
  }
  std::string strip_lower(const std::string& text) override {
    Gil g;
    return text_bytes(bytes_text(text).attr("strip")().attr("lower")());
  }
  std::string make_temp_dir(const std::string& prefix) override {
    Gil g;
    return guarded([&] {
      pyb::object mkdtemp = import("tempfile").attr("mkdtemp");
      return text_bytes(prefix.empty() ? mkdtemp() : mkdtemp("prefix"_a = bytes_text(prefix)));
    });
  }
  std::string read_package_text(const std::string& package, const std::vector<std::string>& parts) override {
    Gil g;
    return guarded([&] {
      pyb::object node = import("importlib.resources").attr("files")(package);
      for (const auto& part : parts) node = node.attr("joinpath")(bytes_text(part));
      return text_bytes(node.attr("read_text")("encoding"_a = "utf-8"));
    });
  }
  mcp::ObjectKeywords entries(const app::Object& d) override {
    Gil g;
    mcp::ObjectKeywords out;
    for (auto [k, v] : pyb::reinterpret_borrow<pyb::dict>(unwrap(d)))
      out.emplace_back(text_bytes(k), wrap(pyb::reinterpret_borrow<pyb::object>(v)));
    return out;
  }
  app::Object make_function(const mcp::Function& f) override {
    Gil g;
    return wrap(binder_.make_function(f));
  }
  void check_result(const app::Object& obj, Type type) override {
    Gil g;
    result_test(unwrap(obj), type);
  }
  app::Object make_dict(const mcp::ObjectKeywords& entries) override {
    Gil g;
    return wrap(dict(entries));
  }
  app::Object make_list(const std::vector<app::Object>& items) override {
    Gil g;
    pyb::list out;
    for (const auto& item : items) out.append(unwrap(item));
    return wrap(out);
  }
  bool is_none(const app::Object& obj) override {
    Gil g;
    return unwrap(obj).is_none();
  }

  static app::Object wrap(pyb::object o) { return PyHost::wrap(std::move(o)); }
  static pyb::object unwrap(const app::Object& o) { return PyHost::unwrap(o); }

 private:
  static pyb::tuple tuple(const std::vector<app::Object>& items) {
    pyb::tuple out(items.size());
    for (std::size_t k = 0; k < items.size(); ++k) out[k] = unwrap(items[k]);
    return out;
  }
  static pyb::dict dict(const mcp::ObjectKeywords& kw) {
    pyb::dict out;
    for (const auto& [name, value] : kw) out[bytes_text(name)] = unwrap(value);
    return out;
  }

  Binder& binder_;
  PyHost base_;
};

// ---- the binder

Binder::Binder(pyb::module_ module, pyb::object type_var, pyb::object path_like)
    : module_(std::move(module)),
      type_var_(std::move(type_var)),
      path_like_(std::move(path_like)),
      host_(std::make_shared<PyMcpHost>(*this)) {
  // the trampolines (ostrel/mcp_trampolines.py, built in) as a module of
  // their own
  pyb::module_ trampolines = pyb::reinterpret_steal<pyb::module_>(PyModule_New("ostrel.mcp_trampolines"));
  if (!trampolines) throw pyb::error_already_set();
  pyb::dict ns = trampolines.attr("__dict__");
  ns["__file__"] = "ostrel/mcp_trampolines.py";
  const std::string text(embedded::kMcpTrampolines);
  pyb::object code = import("builtins").attr("compile")(pyb::bytes(text), "ostrel/mcp_trampolines.py", "exec");
  import("builtins").attr("exec")(code, ns);
  factory_ = ns["make"];
  speak_protocol_ = ns["speak_protocol"];
  pairs_result_ = ns["pairs_result"];
}

pyb::object Binder::annotation(Type t) const {
  pyb::module_ typing = import("typing"), builtins = import("builtins");
  pyb::object str = builtins.attr("str"), any = typing.attr("Any");
  auto optional = [&](pyb::object x) { return typing.attr("Optional").attr("__getitem__")(x); };
  auto generic = [&](const char* cls, pyb::tuple args) { return builtins.attr(cls).attr("__class_getitem__")(args); };
  pyb::object dict_any = generic("dict", pyb::make_tuple(str, any));
  switch (t) {
    case Type::Str: return str;
    case Type::OptStr: return optional(str);
    case Type::Int: return builtins.attr("int");
    case Type::PathLike: return path_like_;
    case Type::OptPathLike: return optional(path_like_);
    case Type::Path: return import("pathlib").attr("Path");
    case Type::Dict: return dict_any;
    case Type::StrDict: return generic("dict", pyb::make_tuple(str, str));
    case Type::List: return builtins.attr("list");
    case Type::PairList: return generic("list", pyb::make_tuple(generic("tuple", pyb::make_tuple(str, str))));
    case Type::DictOrStr: return typing.attr("Union").attr("__getitem__")(pyb::make_tuple(dict_any, str));
    case Type::Callable:
      return typing.attr("Callable").attr("__getitem__")(pyb::make_tuple(pyb::ellipsis(), type_var_));
    case Type::CoroFactory: {
      pyb::object coro = typing.attr("Coroutine").attr("__getitem__")(pyb::make_tuple(any, any, type_var_));
      return typing.attr("Callable").attr("__getitem__")(pyb::make_tuple(pyb::list(), coro));
    }
    case Type::Any: return any;
    case Type::TypeVar: return type_var_;
  }
  return any;
}

pyb::object Binder::make_function(const mcp::Function& f) { return make(f, false); }

pyb::object Binder::make(const mcp::Function& f, bool served) {
  pyb::module_ inspect = import("inspect");
  pyb::object Parameter = inspect.attr("Parameter"), empty = Parameter.attr("empty");
  pyb::list params;
  pyb::dict annotations;
  for (const auto& p : f.params) {
    const char* kind = p.kind == Kind::KeywordOnly     ? "KEYWORD_ONLY"
                       : p.kind == Kind::VarPositional ? "VAR_POSITIONAL"
                       : p.kind == Kind::VarKeyword    ? "VAR_KEYWORD"
                                                       : "POSITIONAL_OR_KEYWORD";
    pyb::object ann = annotation(p.type);
    annotations[p.name.c_str()] = ann;
    params.append(Parameter(p.name, Parameter.attr(kind), "default"_a = p.default_value ? to_python(*p.default_value) : empty,
                            "annotation"_a = ann));
  }
  pyb::object result_ann = f.result ? annotation(*f.result) : inspect.attr("Signature").attr("empty");
  if (f.result) annotations["return"] = result_ann;
  pyb::object signature = inspect.attr("Signature")(params, "return_annotation"_a = result_ann);

  std::shared_ptr<PyMcpHost> host = host_;
  auto spec = std::make_shared<mcp::Function>(f);
  // What the server sends is plain JSON; a call in the process gets the
  // operation's value itself.
  const bool send = served && f.tool && f.result && (*f.result == Type::Dict || *f.result == Type::DictOrStr);

  // The arguments bound by the signature, defaults filled in, then tested:
  // integers are converted first, then the other parameters in order.
  auto bind = [spec, signature](pyb::tuple args, pyb::dict kwargs) {
    pyb::object bound = signature.attr("bind")(*args, **kwargs);
    bound.attr("apply_defaults")();
    pyb::dict arguments = bound.attr("arguments");
    std::vector<pyb::object> values;
    for (const auto& p : spec->params) values.push_back(arguments[p.name.c_str()]);
    for (std::size_t k = 0; k < values.size(); ++k)
      if (spec->params[k].type == Type::Int) values[k] = entry_test(spec->params[k], values[k]);
    for (std::size_t k = 0; k < values.size(); ++k)
      if (spec->params[k].type != Type::Int) entry_test(spec->params[k], values[k]);
    mcp::Args out;
    for (auto& v : values) out.push_back(PyMcpHost::wrap(v));
    return out;
  };
  auto run = [spec, host](const mcp::Args& args) {
    app::Object result;
    {
      pyb::gil_scoped_release nogil;
      result = spec->body(*host, args);
    }
    return PyMcpHost::unwrap(result);
  };
  const bool pairs = served && f.tool && f.result && *f.result == Type::PairList;
  pyb::object pairs_result = pairs_result_;
  auto finish = [spec, send, pairs, pairs_result](pyb::object result) {
    if (spec->result) result_test(result, *spec->result);
    if (pairs && !result.is_none()) return pairs_result(result);
    return send ? plain_json(result) : result;
  };

  pyb::cpp_function call;
  const char* mode = "plain";
  if (f.mode == Mode::Awaits) {
    mode = "awaits";
    call = pyb::cpp_function([=](pyb::tuple args, pyb::dict kwargs) { return run(bind(args, kwargs)); });
  } else if (f.mode == Mode::Worker && served) {
    mode = "served";
    call = pyb::cpp_function([=](pyb::tuple args, pyb::dict kwargs) {
      mcp::Args bound = bind(args, kwargs);
      auto flag = std::make_shared<core::StopFlag>();
      auto collector = std::make_shared<LogCollector>();
      pyb::cpp_function work([run, bound, flag, collector]() {
        {
          std::lock_guard<std::mutex> lock(calls_mutex);
          running_calls.insert(flag);
        }
        struct Done {
          std::shared_ptr<core::StopFlag> flag;
          ~Done() {
            std::lock_guard<std::mutex> lock(calls_mutex);
            running_calls.erase(flag);
            calls_ended.notify_all();
          }
        } done{flag};
        core::StopScope scope(flag);
        LogCollectorScope collecting(collector);
        core::check_stop();  // cancelled before it started
        return run(bound);
      });
      pyb::cpp_function stop([flag]() { flag->request(core::StopReason::Cancel); });
      pyb::cpp_function notes([collector]() { return log_records(collector->take()); });
      return pyb::make_tuple(work, stop, notes);
    });
  } else {
    call = pyb::cpp_function([=](pyb::tuple args, pyb::dict kwargs) { return finish(run(bind(args, kwargs))); });
  }
  pyb::object fn = factory_(call, pyb::cpp_function(finish), mode);
  fn.attr("__name__") = f.name;
  fn.attr("__qualname__") = f.name;
  fn.attr("__module__") = module_.attr("__name__");
  fn.attr("__doc__") = f.doc ? pyb::object(pyb::str(*f.doc)) : pyb::none();
  fn.attr("__signature__") = signature;
  fn.attr("__annotations__") = annotations;
  return fn;
}

void Binder::define(pyb::object server, const std::vector<mcp::Function>& functions) {
  pyb::dict ranges;
  for (const auto& f : functions) {
    if (!f.tool) continue;
    pyb::dict of_tool;
    for (const auto& p : f.params)
      if (p.served_range) of_tool[p.name.c_str()] = pyb::make_tuple(p.served_range->least, p.served_range->most);
    if (!of_tool.empty()) ranges[f.name.c_str()] = of_tool;
  }
  speak_protocol_(server, import("ostrel").attr("__version__"), ranges);
  for (const auto& f : functions) {
    if (f.tool) {
      // The server gets the served form of a long tool, and of one that
      // returns pairs; the module binds the plain function, which returns
      // the tool's value.
      pyb::object decorator = server.attr("tool")();
      pyb::object registered = decorator(make(f, true));
      const bool own_form = f.mode == Mode::Worker || (f.result && *f.result == Type::PairList);
      module_.attr(f.name.c_str()) = own_form ? make(f, false) : registered;
    } else {
      module_.attr(f.name.c_str()) = make_function(f);
    }
  }
}

// ---- serving

namespace {

pyb::object stderr_stream() { return import("sys").attr("stderr"); }

[[noreturn]] void os_failure(const char* what) {
  int err = errno;
  pyb::object exc = pyb::reinterpret_borrow<pyb::object>(PyExc_OSError)(err, std::string(std::strerror(err)));
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
  (void)what;
  throw pyb::error_already_set();
}

// sys.stdout while the server runs: everything written to it goes to
// standard error. Its `buffer` is the protocol's stream once, for the
// transport that asks for it when serving starts; after that, standard
// error's.
struct ServingStdout {
  pyb::object protocol;
};

// The protocol's stream: the old standard output, written directly (the
// runtime's text layer above it buffers a message until it is flushed).
// A client that has stopped reading it (the pipe's reader is gone) ends the
// server quietly, as a closed input does: the calls still running are
// stopped and their temporary folders removed, and the process ends with
// status 0 at once. It cannot wait for serving to return: the reader of the
// input may be blocked for good in a thread of its own.
struct ProtocolStream {
  int fd = -1;
  bool closed() const { return fd < 0; }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

[[noreturn]] void end_for_a_gone_client() {
  end_serving();
  try {
    stderr_stream().attr("flush")();
  } catch (pyb::error_already_set&) {
    // standard error gone as well: nothing more can be said
  }
  std::fflush(nullptr);
  ::_exit(0);
}

// A protocol stream that takes no write (a full disk, /dev/full, an I/O
// failure): no client can be served. The calls still running are stopped
// as for a client that has gone; one line on standard error, status 1.
[[noreturn]] void end_for_an_unwritable_output(int err) {
  end_serving();
  const std::string line = "Error: standard output cannot be written ([Errno " + std::to_string(err) + "] " +
                           std::strerror(err) + "): the server talks to its client over standard input and output\n";
  try {
    pyb::object stream = stderr_stream();
    stream.attr("write")(line);
    stream.attr("flush")();
  } catch (pyb::error_already_set&) {
    // standard error gone as well: nothing more can be said
  }
  std::fflush(nullptr);
  ::_exit(1);
}

// Notices a reader of the protocol's stream that has gone while the server
// has nothing to send (a pipe reports it as an error condition, a socket or
// terminal as a hang-up) and then ends the server as a failed write does.
// A stream that reports neither (a file) is simply not watched. The watch
// holds a descriptor of its own for the stream (the protocol's may be closed
// and its number reused meanwhile) and ends with serving, before serve()
// returns.
class GoneReaderWatch {
 public:
  explicit GoneReaderWatch(int protocol_fd) {
    fd_ = ::fcntl(protocol_fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) return;  // unwatched: the next answer finds a gone reader
    thread_ = std::thread([this, fd = fd_] {
      pollfd fds[2] = {{fd, 0, 0}, {wake_[0], POLLIN, 0}};
      for (;;) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || fds[1].revents != 0 || (fds[0].revents & POLLNVAL)) return;
        if (fds[0].revents & (POLLERR | POLLHUP)) {
          pyb::gil_scoped_acquire gil;
          end_for_a_gone_client();
        }
      }
    });
  }
  ~GoneReaderWatch() {
    if (thread_.joinable()) {
      const char wake = 0;
      while (::write(wake_[1], &wake, 1) < 0 && errno == EINTR) {
      }
      pyb::gil_scoped_release nogil;  // the watch may be waiting for it to end the process
      thread_.join();
    }
    for (int fd : {wake_[0], wake_[1], fd_})
      if (fd >= 0) ::close(fd);
  }
  GoneReaderWatch(const GoneReaderWatch&) = delete;
  GoneReaderWatch& operator=(const GoneReaderWatch&) = delete;

 private:
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

void write_protocol(ProtocolStream& stream, const char* data, std::size_t size) {
  while (size > 0) {
    if (stream.closed()) throw pyb::value_error("write to closed file");
    ssize_t n;
    int err;
    {
      pyb::gil_scoped_release nogil;
      n = ::write(stream.fd, data, size);
      err = errno;
    }
    if (n >= 0) {
      data += n, size -= static_cast<std::size_t>(n);
      continue;
    }
    if (err == EINTR) {
      if (PyErr_CheckSignals() != 0) throw pyb::error_already_set();
      continue;
    }
    if (err == EPIPE) end_for_a_gone_client();
    end_for_an_unwritable_output(err);
  }
}

// While serving, a request to terminate (SIGTERM: what a client does to a
// server that has not ended soon after its input closed), a hang-up of the
// terminal or session (SIGHUP) and an interrupt (SIGINT, Ctrl-C) each end
// serving as a closed input does, idle or busy, and then the process dies
// of that signal, as an unhandled one would end it (a shell reports an
// interrupted server with status 130): calls stopped, given a second to
// end, temporary folders removed. Installed only where the runtime handles
// signals (the main thread), before the event loop starts, so that the
// loop does not take the interrupt for itself; the previous handlers come
// back after serving.
class TerminationHandler {
 public:
  TerminationHandler() {
    pyb::object threading = import("threading");
    if (!threading.attr("current_thread")().is(threading.attr("main_thread")())) return;
    signal_ = import("signal");
    pyb::object handler = pyb::cpp_function([](pyb::object signum, pyb::object) {
      end_serving();
      pyb::object signal = import("signal");
      signal.attr("signal")(signum, signal.attr("SIG_DFL"));
      import("os").attr("kill")(import("os").attr("getpid")(), signum);
    });
    for (const char* name : {"SIGTERM", "SIGHUP", "SIGINT"}) {
      if (!pyb::hasattr(signal_, name)) continue;  // a platform without it
      pyb::object signum = signal_.attr(name);
      previous_.emplace_back(signum, signal_.attr("signal")(signum, handler));
    }
  }
  ~TerminationHandler() {
    for (const auto& [signum, previous] : previous_) {
      try {
        signal_.attr("signal")(signum, previous);
      } catch (pyb::error_already_set&) {
        // a handler that cannot be put back leaves ours, which still ends the process
      }
    }
  }
  TerminationHandler(const TerminationHandler&) = delete;
  TerminationHandler& operator=(const TerminationHandler&) = delete;

 private:
  pyb::object signal_;
  std::vector<std::pair<pyb::object, pyb::object>> previous_;
};

// Before standard output is saved for the protocol, the standard
// descriptors closed at start are held with the null device: a free number
// 2 would otherwise be the one the saved descriptor takes, and standard error
// (this process's and its solver processes') would write into the protocol
// stream. Standard error closed: it stays quiet. Standard input or output
// closed, or open the wrong way round (input for writing, output for
// reading): there is no client to serve; one line and status 1. An output
// that fails at its first write (a full device) ends serving the same way
// (end_for_an_unwritable_output).
void hold_protocol_descriptors() {
  pyb::object sys = import("sys");
  const int closed = hold_standard_descriptors();
  if (sys.attr("stderr").is_none())
    sys.attr("stderr") = import("io").attr("open")(2, "w", "errors"_a = "backslashreplace", "closefd"_a = false,
                                                    "buffering"_a = 1);
  for (int fd : {0, 1}) {
    const char* stream = fd == 0 ? "stdin" : "stdout";
    if (!(closed & (1 << fd)) && !sys.attr(stream).is_none()) continue;
    const std::string line = std::string("Error: standard ") + (fd == 0 ? "input" : "output") +
                             " is closed: the server talks to its client over standard input and output";
    PyErr_SetObject(PyExc_SystemExit, pyb::str(line).ptr());
    throw pyb::error_already_set();
  }
}

}  // namespace

void add_serve(pyb::module_& m) {
  pyb::class_<ServingStdout>(m, "_ServingStdout", pyb::module_local())
      .def("write", [](ServingStdout&, pyb::object s) { return stderr_stream().attr("write")(s); })
      .def("writelines", [](ServingStdout&, pyb::object s) { return stderr_stream().attr("writelines")(s); })
      .def("flush", [](ServingStdout&) { return stderr_stream().attr("flush")(); })
      .def("fileno", [](ServingStdout&) { return stderr_stream().attr("fileno")(); })
      .def("isatty", [](ServingStdout&) { return stderr_stream().attr("isatty")(); })
      .def_property_readonly("buffer",
                             [](ServingStdout& self) -> pyb::object {
                               if (self.protocol) {
                                 pyb::object p = self.protocol;
                                 self.protocol = pyb::object();
                                 return p;
                               }
                               return stderr_stream().attr("buffer");
                             })
      .def("__getattr__", [](ServingStdout&, const std::string& name) { return stderr_stream().attr(name.c_str()); });

  pyb::class_<ProtocolStream>(m, "_ProtocolStream", pyb::module_local())
      .def("write",
           [](ProtocolStream& self, pyb::buffer b) {
             pyb::buffer_info info = b.request();
             const std::size_t size = static_cast<std::size_t>(info.size * info.itemsize);
             write_protocol(self, static_cast<const char*>(info.ptr), size);
             return size;
           })
      .def("flush", [](ProtocolStream& self) {
        if (self.closed()) throw pyb::value_error("flush of closed file");
      })
      .def("close", &ProtocolStream::close)
      .def_property_readonly("closed", &ProtocolStream::closed)
      .def("fileno", [](ProtocolStream& self) { return self.fd; })
      .def("readable", [](ProtocolStream&) { return false; })
      .def("writable", [](ProtocolStream&) { return true; })
      .def("seekable", [](ProtocolStream&) { return false; })
      .def("isatty", [](ProtocolStream& self) { return !self.closed() && ::isatty(self.fd) == 1; });

  pyb::object server_module = m;
  m.def(
      "serve",
      [server_module]() {
        pyb::object sys = import("sys");
        hold_protocol_descriptors();
        sys.attr("stdout").attr("flush")();
        std::fflush(stdout);
        int protocol_fd = ::dup(1);
        if (protocol_fd < 0) os_failure("dup");
        if (::dup2(2, 1) < 0) {
          ::close(protocol_fd);
          os_failure("dup2");
        }
        pyb::object protocol = pyb::cast(ProtocolStream{protocol_fd});
        sys.attr("stdout") = pyb::cast(ServingStdout{protocol});
        TerminationHandler on_terminate;
        GoneReaderWatch watch(protocol_fd);
        try {
          server_module.attr("mcp").attr("run")();
        } catch (...) {
          end_serving();
          throw;
        }
        end_serving();  // what still runs when the client has gone
      },
      "Serves the tools of `mcp` to one client over standard input and output until it closes the connection.\n\n"
      "Standard output belongs to the protocol alone: file descriptor 1 and sys.stdout are pointed at standard "
      "error first, so nothing printed while serving can reach the protocol stream. When the client goes (its input "
      "closes, or it stops reading the output), or the process is asked to end (SIGTERM, SIGHUP, SIGINT), the calls "
      "still running are stopped and their temporary folders removed before the server ends: with status 0 when "
      "the client went, else by the signal.");
}

pyb::list method_pairs() {
  pyb::list methods;
  for (const auto& method : genai::generation_methods()) methods.append(pyb::make_tuple(method.display_name, method.id));
  return methods;
}

void init_server_module(pyb::module_& m) {
  init_module_common(m);
  register_host_translators();
}

}  // namespace ostrel::py
