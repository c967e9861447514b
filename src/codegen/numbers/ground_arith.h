// The arithmetic of ground expressions (numbers and data, no decision
// variables), defined once over the exact number type for every place that
// computes one: the front end's folding, declarations and filters, range
// bounds, the constants of rows and of the objective, and the compiled
// road.
//
// A number is an ExactNumber whose `integer` flag says it is typed int (an
// int literal, an int datum or iterator, a truth, an operation of
// integers). The rules:
// - integers (+ - * of two integers, unary minus, abs, div, mod, and max /
//   min of integers): exact, and a result outside the 64-bit integers is
//   refused (OverflowError) wherever it is computed;
// - where a float takes part: a float's arithmetic, exact as written (a
//   decimal of at most 15 digits stands for itself, a combination that
//   needs more keeps its rational value), never refused; the result is a
//   float;
// - '/' is a float's quotient, whatever its operands;
// - comparisons compare the exact values.
// A value kept as a double (a float declaration, an evaluation result) is
// the double nearest to the exact one.
#pragma once

#include <cstdint>
#include <string>

#include "codegen/numbers/exact_number.h"
#include "core/value.h"

namespace ostrel::codegen::ground {

// A number of a value (an int, a double, a truth as the integer 0 or 1),
// typed int where `integer` (a truth always is).
ExactNumber number_of(const Value& v, bool integer);
inline ExactNumber integer(std::int64_t v) { return ExactNumber::of_int(v).written_integer(true); }
inline ExactNumber truth_number(bool t) { return integer(t ? 1 : 0); }

ExactNumber add(const ExactNumber& a, const ExactNumber& b);
ExactNumber subtract(const ExactNumber& a, const ExactNumber& b);
ExactNumber multiply(const ExactNumber& a, const ExactNumber& b);
// a / b (ZeroDivisionError "division by zero" for b = 0).
ExactNumber divide(const ExactNumber& a, const ExactNumber& b);
// a div b and a mod b: integer division truncated toward zero and its
// remainder (the sign of a). Both operands must be integral values
// (ValueError naming the operand), b not 0 (ZeroDivisionError).
ExactNumber int_divide(const ExactNumber& a, const ExactNumber& b);
ExactNumber modulo(const ExactNumber& a, const ExactNumber& b);
ExactNumber negate(const ExactNumber& a);
ExactNumber absolute(const ExactNumber& a);
// -1, 0 or 1 as a is less than, equal to or greater than b.
int compare(const ExactNumber& a, const ExactNumber& b);
// The binary operator `op` (+ - * / div mod %); ValueError for another.
ExactNumber arith(const std::string& op, const ExactNumber& a, const ExactNumber& b);
// The comparison `op` (== != < > <= >=).
bool compares(const std::string& op, const ExactNumber& a, const ExactNumber& b);
inline bool truth(const ExactNumber& a) { return a.sign() != 0; }

// Whether the number is its double exactly (an integer within 2^53, or a
// double whose binary value is the decimal it stands for: 0.5, 3.25, not
// 0.1): an operation of two such numbers whose double result is exact, or
// the last one before a value is held as a double, is the double's.
bool exact_double(const ExactNumber& a);
// a op b (+ - * /) of two numbers that are their doubles exactly, rounded
// once to the nearest double (as the exact result would be when held).
ExactNumber rounded(const std::string& op, const ExactNumber& a, const ExactNumber& b);

// The integer of an integral number (a range bound, an index, the
// operand of div); nullopt for any other.
std::optional<std::int64_t> integral(const ExactNumber& a);
// The number as a value: an integer in 64 bits as an int, anything else
// as the double nearest to it.
Value to_value(const ExactNumber& a);
// The number in a message: the integer, or the double nearest to it.
std::string text_of(const ExactNumber& a);

}  // namespace ostrel::codegen::ground
