#include "codegen/linear_solve.h"

#include "codegen/results_table.h"

#include <fcntl.h>
#include <pybind11/numpy.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codegen/solver_host.h"
#include "codegen/solver_process.h"
#include "core/stop.h"

namespace pyb = pybind11;
namespace table = ostrel::codegen::results;
using ostrel::codegen::LinearModel;
using ostrel::codegen::SparseRows;

namespace ostrel::py {

namespace {

// A one-dimensional NumPy array over the vector's own buffer; the array
// owns the buffer from then on.
template <class T>
pyb::array_t<T> owned_array(std::vector<T>&& v) {
  if (v.empty()) return pyb::array_t<T>(0);
  auto* holder = new std::vector<T>(std::move(v));
  pyb::capsule owner(holder, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return pyb::array_t<T>({static_cast<pyb::ssize_t>(holder->size())}, {static_cast<pyb::ssize_t>(sizeof(T))},
                         holder->data(), owner);
}

// The bounds as an (n, 2) array over the model's buffer.
pyb::array_t<double> owned_pairs(std::vector<double>&& v) {
  const auto n = static_cast<pyb::ssize_t>(v.size() / 2);
  auto* holder = new std::vector<double>(std::move(v));
  pyb::capsule owner(holder, [](void* p) { delete static_cast<std::vector<double>*>(p); });
  return pyb::array_t<double>({n, pyb::ssize_t(2)}, {pyb::ssize_t(2 * sizeof(double)), pyb::ssize_t(sizeof(double))},
                              holder->data(), owner);
}

// Whether a half's triplets are already in compressed-row order: rows in
// order, columns strictly rising within a row and inside the shape. The
// row store commits rows that way (columns sorted, repeats summed), so this
// holds for every generated model; the check keeps the COO road for
// anything else.
bool in_row_order(const SparseRows& half, std::size_t rows, std::size_t n_vars) {
  const auto m = static_cast<std::int64_t>(rows);
  const auto n = static_cast<std::int64_t>(n_vars);
  std::int64_t last_row = 0, last_col = -1;
  for (std::size_t k = 0; k < half.rows.size(); ++k) {
    const std::int64_t r = half.rows[k], col = half.cols[k];
    if (r < last_row || r >= m || col < 0 || col >= n) return false;
    if (r == last_row && col <= last_col) return false;
    last_row = r;
    last_col = col;
  }
  return true;
}

// The compressed rows of a half in the index type I: indptr (m + 1) and
// indices; the triplet arrays are released as soon as each is read.
template <class I>
std::pair<pyb::object, pyb::object> compressed_indices(SparseRows& half, std::size_t m) {
  std::vector<I> indptr(m + 1, 0);
  {
    std::vector<std::int64_t> rows = std::move(half.rows);
    for (std::int64_t r : rows) ++indptr[static_cast<std::size_t>(r) + 1];
  }
  for (std::size_t r = 0; r < m; ++r) indptr[r + 1] += indptr[r];
  std::vector<I> indices;
  {
    std::vector<std::int64_t> cols = std::move(half.cols);
    indices.assign(cols.begin(), cols.end());
  }
  return {owned_array(std::move(indptr)), owned_array(std::move(indices))};
}

// The script's
//   A = csr_matrix((A_data, (A_rows, A_cols)), shape=(m, n)) if len(b) > 0 else None
// built as SciPy builds it: the compressed rows made here (the triplets are
// in row order without repeats, so the compressed arrays are exactly the
// ones SciPy's conversion gives), with 32-bit indices while the shape and
// the entry count fit them, as SciPy chooses.
pyb::object sparse_half(const pyb::object& csr_matrix, SparseRows&& half, std::size_t n_vars, pyb::object& rhs) {
  const std::size_t m = half.rhs.size();
  rhs = owned_array(std::move(half.rhs));
  if (m == 0) return pyb::none();
  const pyb::tuple shape = pyb::make_tuple(m, n_vars);
  if (!in_row_order(half, m, n_vars)) {
    pyb::object data = owned_array(std::move(half.data));
    pyb::object rows = owned_array(std::move(half.rows));
    pyb::object cols = owned_array(std::move(half.cols));
    return csr_matrix(pyb::make_tuple(data, pyb::make_tuple(rows, cols)), pyb::arg("shape") = shape);
  }
  constexpr std::size_t kInt32Max = 0x7fffffff;
  const bool narrow = std::max({m, n_vars, half.data.size()}) <= kInt32Max;
  auto [indptr, indices] =
      narrow ? compressed_indices<std::int32_t>(half, m) : compressed_indices<std::int64_t>(half, m);
  pyb::object data = owned_array(std::move(half.data));
  return csr_matrix(pyb::make_tuple(data, indices, indptr), pyb::arg("shape") = shape);
}

// ------------------------------------------------------ the solver process

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
};

// linprog(c, **kwargs) in a solver process forked now (the arrays are
// shared by the fork): ("result", fields, start, end) or ("error", text);
// nothing when no process could be made (the caller then solves in this
// process), or, with `wait` false, when HiGHS runs here now (`busy`).
std::optional<pyb::object> linprog_in_child(const pyb::object& linprog, const pyb::object& c, const pyb::dict& kwargs,
                                            bool wait, bool& busy) {
  pyb::object child = solver_code("child_main");
  pyb::object time = pyb::module_::import("time").attr("time");
  pyb::object pickle = pyb::module_::import("pickle");
  pyb::object os = pyb::module_::import("os");
  Pipe pipe;
  if (::pipe2(pipe.fd, O_CLOEXEC) != 0) return std::nullopt;
  ::fcntl(pipe.fd[0], F_SETPIPE_SZ, 1 << 20);  // a large answer in fewer pieces (best effort)
  const pid_t pid = fork_solver_process(wait);
  busy = pid == kHighsBusy;
  if (pid == 0) {
    ::close(pipe.fd[0]);
    try {
      child(pipe.fd[1], linprog, c, kwargs, time, pickle, os);
    } catch (...) {
    }
    ::_exit(1);
  }
  if (pid < 0) return std::nullopt;
  ::close(pipe.fd[1]);
  pipe.fd[1] = -1;
  int status = 0;
  std::string data;
  {
    pyb::gil_scoped_release nogil;
    data = wait_for_solver(pid, pipe.fd[0], status);
  }
  if (data.empty()) {
    std::string how = WIFSIGNALED(status) ? "was ended by signal " + std::to_string(WTERMSIG(status))
                                          : "ended with status " + std::to_string(WEXITSTATUS(status));
    return pyb::make_tuple("error", "the solver process " + how + " before it gave a result");
  }
  return pickle.attr("loads")(pyb::bytes(data));
}

// ------------------------------------------------- HiGHS stopped from within

// linprog makes its HiGHS object through the module its wrapper imported as
// _h. While a solve runs here, that name points at a copy of the module
// whose _Highs also registers HiGHS's interrupt callbacks (simplex, interior
// point, branch and bound), tied to the calling thread's stop flag: a raised
// flag makes HiGHS stop at its next check. Nothing else changes: the same
// linprog call, the same options, the same results. Outside a stop scope the
// copy's _Highs is the original.
struct InterruptHooks {
  pyb::object wrapper;  // the module whose _h is swapped
  pyb::object original;
  pyb::object copy;
};

// The hooks; null when this SciPy has no such place or its HiGHS
// binding has no callbacks (a solve that may run long then goes to the
// solver process).
const InterruptHooks* make_interrupt_hooks() {
  try {
    pyb::object wrapper = pyb::module_::import("scipy.optimize._highspy._highs_wrapper");
    if (!pyb::hasattr(wrapper, "_h")) return nullptr;
    pyb::object highs_module = wrapper.attr("_h");
    pyb::object highs = highs_module.attr("_Highs");
    if (!pyb::hasattr(highs, "setCallback") || !pyb::hasattr(highs, "startCallback")) return nullptr;
    pyb::object callbacks = highs_module.attr("cb");
    if (!pyb::hasattr(callbacks.attr("HighsCallbackInput"), "user_interrupt")) return nullptr;
    pyb::object kinds = callbacks.attr("HighsCallbackType");
    pyb::list starts;
    for (const char* kind : {"kCallbackSimplexInterrupt", "kCallbackIpmInterrupt", "kCallbackMipInterrupt"})
      starts.append(kinds.attr(kind));
    pyb::object copy = pyb::module_::import("types").attr("ModuleType")(highs_module.attr("__name__"));
    copy.attr("__dict__").attr("update")(highs_module.attr("__dict__"));
    copy.attr("_Highs") = pyb::cpp_function([highs, starts]() -> pyb::object {
      pyb::object h = highs();
      std::shared_ptr<core::StopFlag> flag = core::current_stop_flag();
      if (!flag) return h;
      // Called by HiGHS (with the GIL) at its checks: (kind, message,
      // data out, data in, user data).
      pyb::cpp_function check([flag](const pyb::args& a) {
        if (!flag->requested() || a.size() < 4) return;
        try {
          a[3].attr("user_interrupt") = true;
        } catch (...) {
          // Nothing may leave a callback into HiGHS; the solve then ends
          // on its own and the stop is seen after it.
        }
      });
      h.attr("setCallback")(check, pyb::none());
      for (const pyb::handle kind : starts) h.attr("startCallback")(kind);
      return h;
    });
    return new InterruptHooks{wrapper, highs_module, copy};  // for the life of the interpreter
  } catch (pyb::error_already_set& e) {
    // an interrupt (Ctrl-C during the imports) leaves as itself, and the
    // hooks are made on the next solve
    if (!e.matches(PyExc_Exception)) throw;
    return nullptr;
  }
}

const InterruptHooks* interrupt_hooks() {
  // Made once, under the GIL; no lock of ours, since making them may let
  // the GIL go, and a thread that waited on a lock while holding the GIL
  // would hold up the one making them (at worst they are made twice).
  static const InterruptHooks* hooks = nullptr;
  static bool made = false;
  if (!made) {
    hooks = make_interrupt_hooks();
    made = true;
  }
  return hooks;
}

// While one lives, linprog's HiGHS objects obey the thread's stop flag.
// Held inside the HiGHS turn (no other solve runs here meanwhile).
class InterruptibleHighs {
 public:
  explicit InterruptibleHighs(const InterruptHooks* hooks) : hooks_(hooks) {
    if (hooks_) pyb::setattr(hooks_->wrapper, "_h", hooks_->copy);
  }
  ~InterruptibleHighs() {
    if (!hooks_) return;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (PyObject_SetAttrString(hooks_->wrapper.ptr(), "_h", hooks_->original.ptr()) != 0) PyErr_Clear();
    PyErr_Restore(type, value, traceback);
  }
  InterruptibleHighs(const InterruptibleHighs&) = delete;
  InterruptibleHighs& operator=(const InterruptibleHighs&) = delete;

 private:
  const InterruptHooks* hooks_;
};

// Where a solve runs. HiGHS stopped from within reacts at its checks, and
// their spacing grows with the model: an LP's presolve has none (about
// 0.4 s at 500,000 nonzeros), and a MILP's own LP solves have none (a root
// LP over 240,000 nonzeros ran 1.6 s unchecked). Up to these sizes the solve
// runs here; beyond, in the solver process, whose fork then costs little
// next to the solve. Without the callbacks, only a small LP runs here.
constexpr std::size_t kInterruptibleLpNonzeros = 1000000;
constexpr std::size_t kInterruptibleMilpNonzeros = 100000;
constexpr std::size_t kSmallLpNonzeros = 50000;

bool solve_here(const LinearModel& m, std::size_t nonzeros, std::size_t columns) {
  const std::size_t size = std::max(nonzeros, columns);
  if (interrupt_hooks()) return size <= (m.integer ? kInterruptibleMilpNonzeros : kInterruptibleLpNonzeros);
  return !m.integer && size <= kSmallLpNonzeros;
}


pyb::object steal(PyObject* o) {
  if (!o) throw pyb::error_already_set();
  return pyb::reinterpret_steal<pyb::object>(o);
}

// The success branch's solution dictionary: every column by name, the
// value as res.x[i] gives it.
pyb::dict solution_of(const LinearModel& m, const pyb::object& x) {
  pyb::dict solution;
  const std::size_t n = m.var_names.size();
  std::string buf;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view name = m.var_names.at(i, buf);
    pyb::object key = steal(
        PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "surrogateescape"));
    pyb::object value = steal(PySequence_GetItem(x.ptr(), static_cast<Py_ssize_t>(i)));
    if (PyDict_SetItem(solution.ptr(), key.ptr(), value.ptr()) != 0) throw pyb::error_already_set();
  }
  return solution;
}

}  // namespace

pyb::object solve_linear_model(LinearModel&& m) {
  pyb::dict results;
  if (!m.has_columns) {
    // "# No decision variables: short-circuit without linprog"
    for (const char* key : table::kNoVariableKeys) {
      const std::string k = key;
      if (k == "status") results[key] = m.constant_rows_hold ? table::kOptimal : table::kInfeasible;
      if (k == "objective_value")
        results[key] = m.constant_rows_hold ? pyb::object(pyb::float_(m.constant_objective)) : pyb::none();
      if (k == "solution") results[key] = pyb::dict();
    }
    return results;
  }

  // What the script does before its try block: imports, the arrays, the
  // two matrices.
  pyb::module_::import("numpy");
  pyb::object time = pyb::module_::import("time").attr("time");
  pyb::object linprog = pyb::module_::import("scipy.optimize").attr("linprog");
  pyb::object csr_matrix = pyb::module_::import("scipy.sparse").attr("csr_matrix");
  const std::size_t n = m.var_names.size();
  const bool in_process = solve_here(m, m.eq.data.size() + m.ub.data.size(), n);
  const bool maximize = m.sense == "maximize";
  pyb::object objective_offset = pyb::float_(m.objective_offset);
  pyb::object c = owned_array(std::move(m.c));
  pyb::object b_eq, b_ub;
  pyb::object A_eq = sparse_half(csr_matrix, std::move(m.eq), n, b_eq);
  pyb::object A_ub = sparse_half(csr_matrix, std::move(m.ub), n, b_ub);
  pyb::object bounds = owned_pairs(std::move(m.bounds));
  pyb::object integrality = owned_array(std::move(m.integrality));

  try {
    pyb::dict kwargs;
    kwargs["A_ub"] = A_ub;
    kwargs["b_ub"] = pyb::len(b_ub) > 0 ? b_ub : pyb::none();
    kwargs["A_eq"] = A_eq;
    kwargs["b_eq"] = pyb::len(b_eq) > 0 ? b_eq : pyb::none();
    kwargs["bounds"] = bounds;
    kwargs["method"] = "highs";
    if (m.integer) kwargs["integrality"] = integrality;
    pyb::object res, start_time, end_time;
    // Every solve starts now: one that finds HiGHS busy here (a solve in
    // another thread runs it) goes to a solver process of the solver host;
    // only without a host does it wait for its turn.
    std::optional<pyb::object> answer;
    std::unique_lock<std::mutex> turn;
    bool busy = false;
    if (!in_process) {
      answer = linprog_in_child(linprog, c, kwargs, false, busy);
      if (busy) answer = linprog_in_host(c, kwargs);
      if (busy && !answer) answer = linprog_in_child(linprog, c, kwargs, true, busy);
    } else {
      turn = try_highs_turn();
      if (!turn.owns_lock()) answer = linprog_in_host(c, kwargs);
    }
    if (answer) {
      const pyb::tuple t = *answer;
      if (t[0].cast<std::string>() == "error") {
        results["status"] = "ERROR";
        results["message"] = t[1];
        results["objective_value"] = pyb::none();
        return results;
      }
      res = pyb::module_::import("types").attr("SimpleNamespace")(**t[1]);
      start_time = t[2];
      end_time = t[3];
    } else {
      if (!turn.owns_lock()) turn = highs_turn();
      {
        InterruptibleHighs interruptible(interrupt_hooks());
        start_time = time();
        res = linprog(c, **kwargs);
        end_time = time();
      }
      core::check_stop();  // HiGHS gave up at a check: the work stops here
    }
    pyb::dict status_map;
    for (const table::StatusName& st : table::kStatusNames) status_map[pyb::int_(st.code)] = st.text;
    pyb::object status_str = status_map.attr("get")(res.attr("status"), table::kError);
    const pyb::object res_status = res.attr("status");
    if (res_status.equal(pyb::int_(table::kInfeasibleCode)) &&
        !pyb::str(res.attr("message")).attr("lower")().contains(pyb::str(table::kInfeasibleWord))) {
      status_str = pyb::str(table::kError);  // a stop that proves nothing
    }
    if (pyb::bool_(res.attr("success")) && res_status.equal(pyb::int_(0))) {
      pyb::dict stats;
      for (const table::Entry& e : table::kStatsEntries) {
        const std::string k = e.key;
        if (k == "status") stats[e.key] = res.attr("status");
        if (k == "message") stats[e.key] = res.attr("message");
        if (k == "nit") stats[e.key] = res.attr("nit");
        if (k == "crossover_nit") stats[e.key] = pyb::getattr(res, "crossover_nit", pyb::none());
        if (k == "time") stats[e.key] = steal(PyNumber_Subtract(end_time.ptr(), start_time.ptr()));
      }
      for (const table::Entry& e : table::kOptimalEntries) {
        const std::string k = e.key;
        if (k == "solution") results[e.key] = solution_of(m, res.attr("x"));
        if (k == "objective_value") {
          pyb::object objective_value = res.attr("fun");
          if (maximize) objective_value = steal(PyNumber_Negative(objective_value.ptr()));
          results[e.key] = steal(PyNumber_InPlaceAdd(objective_value.ptr(), objective_offset.ptr()));
        }
        if (k == "status") results[e.key] = status_str;
        if (k == "stats") results[e.key] = stats;
      }
    } else {
      // The script prints 'Optimization failed: ' + res.message (which
      // fails unless the message is a text).
      pyb::object failed = pyb::str("Optimization failed: ") + res.attr("message");
      (void)failed;
      for (const table::Entry& e : table::kStoppedEntries) {
        const std::string k = e.key;
        if (k == "status") results[e.key] = status_str;
        if (k == "message") results[e.key] = res.attr("message");
        if (k == "objective_value") results[e.key] = pyb::none();
      }
    }
  } catch (pyb::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    for (const table::Entry& entry : table::kFailedEntries) {
      const std::string k = entry.key;
      if (k == "status") results[entry.key] = table::kError;
      if (k == "message") results[entry.key] = pyb::str(e.value());
      if (k == "objective_value") results[entry.key] = pyb::none();
    }
  }
  return results;
}

// ------------------------------------------------------------ stdout guard

namespace {

std::mutex redirect_mutex;
int redirect_depth = 0;
int saved_stdout = -1;

// Best effort, and leaves any pending Python error as it was.
void flush_python_stdout() {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyObject* out = PySys_GetObject("stdout");  // borrowed
  if (out && out != Py_None) {
    PyObject* r = PyObject_CallMethod(out, "flush", nullptr);
    if (r) {
      Py_DECREF(r);
    } else {
      PyErr_Clear();
    }
  }
  PyErr_Restore(type, value, traceback);
}

}  // namespace

StdoutToStderr::StdoutToStderr() {
  flush_python_stdout();
  std::lock_guard<std::mutex> lock(redirect_mutex);
  if (redirect_depth++ > 0) return;
  std::fflush(stdout);
  saved_stdout = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (saved_stdout < 0) return;  // nothing open on 1: nothing to protect
  if (::dup2(2, 1) < 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
      ::dup2(null_fd, 1);
      ::close(null_fd);
    }
  }
}

StdoutToStderr::~StdoutToStderr() {
  flush_python_stdout();
  std::lock_guard<std::mutex> lock(redirect_mutex);
  if (--redirect_depth > 0) return;
  std::fflush(stdout);
  if (saved_stdout >= 0) {
    ::dup2(saved_stdout, 1);
    ::close(saved_stdout);
    saved_stdout = -1;
  }
}

}  // namespace ostrel::py
