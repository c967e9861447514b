#include "solve/linear_solve.h"

#include <fcntl.h>
#include <pybind11/numpy.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "codegen/export/results_table.h"
#include "solve/solver_process.h"
#include "core/log.h"

namespace pyb = pybind11;
namespace table = ostrel::codegen::results;
using ostrel::codegen::LinearModel;
using ostrel::codegen::SparseRows;

namespace ostrel::py {

namespace {

// The request's arrays, in the solver process's layout (see
// solver_process.cpp): the rows as linprog orders them (the <= rows, then
// the == rows) in compressed-row form, with HiGHS's 32-bit indices.
struct Request {
  std::int64_t head[11] = {};
  double offset = 0.0, big_m = 0.0;
  std::vector<double> lower, upper, row_lower, row_upper, value, marks;
  std::vector<std::int32_t> start, index, integrality, runs;
  std::string sites;
};

// The statements' places, as the solver process reads them: each text its
// 32-bit length (little-endian) and its bytes.
void append_site_text(std::string& out, const std::string& text) {
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), 0xffffffffu));
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((size >> (8 * k)) & 0xff));
  out.append(text, 0, size);
}

// Whether a half's triplets are already in compressed-row order: rows in
// order, columns strictly rising within a row. The row store commits rows
// that way (columns sorted, repeats summed), so this holds for every
// generated model.
bool in_row_order(const SparseRows& half) {
  std::int64_t last_row = 0, last_col = -1;
  for (std::size_t k = 0; k < half.rows.size(); ++k) {
    const std::int64_t r = half.rows[k], col = half.cols[k];
    if (r < last_row || (r == last_row && col <= last_col)) return false;
    last_row = r;
    last_col = col;
  }
  return true;
}

// Appends a half's rows to the compressed rows; triplets out of order are
// put in order first, repeated entries summed (as SciPy's conversion sums
// them). The half's arrays are released.
void append_rows(Request& r, SparseRows& half) {
  const std::size_t m = half.rhs.size();
  if (in_row_order(half)) {
    // (every generated model: the values as they are, the columns narrowed,
    // a row's start where its first entry is)
    const std::size_t base = r.value.size(), nnz = half.rows.size();
    r.value.insert(r.value.end(), half.data.begin(), half.data.end());
    r.index.resize(base + nnz);
    std::int32_t* const index = r.index.data() + base;
    std::size_t row = 0;
    for (std::size_t k = 0; k < nnz; ++k) {
      index[k] = static_cast<std::int32_t>(half.cols[k]);
      for (const auto at = static_cast<std::size_t>(half.rows[k]); row < at; ++row)
        r.start.push_back(static_cast<std::int32_t>(base + k));
    }
    for (; row < m; ++row) r.start.push_back(static_cast<std::int32_t>(base + nnz));
    half.rows = {};
    half.cols = {};
    half.data = {};
    return;
  }
  std::vector<std::size_t> order(half.rows.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return half.rows[x] != half.rows[y] ? half.rows[x] < half.rows[y] : half.cols[x] < half.cols[y];
  });
  std::size_t row = 0;
  std::int64_t last_col = -1;
  for (std::size_t k : order) {
    const auto at = static_cast<std::size_t>(half.rows[k]);
    for (; row < at; ++row) {
      r.start.push_back(static_cast<std::int32_t>(r.value.size()));
      last_col = -1;
    }
    if (half.cols[k] == last_col) {
      r.value.back() += half.data[k];
      continue;
    }
    last_col = half.cols[k];
    r.index.push_back(static_cast<std::int32_t>(last_col));
    r.value.push_back(half.data[k]);
  }
  for (; row < m; ++row) r.start.push_back(static_cast<std::int32_t>(r.value.size()));
  half.rows = {};
  half.cols = {};
  half.data = {};
}

// Whether the model fits HiGHS's 32-bit indices.
bool fits_highs(const LinearModel& m) {
  constexpr std::size_t kMost = 0x7fffffff;
  return m.var_names.size() <= kMost && m.eq.rhs.size() + m.ub.rhs.size() <= kMost - 1 &&
         m.eq.data.size() + m.ub.data.size() <= kMost;
}

// For tests only: OSTREL_TEST_SOLVER_FAULT makes the solver process fail
// instead of solving, as a crash of HiGHS or a search that never ends and
// checks nothing would: "signal" (it ends by SIGSEGV) or "hang" (it spins
// for ever); or makes its presolve slow or endless: "slow-presolve" (once
// begun, it waits a few seconds without using the CPU, as a presolve of a
// process that gets little of the CPU does) or "endless-presolve" (it
// spins for ever); for every solve of this process, or with ":N" for its
// first N solves only. The request's fault code: 0 (none), 1, 2, 3 or 4.
std::int64_t test_fault() {
  static std::atomic<long> solves{0};
  const long solve = solves++;
  const char* value = std::getenv("OSTREL_TEST_SOLVER_FAULT");
  if (!value || !*value) return 0;
  const std::string text = value;
  const std::size_t colon = text.find(':');
  const std::string kind = text.substr(0, colon);
  if (colon != std::string::npos && solve >= std::atol(text.c_str() + colon + 1)) return 0;
  return kind == "signal" ? 1 : kind == "hang" ? 2 : kind == "slow-presolve" ? 3 : kind == "endless-presolve" ? 4 : 0;
}

// The request for the model (whose buffers are released on the way).
// The objective's constant goes with it as HiGHS's offset, in the sense
// HiGHS solves (linprog's: minimize), so that the MILP gap holds for the
// objective the user sees.
void build_request(LinearModel& m, Request& r) {
  const std::size_t n = m.var_names.size();
  const bool maximize = m.sense == "maximize";
  r.offset = maximize ? -m.objective_offset : m.objective_offset;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // an absent bound (NaN, the script's None) is infinite, as linprog reads it
  r.lower.resize(n);
  r.upper.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double lo = m.bounds[2 * j], up = m.bounds[2 * j + 1];
    r.lower[j] = std::isnan(lo) ? -kInf : lo;
    r.upper[j] = std::isnan(up) ? kInf : up;
  }
  m.bounds = {};
  const std::size_t m_ub = m.ub.rhs.size(), m_eq = m.eq.rhs.size();
  r.row_lower.assign(m_ub, -kInf);
  r.row_upper = m.ub.rhs;
  r.row_lower.insert(r.row_lower.end(), m.eq.rhs.begin(), m.eq.rhs.end());
  r.row_upper.insert(r.row_upper.end(), m.eq.rhs.begin(), m.eq.rhs.end());
  const std::size_t nnz = m.ub.data.size() + m.eq.data.size();
  r.start.reserve(m_ub + m_eq + 1);
  r.start.push_back(0);
  r.index.reserve(nnz);
  r.value.reserve(nnz);
  append_rows(r, m.ub);
  append_rows(r, m.eq);
  if (m.integer) {
    r.integrality.assign(m.integrality.begin(), m.integrality.end());
    for (const codegen::DefaultMEntry& e : m.default_m)
      r.marks.insert(r.marks.end(), {static_cast<double>(e.row), static_cast<double>(e.col), e.coef, e.side});
    // the strict rows after the default big-M's entries, alike in width
    for (const codegen::StrictRow& e : m.strict_rows)
      r.marks.insert(r.marks.end(), {static_cast<double>(e.row), static_cast<double>(e.col), e.on, e.margin});
    for (const codegen::RowStatements::Run& run : m.statements.runs)
      r.runs.insert(r.runs.end(), {run.eq ? 1 : 0, static_cast<std::int32_t>(run.first),
                                   static_cast<std::int32_t>(run.end), static_cast<std::int32_t>(run.statement)});
    for (const codegen::StatementSite& site : m.statements.sites) {
      append_site_text(r.sites, site.location);
      append_site_text(r.sites, site.context);
      append_site_text(r.sites, site.box);
    }
    r.big_m = m.big_m;
  }
  m.integrality = {};
  r.head[0] = test_fault();
  r.head[1] = static_cast<std::int64_t>(n);
  r.head[2] = static_cast<std::int64_t>(m_ub);
  r.head[3] = static_cast<std::int64_t>(m_eq);
  r.head[4] = static_cast<std::int64_t>(r.value.size());
  r.head[5] = m.integer ? 1 : 0;
  r.head[6] = static_cast<std::int64_t>(m.strict_rows.size());
  r.head[7] = static_cast<std::int64_t>(m.default_m.size());
  r.head[8] = static_cast<std::int64_t>(r.runs.size() / 4);
  r.head[9] = static_cast<std::int64_t>(r.sites.size());
  r.head[10] = maximize ? -1 : 1;
}

std::vector<RequestPiece> pieces_of(const Request& r, const std::vector<double>& cost) {
  auto piece = [](const auto& v) {
    return RequestPiece{v.data(), v.size() * sizeof(typename std::decay_t<decltype(v)>::value_type)};
  };
  return {RequestPiece{r.head, sizeof r.head},
          RequestPiece{&r.offset, sizeof r.offset},
          RequestPiece{&r.big_m, sizeof r.big_m},
          piece(cost),
          piece(r.lower),
          piece(r.upper),
          piece(r.row_lower),
          piece(r.row_upper),
          piece(r.value),
          piece(r.marks),
          piece(r.start),
          piece(r.index),
          piece(r.integrality),
          piece(r.runs),
          piece(r.sites)};
}

// The names of the request's pieces, in the order pieces_of gives them,
// then the columns' names (which HiGHS is not given, but the answer is
// keyed by).
constexpr const char* kPieceNames[] = {"head",  "offset",    "big_m", "cost",  "lower",       "upper",
                                       "row_lower", "row_upper", "value", "marks", "start", "index",
                                       "integrality", "runs", "sites", "names"};

// The columns' names, each ended by a NUL byte.
std::string joined_names(const LinearModel& m) {
  std::string out, buf;
  for (std::size_t k = 0; k < m.var_names.size(); ++k) {
    out += m.var_names.at(k, buf);
    out += '\0';
  }
  return out;
}

// The request's pieces by name (the head without its test fault code),
// the model without columns as its verdict. For comparing what two builds
// hand to HiGHS (tools/compare_generated.py).
std::vector<std::pair<std::string, std::string>> request_bytes(Request& r, const std::vector<double>& cost,
                                                               const std::string& names) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::int64_t fault = std::exchange(r.head[0], 0);
  const std::vector<RequestPiece> pieces = pieces_of(r, cost);
  for (std::size_t k = 0; k < pieces.size(); ++k)
    out.emplace_back(kPieceNames[k], std::string(static_cast<const char*>(pieces[k].data), pieces[k].size));
  r.head[0] = fault;
  out.emplace_back(kPieceNames[pieces.size()], names);
  return out;
}

std::vector<std::pair<std::string, std::string>> verdict_bytes(const LinearModel& m) {
  std::string text = m.constant_rows_hold ? "holds " : "fails ";
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, m.constant_objective);
  text.append(digits, end.ptr);
  return {{"no_columns", text}};
}

// FNV-1a, 64 bits: a piece's digest in the test record (not for anything
// adversarial).
std::string fnv_digest(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const unsigned char ch : bytes) h = (h ^ ch) * 0x100000001b3ull;
  char out[40];
  const auto end = std::to_chars(out, out + sizeof out, h, 16);
  return std::string(out, end.ptr) + ":" + std::to_string(bytes.size());
}

// The statements' places (see append_site_text) with the folders of their
// file names taken off, so that a model in a temporary folder records the
// same places in every run.
std::string sites_without_folders(const std::string& sites) {
  std::string out;
  std::size_t at = 0;
  bool location = true;  // places and their lines alternate
  while (at + 4 <= sites.size()) {
    std::uint32_t size = 0;
    for (int k = 0; k < 4; ++k) size |= static_cast<std::uint32_t>(static_cast<unsigned char>(sites[at + k])) << (8 * k);
    at += 4;
    std::string text = sites.substr(at, size);
    at += size;
    if (location) {
      const std::size_t slash = text.rfind('/', text.find(':') == std::string::npos ? text.size() : text.find(':'));
      if (slash != std::string::npos) text.erase(0, slash + 1);
    }
    append_site_text(out, text);
    location = !location;
  }
  return out;
}

// For tests only: with OSTREL_TEST_RECORD_REQUESTS naming a file, each
// solve appends one line to it, the text of OSTREL_TEST_RECORD_KEY, a tab,
// and the digest of each piece of its request (tools/compare_generated.py
// compares two builds by them). One write per line, so that the solves of
// several processes may share the file.
void record_request_for_tests(const std::function<std::vector<std::pair<std::string, std::string>>()>& pieces_now) {
  const char* path = std::getenv("OSTREL_TEST_RECORD_REQUESTS");
  if (!path || !*path) return;
  const std::vector<std::pair<std::string, std::string>> pieces = pieces_now();
  const char* key = std::getenv("OSTREL_TEST_RECORD_KEY");
  std::string line = key ? key : "";
  for (char& ch : line)
    if (ch == '\t' || ch == '\n') ch = ' ';
  line += '\t';
  for (const auto& [name, bytes] : pieces)
    line += name + "=" + fnv_digest(name == "sites" ? sites_without_folders(bytes) : bytes) + " ";
  line.back() = '\n';
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (fd < 3) {
    // (not on a standard descriptor a test has closed, which another thread may write to)
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    if (high < 0) return;
    fd = high;
  }
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

pyb::object steal(PyObject* o) {
  if (!o) throw pyb::error_already_set();
  return pyb::reinterpret_steal<pyb::object>(o);
}

// NumPy, imported unless it is already (the answer's solution is a NumPy
// array): a look in sys.modules costs less than an import statement.
void need_numpy() {
  static PyObject* const name = PyUnicode_InternFromString("numpy");  // never released
  if (!name) {
    PyErr_Clear();  // the import below meets the failure again
  } else if (PyObject* numpy = PyImport_GetModule(name)) {
    Py_DECREF(numpy);
    return;
  } else if (PyErr_Occurred()) {
    throw pyb::error_already_set();
  }
  pyb::module_::import("numpy");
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

// The notes of a MILP's solve steps on their loggers: which step gave the
// answer at INFO on `ostrel.solve`, the warnings of what was measured on
// `ostrel`.
void log_notes(const std::string& notes) {
  const Logger steps("ostrel.solve"), model("ostrel");
  std::size_t from = 0;
  while (from < notes.size()) {
    std::size_t to = notes.find('\0', from);
    if (to == std::string::npos) to = notes.size();
    if (to > from) {
      const std::string text = notes.substr(from + 1, to - from - 1);
      if (notes[from] == 'W') {
        model.warning(text);
      } else {
        steps.info(text);
      }
    }
    from = to + 1;
  }
}

// Text from the solver (UTF-8; a byte that is not is replaced).
pyb::str text_of(const std::string& text) {
  return pyb::reinterpret_borrow<pyb::str>(
      steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace")));
}

}  // namespace

pyb::object solve_linear_model(LinearModel&& m, std::shared_ptr<void> leftovers) {
  pyb::dict results;
  if (!m.has_columns) {
    record_request_for_tests([&m] { return verdict_bytes(m); });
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

  const bool maximize = m.sense == "maximize";
  auto failed = [&results](const pyb::object& message) {
    for (const table::Entry& entry : table::kFailedEntries) {
      const std::string k = entry.key;
      if (k == "status") results[entry.key] = table::kError;
      if (k == "message") results[entry.key] = message;
      if (k == "objective_value") results[entry.key] = pyb::none();
    }
    return results;
  };
  if (!fits_highs(m)) return failed(pyb::str("the model has more rows, columns or nonzeros than HiGHS takes"));
  try {
    const std::shared_ptr<const SolverLaunch> launch = SolverLaunch::current();
    need_numpy();
    Request request;
    std::vector<double> cost = std::move(m.c);
    SolverAnswer answer;
    {
      pyb::gil_scoped_release nogil;
      build_request(m, request);
      record_request_for_tests([&] { return request_bytes(request, cost, joined_names(m)); });
      // (what built the model is freed while the solver works, off the
      // time the caller waits)
      answer = solve_in_solver_process(*launch, pieces_of(request, cost), m.var_names.size(),
                                       [&leftovers] { leftovers.reset(); });
    }
    if (answer.kind != SolverAnswer::Kind::kResult) return failed(text_of(answer.text));
    SolveResult& res = answer.result;
    log_notes(res.notes);
    const pyb::int_ res_status(res.status);
    const pyb::str message = text_of(res.message);
    // the script's status_map.get(res.status, 'ERROR')
    const char* status_text = table::kError;
    for (const table::StatusName& st : table::kStatusNames)
      if (st.code == res.status) status_text = st.text;
    pyb::object status_str = pyb::str(status_text);
    if (res.status == table::kInfeasibleCode &&
        !message.attr("lower")().contains(pyb::str(table::kInfeasibleWord))) {
      status_str = pyb::str(table::kError);  // a stop that proves nothing
    }
    if (res.success() && res.has_x && res.has_fun) {
      pyb::dict stats;
      for (const table::Entry& e : table::kStatsEntries) {
        const std::string k = e.key;
        if (k == "status") stats[e.key] = res_status;
        if (k == "message") stats[e.key] = message;
        if (k == "nit") stats[e.key] = pyb::int_(res.nit);
        if (k == "crossover_nit")
          stats[e.key] = res.has_crossover_nit ? pyb::object(pyb::int_(res.crossover_nit)) : pyb::none();
        if (k == "time") stats[e.key] = pyb::float_(res.ended - res.began);
      }
      for (const table::Entry& e : table::kOptimalEntries) {
        const std::string k = e.key;
        if (k == "solution") {
          // res.x[i] as linprog's result gives it: NumPy's doubles
          pyb::array_t<double> x(static_cast<pyb::ssize_t>(res.x.size()));
          std::copy(res.x.begin(), res.x.end(), x.mutable_data());
          results[e.key] = solution_of(m, x);
        }
        if (k == "objective_value") {
          // HiGHS's objective holds the constant; a maximum is the negated
          // minimum (plus zero: no -0.0)
          results[e.key] = pyb::float_((maximize ? -res.fun : res.fun) + 0.0);
        }
        if (k == "status") results[e.key] = status_str;
        if (k == "stats") results[e.key] = stats;
      }
    } else {
      for (const table::Entry& e : table::kStoppedEntries) {
        const std::string k = e.key;
        if (k == "status") results[e.key] = status_str;
        if (k == "message") results[e.key] = message;
        if (k == "objective_value") results[e.key] = pyb::none();
      }
    }
  } catch (pyb::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    return failed(pyb::str(e.value()));
  }
  return results;
}

pyb::dict linear_model_arrays(LinearModel&& m) {
  std::vector<std::pair<std::string, std::string>> pieces;
  if (!m.has_columns) {
    pieces = verdict_bytes(m);
  } else {
    Request request;
    std::vector<double> cost = std::move(m.c);
    const std::string names = joined_names(m);
    build_request(m, request);
    pieces = request_bytes(request, cost, names);
  }
  pyb::dict out;
  for (const auto& [name, bytes] : pieces) out[pyb::str(name)] = pyb::bytes(bytes);
  return out;
}

}  // namespace ostrel::py
