/*
 * Members of named sets are turned into tuples. get_tuple_set reads the members from the data
 * dictionary before the model's declarations, and passes each one through to_tuple_recursive. That
 * function turns elements wrappers, lists and tuples into tuples at every depth, so a set's
 * members compare the same whether they came from the data or from the model.
 */
#include "codegen/data/tuple_bank.h"

#include "core/errors.h"

namespace ostrel::codegen {

namespace {

// These are the keys under which a set map holds its members; "elements" is tried before "value".
const Value kElements("elements");
const Value kValue("value");

// Each member of source is converted, and the result is always a new list, even when no member
// changes.
Value converted_list(const Value& source) {
  ValueVector out;
  for (const auto& member : iterate(source)) out.push_back(TupleBank::to_tuple_recursive(member));
  return Value::list(std::move(out));
}

}  // namespace

Value TupleBank::to_tuple_recursive(const Value& val) {
  // A wrapper becomes a tuple of its converted elements: {"elements": [1, [2, 3]]} gives (1, (2,
  // 3)).
  if (val.is_map() && val.as_map().contains(kElements)) {
    ValueVector out;
    for (const auto& x : iterate(val.as_map().at(kElements))) out.push_back(to_tuple_recursive(x));
    return Value::tuple(std::move(out));
  }
  if (val.is_tuple()) {
    // a tuple of plain items (the members of a set once read) is its own
    // copy: tuples never change
    bool plain = true;
    // A tuple with no sequence or wrapper among its items is returned as the same object instead
    // of being rebuilt.
    for (const auto& x : val.items()) plain = plain && !x.is_sequence() && !(x.is_map() && x.as_map().contains(kElements));
    if (plain) return val;
  }
  if (val.is_sequence()) {
    ValueVector out;
    out.reserve(val.items().size());
    for (const auto& x : val.items()) out.push_back(to_tuple_recursive(x));
    return Value::tuple(std::move(out));
  }
  return val;
}

Value TupleBank::get_tuple_set(const Value& set_name, const Value& ast, const Value& data_dict) {
  if (!data_dict.is_map() && !data_dict.is_sequence() && !data_dict.is_text())
    throw TypeError(std::string("argument of type '") + data_dict.type_name() + "' is not iterable");
  if (data_dict.is_map()) {
    if (const Value* entry = data_dict.as_map().find(set_name)) {
      if (entry->is_map()) {
        const Map& m = entry->as_map();
        if (const Value* e = m.find(kElements)) return converted_list(*e);
        if (const Value* v = m.find(kValue)) return converted_list(*v);
      } else if (entry->is_list()) {
        return converted_list(*entry);
      }
    }
  }
  // An ast that is not a map has no declarations and yields the empty list. A declaration that is
  // not a map raises AttributeError. The first declaration of this name of type set or
  // set_of_tuples that holds elements or value wins.
  Value decls = ast.is_map() ? ast.get("declarations", Value::list()) : Value::list();
  for (const auto& decl : iterate(decls)) {
    if (!decl.is_map())
      throw AttributeError(std::string("'") + decl.type_name() + "' object has no attribute 'get'");
    const Map& d = decl.as_map();
    if (d.get("name") != set_name) continue;
    Value type = d.get("type");
    if (type != "set" && type != "set_of_tuples") continue;
    if (const Value* e = d.find(kElements)) return converted_list(*e);
    if (const Value* v = d.find(kValue)) return converted_list(*v);
  }
  return Value::list();
}

}  // namespace ostrel::codegen
