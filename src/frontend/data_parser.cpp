/*
 * Reads a data file's text into a dictionary from each item's name to its value, and refuses a
 * name given twice and the data constructs it does not run (include, prepare, execute, external
 * sources, invoke). parse drives item, which reads one "name = value;" and records where the name
 * starts; value dispatches on the next token to numbers, texts, bare names, lists, tuples, named
 * tuples and keyed arrays, each recursing through value under a depth guard. Sets and arrays both
 * come back as lists, and checking them against the model's declarations is left to conform_value.
 * When tuple positions are asked for, the parser notes where each tuple, list item and item value
 * starts, so later checks can place a fault; it then takes the token-by-token road instead of
 * reading plain items straight from the text.
 */
#include "frontend/data_parser.h"

#include <cctype>
#include <cmath>

namespace ostrel::frontend {

ParsedData parse_data(const SourceText& src, bool tuple_positions) { return DataParser(src, tuple_positions).parse(); }

// data := { item | ';' } end
ParsedData DataParser::parse() {
  // Stray semicolons between items are skipped, so an empty text or one of only ';' gives an empty
  // dictionary.
  while (peek().kind != TokKind::End) {
    if (accept(";")) continue;
    item();
  }
  return std::move(out_);
}

// item := name '=' (value ['..' value] | '(' value '..' value ')') ';'
void DataParser::item() {
  const Token& t = peek();
  if (t.kind != TokKind::Ident) fail_expected(t, "a name");
  // These words would otherwise read as an item's name, so they are refused at the word itself,
  // before '=' is expected.
  if (t.text == "include") unsupported(t.begin, "'include' of another file");
  if (t.text == "prepare")
    unsupported(t.begin, "a 'prepare' block in a data file (functions that 'invoke' runs on the data as it is read)",
                "change the data in an execute block of the model instead");
  if (t.text == "execute") unsupported(t.begin, "scripting ('execute') in a data file");
  if (t.text == "DBConnection" || t.text == "SheetConnection" || t.text == "DBExecute" || t.text == "DBUpdate" ||
      t.text == "DBRead" || t.text == "SheetRead" || t.text == "SheetWrite")
    unsupported(t.begin, "reading data from a database or a spreadsheet ('" + std::string(t.text) + "')");
  if (t.text == "CSVConnection" || t.text == "CSVRead" || t.text == "CSVWrite")
    unsupported(t.begin, "reading data from a CSV file ('" + std::string(t.text) + "')");
  Token name = pop();
  if (peek().is_ident("from")) unsupported(peek().begin, "reading data from an external source ('from ...')");
  if (peek().is_ident("to")) unsupported(peek().begin, "writing data to an external source ('to ...')");
  expect("=", "'=' after the name");
  // a range may stand in brackets, as in the model: R = (1..3);
  const bool bracketed = accept("(");
  // The start of the value: it places the message about a range's bounds and, when tuples are
  // noted, is the item's value position.
  SourcePos at = peek().begin;
  Value v = value();
  if (bracketed) expect("..", "'..' in a range in brackets");
  if (bracketed || accept("..")) {
    Value end = value();
    if (bracketed) expect(")", "')' to close the range");
    // A range reaches the model as a map of type range_data with its two bounds (R = 1..3 gives
    // start 1, end 3); a bound such as 1.5 is refused at the value's start.
    if (!v.is_int() || !end.is_int()) fail_at(src_, at, "the bounds of a range must be integers");
    v = Value::map({{"type", "range_data"}, {"start", v}, {"end", end}});
  }
  if (peek().is_ident("invoke"))
    unsupported(peek().begin, "'invoke' (a function of a 'prepare' block run on the data as it is read)",
                "change the data in an execute block of the model instead");
  expect(";", "';' after the value of '" + std::string(name.text) + "'");
  std::string n(name.text);
  auto it = out_.positions.find(n);
  // A repeated name is refused at its second occurrence, naming the line of the first, which
  // out_.positions already holds.
  if (it != out_.positions.end())
    fail(name, "'" + n + "' is given twice (first on line " + std::to_string(it->second.line) + ")");
  out_.positions.emplace(n, name.begin);
  if (note_tuples_) out_.value_positions.emplace(n, at);
  out_.dict.as_map().set(Value(n), std::move(v));
}

// value := ['-' | '+'] number | string | name | '[' values ']' | '{' values '}' | '<' values '>'
//        | '#<' { name ':' value [','] } '>#' | '#[' { value ':' value [','] } ']#'
Value DataParser::value() {
  DepthGuard guard(*this, peek());
  const Token& t = peek();
  switch (t.kind) {
    case TokKind::Int:
    case TokKind::Float:
      return signed_number();
    case TokKind::String: {
      Value v(t.value);
      drop();
      return v;
    }
    case TokKind::Ident: {
      Token w = pop();
      // A bare name other than these two stays a text, so {a, b} gives the same members as {"a",
      // "b"}.
      if (w.text == "infinity") return Value(HUGE_VAL);
      if (w.text == "maxint") return Value(2147483647);
      return Value(w.text);
    }
    case TokKind::Punct:
      if (t.is("-") || t.is("+")) return signed_number();
      if (t.is("[")) return sequence("]");
      if (t.is("{")) return sequence("}");
      if (t.is("<") || t.is("#<")) {
        const SourcePos at = t.begin;
        Value v = t.is("<") ? Value::tuple(sequence_items(">")) : named_tuple();
        // Noted after the tuple is built, by its identity, so the conformer can find this exact
        // value again.
        if (note_tuples_) out_.tuple_positions.note(v, at);
        return v;
      }
      if (t.is("#[")) return keyed_array();
      if (t.is("...")) fail(t, "'...' belongs in the model; the data file gives the value itself");
      break;
    default:
      break;
  }
  fail_expected(t, "a value");
}

Value DataParser::signed_number() {
  bool negative = false;
  if (peek().is("-") || peek().is("+")) {
    const Token sign = pop();
    negative = sign.is("-");
    // Checked before the number is read: in [a-b] the name a has already been taken, and '-b' is
    // reported as a name with a dash instead of as a missing number after '-'.
    if (negative) refuse_name_with_dash(sign);
  }
  const Token& t = peek();
  if (t.kind == TokKind::Ident && (t.text == "infinity")) {
    drop();
    return Value(negative ? -HUGE_VAL : HUGE_VAL);
  }
  // 9223372036854775808 has no positive 64-bit form, so a '-' before it gives INT64_MIN directly
  // instead of negating a parsed value.
  if (negative && is_least_integer_magnitude(t)) {
    drop();
    return Value(INT64_MIN);  // -9223372036854775808, the least 64-bit integer
  }
  if (t.kind != TokKind::Int && t.kind != TokKind::Float) fail_expected(t, "a number");
  Token n = pop();
  if (n.kind == TokKind::Float) return Value(negative ? -n.dval : n.dval);
  return Value(negative ? -n.ival : n.ival);
}

void DataParser::refuse_name_with_dash(const Token& sign) {
  const Token& next = peek();
  if (next.kind != TokKind::Ident || next.text == "infinity") return;
  const std::string_view all = src_.text;
  const char* at = sign.text.data();
  // The sign must lie inside the text and after its first character, so all[begin - 1] below is in
  // range.
  if (at <= all.data() || at >= all.data() + all.size()) return;
  auto name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  // the name runs on both sides of the '-' without a blank
  std::size_t begin = static_cast<std::size_t>(at - all.data());
  // Only a '-' joined on both sides is refused: a name character just before it and the identifier
  // starting right after it.
  if (!name_char(all[begin - 1]) || next.text.data() != at + 1) return;
  while (begin > 0 && name_char(all[begin - 1])) --begin;
  std::size_t end = static_cast<std::size_t>(at - all.data()) + 1;
  // The name runs forward over dashes between name characters: for x-y-z read at its first '-',
  // begin goes back to x and end past z, giving "x-y-z".
  while (end < all.size() && (name_char(all[end]) || (all[end] == '-' && end + 1 < all.size() && name_char(all[end + 1]))))
    ++end;
  const std::string name(all.substr(begin, end - begin));
  SourcePos pos = sign.begin;
  // The column moves back from the '-' to the name's first character; name characters include no
  // newline, so the name lies on one line.
  pos.col -= static_cast<int>(static_cast<std::size_t>(at - all.data()) - begin);
  fail_at(src_, pos, "a bare name cannot hold '-' (here " + name + " reads as a name and a negative number): write it "
                     "in quotes, \"" + name + "\"");
}

// values := { value [','] } close
Value DataParser::sequence(const char* close) {
  // Without noted tuples no places are gathered, which lets sequence_items take the plain road.
  if (!note_tuples_) return Value::list(sequence_items(close));
  std::vector<SourcePos> places;
  Value list = Value::list(sequence_items(close, &places));
  out_.tuple_positions.note_items(list, std::move(places));
  return list;
}

ValueVector DataParser::sequence_items(const char* close, std::vector<SourcePos>* places) {
  drop();
  ValueVector items;
  // rows of a table are mostly as long as the one before
  const auto level = static_cast<std::size_t>(depth());
  // Reserves what the last list closed at this depth held, so a table's later rows reserve as many
  // items as the row before.
  if (level < sibling_sizes_.size()) items.reserve(sibling_sizes_[level]);
  ValueVector tuple;
  std::size_t tuple_size = 0;
  while (true) {
    // plain items straight from the text (an item is one level deeper, the
    // items of a tuple two); tuples with their places noted take the token
    // by token road
    Lexer* lexer = depth() < kMaxDepth && !places ? plain_lexer() : nullptr;
    // The plain road stops when the items stop being plain; tuples are read there only when their
    // positions are not noted and their items stay under the depth limit.
    while (lexer) {
      if (lexer->read_plain_items(items)) {
        accept(",");
        break;
      }
      if (note_tuples_ || depth() + 1 >= kMaxDepth) break;
      tuple.reserve(tuple_size);
      bool comma = false;
      if (!lexer->read_plain_tuple(tuple, &comma)) break;
      tuple_size = tuple.size();
      items.push_back(Value::tuple(std::move(tuple)));
      tuple = ValueVector();
      if (!comma) {
        accept(",");
        break;
      }
    }
    if (accept(close)) break;
    if (peek().kind == TokKind::End) fail_expected(peek(), quote_for_message(close));
    // The place is taken before value() pops the item's first token.
    if (places) places->push_back(peek().begin);
    items.push_back(value());
    accept(",");
  }
  if (level >= sibling_sizes_.size()) sibling_sizes_.resize(level + 1);
  // Remembered for the next list at this depth.
  sibling_sizes_[level] = items.size();
  return items;
}

Value DataParser::named_tuple() {
  drop();
  Value m = Value::map();
  while (!accept(">#")) {
    const Token& t = peek();
    if (t.kind != TokKind::Ident) fail_expected(t, "a field name or '>#'");
    Token field = pop();
    expect(":", "':' after the field name");
    Value key(field.text);
    // A field given twice is refused at its second name.
    if (m.has(key)) fail(field, "the field '" + std::string(field.text) + "' is given twice");
    m.as_map().set(key, value());
    accept(",");
  }
  // The map's address marks it as a named tuple for data_check, which treats any other map as
  // keyed data.
  out_.named_tuples.insert(&m.as_map());
  return m;
}

Value DataParser::keyed_array() {
  drop();
  Value m = Value::map();
  ValueVector items;
  while (true) {
    // a key that is a tuple of plain items straight from the text (its
    // items are two levels deeper)
    if (Lexer* lexer = plain_lexer(); lexer && !note_tuples_ && depth() + 1 < kMaxDepth) {
      lexer->skip_plain_space();
      Token at;
      // The key's place comes from the lexer, since no token is read for a key taken straight from
      // the text.
      at.begin = lexer->pos();
      if (lexer->read_plain_tuple(items, nullptr)) {
        Value key = Value::tuple(std::move(items));
        items = ValueVector();
        if (m.has(key)) fail(at, "the key " + message_value_text(key) + " is given twice");
        expect(":", "':' after the key");
        // append_absent follows the has() check above, which has already refused a repeated key.
        m.as_map().append_absent(std::move(key), value());
        accept(",");
        continue;
      }
    }
    if (accept("]#")) break;
    // Copied so that the key's first token can still place an error after value() has moved past
    // it.
    Token t = peek();  // a copy: value() pops it
    if (t.kind == TokKind::End) fail_expected(t, "']#'");
    Value key = value();
    bool present = false;
    try {
      // has() raises TypeError for a key with no hash, such as a list, which is then refused at
      // the key's first token.
      present = m.has(key);
    } catch (const TypeError&) {
      fail(t, "a key must be a number, a text or a tuple of these");
    }
    if (present) fail(t, "the key " + message_value_text(key) + " is given twice");
    expect(":", "':' after the key");
    m.as_map().append_absent(std::move(key), value());
    accept(",");
  }
  return m;
}

}  // namespace ostrel::frontend
