// What an execute block does, judged before it runs: whether it writes the
// model's data (directly, through 'thisOplModel', or through a local
// variable that may hold a model array, set or tuple), and the first
// statement the interpreter cannot run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frontend/script/script_ast.h"

namespace ostrel::frontend::script {

// How the model sees a name a block uses.
enum class NameUse {
  None,   // not a name of the model
  Value,  // a scalar parameter: reading it copies the value
  Data,   // an array, a set, a range or an array of tuples: reading it gives a reference
  Dvar    // a decision variable or expression
};

struct Write {
  std::string name;  // the model's name written ("thisOplModel" when only that is known)
  SourcePos pos;
};

// The first write to the model's data, if any. A local that may hold a
// reference to model data (assigned a model array, set or tuple, an element
// of one, or another such local; a loop variable over model data; a
// function parameter) writes the data when one of its elements or fields is
// assigned, or when a set method that changes it is called.
std::optional<Write> first_write(StmtList body, const std::function<NameUse(const std::string&)>& use);

// The first statement the interpreter does not run ('return' outside a
// function), or null.
const Stmt* first_unsupported(StmtList body);

// Whether setting this property of a decision variable changes the model
// (its bounds); other properties are hints to the solver.
bool changes_bounds(const std::string& property);

// The set methods that change a set.
bool is_set_mutator(const std::string& method);

}  // namespace ostrel::frontend::script
