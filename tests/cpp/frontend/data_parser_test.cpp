/*
 * Checks parse_data on data-file text: the values it builds (compared through repr in a
 * Python-like notation), the positions it records, the first line of each error report, and that
 * very deep nesting ends in an error report. Each test goes through parse, which names the text
 * 'd.dat', so every expected report begins with that name. Errors are caught by error_line, which
 * returns only the report's first line, or an empty string when parsing succeeds.
 */
#include "frontend/data_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "error_line.h"

namespace ostrel::frontend {
namespace {

ParsedData parse(const std::string& text) { return parse_data(SourceText{"d.dat", text}); }

// Any exception other than OplError passes through error_line and fails the test, so the Errors
// cases also check that each bad text raises the front end's own error.
std::string error_of(const std::string& text) {
  return error_line([&] { parse(text); });
}

TEST(DataParser, EveryValueForm) {
  ParsedData d = parse(
      "// comment\n"
      "n = 3; f = -2.5e1; big = +7; s = \"a \\\"b\\\"\"; w = GARY;\n"
      "a = [1, 2 3]; m = [[1, 2], [3 4]];\n"
      "S = {\"x\" y, z}; T = {<1, \"a\"> <2 b>};\n"
      "nt = #< cost: 2, seats: 40 >#;\n"
      "k = #[ a: 1, \"b\": 2 3: 4 <x, 1>: 5 ]#;\n"
      "nested = #[ a: #[ x: 1 ]# ]#;\n"
      "r = 1..10; rb = ( -2 .. 3 );\n");
  // Worked forms: -2.5e1 becomes the double -25.0 and +7 the integer 7. The bare word GARY becomes
  // the text 'GARY', and [1, 2 3] shows that commas between items are optional. Sets in braces
  // come out as lists, and <...> as tuples. Both #< ># and #[ ]# become maps. A range a..b becomes
  // a map tagged 'range_data', with or without round brackets.
  EXPECT_EQ(d.dict.repr(),
            "{'n': 3, 'f': -25.0, 'big': 7, 's': 'a \"b\"', 'w': 'GARY', 'a': [1, 2, 3], 'm': [[1, 2], [3, 4]], "
            "'S': ['x', 'y', 'z'], 'T': [(1, 'a'), (2, 'b')], 'nt': {'cost': 2, 'seats': 40}, "
            "'k': {'a': 1, 'b': 2, 3: 4, ('x', 1): 5}, 'nested': {'a': {'x': 1}}, "
            "'r': {'type': 'range_data', 'start': 1, 'end': 10}, 'rb': {'type': 'range_data', 'start': -2, 'end': 3}}");
  EXPECT_EQ(d.named_tuples.size(), 1u);
  // named_tuples records the map built for nt by its address, so the lookup uses the very map
  // stored in the dictionary; the maps of k and nested are not recorded, leaving one entry.
  EXPECT_TRUE(d.named_tuples.count(&d.dict.at("nt").as_map()));
  // k is set on the sixth line of the text, counting the comment line as the first.
  EXPECT_EQ(d.positions.at("k").line, 6);
}

// A list of numbers in every written form (leading zeros, a point with no
// digit after it, exponents, up to 25 digits, either sign) reads as the C
// library reads each: the nearest double, bit for bit.
TEST(DataParser, NumbersReadAsTheNearestDouble) {
  std::uint64_t seed = 7;
  auto next = [&seed] {
    // A fixed linear congruential step makes the 20000 generated texts the same on each run, so a
    // failure can be reproduced; the shift keeps the top 53 of the 64 bits.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 11;
  };
  std::vector<std::string> texts = {"0.0", "-0.0", "1.", "1.e3", "0.1", "9007199254740993.0", "123456789012345.6",
                                    "1e22", "1e23", "4.35e-23", "0.000000000000000000000000001", "2.5E+3"};
  for (int k = 0; k < 20000; ++k) {
    std::string t = next() % 2 ? "-" : "";
    const int before = static_cast<int>(next() % 12), after = static_cast<int>(next() % 14);
    for (int i = 0; i < before; ++i) t += static_cast<char>('0' + next() % 10);
    // Each text has 0 to 11 digits before the point and 0 to 13 after; a lone '0' is written when
    // none come before, so with both counts zero the text is '0.' or '-0.'.
    if (before == 0) t += '0';
    t += '.';
    for (int i = 0; i < after; ++i) t += static_cast<char>('0' + next() % 10);
    // One text in three gets an exponent from e-30 to e29.
    if (next() % 3 == 0) t += "e" + std::to_string(static_cast<int>(next() % 60) - 30);
    texts.push_back(t);
  }
  std::string text = "a = [";
  for (const std::string& t : texts) text += t + ", ";
  // The list ends in ', ]', so the parse also has to accept a comma before the closing bracket.
  text += "];";
  const ParsedData d = parse(text);
  const ValueVector& got = d.dict.at("a").as_list();
  ASSERT_EQ(got.size(), texts.size());
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const double want = std::strtod(texts[k].c_str(), nullptr);
    ASSERT_TRUE(got[k].is_double()) << texts[k];
    const double v = got[k].as_double();
    // memcmp compares the bits, so -0.0 read as 0.0 fails here even though the two are equal under
    // ==.
    ASSERT_EQ(std::memcmp(&v, &want, sizeof v), 0) << texts[k] << ": " << v << " against " << want;
  }
}

TEST(DataParser, Errors) {
  struct Case {
    const char* text;
    const char* expected;
  };
  for (const Case& c : {
           // Columns count from 1. An error at the end of the text points one past its last
           // character, as 'n = 3' at column 6. A ';' missing before a new line is reported at the
           // end of the value's line, not at the next token.
           Case{"n = 3", "d.dat:1:6: error: expected ';' after the value of 'n' but got end of file"},
           Case{"n = 3\nm = 4;", "d.dat:1:6: error: expected ';' after the value of 'n'"},
           Case{"r = (1);", "d.dat:1:7: error: expected '..' in a range in brackets but got ')'"},
           Case{"r = (1..2;", "d.dat:1:10: error: expected ')' to close the range but got ';'"},
           Case{"n 3;", "d.dat:1:3: error: expected '=' after the name but got '3'"},
           Case{"n = 1; n = 2;", "d.dat:1:8: error: 'n' is given twice (first on line 1)"},
           Case{"a = [1, 2;", "d.dat:1:10: error: expected a value but got ';'"},
           Case{"a = [1, 2", "d.dat:1:10: error: expected ']' but got end of file"},
           Case{"k = #[ 1: 2, 1: 3 ]#;", "d.dat:1:14: error: the key 1 is given twice"},
           Case{"k = #[ [1]: 2 ]#;", "d.dat:1:8: error: a key must be a number, a text or a tuple of these"},
           Case{"r = 1..x;", "d.dat:1:5: error: the bounds of a range must be integers"},
           Case{"n = ...;", "d.dat:1:5: error: '...' belongs in the model; the data file gives the value itself"},
           Case{"x from SheetRead(s, \"A1\");",
                "d.dat:1:3: error: reading data from an external source ('from ...') is not supported"},
           Case{"DBConnection db(\"x\", \"y\");",
                "d.dat:1:1: error: reading data from a database or a spreadsheet ('DBConnection') is not supported"},
           Case{"CSVConnection c(\"a.csv\", \"\");",
                "d.dat:1:1: error: reading data from a CSV file ('CSVConnection') is not supported"},
           Case{"include \"x.dat\";", "d.dat:1:1: error: 'include' of another file is not supported"},
           Case{"n = @;", "d.dat:1:5: error: unexpected character '@'"},
           // lists of plain numbers are read on a faster road: places stay exact
           Case{"a = [1, 2,\n  3 4.5 @];", "d.dat:2:9: error: unexpected character '@'"},
           Case{"a = [1 /* c */ , 2 ,, 3];", "d.dat:1:21: error: expected a value but got ','"},
           Case{"a = [1, 99999999999999999999];", "d.dat:1:9: error: integer '99999999999999999999' is out of range"},
           Case{"a = [1,\n\t-1e999];", "d.dat:2:3: error: number '1e999' is out of range"},
           Case{"a = [[1, 2]\n, [3, - 4 -5 .5 1..2]];", "d.dat:2:18: error: expected a value but got '..'"},
           Case{"a = [1 // c\n, 2 3", "d.dat:2:6: error: expected ']' but got end of file"},
           // ... and so are tuples of plain items
           Case{"T = {<1, 2>,\n <2, x> <3,\"y\">\n <4 @>};", "d.dat:3:5: error: unexpected character '@'"},
           Case{"T = {<1, \"\u00e9\"> <2, 3> @};", "d.dat:1:22: error: unexpected character '@'"},
           Case{"T = {<1, 2>, <3, \"a\nb\">};",
                "d.dat:1:18: error: unterminated string (the line ends before the closing '\"')"},
           Case{"T = {<1, 2> /* c */ , <3, 4> , , <5, 6>};", "d.dat:1:32: error: expected a value but got ','"},
           Case{"T = {<1, 2>=};", "d.dat:1:11: error: expected a value but got '>='"},
           Case{"T = {<1, 2>, <3, 99999999999999999999>};",
                "d.dat:1:18: error: integer '99999999999999999999' is out of range"},
           Case{"k = #[<1, 2>: 5,\n  <1,2> : 6]#;", "d.dat:2:3: error: the key <1, 2> is given twice"},
           Case{"k = #[<1, 2>: 5, <3, 4>, 6]#;", "d.dat:1:24: error: expected ':' after the key but got ','"},
           Case{"k = #[<1, 2>: 5 <3, 4> 6]#;", "d.dat:1:24: error: expected ':' after the key but got '6'"},
       }) {
    EXPECT_EQ(error_of(c.text), c.expected) << c.text;
  }
}

TEST(DataParser, DeepNestingFailsCleanly) {
  // A hundred thousand open brackets must be refused with an OplError mentioning 'nesting too
  // deep'; any other outcome, a successful parse included, fails the test.
  EXPECT_NE(error_of("a = " + std::string(100000, '[') + ";").find("nesting too deep"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::frontend
