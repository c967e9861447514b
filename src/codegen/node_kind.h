// The kind of a node of the model tree: its "type" entry, as an
// enumeration. A walk reads a node's kind once (kind_of) and switches on it;
// no kind is compared as a text at each use.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/value.h"

namespace ostrel::codegen {

enum class NodeKind : std::uint8_t {
  Other,  // no node, or a kind of no other entry
  // expressions
  Number,
  Name,
  IndexedName,
  Binop,
  Uminus,
  Sum,
  Minl,
  Maxl,
  Paren,  // parenthesized_expression
  Conditional,
  BooleanLiteral,
  StringLiteral,
  TupleLiteral,
  FieldAccess,
  Not,
  And,
  Or,
  Implies,
  // index entries
  NumberLiteralIndex,
  NameReferenceIndex,
  FieldAccessIndex,
  IndexExpr,
  // ranges
  RangeSpecifier,
  NamedRange,
  NamedSet,
  SetExpression,
  // constraints
  Constraint,
  ImplicationConstraint,
  ForallConstraint,
  IfConstraint,
  // made by the front end, folded before the generator
  Aggregate,
  Call,
  SetOp,
  In,
  SetLiteral,
  SetComprehension,
  ArrayComprehension,
  ArrayLiteral,
  Subscript,
  // made by the generator
  AuxVar,
};

// The kind of a type text ("" and unknown texts: Other).
NodeKind kind_of_text(std::string_view type);

// The kind of a node (Other for anything but a node with a known kind).
// Asked of every node a walk meets: the entry is read in place.
inline NodeKind kind_of(const Value& node) {
  const Value* type = node.find_text("type");
  return type && type->is_text() ? kind_of_text(type->as_text()) : NodeKind::Other;
}

// Whether `node` is a node of that kind (false for anything but a node).
inline bool is_kind(const Value& node, NodeKind kind) { return kind_of(node) == kind; }

// The same by the kind's text, for the kinds of records that are no
// expression (declarations, dimensions).
inline bool is_kind(const Value& node, const char* kind) {
  const Value* type = node.find_text("type");
  return type && type->equals_text(kind);
}

}  // namespace ostrel::codegen
