// The OPL model parser: a model text becomes the model tree (maps and lists
// of dynamic values, nodes named by their `type` entry) together with what
// the model declares. Recursive descent, one method per grammar rule and one
// per precedence level, over the shared lexer.
//
// Scripting that does not write the model's data (`execute { }` that only
// prints or sets solver parameters, `main { }` beside a model), constraint
// label declarations and the declarations after a constraint block that read
// solution values (post-solve) are left aside; everything else after the
// block is read like the items before it. Computed declarations, assertions,
// `with` clauses and execute blocks that fill data are recorded as steps for
// the lowering pass (ground_lower.h), which runs once the data are read.
// Constructs that nothing here can solve are refused with an error naming
// the construct at its position.
#pragma once

#include <memory>
#include <optional>
#include <unordered_set>
#include <string>
#include <vector>

#include "core/value.h"
#include "frontend/diagnostics.h"
#include "frontend/lexer.h"
#include "frontend/token_stream.h"
#include "frontend/model_info.h"
#include "frontend/script/script_check.h"

namespace ostrel::frontend {

struct ParsedModel {
  Value tree;  // {declarations, objective, constraints}
  ModelInfo info;
};

// Whether and from where `include` reads other files. A model given as text
// (by a client of a server) or written by an LLM may not include: its
// `include` is refused at the statement and no file is opened. A model read
// from a file finds a relative name beside that file (`path`; empty: the
// name the messages use).
struct IncludeRule {
  bool allowed = true;
  std::string path;
};

ParsedModel parse_model(const SourceText& src, const IncludeRule& includes = {});

// The constant a node of literals and arithmetic stands for, if any.
std::optional<Value> fold_constant(const Value& node);

// What to do instead of a piecewise-linear function ('piecewise', 'pwlFunction').
inline constexpr const char* piecewise_hint = "model the pieces with variables and constraints of your own";

// Words that cannot name a declaration.
const std::unordered_set<std::string_view>& keywords();

// An expression with what the parser knows of it.
struct Expr {
  Value node;
  TypeInfo type;          // Bool for truth values
  bool has_dvar = false;  // depends on decision variables
  SourcePos pos;
  TypeInfo set_elem;      // the members' type when type.base is Set
  std::vector<TypeInfo> components;  // a tuple written in place: the types of its components
};

// The value of a node made only of literals (numbers, texts, booleans,
// tuples, set and array literals) and arithmetic on numbers, if it is one.
std::optional<Value> constant_value(const Value& node);

class ModelParser : private TokenStream {
 public:
  ModelParser(const SourceText& src, IncludeRule includes)
      : TokenStream(src), includes_(std::move(includes)) {
    if (includes_.path.empty()) includes_.path = src.name;
  }
  ParsedModel parse();

 private:
  Token expect_ident(std::string_view what);
  void skip_bracketed();         // one [ ... ] group, inner brackets included

  // ---- declarations (model_parser.cpp)
  void item();
  void tuple_declaration();
  void dvar_declaration();
  void dexpr_declaration();
  void range_declaration();
  void set_declaration(Symbol::Order order = Symbol::Order::AsGiven);
  void typed_declaration();
  void objective();
  void constraint_block();
  TypeInfo scalar_type();
  TypeInfo set_type();  // {T} or setof(T): the members' type
  // With `index_names`, a subscript may name its index ('[j in Metals]'); the
  // names ("" where none is given) are appended there.
  Value dimensions(std::vector<std::string>& index_sets, std::vector<std::string>* index_names = nullptr);
  Value dimension(std::string& index_set, std::string* index_name = nullptr);
  void dvar_bounds(const std::string& var, const std::string& var_type, const Symbol& sym, const Value& dims,
                   const std::vector<std::string>& index_names);
  void declare(const std::string& name, Symbol sym, const Token& at);
  void computed_value(Symbol& sym, const std::string& name, const Value& dims,
                      const std::vector<std::string>& index_names, SourcePos at, const Expr* given = nullptr);
  bool whole_array_value(Symbol& sym, const std::string& name, const Value& dims,
                         const std::vector<std::string>& index_names);
  void computed_declaration(Symbol& sym, const std::string& name, const Value& dims, GroundStep step);
  void push_index_names(const std::vector<std::string>& names, const std::vector<std::string>& sets);
  void include_file();
  // A named subscript in scope; for a tuple pattern ([<a, b> in S]) also
  // the names of its components.
  void push_index_iterator(const std::string& name, const TypeInfo& elem);
  void assertion();
  bool reads_solution();
  void check_script(const Token& word, std::string_view block_name, std::string_view text);
  // Gathers what the declarations made since the last block that writes
  // the model's data read, as the turn of the block about to be made.
  void gather_declared_reads();
  void unfilled_declaration(Symbol& sym, const std::string& name, const Value& dims, SourcePos at);
  void set_value(Symbol& sym, const std::string& name, const Value& dims, const std::vector<std::string>& index_names,
                 bool tuples);
  // Whether every field of the tuple type is a number or a text (a tuple
  // declared without a value can be filled field by field).
  bool fields_are_scalars(const std::string& tuple) const;
  // Names once, on standard error, the solver settings an execute block
  // sets: the solve does not apply them.
  void warn_solver_settings(const Token& word, std::string_view text);
  // Where the text of a block (between its braces) lies: the file that
  // holds its braces (an included one, or the model's own; an include may
  // end between 'execute' and '{'), its byte offset there and its position.
  struct BlockText {
    const SourceText* holder;
    std::size_t begin;
    SourcePos pos;
  };
  BlockText block_text(const Token& word, std::string_view text) const;
  script::NameUse script_name_use(const std::string& name) const;
  std::string token_write(std::string_view text) const;

  // ---- constraints (model_parser.cpp)
  void constraint_statement(Value& out);
  void if_statement(Value& out);
  std::size_t at_label();
  void label_declaration();
  bool statement_nodes(const Expr& e, Value& out);
  void refuse_markers(const Value& nodes);
  void mark_objective_bounds(const Value& node);
  bool mentions_dvar(const Value& node) const;
  Value as_constraint(const Value& node);

  // ---- expressions (model_expr.cpp)
  Expr expression();      // conditional ?:
  Expr implication();     // =>
  Expr disjunction();     // ||
  Expr conjunction();     // &&
  Expr comparison();      // == != < > <= >= (chains)
  // operand { token operand } as one connective of `kind` ("and", "or")
  Expr connective_chain(Expr (ModelParser::*operand)(), std::string_view token, const char* kind);
  // An operand `e` of '!', '&&', '||' or '=>' (`op`), read from the token
  // whose text starts at `first` on: a number over decision variables is no
  // truth, and refused.
  void truth_operand(const char* first, const Expr& e, std::string_view op);
  Expr membership();      // in, not in
  Expr additive();        // + -
  void numeric_operand(const Expr& e, const Token& op);
  Expr multiplicative();  // * / div mod %
  Expr unary();           // - + ! and aggregates
  Expr power();           // a ^ b
  Expr postfix();         // [ ] and .field
  Expr primary();
  Expr aggregate(const Token& word);
  Expr call(const Token& name);
  Expr name_reference(const Token& name);
  Expr tuple_literal();
  // Tuples compared whose components differ in number or kind (a text
  // against a number) are refused at the operator.
  void comparable_tuples(const Expr& a, const Expr& b, const Token& op);
  Expr collection();       // { .. } and [ .. ]: literals and comprehensions
  Expr set_argument();     // an argument that may be a range a..b
  // the same from the given level down: the set after 'in' is read at the
  // additive level, so `s in A || s in B` is two memberships
  Expr set_argument(Expr (ModelParser::*operand)());
  Expr indexed(Expr base, const Token& open);
  // The type of the members of the index set named `set` (unknown unless
  // it is a set or a range of the model).
  TypeInfo index_members(const std::string& set) const;
  Expr field_access(Expr base, const Token& field);
  Value iterators(Value& filter);
  Expr set_of();
  void tuple_pattern(Value& records, std::vector<Value>& conditions);
  void ordered_pairs(const std::vector<Token>& names, const Value& range, const TypeInfo& elem, SourcePos at,
                     std::vector<Value>& conditions);
  Expr expand_dexpr(const Symbol& sym, const std::vector<Value>& subscripts, SourcePos pos);
  // A form no row holds (`construct`, as "<construct> is not supported"):
  // refused at `at`, or, while a dexpr is read, kept as the dexpr's refusal.
  void nonlinear(SourcePos at, const std::string& construct);
  static bool fits_inline(const Value& node);
  void define_dexpr_column(const std::string& name, Symbol& sym, const Value& dims,
                           const std::vector<std::string>& index_names, const Value& expression);
  std::string hidden_name(const char* stem) { return std::string(stem) + "$" + std::to_string(++hidden_names_); }
  Value domain(TypeInfo& elem);
  // A range's written bounds that are not integers, or that read decision
  // variables, are refused at the bound.
  void integer_range_bounds(const Expr& lo, const Expr& hi);
  // The range lo..hi as a set of integers; bounds must be data.
  Expr range_of(const Expr& lo, const Expr& hi);
  Value index_node(const Expr& e);
  bool aggregate_follows();
  Value deep_copy(const Value& v);

  // scopes of iterator names, innermost last
  const Symbol* lookup(const std::string& name) const;
  void push_iterator(const std::string& name, TypeInfo type);
  std::size_t scope_mark() const { return iterators_.size(); }
  void pop_scope(std::size_t mark) { iterators_.resize(mark); }

  Value declarations_ = Value::list();
  Value objective_;
  // set while a dexpr's expression is read: the first form no row holds
  std::optional<std::pair<SourcePos, std::string>>* dexpr_refusal_ = nullptr;
  Value constraints_ = Value::list();
  Value bound_constraints_ = Value::list();  // declared variable bounds, as rows
  int hidden_names_ = 0;                     // iterators the front end makes up
  bool seen_constraints_ = false;
  std::size_t script_bytes_ = 0;  // the text of the execute blocks read so far (check_script)
  std::vector<std::string> declared_;  // every name declared, in the order of the declarations
  // what the declarations read, for the blocks that write the model's data;
  // the declarations and ground steps gathered so far, and the next turn
  std::shared_ptr<script::DeclaredReads> declared_reads_;
  std::size_t gathered_names_ = 0;
  std::size_t gathered_steps_ = 0;
  std::size_t turns_ = 0;
  std::unordered_set<std::string> settings_named_;  // solver settings already warned about
  // the plain labels of constraints (name ':'), where each was first given
  std::unordered_map<std::string, SourcePos> labels_;
  bool seen_model_item_ = false;
  SourcePos main_pos_{0, 0};
  ModelInfo info_;
  std::vector<std::pair<std::string, Symbol>> iterators_;
  IncludeRule includes_;
  std::unordered_set<std::string> included_paths_;  // every file included so far
  // tuple patterns of declaration subscripts: hidden index name -> component names
  std::unordered_map<std::string, std::vector<std::pair<std::string, SourcePos>>> index_patterns_;
};

}  // namespace ostrel::frontend
