// The data-file parser: `name = value;` items become the data dictionary.
// Values: numbers, texts (quoted, or bare identifiers), arrays [ ], sets
// { }, tuples < >, named tuples #< field: value >#, keyed arrays
// #[ key: value ]# and ranges a..b. Commas between items are optional.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/value.h"
#include "frontend/data_check.h"
#include "frontend/diagnostics.h"
#include "frontend/token_stream.h"

namespace ostrel::frontend {

struct ParsedData {
  Value dict = Value::map();  // name -> value, in file order
  std::unordered_map<std::string, SourcePos> positions;  // where each item starts
  NamedTuples named_tuples;  // the maps that were written as named tuples
  ValuePositions tuple_positions;  // where each tuple and named tuple starts, when asked
  // where each item's value starts, when asked with the tuples' places
  std::unordered_map<std::string, SourcePos> value_positions;
};

// `tuple_positions`: note where each tuple starts (an error path reads the
// file again with them to place a fault at its tuple).
ParsedData parse_data(const SourceText& src, bool tuple_positions = false);

class DataParser : private TokenStream {
 public:
  explicit DataParser(const SourceText& src, bool tuple_positions = false)
      : TokenStream(src), note_tuples_(tuple_positions) {}
  ParsedData parse();

 private:
  void item();
  Value value();
  Value signed_number();
  // Refuses a bare name written with '-' in it (San-Diego), which reads as
  // a name and a negative number, when `sign` is such a '-'.
  void refuse_name_with_dash(const Token& sign);
  Value sequence(const char* close);
  // `places`: where each item starts, when asked (items are then read one
  // by one)
  ValueVector sequence_items(const char* close, std::vector<SourcePos>* places = nullptr);
  Value named_tuple();
  Value keyed_array();

  ParsedData out_;
  std::vector<std::size_t> sibling_sizes_;  // per nesting level: the size of the last list read there
  bool note_tuples_;
};

}  // namespace ostrel::frontend
