/*
 * Turns a node's type text into its NodeKind by switching on the text's length, then comparing
 * only with the few kind names of that length; a length or text not listed gives NodeKind::Other.
 */
#include "codegen/node_kind.h"

#include <utility>

namespace ostrel::codegen {

NodeKind kind_of_text(std::string_view type) {
  // by length first: a kind costs a comparison or two of characters
  using K = NodeKind;
  // Compares type with each listed text in order and returns the kind of the first equal one, or
  // Other when none is equal.
  auto pick = [&](std::initializer_list<std::pair<std::string_view, K>> kinds) {
    for (const auto& [text, kind] : kinds)
      if (text == type) return kind;
    return K::Other;
  };
  // For example "sum" has length 3 and matches the first entry, giving Sum; "sums" has length 4,
  // matches none of the four names there and gives Other.
  switch (type.size()) {
    case 2: return pick({{"in", K::In}, {"or", K::Or}});
    case 3: return pick({{"sum", K::Sum}, {"and", K::And}, {"not", K::Not}});
    case 4: return pick({{"name", K::Name}, {"minl", K::Minl}, {"maxl", K::Maxl}, {"call", K::Call}});
    case 5: return pick({{"binop", K::Binop}});
    case 6: return pick({{"number", K::Number}, {"uminus", K::Uminus}, {"set_op", K::SetOp}});
    case 7: return pick({{"implies", K::Implies}, {"aux_var", K::AuxVar}});
    case 9: return pick({{"named_set", K::NamedSet}, {"aggregate", K::Aggregate}, {"subscript", K::Subscript}});
    case 10: return pick({{"constraint", K::Constraint}, {"index_expr", K::IndexExpr}});
    case 11: return pick({{"named_range", K::NamedRange}, {"conditional", K::Conditional}, {"set_literal", K::SetLiteral}});
    case 12: return pick({{"indexed_name", K::IndexedName}, {"field_access", K::FieldAccess}});
    case 13: return pick({{"tuple_literal", K::TupleLiteral}, {"if_constraint", K::IfConstraint},
                          {"array_literal", K::ArrayLiteral}});
    case 14: return pick({{"string_literal", K::StringLiteral}, {"set_expression", K::SetExpression}});
    case 15: return pick({{"boolean_literal", K::BooleanLiteral}, {"range_specifier", K::RangeSpecifier}});
    case 17: return pick({{"forall_constraint", K::ForallConstraint}, {"set_comprehension", K::SetComprehension}});
    case 18: return pick({{"field_access_index", K::FieldAccessIndex}});
    case 19: return pick({{"array_comprehension", K::ArrayComprehension}});
    case 20: return pick({{"name_reference_index", K::NameReferenceIndex}, {"number_literal_index", K::NumberLiteralIndex}});
    case 22: return pick({{"implication_constraint", K::ImplicationConstraint}});
    // A new kind's text must go under the case of its exact length ("parenthesized_expression" is
    // 24 characters); under any other case it never matches and reads as Other.
    case 24: return pick({{"parenthesized_expression", K::Paren}});
    default: return K::Other;
  }
}

}  // namespace ostrel::codegen
