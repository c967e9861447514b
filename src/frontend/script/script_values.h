// The values of the script interpreter (script_interp.h) and the
// operations on them that do not touch the model: the language's numbers,
// texts and truth, and the 'Math' functions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "frontend/model_info.h"

namespace ostrel::frontend::script {

struct ScriptArray;

// The longest text a block may build.
inline constexpr std::size_t kMaxText = 1'000'000;

struct SVal {
  enum Kind { Undefined, Null, Bool, Number, Text, Tuple, Set, Array, List, Object, Method };
  Kind kind = Undefined;
  double num = 0;            // Number; Bool as 0/1
  // Text; Array and Set: the declared name ("" for a set value); Tuple: the
  // declared name of a single tuple ("" for others); Object: its name;
  // Method: its name
  std::string text;
  Value value;               // Tuple: the tuple; Set: the members (a list)
  TypeInfo type;             // Tuple: its type; Set: the members' type
  std::vector<Value> path;   // Array: the subscripts given so far
  std::string element;       // Set: the element of an array of sets it is, as written ("A[1]"); "" for others
  std::shared_ptr<SVal> self;  // Method: the receiver (none: a function of the block, or writeln)
  std::shared_ptr<ScriptArray> list;  // List: the block's own array, shared by every name that holds it
  // Set: a range of the model, lo..hi, gone over by its bounds and never
  // listed (`value` stays none)
  bool is_range = false;
  std::int64_t lo = 0;
  std::int64_t hi = -1;

  static SVal number(double d) {
    SVal v;
    v.kind = Number;
    v.num = d;
    return v;
  }
  static SVal boolean(bool b) {
    SVal v;
    v.kind = Bool;
    v.num = b;
    return v;
  }
  static SVal string(std::string s) {
    SVal v;
    v.kind = Text;
    v.text = std::move(s);
    return v;
  }
  static SVal object(std::string name) {
    SVal v;
    v.kind = Object;
    v.text = std::move(name);
    return v;
  }
};

// An array of the block ('new Array()', '[1, 2]'): its elements from 0,
// held by reference.
struct ScriptArray {
  std::vector<SVal> items;
  // set while the array is being joined into a text (text_of), so that the
  // array met again inside itself adds nothing
  mutable bool joining = false;
  ScriptArray() = default;
  ScriptArray(const ScriptArray&) = delete;
  ScriptArray& operator=(const ScriptArray&) = delete;
};

// A set value: a list of members, or a range by its bounds.
SVal range_set(std::int64_t lo, std::int64_t hi);
std::size_t set_size(const SVal& set);
// The member at position k (k < set_size(set)).
Value set_item(const SVal& set, std::size_t k);
// The position of an integer in a range (-1 when it is none of its members).
std::ptrdiff_t range_position(std::int64_t lo, std::int64_t hi, const Value& key);

// The bytes a value takes, roughly: what the bound on the values a block
// holds counts.
std::size_t bytes_of(const Value& v);
std::size_t bytes_of(const SVal& v);
// The work of comparing or hashing a model value, in bytes: the length of
// its texts and 8 per member of a list in it (a tuple's own fields are free).
std::size_t work_of(const Value& v);

// The language's text of a number: the shortest digits that read back,
// as a plain decimal from 1e-6 up to 1e21 (0.00005, 123456789012345680000),
// outside it as 1e-7, 1.5e+21; -0 is "0"; "NaN", "Infinity".
std::string number_text(double d);
// A text read as a number, as the language's loose comparisons read it:
// white space around it dropped, "" is 0, decimals with an exponent,
// "Infinity", 0x/0o/0b integers; anything else is NaN.
double text_number(const std::string& text);
// ECMAScript's ToNumber of a value, where the block's built-in functions
// take one: a text as text_number reads it, undefined NaN, null 0, an array
// of the block by its joined text; other values NaN.
double to_number(const SVal& v);
// parseInt(text, radix) and parseFloat(text): the longest prefix after the
// leading white space that reads as a number ("12abc" is 12, "3.5e2x" is
// 350, "0x1A" is 26 by parseInt); NaN when there is none. `radix` is
// ECMAScript's ToInt32 of the argument (0: 10, or 16 after "0x").
double parse_int(const std::string& text, std::int32_t radix);
double parse_float(const std::string& text);
// ToInt32 and ToUint32 of a number.
std::int32_t to_int32(double d);
std::uint32_t to_uint32(double d);
// `x & y`, `x | y` and `x ^ y` (`op` is '&', '|' or '^'): the language's
// bit operators, on the ToInt32 of each number.
double bit_operation(char op, double x, double y);

// A date of the block ('new Date()'): an object whose time is the clock's
// when it is made, in milliseconds since 1970 ('getTime()', and its value
// as a number).
SVal clock_date();
bool is_date(const SVal& v);
// The length of a text as the language counts it (UTF-16 code units: a
// character beyond U+FFFF counts two).
std::size_t text_length(const std::string& text);
// The character at position k in those units ("" past the end; each half
// of a character beyond U+FFFF is U+FFFD).
std::string char_at(const std::string& text, double k);
// The pieces of a text between the occurrences of `separator`, at most
// `limit` of them; an empty separator gives each character.
std::vector<std::string> split_text(const std::string& text, const std::string& separator, std::uint32_t limit);

// The text '+' joins: numbers as above, tuples as <a b>, sets as {a b},
// arrays of the block as a,b. A text longer than kMaxText is cut just past it.
// `visited`: set to the number of elements of arrays gone over. `info`: the
// model's tuple types, by which a set held in a tuple is written as a set.
std::string text_of(const SVal& v, std::size_t* visited = nullptr, const ModelInfo* info = nullptr);
// How a value is named in messages: 2.5, "abc", the array 'c', ...
std::string describe(const SVal& v, const ModelInfo* info = nullptr);
bool truth(const SVal& v);
// ==, != (`strict` false) and ===, !== (`strict`): values of one kind
// compare by value; loosely also numbers and truths together, a text with a
// number as the number it reads as (text_number), and null with undefined.
bool equal(const SVal& a, const SVal& b, bool strict);

// A model value as a script value; `type` is the declared element type.
SVal from_value(const Value& v, const TypeInfo& type);
// A script value given to a field or a member of type `type`, as the model
// holds it (a truth is 0 or 1 in a number); none when it does not fit, with
// `holds` saying what the type holds ("integers", ...; "" for a type a
// block cannot write).
std::optional<Value> model_value_of(const SVal& v, const TypeInfo& type, std::string& holds);
// A script value as a model value (a subscript or a member of a set):
// integral numbers become integers. False when it has none.
bool to_key(const SVal& v, Value& out);

// A 'Math' function (also the numeric functions of 'Opl'); false when the
// name is none of them. `error` is set when the arguments do not fit.
bool math_function(const std::string& name, const std::vector<SVal>& args, SVal& out, std::string& error);

}  // namespace ostrel::frontend::script
