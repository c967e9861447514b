// ostrel._solver_aid: the native checks of the solver process (see
// solve/solver_aid.h). Loaded by the solver process only; each function
// takes the arrays its program holds.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <stdexcept>

#include "solve/solver_aid.h"

namespace pyb = pybind11;

namespace {

// forcecast converts other element types and c_style demands contiguous storage, copying when
// needed, so a list or an int array also arrives as contiguous T.
template <class T>
using Array = pyb::array_t<T, pyb::array::c_style | pyb::array::forcecast>;

// The span borrows the array's buffer, so it is valid only while the pybind11 array lives, which
// covers the function call that uses it.
template <class T>
std::span<const T> view(const Array<T>& a) {
  // An array of two or more dimensions is refused, not flattened; only the dimension is checked
  // here.
  if (a.ndim() != 1) throw pyb::value_error("a one-dimensional array is expected");
  return {a.data(), static_cast<std::size_t>(a.size())};
}

}  // namespace

PYBIND11_MODULE(_solver_aid, m) {
  m.doc() = "The solver process's checks of an answer, in native code.";
  m.def(
      "answer_within",
      [](const Array<double>& x, double fun, const Array<double>& lower, const Array<double>& upper,
         const Array<double>& row_upper, const Array<double>& row_value, std::size_t m_ub, double tolerance) {
        // The spans are handed on as they are; their lengths are not compared with each other
        // here.
        return ostrel::solve::answer_within(view(x), fun, view(lower), view(upper), view(row_upper),
                                            view(row_value), m_ub, tolerance);
      },
      "linprog's check of an answer against the bounds and rows.");
  m.def(
      "rows_hold",
      [](const Array<double>& value, const Array<double>& point, const Array<std::int64_t>& index,
         const Array<std::int64_t>& start, const Array<std::uint8_t>& integer, const Array<double>& side,
         std::size_t m_ub, double row_tolerance) {
        return ostrel::solve::rows_hold(view(value), view(point), view(index), view(start), view(integer),
                                        view(side), m_ub, row_tolerance);
      },
      "Whether every row holds at the point beyond doubt, as the certificate judges it.");
  m.def(
      "all_finite",
      [](const Array<double>& a, const Array<double>& b, const Array<double>& c) {
        // The three spans are gathered in a braced list, so all_finite receives them as one
        // collection.
        return ostrel::solve::all_finite({view(a), view(b), view(c)});
      },
      "Whether every value of the three arrays is finite.");
  m.def(
      "spans_wide",
      [](const Array<double>& cost, const Array<double>& value, const Array<std::int64_t>& start, double span) {
        return ostrel::solve::spans_wide(view(cost), view(value), view(start), span);
      },
      "Whether the costs or a row's coefficients span `span` or more.");
}
