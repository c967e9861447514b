#include "frontend/script/script_interp.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/stop.h"
#include "frontend/data_check.h"
#include "frontend/ground_ops.h"
#include "frontend/interned.h"
#include "frontend/script/script_check.h"
#include "frontend/script/script_values.h"

namespace ostrel::frontend::script {
namespace {

// The dimension records of a declared array.
Value dimensions_of(const Symbol& sym) {
  Value dims = sym.decl.get(lit<"dimensions">);
  if (dims.is_list()) return dims;
  dims = Value::list();
  for (const std::string& set : sym.index_sets)
    dims.as_list().push_back(Value::map({{lit<"type">, lit<"named_set_dimension">}, {lit<"name">, set}}));
  return dims;
}

// The members of one dimension record, in order.
Value dimension_members(const Value& dim, const GroundEvaluator& ev) {
  const std::string& k = kind_of(dim);
  if (k == "named_set_dimension" || k == "named_range_dimension") {
    const Value* v = ev.value_of(dim.at(lit<"name">).as_text());
    if (!v || !v->is_list()) throw GroundError("the index set '" + dim.at(lit<"name">).as_text() + "' has no value");
    return *v;
  }
  GroundEnv env;
  Value range = Value::map({{lit<"type">, lit<"range_specifier">}, {lit<"start">, dim.at(lit<"start">)},
                            {lit<"end">, dim.at(lit<"end">)}});
  return ev.members(range, env);
}

Value zero_of(const Symbol& sym) {
  if (sym.kind == SymKind::Set) return Value::list();
  if (sym.elem.base == BaseType::String) return Value("");
  if (sym.elem.base == BaseType::Float) return Value(0.0);
  return Value(0);
}

// The element type of the members of a dimension, for loop variables.
TypeInfo member_type(const Value& dim, const ModelInfo& info) {
  TypeInfo t;
  t.base = BaseType::Int;
  if (kind_of(dim) == "named_set_dimension") {
    auto s = info.symbols.find(dim.at(lit<"name">).as_text());
    if (s != info.symbols.end() && s->second.kind == SymKind::Set) return s->second.elem;
  }
  return t;
}

bool before(SourcePos a, SourcePos b) { return a.line < b.line || (a.line == b.line && a.col < b.col); }

// A model array copied out for the block: dense nested lists over the
// members of each dimension.
struct Working {
  Value value;
  std::vector<Value> domains;
};

// Where an assignment stores.
struct Place {
  enum Kind { Local, Scalar, Element, Ignore } kind = Local;
  std::string name;
  std::vector<Value> path;
};

class Interpreter {
 public:
  Interpreter(const Block& block, const ModelInfo& info, GroundEvaluator& ev, Value& data, const SourceText& src)
      : block_(block), info_(info), ev_(ev), data_(data), src_(src) {}

  void run() {
    declare_locals(block_.body);
    loop_pos_ = block_.pos;
    exec_list(block_.body);
    commit();
  }

 private:
  enum class Flow { Normal, Break, Continue };

  [[noreturn]] void fail(SourcePos pos, const std::string& message) const {
    fail_at(src_, pos, "in " + block_.title() + ": " + message);
  }

  // Work that grows with the size of a value (a long text copied) counts as
  // steps too, so the bound holds for any loop.
  void charge(std::size_t work) {
    steps_ += static_cast<std::int64_t>(work / 64);
    tick();
  }

  void tick() {
    core::check_stop();
    if (++steps_ > kMaxSteps)
      fail(loop_pos_, "the block took more than " + std::to_string(kMaxSteps) +
                          " steps and was stopped (a loop that does not end?)");
  }

  // ---------------------------------------------------------------- statements

  void declare_locals(const std::vector<StmtPtr>& body) {
    for (const StmtPtr& s : body) {
      if (!s) continue;
      if (s->kind == StmtKind::Var)
        for (const std::string& n : s->names) declared_.insert(n);
      if (s->kind == StmtKind::ForIn && !s->names.empty() && s->names[0] == "var") declared_.insert(s->name);
      if (s->init && s->init->kind == StmtKind::Var)
        for (const std::string& n : s->init->names) declared_.insert(n);
      declare_locals(s->body);
    }
  }

  Flow exec_list(const std::vector<StmtPtr>& list) {
    for (const StmtPtr& s : list) {
      Flow f = exec(*s);
      if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
  }

  Flow exec(const Stmt& s) {
    tick();
    switch (s.kind) {
      case StmtKind::Empty: return Flow::Normal;
      case StmtKind::Var:
        for (std::size_t k = 0; k < s.names.size(); ++k) {
          if (s.exprs[k]) {
            locals_[s.names[k]] = eval(*s.exprs[k]);
          } else if (!locals_.count(s.names[k])) {
            locals_[s.names[k]] = SVal();
          }
        }
        return Flow::Normal;
      case StmtKind::ExprStmt: eval(*s.expr); return Flow::Normal;
      case StmtKind::If:
        if (truth(eval(*s.expr))) return exec(*s.body[0]);
        if (s.body.size() > 1) return exec(*s.body[1]);
        return Flow::Normal;
      case StmtKind::Block: return exec_list(s.body);
      case StmtKind::Break: return Flow::Break;
      case StmtKind::Continue: return Flow::Continue;
      case StmtKind::For: return counted_for(s);
      case StmtKind::ForIn: return for_in(s);
      case StmtKind::While:
      case StmtKind::DoWhile: return while_loop(s);
      case StmtKind::Function:
      case StmtKind::Return: break;
    }
    fail(s.pos, "the statement '" + s.text + "' is not supported");
  }

  struct LoopScope {
    LoopScope(Interpreter& in, SourcePos pos) : in(in), saved(in.loop_pos_) { in.loop_pos_ = pos; }
    ~LoopScope() { in.loop_pos_ = saved; }
    Interpreter& in;
    SourcePos saved;
  };

  Flow counted_for(const Stmt& s) {
    LoopScope scope(*this, s.pos);
    if (s.init) exec(*s.init);
    while (true) {
      tick();
      if (s.expr && !truth(eval(*s.expr))) break;
      if (exec(*s.body[0]) == Flow::Break) break;
      if (s.update) eval(*s.update);
    }
    return Flow::Normal;
  }

  Flow while_loop(const Stmt& s) {
    LoopScope scope(*this, s.pos);
    bool first = s.kind == StmtKind::DoWhile;
    while (true) {
      tick();
      if (!first && !truth(eval(*s.expr))) break;
      first = false;
      if (exec(*s.body[0]) == Flow::Break) break;
    }
    return Flow::Normal;
  }

  Flow for_in(const Stmt& s) {
    LoopScope scope(*this, s.pos);
    SVal over = eval(*s.expr);
    std::vector<SVal> items;
    if (over.kind == SVal::Set) {
      for (const Value& m : over.value.as_list()) items.push_back(from_value(m, over.type));
    } else if (over.kind == SVal::Array) {
      const Symbol& sym = info_.symbols.at(over.text);
      Working& w = working(over.text, s.expr->pos);
      std::size_t level = over.path.size();
      TypeInfo t = member_type(dimensions_of(sym).as_list()[level], info_);
      for (const Value& m : w.domains[level].as_list()) items.push_back(from_value(m, t));
    } else {
      fail(s.expr->pos, "'for ... in' goes over a set, a range or an array, not " + describe(over));
    }
    for (const SVal& item : items) {
      tick();
      locals_[s.name] = item;
      if (exec(*s.body[0]) == Flow::Break) break;
    }
    return Flow::Normal;
  }

  // ---------------------------------------------------------------- expressions

  SVal eval(const Expr& e) {
    switch (e.kind) {
      case ExprKind::Number: return SVal::number(e.num);
      case ExprKind::Text: return SVal::string(e.text);
      case ExprKind::Bool: return SVal::boolean(e.num != 0);
      case ExprKind::Null: {
        SVal v;
        v.kind = SVal::Null;
        return v;
      }
      case ExprKind::Undefined: return SVal();
      case ExprKind::Name: return name(e.text, e.pos);
      case ExprKind::Member: return member(eval(*e.kids[0]), e.text, e.pos);
      case ExprKind::Index: {
        SVal base = eval(*e.kids[0]);
        return index(base, eval(*e.kids[1]), e.kids[1]->pos);
      }
      case ExprKind::Call: return call(e);
      case ExprKind::Unary: return unary(e);
      case ExprKind::Binary:
      case ExprKind::Logical: return chain(e);
      case ExprKind::Conditional: return truth(eval(*e.kids[0])) ? eval(*e.kids[1]) : eval(*e.kids[2]);
      case ExprKind::Assign: return assign(e);
      case ExprKind::Update: return update(e);
      case ExprKind::New:
        fail(e.pos, "'new' (the objects and arrays of the scripting language) is not supported; fill a model "
                    "array declared without a value ('float f[R];') instead");
      case ExprKind::ArrayLiteral:
        fail(e.pos, "an array written in the block ('[ ... ]') is not supported; fill a model array declared "
                    "without a value ('float f[R];') instead");
    }
    fail(e.pos, "this expression is not supported");
  }

  SVal unary(const Expr& e) {
    if (e.op == "!") return SVal::boolean(!truth(eval(*e.kids[0])));
    if (e.op == "-" || e.op == "+") {
      SVal v = eval(*e.kids[0]);
      double d = number_of(v, e.kids[0]->pos, e.op);
      return SVal::number(e.op == "-" ? -d : d);
    }
    fail(e.pos, "'" + e.op + "' is not supported");
  }

  // `op` names the operator or function that needs the number.
  double number_of(const SVal& v, SourcePos pos, const std::string& op) const {
    if (v.kind == SVal::Number || v.kind == SVal::Bool) return v.num;
    fail(pos, "'" + op + "' needs a number, not " + describe(v));
  }

  // A left-deep chain of operators, evaluated along its spine.
  SVal chain(const Expr& e) {
    std::vector<const Expr*> spine;
    const Expr* at = &e;
    while (at->kind == ExprKind::Binary || at->kind == ExprKind::Logical) {
      spine.push_back(at);
      at = at->kids[0].get();
    }
    SVal v = eval(*at);
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
      const Expr& node = **it;
      if (node.kind == ExprKind::Logical) {
        bool t = truth(v);
        if ((node.op == "&&" && t) || (node.op == "||" && !t)) v = eval(*node.kids[1]);
        continue;
      }
      v = binary(node.op, v, eval(*node.kids[1]), node.kids[1]->pos);
    }
    return v;
  }

  SVal binary(const std::string& op, const SVal& a, const SVal& b, SourcePos pos) {
    // dispatched on the operator's characters: this runs once per operation
    char c0 = op[0];
    char c1 = op.size() > 1 ? op[1] : '\0';
    if (c1 == '=' && (c0 == '=' || c0 == '!')) return SVal::boolean(equal(a, b) == (c0 == '='));
    if (c0 == '+' && (a.kind == SVal::Text || b.kind == SVal::Text)) {
      std::string s = text_of(a);
      std::string t = text_of(b);
      if (s.size() + t.size() > kMaxText)
        fail(pos, "a text longer than " + std::to_string(kMaxText) + " characters");
      charge(s.size() + t.size());
      return SVal::string(s + t);
    }
    if (c0 == '<' || c0 == '>') {
      int c = 0;
      if (a.kind == SVal::Text && b.kind == SVal::Text) {
        c = a.text < b.text ? -1 : a.text > b.text ? 1 : 0;
      } else {
        double x = number_of(a, pos, op);
        double y = number_of(b, pos, op);
        if (std::isnan(x) || std::isnan(y)) return SVal::boolean(false);
        c = x < y ? -1 : x > y ? 1 : 0;
      }
      bool r = c0 == '<' ? (c1 == '=' ? c <= 0 : c < 0) : (c1 == '=' ? c >= 0 : c > 0);
      return SVal::boolean(r);
    }
    if (a.kind != SVal::Number && a.kind != SVal::Bool)
      fail(pos, "'" + op + "' needs numbers (or a text for '+'), not " + describe(a));
    double x = a.num;
    double y = number_of(b, pos, op);
    switch (c0) {
      case '+': return SVal::number(x + y);
      case '-': return SVal::number(x - y);
      case '*': return SVal::number(x * y);
      case '/': return SVal::number(x / y);
      case '%': return SVal::number(std::fmod(x, y));
      default: fail(pos, "'" + op + "' is not supported");
    }
  }

  // ---------------------------------------------------------------- names

  bool is_local(const std::string& n) const { return locals_.count(n) || declared_.count(n); }

  const Symbol* model_symbol(const std::string& n) const {
    auto it = info_.symbols.find(n);
    if (it == info_.symbols.end() || !before(it->second.pos, block_.pos)) return nullptr;
    return &it->second;
  }

  SVal name(const std::string& n, SourcePos pos) {
    if (auto it = locals_.find(n); it != locals_.end()) return it->second;
    if (declared_.count(n)) return SVal();
    if (model_symbol(n)) return model_value(n, pos);
    if (n == "Math" || n == "Opl" || n == "thisOplModel" || n == "cplex" || n == "settings") return SVal::object(n);
    if (n == "Infinity") return SVal::number(INFINITY);
    if (n == "NaN") return SVal::number(NAN);
    if (n == "writeln" || n == "write") {
      SVal m;
      m.kind = SVal::Method;
      m.text = n;
      return m;
    }
    fail(pos, "unknown name '" + n + "'");
  }

  SVal model_value(const std::string& n, SourcePos pos) {
    const Symbol* sym = model_symbol(n);
    if (!sym) fail(pos, "the model declares no '" + n + "' before this block");
    switch (sym->kind) {
      case SymKind::Param:
      case SymKind::TupleArray:
        if (sym->dims == 0) return from_value(scalar(n, pos), sym->elem);
        break;
      case SymKind::Set:
        if (sym->dims == 0) {
          SVal v = from_value(value_of(n, pos), sym->elem);
          v.text = n;
          return v;
        }
        break;
      case SymKind::Range: {
        TypeInfo t;
        t.base = BaseType::Int;
        SVal v = from_value(value_of(n, pos), t);
        v.text = n;
        return v;
      }
      case SymKind::Dvar:
      case SymKind::Dexpr:
        fail(pos, "'" + n + "' is a decision " + std::string(sym->kind == SymKind::Dvar ? "variable" : "expression") +
                      ": its value is known only after the solve");
      default: fail(pos, "'" + n + "' is not a value");
    }
    SVal a;
    a.kind = SVal::Array;
    a.text = n;
    return a;
  }

  Value value_of(const std::string& n, SourcePos pos) const {
    const Value* v = ev_.value_of(n);
    if (!v) fail(pos, "'" + n + "' has no value here");
    return *v;
  }

  Value scalar(const std::string& n, SourcePos pos) {
    if (auto it = scalars_.find(n); it != scalars_.end()) return it->second;
    return value_of(n, pos);
  }

  // ---------------------------------------------------------------- arrays

  Working& working(const std::string& n, SourcePos pos) {
    if (auto it = working_.find(n); it != working_.end()) return it->second;
    const Symbol& sym = info_.symbols.at(n);
    Working w;
    try {
      for (const Value& d : dimensions_of(sym).as_list()) w.domains.push_back(dimension_members(d, ev_));
      w.value = dense(value_of(n, pos), w.domains, 0, sym);
    } catch (const GroundError& e) {
      fail(pos, "cannot read '" + n + "': " + e.what());
    }
    return working_.emplace(n, std::move(w)).first->second;
  }

  Value dense(const Value& v, const std::vector<Value>& domains, std::size_t level, const Symbol& sym) const {
    if (level == domains.size()) return v.is_none() ? zero_of(sym) : v;
    const ValueVector& members = domains[level].as_list();
    ValueVector out;
    out.reserve(members.size());
    if (v.is_list() && v.size() == members.size()) {
      for (const Value& x : v.as_list()) out.push_back(dense(x, domains, level + 1, sym));
    } else if (v.is_map()) {
      for (const Value& m : members) {
        const Value* x = v.as_map().find(m);
        out.push_back(dense(x ? *x : Value(), domains, level + 1, sym));
      }
    } else {
      throw GroundError("its value does not match its index sets");
    }
    return Value::list(std::move(out));
  }

  std::size_t position(const std::string& n, const Working& w, std::size_t level, const Value& key, SourcePos pos) {
    std::ptrdiff_t at = ev_.position(w.domains[level], key);
    if (at < 0) fail(pos, "'" + n + "' has no element at index " + text_of(from_value(key, TypeInfo{})) +
                              (key.is_text() ? " (a text)" : ""));
    return static_cast<std::size_t>(at);
  }

  Value& element(const std::string& n, const std::vector<Value>& path, SourcePos pos) {
    Working& w = working(n, pos);
    Value* at = &w.value;
    for (std::size_t level = 0; level < path.size(); ++level) {
      std::size_t k = position(n, w, level, path[level], pos);
      at = &at->as_list()[k];
    }
    return *at;
  }

  SVal index(const SVal& base, const SVal& idx, SourcePos pos) {
    if (base.kind != SVal::Array) fail(pos, describe(base) + " takes no subscript");
    Value key;
    if (!to_key(idx, key)) fail(pos, describe(idx) + " cannot be a subscript");
    const Symbol& sym = info_.symbols.at(base.text);
    SVal out = base;
    out.path.push_back(key);
    if (static_cast<int>(out.path.size()) < sym.dims) return out;
    Value v = element(base.text, out.path, pos);
    return from_value(v, sym.elem);
  }

  // ---------------------------------------------------------------- members and calls

  SVal method(const SVal& self, const std::string& n) {
    SVal m;
    m.kind = SVal::Method;
    m.text = n;
    m.self = std::make_shared<SVal>(self);
    return m;
  }

  SVal member(const SVal& base, const std::string& n, SourcePos pos) {
    switch (base.kind) {
      case SVal::Object:
        if (base.text == "Math") {
          if (n == "PI") return SVal::number(M_PI);
          if (n == "E") return SVal::number(M_E);
          return method(base, n);
        }
        if (base.text == "Opl") {
          if (n == "maxint") return SVal::number(2147483647.0);
          return method(base, n);
        }
        if (base.text == "thisOplModel") {
          if (n == "settings") return SVal::object("settings");
          if (n == "dataElements") return base;
          if (model_symbol(n)) return model_value(n, pos);
          fail(pos, "'thisOplModel." + n + "' is not supported (the model declares no '" + n + "' before this block)");
        }
        fail(pos, "'" + base.text + "." + n + "' (a solver setting) cannot be read before the solve");
      case SVal::Tuple: {
        const std::vector<FieldInfo>& fields = info_.tuple_types.at(base.type.tuple);
        for (std::size_t k = 0; k < fields.size(); ++k) {
          if (fields[k].name != n) continue;
          if (fields[k].dims > 0) fail(pos, "the array field '" + n + "' of a tuple is not supported in an execute block");
          return from_value(base.value.as_tuple().at(k), fields[k].type);
        }
        fail(pos, "the tuple type '" + base.type.tuple + "' has no field '" + n + "'");
      }
      case SVal::Set:
        if (n == "size") return SVal::number(static_cast<double>(base.value.size()));
        if ((n == "lb" || n == "ub") && !base.text.empty() && info_.symbols.at(base.text).kind == SymKind::Range) {
          const ValueVector& items = base.value.as_list();
          if (items.empty()) fail(pos, "the range '" + base.text + "' is empty");
          return from_value(n == "lb" ? items.front() : items.back(), base.type);
        }
        return method(base, n);
      case SVal::Text:
        if (n == "length") return SVal::number(static_cast<double>(base.text.size()));
        break;
      default: break;
    }
    fail(pos, describe(base) + " has no field '" + n + "'");
  }

  static bool has_side_effects(const Expr& e) {
    std::vector<const Expr*> pending{&e};
    while (!pending.empty()) {
      const Expr* at = pending.back();
      pending.pop_back();
      if (at->kind == ExprKind::Assign || at->kind == ExprKind::Update || at->kind == ExprKind::Call) return true;
      for (const ExprPtr& k : at->kids) pending.push_back(k.get());
    }
    return false;
  }

  SVal call(const Expr& e) {
    SVal f = eval(*e.kids[0]);
    if (f.kind != SVal::Method) fail(e.pos, describe(f) + " is not a function");
    if (!f.self && (f.text == "writeln" || f.text == "write")) {
      // printing shows nothing; arguments are evaluated only for what they change
      for (std::size_t k = 1; k < e.kids.size(); ++k)
        if (has_side_effects(*e.kids[k])) eval(*e.kids[k]);
      return SVal();
    }
    std::vector<SVal> args;
    for (std::size_t k = 1; k < e.kids.size(); ++k) args.push_back(eval(*e.kids[k]));
    const SVal& self = *f.self;
    const std::string& n = f.text;
    SVal out;
    std::string error;
    if (self.kind == SVal::Object && (self.text == "Math" || self.text == "Opl")) {
      if (self.text == "Opl" && (n == "card" || n == "first" || n == "last" || n == "item" || n == "ord")) {
        if (args.empty()) fail(e.pos, "'Opl." + n + "' needs a set");
        SVal set = args[0];
        args.erase(args.begin());
        return set_method(set, n, args, e.pos);
      }
      if (math_function(n, args, out, error)) {
        if (!error.empty()) fail(e.pos, error);
        return out;
      }
      if (n == "random") fail(e.pos, "'Math.random' is not supported (the data would change from run to run)");
      fail(e.pos, "'" + self.text + "." + n + "' is not supported");
    }
    if (self.kind == SVal::Set) return set_method(self, n, args, e.pos);
    fail(e.pos, "the function '" + n + "' of " + describe(self) + " is not supported");
  }

  SVal set_method(const SVal& set, const std::string& n, const std::vector<SVal>& args, SourcePos pos) {
    if (set.kind != SVal::Set) fail(pos, "'" + n + "' needs a set, not " + describe(set));
    if (is_set_mutator(n))
      fail(pos, "'" + n + "' changes " + describe(set) +
                    "; an execute block may change parameters and their elements only, not sets");
    const ValueVector& items = set.value.as_list();
    auto arity = [&](std::size_t k) {
      if (args.size() != k)
        fail(pos, "'" + n + "' takes " + std::to_string(k + (n == "card" || n == "first" || n == "last" ? 0 : 0)) +
                      " argument(s) here, not " + std::to_string(args.size()));
    };
    if (n == "card" || n == "size") {
      arity(0);
      return SVal::number(static_cast<double>(items.size()));
    }
    if (n == "first" || n == "last") {
      arity(0);
      if (items.empty()) fail(pos, describe(set) + " is empty");
      return from_value(n == "first" ? items.front() : items.back(), set.type);
    }
    if (n == "item") {
      arity(1);
      double k = number_of(args[0], pos, "item");
      if (k < 0 || k >= static_cast<double>(items.size()) || k != std::trunc(k))
        fail(pos, describe(set) + " has no item at position " + number_text(k));
      return from_value(items[static_cast<std::size_t>(k)], set.type);
    }
    if (n == "ord") {
      arity(1);
      Value key;
      std::ptrdiff_t at = to_key(args[0], key) ? ev_.position(set.value, key) : -1;
      if (at < 0) fail(pos, describe(args[0]) + " is not a member of " + describe(set));
      return SVal::number(static_cast<double>(at));
    }
    if (n == "contains" || n == "find") {
      arity(1);
      Value key;
      bool in = to_key(args[0], key) && ev_.position(set.value, key) >= 0;
      return n == "contains" ? SVal::boolean(in) : (in ? from_value(key, set.type) : SVal());
    }
    if (n == "get") return get_by_key(set, args, pos);
    fail(pos, "the function '" + n + "' of " + describe(set) + " is not supported");
  }

  // S.get(k1, k2, ...): the member of a tuple set whose key fields (all
  // fields when none is a key) are the arguments; null when none is.
  SVal get_by_key(const SVal& set, const std::vector<SVal>& args, SourcePos pos) {
    if (set.type.base != BaseType::Tuple) fail(pos, "'get' looks up a member of a set of tuples by its key");
    const std::vector<FieldInfo>& fields = info_.tuple_types.at(set.type.tuple);
    std::vector<std::size_t> keys;
    for (std::size_t k = 0; k < fields.size(); ++k)
      if (fields[k].key) keys.push_back(k);
    if (keys.empty())
      for (std::size_t k = 0; k < fields.size(); ++k) keys.push_back(k);
    if (args.size() != keys.size())
      fail(pos, "'get' on " + describe(set) + " takes " + std::to_string(keys.size()) + " argument(s) (its key), not " +
                    std::to_string(args.size()));
    ValueVector want;
    for (const SVal& a : args) {
      Value k;
      if (!to_key(a, k)) fail(pos, describe(a) + " cannot be a key");
      want.push_back(k);
    }
    auto& index = keyed_[set.value.list_ptr().get()];
    if (index.empty()) {
      for (const Value& m : set.value.as_list()) {
        ValueVector k;
        for (std::size_t f : keys) k.push_back(m.as_tuple().at(f));
        index.emplace(Value::tuple(std::move(k)), m);
      }
    }
    auto hit = index.find(Value::tuple(std::move(want)));
    if (hit == index.end()) {
      SVal none;
      none.kind = SVal::Null;
      return none;
    }
    return from_value(hit->second, set.type);
  }

  // ---------------------------------------------------------------- assignments

  [[noreturn]] void refuse_write(const std::string& n, const Symbol& sym, SourcePos pos) const {
    switch (sym.kind) {
      case SymKind::Dvar:
      case SymKind::Dexpr:
        fail(pos, "'" + n + "' is a decision " + std::string(sym.kind == SymKind::Dvar ? "variable" : "expression") +
                      "; an execute block cannot change it (give bounds in its declaration: 'dvar float x in 0..10;')");
      case SymKind::Set:
      case SymKind::Range:
        fail(pos, "'" + n + "' is a " + std::string(sym.kind == SymKind::Set ? "set" : "range") +
                      "; an execute block may change parameters and their elements only");
      case SymKind::TupleArray:
        fail(pos, "'" + n + "' is an array of tuples; an execute block may change parameters and their elements only");
      default:
        fail(pos, "'" + n + "' is an array: assign its elements ('" + n + "[i] = ...'), not the whole array");
    }
  }

  Place model_place(const std::string& n, const Symbol& sym, SourcePos pos) const {
    if (sym.kind != SymKind::Param || sym.dims > 0) refuse_write(n, sym, pos);
    Place p;
    p.kind = Place::Scalar;
    p.name = n;
    return p;
  }

  Place place_of(const Expr& target) {
    if (target.kind == ExprKind::Name) {
      const std::string& n = target.text;
      Place p;
      p.name = n;
      if (is_local(n)) return p;
      if (const Symbol* sym = model_symbol(n)) return model_place(n, *sym, target.pos);
      if (n == "Math" || n == "Opl" || n == "thisOplModel" || n == "cplex" || n == "settings")
        fail(target.pos, "'" + n + "' cannot be assigned");
      return p;  // a name of the block's own
    }
    const Expr& base_expr = *target.kids[0];
    const Expr* root = &base_expr;
    while (root->kind == ExprKind::Member || root->kind == ExprKind::Index) root = root->kids[0].get();
    if (root->kind == ExprKind::Name && !is_local(root->text)) {
      const Symbol* sym = model_symbol(root->text);
      if (sym && (sym->kind == SymKind::Dvar || sym->kind == SymKind::Dexpr)) {
        // bounds change the model; other properties (priority) are hints to the solver
        if (target.kind == ExprKind::Member && !changes_bounds(target.text)) {
          Place p;
          p.kind = Place::Ignore;
          return p;
        }
        refuse_write(root->text, *sym, target.pos);
      }
    }
    SVal base = eval(base_expr);
    if (target.kind == ExprKind::Member) {
      if (base.kind == SVal::Object && (base.text == "cplex" || base.text == "settings")) {
        Place p;
        p.kind = Place::Ignore;
        return p;
      }
      if (base.kind == SVal::Object && base.text == "thisOplModel") {
        const Symbol* sym = model_symbol(target.text);
        if (!sym) fail(target.pos, "the model declares no '" + target.text + "' before this block");
        return model_place(target.text, *sym, target.pos);
      }
      if (base.kind == SVal::Tuple)
        fail(target.pos, "the fields of a tuple cannot be changed by an execute block (" + describe(base) + ")");
      if (base.kind == SVal::Array || base.kind == SVal::Set)
        fail(target.pos, describe(base) + " has no field '" + target.text + "' to change");
      fail(target.pos, "cannot set the field '" + target.text + "' of " + describe(base));
    }
    SVal idx = eval(*target.kids[1]);
    if (base.kind != SVal::Array) fail(target.pos, describe(base) + " takes no subscript");
    const Symbol& sym = info_.symbols.at(base.text);
    if (sym.kind != SymKind::Param) refuse_write(base.text, sym, target.pos);
    Value key;
    if (!to_key(idx, key)) fail(target.kids[1]->pos, describe(idx) + " cannot be a subscript");
    Place p;
    p.kind = Place::Element;
    p.name = base.text;
    p.path = base.path;
    p.path.push_back(key);
    if (static_cast<int>(p.path.size()) < sym.dims)
      fail(target.pos, "'" + p.name + "' has " + std::to_string(sym.dims) + " subscript(s); give them all to change an element");
    element(p.name, p.path, target.pos);  // the element exists
    return p;
  }

  SVal read(const Place& p, SourcePos pos) {
    switch (p.kind) {
      case Place::Local: return name(p.name, pos);
      case Place::Scalar: return from_value(scalar(p.name, pos), info_.symbols.at(p.name).elem);
      case Place::Element: return from_value(element(p.name, p.path, pos), info_.symbols.at(p.name).elem);
      case Place::Ignore: break;
    }
    fail(pos, "a solver setting cannot be read before the solve");
  }

  Value stored(const SVal& v, const std::string& n, SourcePos pos) const {
    const Symbol& sym = info_.symbols.at(n);
    switch (sym.elem.base) {
      case BaseType::Int:
        if (v.kind == SVal::Number && std::isfinite(v.num) && v.num == std::trunc(v.num) && std::fabs(v.num) < 9.2e18)
          return Value(static_cast<std::int64_t>(v.num));
        fail(pos, "'" + n + "' holds integers, and this gives it " + describe(v));
      case BaseType::Float:
        if (v.kind == SVal::Number && std::isfinite(v.num)) return Value(v.num);
        fail(pos, "'" + n + "' holds numbers, and this gives it " + describe(v));
      case BaseType::String:
        if (v.kind == SVal::Text) return Value(v.text);
        fail(pos, "'" + n + "' holds texts, and this gives it " + describe(v));
      default: fail(pos, "'" + n + "' cannot be changed by an execute block");
    }
  }

  void store(const Place& p, const SVal& v, SourcePos pos) {
    switch (p.kind) {
      case Place::Local: locals_[p.name] = v; return;
      case Place::Ignore: return;
      case Place::Scalar: scalars_[p.name] = stored(v, p.name, pos); break;
      case Place::Element: element(p.name, p.path, pos) = stored(v, p.name, pos); break;
    }
    if (written_.insert(p.name).second) {
      for (const Block::Reader& r : block_.read_before)
        if (r.name == p.name)
          fail(pos, "'" + p.name + "' was already read by '" + r.reader + "' (line " + std::to_string(r.line) +
                        "), declared before this block; declare '" + r.reader + "' after the block");
      order_.push_back(p.name);
    }
  }

  SVal assign(const Expr& e) {
    Place p = place_of(*e.kids[0]);
    SVal v;
    if (e.op == "=") {
      v = eval(*e.kids[1]);
    } else {
      SVal cur = read(p, e.pos);
      v = binary(e.op.substr(0, 1), cur, eval(*e.kids[1]), e.kids[1]->pos);
    }
    store(p, v, e.pos);
    return v;
  }

  SVal update(const Expr& e) {
    Place p = place_of(*e.kids[0]);
    double cur = number_of(read(p, e.pos), e.pos, e.op);
    double next = e.op == "++" ? cur + 1 : cur - 1;
    store(p, SVal::number(next), e.pos);
    return SVal::number(e.prefix ? next : cur);
  }

  // ---------------------------------------------------------------- the end

  void commit() {
    for (const std::string& n : order_) {
      const Symbol& sym = info_.symbols.at(n);
      Value v = sym.dims == 0 ? scalars_.at(n) : working_.at(n).value;
      Shape shape;
      shape.elem = sym.elem;
      shape.dims = sym.dims;
      try {
        v = conform_value(v, shape, info_);
      } catch (const ShapeError& e) {
        fail(block_.pos, "the value it gives '" + n + "' " + e.what());
      }
      ev_.set_value(n, v);
      if (sym.generator_side) data_.as_map().set(Value(n), v);
      // an inline declaration now reads its value from the data
      if (sym.decl.is_map()) {
        const std::string& kind = kind_of(sym.decl);
        if (kind == "parameter_inline" || kind == "parameter_inline_indexed") {
          sym.decl.as_map().set(lit<"type">, Value(kind == "parameter_inline" ? "parameter_external"
                                                                                : "parameter_external_indexed"));
          sym.decl.as_map().erase(lit<"value">);
        }
      }
    }
  }

  const Block& block_;
  const ModelInfo& info_;
  GroundEvaluator& ev_;
  Value& data_;
  const SourceText& src_;
  std::unordered_map<std::string, SVal> locals_;
  std::unordered_set<std::string> declared_;
  std::unordered_map<std::string, Working> working_;
  std::unordered_map<std::string, Value> scalars_;
  std::unordered_set<std::string> written_;
  std::vector<std::string> order_;
  std::unordered_map<const void*, std::unordered_map<Value, Value, ValueHash>> keyed_;
  std::int64_t steps_ = 0;
  SourcePos loop_pos_;
};

}  // namespace

void run_block(const Block& block, const ModelInfo& info, GroundEvaluator& ev, Value& data, const SourceText& src) {
  Interpreter(block, info, ev, data, src).run();
}

Value zero_value(const Symbol& sym, const GroundEvaluator& ev) {
  Value dims = dimensions_of(sym);
  std::vector<Value> domains;
  for (const Value& d : dims.as_list()) domains.push_back(dimension_members(d, ev));
  std::function<Value(std::size_t)> fill = [&](std::size_t level) -> Value {
    if (level == domains.size()) return zero_of(sym);
    ValueVector out;
    out.reserve(domains[level].size());
    for (std::size_t k = 0; k < domains[level].size(); ++k) out.push_back(fill(level + 1));
    return Value::list(std::move(out));
  };
  return fill(0);
}

}  // namespace ostrel::frontend::script
