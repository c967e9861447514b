// Members of named sets, above all of tuple sets, normalised into tuples.
#pragma once

#include <string>

#include "core/value.h"

namespace ostrel::codegen {

class TupleBank {
 public:
  // The members of the set named set_name: from the data dictionary first
  // (a list, or a map holding the list under "elements", else "value"),
  // then from the first "set" or "set_of_tuples" declaration holding
  // "elements" or "value"; an empty list when neither has members. Always a
  // new list.
  static Value get_tuple_set(const Value& set_name, const Value& ast, const Value& data_dict);

  // Elements wrappers, lists and tuples become tuples (recursively); any
  // other value is returned unchanged.
  static Value to_tuple_recursive(const Value& val);
};

}  // namespace ostrel::codegen
