#include "frontend/script/script_interp.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/stop.h"
#include "frontend/data_check.h"
#include "frontend/ground_ops.h"
#include "frontend/interned.h"
#include "frontend/script/script_check.h"
#include "frontend/script/script_model.h"
#include "frontend/script/script_parser.h"
#include "frontend/script/script_values.h"

namespace ostrel::frontend::script {
namespace {

// How deep functions of a block may call one another, and how deep its
// statements and expressions may run inside one another in all.
constexpr std::size_t kMaxCalls = 100;
constexpr std::size_t kMaxNesting = 1000;

bool before(SourcePos a, SourcePos b) { return a.line < b.line || (a.line == b.line && a.col < b.col); }

// A model array copied out for the block: dense nested lists over the
// members of each dimension.
struct Working {
  Value value;
  std::vector<SVal> domains;  // ranges by their bounds
};

// Where an assignment stores: a name of the block, a scalar of the model,
// an element of a model array, a field of a single tuple of the model or of
// an element of an array of tuples, an element of an array of the block,
// or nowhere (a solver setting).
struct Place {
  enum Kind { Local, Scalar, Element, Field, ElementField, Item, Ignore } kind = Local;
  std::string name;
  std::vector<Value> path;  // Element, ElementField: the subscripts
  std::size_t at = 0;  // Field, ElementField: the field; Item: the position
  std::shared_ptr<ScriptArray> list;
};

// The names of a function call (or of the block itself): its variables,
// and the names its 'var' statements declare (hoisted: known before they
// are reached).
struct Frame {
  std::unordered_map<std::string, SVal> vars;
  const std::unordered_set<std::string>* declared = nullptr;
  bool has(const std::string& n) const { return vars.count(n) || (declared && declared->count(n)); }
};

class Interpreter {
 public:
  Interpreter(const Block& block, const ModelInfo& info, GroundEvaluator& ev, Value& data, const SourceText& src,
              BlockBudget& budget)
      : block_(block), info_(info), ev_(ev), data_(data), src_(src), budget_(budget), held_(budget.held),
        steps_(budget.steps), after_others_(budget.held > 0 || budget.steps > 0) {}

  ~Interpreter() {
    // arrays of the block may hold one another (a[0] = a): emptied one by
    // one, so that none is freed through a chain of others
    std::vector<std::shared_ptr<ScriptArray>> arrays = std::move(arrays_);
    for (auto& a : arrays) {
      std::vector<SVal> items = std::move(a->items);
      a->items.clear();
    }
  }

  void run() {
    for (const Stmt& s : block_.body()) declare_functions(s);
    declare_locals(block_.body(), block_declared_);
    frames_.emplace_back();
    frames_.back().declared = &block_declared_;
    loop_pos_ = block_.pos;
    if (exec_list(block_.body()) == Flow::Return) fail(return_pos_, "'return' outside a function");
    commit();
    budget_.steps = steps_;
  }

 private:
  enum class Flow { Normal, Break, Continue, Return };

  [[noreturn]] void fail(SourcePos pos, const std::string& message) const {
    fail_at(src_, pos, "in " + block_.title() + ": " + message);
  }

  // Texts of values with the model's tuple types known (a set held in a tuple written as a set).
  std::string describe(const SVal& v) const { return script::describe(v, &info_); }
  std::string text_of(const SVal& v, std::size_t* visited = nullptr) const {
    return script::text_of(v, visited, &info_);
  }

  // Work that grows with the size of a value (a text copied, compared or
  // measured, a set gone over) counts as steps too, one per 64 bytes or
  // per 8 members, so that the bound on steps bounds the time of any block.
  void charge(std::size_t work) {
    steps_ += static_cast<std::int64_t>(work / 64);
    if (steps_ > kMaxSteps) tick();
  }

  // The values the block holds (its variables, the texts and members it
  // puts in the model's data, its arrays) are bounded in total.
  void hold(std::int64_t bytes, SourcePos pos) {
    held_ += bytes;
    if (held_ > kMaxHeld)
      fail(pos, "the values the block holds would take more than " + std::to_string(kMaxHeld / 1'000'000) +
                    (after_others_ ? " MB with what the blocks before it left in the data (the blocks of a model "
                                     "hold at most that much together)"
                                   : " MB (a block holds at most that much)"));
  }

  void tick() {
    core::check_stop();
    if (++steps_ > kMaxSteps)
      fail(loop_pos_, "the block took more than " + std::to_string(kMaxSteps) +
                          (after_others_ ? " steps with the blocks before it and was stopped (the blocks of a model "
                                           "take at most that many together)"
                                         : " steps and was stopped (a loop that does not end?)"));
  }

  // ---------------------------------------------------------------- statements

  // The names a body's 'var' statements declare, not those of the
  // functions it declares (each has its own).
  static void declare_locals(StmtList body, std::unordered_set<std::string>& out) {
    for (const Stmt& s : body) declare_locals(s, out);
  }
  static void declare_locals(const Stmt& s, std::unordered_set<std::string>& out) {
    if (s.kind == StmtKind::Function) return;
    if (s.kind == StmtKind::Var)
      for (std::size_t k = 0; k < s.var_count(); ++k) out.insert(s.var_name(k));
    if (s.kind == StmtKind::ForIn && s.has_var) out.insert(s.name());
    if (const Stmt* init = s.init(); init && init->kind == StmtKind::Var)
      for (std::size_t k = 0; k < init->var_count(); ++k) out.insert(init->var_name(k));
    s.each_inner([&](const Stmt& inner) { declare_locals(inner, out); });
  }

  // Every function the block declares, wherever it stands, is known from
  // the start (a later declaration of a name wins).
  void declare_functions(const Stmt& s) {
    if (s.kind == StmtKind::Function) {
      functions_[s.name()] = &s;
      std::unordered_set<std::string>& names = function_declared_[&s];
      for (const std::string& n : s.params()) names.insert(n);
      declare_locals(s.list(), names);
    }
    s.each_inner([&](const Stmt& inner) { declare_functions(inner); });
  }

  // The frame that holds a name of the block: the function's own, else the block's.
  Frame& frame_of(const std::string& n) {
    if (frames_.back().has(n)) return frames_.back();
    return frames_.front();
  }

  SVal* find_local(const std::string& n) {
    Frame& f = frame_of(n);
    auto it = f.vars.find(n);
    return it == f.vars.end() ? nullptr : &it->second;
  }

  void set_local(const std::string& n, SVal v, SourcePos pos) {
    Frame& f = frame_of(n);
    auto [at, fresh] = f.vars.try_emplace(n);
    std::int64_t delta = static_cast<std::int64_t>(bytes_of(v)) - (fresh ? 0 : static_cast<std::int64_t>(bytes_of(at->second)));
    at->second = std::move(v);
    hold(delta, pos);
  }

  Flow exec_list(StmtList list) {
    for (const Stmt& s : list) {
      Flow f = exec(s);
      if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
  }

  Flow exec(const Stmt& s) {
    Nesting nest(*this, s.pos);
    tick();
    switch (s.kind) {
      case StmtKind::Empty: return Flow::Normal;
      case StmtKind::Var:
        for (std::size_t k = 0; k < s.var_count(); ++k) {
          if (const Expr* value = s.var_value(k)) {
            SVal v = eval(*value);
            set_local(s.var_name(k), std::move(v), s.pos);
          } else if (!find_local(s.var_name(k))) {
            set_local(s.var_name(k), SVal(), s.pos);
          }
        }
        return Flow::Normal;
      case StmtKind::ExprStmt: eval(*s.expr()); return Flow::Normal;
      case StmtKind::If:
        if (truth(eval(*s.expr()))) return exec(*s.body(0));
        if (s.body(1)) return exec(*s.body(1));
        return Flow::Normal;
      case StmtKind::Block: return exec_list(s.list());
      case StmtKind::Break: return Flow::Break;
      case StmtKind::Continue: return Flow::Continue;
      case StmtKind::For: return counted_for(s);
      case StmtKind::ForIn: return for_in(s);
      case StmtKind::While:
      case StmtKind::DoWhile: return while_loop(s);
      case StmtKind::Function: return Flow::Normal;  // known from the start
      case StmtKind::Return:
        ret_ = s.expr() ? eval(*s.expr()) : SVal();
        return_pos_ = s.pos;
        return Flow::Return;
    }
    fail(s.pos, "the statement '" + statement_text(src_.text, s.pos) + "' is not supported");
  }

  // Statements and expressions run inside one another, through the calls of
  // functions too, to a bounded depth (each level takes room on the stack).
  struct Nesting {
    Nesting(Interpreter& in, SourcePos pos) : in(in) {
      if (++in.depth_ > kMaxNesting)
        in.fail(pos, "statements, expressions and function calls nested more than " + std::to_string(kMaxNesting) +
                         " deep (a function that calls itself without end?)");
    }
    ~Nesting() { --in.depth_; }
    Interpreter& in;
  };

  struct LoopScope {
    LoopScope(Interpreter& in, SourcePos pos) : in(in), saved(in.loop_pos_) { in.loop_pos_ = pos; }
    ~LoopScope() { in.loop_pos_ = saved; }
    Interpreter& in;
    SourcePos saved;
  };

  Flow counted_for(const Stmt& s) {
    LoopScope scope(*this, s.pos);
    if (s.init()) exec(*s.init());
    while (true) {
      tick();
      if (s.expr() && !truth(eval(*s.expr()))) break;
      Flow f = exec(*s.body(0));
      if (f == Flow::Break) break;
      if (f == Flow::Return) return f;
      if (s.update()) eval(*s.update());
    }
    return Flow::Normal;
  }

  Flow while_loop(const Stmt& s) {
    LoopScope scope(*this, s.pos);
    bool first = s.kind == StmtKind::DoWhile;
    while (true) {
      tick();
      if (!first && !truth(eval(*s.expr()))) break;
      first = false;
      Flow f = exec(*s.body(0));
      if (f == Flow::Break) break;
      if (f == Flow::Return) return f;
    }
    return Flow::Normal;
  }

  Flow for_in(const Stmt& s) {
    LoopScope scope(*this, s.pos);
    SVal over = eval(*s.expr());
    // the members are read one turn at a time, by position (the body may
    // add to the set it goes over: the turns are those of the members there
    // at the start)
    SVal members;
    TypeInfo type = over.type;
    std::size_t count = 0;
    if (over.kind == SVal::Set) {
      in_order(over);
      members = over;
      count = set_size(members);
    } else if (over.kind == SVal::List) {
      count = over.list->items.size();  // the positions of its elements
    } else if (over.kind == SVal::Array) {
      const Symbol& sym = info_.symbols.at(over.text);
      Working& w = working(over.text, s.expr()->pos);
      std::size_t level = over.path.size();
      const Value dims = dimensions_of(sym);  // named: the type below is read from it
      type = member_type(dims.as_list()[level], info_);
      members = w.domains[level];
      count = set_size(members);
    } else {
      fail(s.expr()->pos, "'for ... in' goes over a set, a range or an array, not " + describe(over));
    }
    for (std::size_t k = 0; k < count; ++k) {
      tick();
      SVal item = over.kind == SVal::List ? SVal::number(static_cast<double>(k)) : from_value(set_item(members, k), type);
      if (item.kind == SVal::Text) charge(item.text.size());
      if (item.kind == SVal::Tuple) charge(work_of(item.value));
      set_local(s.name(), std::move(item), s.pos);
      Flow f = exec(*s.body(0));
      if (f == Flow::Break) break;
      if (f == Flow::Return) return f;
    }
    return Flow::Normal;
  }

  // ---------------------------------------------------------------- expressions

  // Every text a step yields was copied (or built) for it: charged by its
  // length. A tuple is charged by the texts in it, which comparing or
  // looking it up goes over.
  SVal eval(const Expr& e) {
    Nesting nest(*this, e.pos);
    SVal v = eval_node(e);
    if (v.kind == SVal::Text) charge(v.text.size());
    if (v.kind == SVal::Tuple) charge(work_of(v.value));
    return v;
  }

  SVal eval_node(const Expr& e) {
    switch (e.kind) {
      case ExprKind::Number: return SVal::number(e.num);
      case ExprKind::Text: return SVal::string(e.text());
      case ExprKind::Bool: return SVal::boolean(e.num != 0);
      case ExprKind::Null: {
        SVal v;
        v.kind = SVal::Null;
        return v;
      }
      case ExprKind::Undefined: return SVal();
      case ExprKind::Name: return name(e.text(), e.pos);
      case ExprKind::Member: return member(eval(e.kid(0)), e.text(), e.pos);
      case ExprKind::Index: {
        SVal base = eval(e.kid(0));
        return index(base, eval(e.kid(1)), e.kid(1).pos);
      }
      case ExprKind::Call: return call(e);
      case ExprKind::Unary: return unary(e);
      case ExprKind::Binary:
      case ExprKind::Logical: return chain(e);
      case ExprKind::Conditional: return truth(eval(e.kid(0))) ? eval(e.kid(1)) : eval(e.kid(2));
      case ExprKind::Assign: return assign(e);
      case ExprKind::Update: return update(e);
      case ExprKind::New: return make_new(e);
      case ExprKind::ArrayLiteral: {
        std::int64_t bytes = 0;
        std::vector<SVal> items = eval_held(e, 0, bytes);
        return new_list(std::move(items), e.pos, false);
      }
    }
    fail(e.pos, "this expression is not supported");
  }

  // 'new Array()', 'new Array(n)' (n elements, undefined), 'new Array(a, b)'.
  SVal make_new(const Expr& e) {
    const Expr& callee = e.kid(0);
    if (callee.kind == ExprKind::Name && callee.text() == "Date") {
      if (e.kids().size() > 1)
        fail(e.pos, "'new Date(...)' of a given time is not supported in a block that fills data; a date of the "
                    "block is the clock's time ('new Date()')");
      tick();
      return clock_date();
    }
    if (callee.kind != ExprKind::Name || callee.text() != "Array") {
      std::string what = callee.kind == ExprKind::Name ? callee.text() : "...";
      fail(e.pos, "'new " + what + "' (an object of the solver or of the scripting language) is not supported in a "
                  "block that fills data; the block may make arrays ('new Array()')");
    }
    std::int64_t bytes = 0;
    std::vector<SVal> items = eval_held(e, 1, bytes);
    if (items.size() == 1 && items[0].kind == SVal::Number) {
      held_ -= bytes;
      double n = items[0].num;
      if (n < 0 || n != std::trunc(n)) fail(e.pos, "'new Array(" + number_text(n) + ")': the length of an array is a whole number");
      std::size_t len = static_cast<std::size_t>(std::min(n, 1e15));
      hold(static_cast<std::int64_t>(std::min<double>(n * sizeof(SVal), 1e18)), e.pos);
      charge(len);
      items.assign(len, SVal());
      return new_list(std::move(items), e.pos, false);
    }
    return new_list(std::move(items), e.pos, false);
  }

  // The values of e.kids()[from...] (elements of an array, arguments of a
  // call), each held as soon as it is made: a long list of them counts
  // toward the bound on what the block holds before it is complete.
  std::vector<SVal> eval_held(const Expr& e, std::size_t from, std::int64_t& bytes) {
    std::vector<SVal> out;
    for (std::size_t k = from; k < e.kids().size(); ++k) {
      out.push_back(eval(e.kid(k)));
      std::int64_t b = static_cast<std::int64_t>(bytes_of(out.back()));
      bytes += b;
      hold(b, e.kid(k).pos);
    }
    return out;
  }

  // Lets go of values held while they were in use.
  struct Release {
    Interpreter& in;
    std::int64_t bytes;
    ~Release() { in.held_ -= bytes; }
  };

  SVal new_list(std::vector<SVal> items, SourcePos pos, bool count = true) {
    if (count) {
      std::int64_t bytes = 0;
      for (const SVal& v : items) bytes += static_cast<std::int64_t>(bytes_of(v));
      hold(bytes, pos);
    }
    hold(sizeof(ScriptArray) + 64, pos);  // with its place among the arrays made and its count of owners
    SVal out;
    out.kind = SVal::List;
    out.list = std::make_shared<ScriptArray>();
    out.list->items = std::move(items);
    arrays_.push_back(out.list);
    return out;
  }

  SVal unary(const Expr& e) {
    if (e.op() == "!") return SVal::boolean(!truth(eval(e.kid(0))));
    if (e.op() == "-" || e.op() == "+") {
      SVal v = eval(e.kid(0));
      double d = number_of(v, e.kid(0).pos, e.op());
      return SVal::number(e.op() == "-" ? -d : d);
    }
    fail(e.pos, "'" + e.op() + "' is not supported");
  }

  // `op` names the operator or function that needs the number.
  double number_of(const SVal& v, SourcePos pos, const std::string& op) const {
    if (v.kind == SVal::Number || v.kind == SVal::Bool || is_date(v)) return v.num;
    fail(pos, "'" + op + "' needs a number, not " + describe(v));
  }

  // A left-deep chain of operators, evaluated along its spine.
  SVal chain(const Expr& e) {
    std::vector<const Expr*> spine;
    const Expr* at = &e;
    while (at->kind == ExprKind::Binary || at->kind == ExprKind::Logical) {
      spine.push_back(at);
      at = at->kids()[0];
    }
    SVal v = eval(*at);
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
      const Expr& node = **it;
      if (node.kind == ExprKind::Logical) {
        bool t = truth(v);
        if ((node.op() == "&&" && t) || (node.op() == "||" && !t)) v = eval(node.kid(1));
        continue;
      }
      v = binary(node.op(), v, eval(node.kid(1)), node.kid(1).pos);
    }
    return v;
  }

  SVal binary(const std::string& op, const SVal& a, const SVal& b, SourcePos pos) {
    // dispatched on the operator's characters: this runs once per operation
    char c0 = op[0];
    char c1 = op.size() > 1 ? op[1] : '\0';
    if (c1 == '=' && (c0 == '=' || c0 == '!')) return SVal::boolean(equal(a, b, op.size() == 3) == (c0 == '='));
    if (a.kind == SVal::List || b.kind == SVal::List) {
      if (c0 != '+') fail(pos, "'" + op + "' needs numbers (or a text for '+'), not " + describe(a.kind == SVal::List ? a : b));
    }
    if (c0 == '+' && (is_date(a) || is_date(b)))
      fail(pos, "'+' with a date joins the text of its time, which is not supported in a block that fills data: "
                "take its number with 'getTime()'");
    if (c0 == '+' && (a.kind == SVal::Text || b.kind == SVal::Text || a.kind == SVal::List || b.kind == SVal::List)) {
      // an array is charged by the elements gone over, which may add no text
      in_order(a);
      in_order(b);
      std::size_t visited = 0;
      std::string s = text_of(a, &visited);
      charge(s.size() + 8 * visited);
      if (s.size() > kMaxText) fail(pos, "a text longer than " + std::to_string(kMaxText) + " characters");
      std::string t = text_of(b, &visited);
      charge(8 * visited);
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
    if (a.kind != SVal::Number && a.kind != SVal::Bool && !is_date(a))
      fail(pos, "'" + op + "' needs numbers (or a text for '+'), not " + describe(a));
    double x = a.num;
    double y = number_of(b, pos, op);
    switch (c0) {
      case '&':
      case '|':
      case '^': return SVal::number(bit_operation(c0, x, y));
      case '+': return SVal::number(x + y);
      case '-': return SVal::number(x - y);
      case '*': return SVal::number(x * y);
      case '/': return SVal::number(x / y);
      case '%': return SVal::number(std::fmod(x, y));
      default: fail(pos, "'" + op + "' is not supported");
    }
  }

  // ---------------------------------------------------------------- names

  bool is_local(const std::string& n) const { return frames_.back().has(n) || frames_.front().has(n); }

  const Symbol* model_symbol(const std::string& n) const {
    auto it = info_.symbols.find(n);
    if (it == info_.symbols.end() || !before(it->second.pos, block_.pos)) return nullptr;
    return &it->second;
  }

  SVal name(const std::string& n, SourcePos pos) {
    if (const SVal* v = find_local(n)) return *v;
    if (is_local(n)) return SVal();
    if (functions_.count(n)) {
      SVal f;
      f.kind = SVal::Method;
      f.text = n;
      return f;
    }
    if (model_symbol(n)) return model_value(n, pos);
    if (n == "Math" || n == "Opl" || n == "thisOplModel" || n == "cplex" || n == "settings") return SVal::object(n);
    if (n == "Infinity") return SVal::number(INFINITY);
    if (n == "NaN") return SVal::number(NAN);
    if (n == "writeln" || n == "write" || n == "parseInt" || n == "parseFloat" || n == "isNaN") {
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
        if (sym->dims == 0) {
          SVal v = from_value(scalar(n, pos), sym->elem);
          if (v.kind == SVal::Tuple) v.text = n;  // its fields may be set
          return v;
        }
        break;
      case SymKind::Set:
        if (sym->dims == 0) {
          const Value* added = sets_.find(n);
          SVal v = from_value(added ? *added : value_of(n, pos), sym->elem);
          v.text = n;
          return v;
        }
        break;
      case SymKind::Range: {
        // gone over by its bounds: a long range is never listed for the block
        // (a block cannot change a range: its bounds are read once)
        SVal v;
        if (auto it = ranges_.find(n); it != ranges_.end()) {
          v = it->second;
        } else {
          std::int64_t lo = 0;
          std::int64_t hi = -1;
          try {
            if (ev_.range_bounds(n, lo, hi)) v = range_set(lo, hi);
          } catch (const GroundError& e) {
            fail(pos, "cannot read '" + n + "': " + e.what());
          }
          if (v.is_range) ranges_.emplace(n, v);
        }
        if (!v.is_range) {
          TypeInfo t;
          t.base = BaseType::Int;
          v = from_value(value_of(n, pos), t);
        }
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
      const Value dims = dimensions_of(sym);  // named: the loop below outlives a temporary
      for (const Value& d : dims.as_list()) w.domains.push_back(dimension_domain(d, ev_));
      // the block's own copy of the array: held, and counted before it is made
      double elements = 1;
      for (const SVal& d : w.domains) elements *= static_cast<double>(set_size(d)) + 1;
      hold(static_cast<std::int64_t>(std::min(elements * sizeof(Value), 1e18)), pos);
      charge(static_cast<std::size_t>(std::min(elements, 1e15)) * 8);
      w.value = dense(value_of(n, pos), w.domains, 0, sym);
    } catch (const GroundError& e) {
      fail(pos, "cannot read '" + n + "': " + e.what());
    }
    return working_.emplace(n, std::move(w)).first->second;
  }

  Value dense(const Value& v, const std::vector<SVal>& domains, std::size_t level, const Symbol& sym) const {
    if (level == domains.size()) return v.is_none() ? zero_of(sym, info_) : v;
    const SVal& members = domains[level];
    const std::size_t count = set_size(members);
    ValueVector out;
    out.reserve(count);
    if (v.is_list() && v.size() == count) {
      for (const Value& x : v.as_list()) out.push_back(dense(x, domains, level + 1, sym));
    } else if (v.is_map()) {
      for (std::size_t k = 0; k < count; ++k) {
        const Value* x = v.as_map().find(set_item(members, k));
        out.push_back(dense(x ? *x : Value(), domains, level + 1, sym));
      }
    } else {
      throw GroundError("its value does not match its index sets");
    }
    return Value::list(std::move(out));
  }

  std::size_t position(const std::string& n, const Working& w, std::size_t level, const Value& key, SourcePos pos) {
    const SVal& domain = w.domains[level];
    std::ptrdiff_t at = domain.is_range ? range_position(domain.lo, domain.hi, key) : ev_.position(domain.value, key);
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

  // The position an array of the block is given: a whole number from 0.
  std::size_t list_position(const SVal& idx, SourcePos pos) const {
    if (idx.kind != SVal::Number || idx.num < 0 || idx.num != std::trunc(idx.num) || idx.num > 1e15)
      fail(pos, "an array of the block takes whole numbers from 0 as subscripts, not " + describe(idx));
    return static_cast<std::size_t>(idx.num);
  }

  SVal index(const SVal& base, const SVal& idx, SourcePos pos) {
    if (base.kind == SVal::List) {
      std::size_t k = list_position(idx, pos);
      return k < base.list->items.size() ? base.list->items[k] : SVal();
    }
    if (base.kind != SVal::Array) fail(pos, describe(base) + " takes no subscript");
    Value key;
    if (!to_key(idx, key)) fail(pos, describe(idx) + " cannot be a subscript");
    const Symbol& sym = info_.symbols.at(base.text);
    SVal out = base;
    out.path.push_back(key);
    if (static_cast<int>(out.path.size()) < sym.dims) return out;
    Value v = element(base.text, out.path, pos);
    SVal got = from_value(v, sym.elem);
    if (got.kind == SVal::Tuple) {
      // an element of an array of tuples: its fields may be set
      got.text = base.text;
      got.path = std::move(out.path);
    } else if (got.kind == SVal::Set) {
      got.element = base.text;
      for (const Value& k : out.path) got.element += "[" + model_index_text(k) + "]";
      if (const Value* added = sets_.find(got.element)) got.value = *added;
      got.path = std::move(out.path);
    }
    return got;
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
        if (is_date(base)) {
          if (n == "getTime" || n == "valueOf") return method(base, n);
          fail(pos, "'" + n + "' of a date is not supported in a block that fills data (it has 'getTime()')");
        }
        if (n.rfind("get", 0) == 0 || n == "solve")
          fail(pos, "'" + base.text + "." + n + "' (a result of the solver) is known only after the solve");
        fail(pos, "'" + base.text + "." + n + "' (a solver setting) cannot be read before the solve");
      case SVal::Tuple: {
        std::size_t k = field_position(base, n, pos);
        const FieldInfo& f = tuple_fields(base.type, pos)[k];
        if (f.dims > 0) fail(pos, "the array field '" + n + "' of a tuple is not supported in an execute block");
        // a tuple of the model is read as it is now (its fields may have been set)
        const Value now = base.text.empty()   ? base.value
                          : base.path.empty() ? scalar(base.text, pos)
                                              : element(base.text, base.path, pos);
        if (!now.is_tuple() || k >= now.as_tuple().size())
          fail(pos, describe(base) + " has no value for its field '" + n + "'");
        return field_value(now.as_tuple()[k], f, pos);
      }
      case SVal::List:
        if (n == "length") return SVal::number(static_cast<double>(base.list->items.size()));
        if (n == "push") return method(base, n);
        fail(pos, "'" + n + "' of an array of the block is not supported (it has 'length' and 'push')");
      case SVal::Set:
        if (n == "size") return SVal::number(static_cast<double>(set_size(base)));
        if ((n == "lb" || n == "ub") && !base.text.empty() && info_.symbols.at(base.text).kind == SymKind::Range) {
          const std::size_t count = set_size(base);
          if (count == 0) fail(pos, "the range '" + base.text + "' is empty");
          return from_value(set_item(base, n == "lb" ? 0 : count - 1), base.type);
        }
        return method(base, n);
      case SVal::Text:
        if (n == "length") {
          charge(base.text.size());
          return SVal::number(static_cast<double>(text_length(base.text)));
        }
        if (n == "charAt" || n == "split") return method(base, n);
        fail(pos, "'" + n + "' of a text is not supported (it has 'length', 'charAt' and 'split')");
      default: break;
    }
    fail(pos, describe(base) + " has no field '" + n + "'");
  }

  // The fields of a tuple type (a tuple of no type the model declares has none).
  const std::vector<FieldInfo>& tuple_fields(const TypeInfo& type, SourcePos pos) const {
    auto it = type.base == BaseType::Tuple ? info_.tuple_types.find(type.tuple) : info_.tuple_types.end();
    if (it == info_.tuple_types.end()) fail(pos, "a tuple of no type the model declares has no fields");
    return it->second;
  }

  // A field of a tuple as the block sees it. A set field holds its members
  // as a tuple: it is a set of the field's element type, listed once per
  // field value (its list stays the same, so that looking a member up in
  // it indexes it once).
  SVal field_value(const Value& v, const FieldInfo& f, SourcePos pos) {
    if (!f.is_set) return from_value(v, f.type);
    SVal set;
    set.kind = SVal::Set;
    set.type = f.type;
    if (v.is_list()) {
      set.value = v;
      return set;
    }
    if (!v.is_tuple()) fail(pos, "the set field '" + f.name + "' of a tuple has no value");
    const ValueVector& members = v.as_tuple();
    auto [at, fresh] = field_sets_.try_emplace(&members);
    if (fresh) {
      at->second.owner = v;  // keeps the members (and the key) alive
      at->second.members = thawed_component(v, 1);
      charge(work_of(v));
      hold(static_cast<std::int64_t>(bytes_of(at->second.members)), pos);
    }
    set.value = at->second.members;
    return set;
  }

  std::size_t field_position(const SVal& tuple, const std::string& n, SourcePos pos) const {
    const std::vector<FieldInfo>& fields = tuple_fields(tuple.type, pos);
    for (std::size_t k = 0; k < fields.size(); ++k)
      if (fields[k].name == n) return k;
    fail(pos, "the tuple type '" + tuple.type.tuple + "' has no field '" + n + "'");
  }

  static bool has_side_effects(const Expr& e) {
    std::vector<const Expr*> pending{&e};
    while (!pending.empty()) {
      const Expr* at = pending.back();
      pending.pop_back();
      if (at->kind == ExprKind::Assign || at->kind == ExprKind::Update || at->kind == ExprKind::Call) return true;
      for (const Expr* k : at->kids()) pending.push_back(k);
    }
    return false;
  }

  SVal call(const Expr& e) {
    SVal f = eval(e.kid(0));
    if (f.kind != SVal::Method) fail(e.pos, describe(f) + " is not a function");
    if (!f.self && functions_.count(f.text)) {
      std::int64_t bytes = 0;
      std::vector<SVal> args = eval_held(e, 1, bytes);
      held_ -= bytes;  // the call holds them as its parameters
      return call_function(*functions_.at(f.text), std::move(args), e.pos);
    }
    if (!f.self && (f.text == "writeln" || f.text == "write")) {
      // printing shows nothing; arguments are evaluated only for what they change
      for (std::size_t k = 1; k < e.kids().size(); ++k)
        if (has_side_effects(e.kid(k))) eval(e.kid(k));
      return SVal();
    }
    std::int64_t bytes = 0;
    std::vector<SVal> args = eval_held(e, 1, bytes);
    Release release{*this, bytes};
    if (!f.self) return global_function(f.text, args, e.pos);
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
    if (is_date(self)) return SVal::number(self.num);  // getTime() and valueOf()
    if (self.kind == SVal::Set) return set_method(self, n, args, e.pos);
    if (self.kind == SVal::Text) return text_method(self.text, n, args, e.pos);
    if (self.kind == SVal::List && n == "push") {
      ScriptArray& a = *self.list;
      for (SVal& v : args) {
        hold(static_cast<std::int64_t>(bytes_of(v)), e.pos);
        a.items.push_back(std::move(v));
      }
      return SVal::number(static_cast<double>(a.items.size()));
    }
    fail(e.pos, "the function '" + n + "' of " + describe(self) + " is not supported");
  }

  // parseInt, parseFloat and isNaN, as the language has them: the argument
  // read as its text (a number as its digits), or as a number for isNaN.
  SVal global_function(const std::string& n, const std::vector<SVal>& args, SourcePos pos) {
    const SVal arg = args.empty() ? SVal() : args[0];
    if (n == "isNaN") return SVal::boolean(std::isnan(to_number(arg)));
    std::size_t visited = 0;
    const std::string text = text_of(arg, &visited);
    charge(text.size() + 8 * visited);
    if (n == "parseFloat") return SVal::number(parse_float(text));
    if (n == "parseInt") return SVal::number(parse_int(text, args.size() > 1 ? to_int32(to_number(args[1])) : 0));
    fail(pos, "unknown name '" + n + "'");
  }

  // A text's charAt(k) and split(separator, limit).
  SVal text_method(const std::string& text, const std::string& n, const std::vector<SVal>& args, SourcePos pos) {
    charge(text.size());
    if (n == "charAt") return SVal::string(char_at(text, args.empty() ? 0.0 : to_number(args[0])));
    if (n == "split") {
      const std::uint32_t limit =
          args.size() > 1 && args[1].kind != SVal::Undefined ? to_uint32(to_number(args[1])) : 0xFFFFFFFFu;
      std::vector<SVal> items;
      if (args.empty() || args[0].kind == SVal::Undefined) {
        if (limit > 0) items.push_back(SVal::string(text));
      } else {
        std::size_t visited = 0;
        const std::string separator = text_of(args[0], &visited);
        charge(separator.size() + 8 * visited);
        for (std::string& piece : split_text(text, separator, limit)) {
          tick();
          items.push_back(SVal::string(std::move(piece)));
        }
      }
      return new_list(std::move(items), pos);
    }
    fail(pos, "the function '" + n + "' of a text is not supported");
  }

  // A function of the block: its parameters and 'var's are its own; a
  // missing argument is undefined; without 'return' it gives undefined.
  SVal call_function(const Stmt& fn, std::vector<SVal> args, SourcePos pos) {
    if (frames_.size() > kMaxCalls)
      fail(pos, "functions called more than " + std::to_string(kMaxCalls) +
                    " deep (a function that calls itself without end?)");
    tick();
    Frame frame;
    frame.declared = &function_declared_.at(&fn);
    std::int64_t bytes = 0;
    for (std::size_t k = 0; k < fn.params().size(); ++k) {
      SVal v = k < args.size() ? std::move(args[k]) : SVal();
      bytes += static_cast<std::int64_t>(bytes_of(v));
      frame.vars[fn.params()[k]] = std::move(v);
    }
    hold(bytes, pos);
    frames_.push_back(std::move(frame));
    SVal out;
    if (exec_list(fn.list()) == Flow::Return) out = std::move(ret_);
    ret_ = SVal();
    std::int64_t freed = 0;
    for (const auto& [name, v] : frames_.back().vars) freed += static_cast<std::int64_t>(bytes_of(v));
    frames_.pop_back();
    held_ -= freed;
    return out;
  }

  SVal set_method(const SVal& set, const std::string& n, const std::vector<SVal>& args, SourcePos pos) {
    if (set.kind != SVal::Set) fail(pos, "'" + n + "' needs a set, not " + describe(set));
    if (n == "add") return add_member(set, args, pos);
    if (is_set_mutator(n))
      fail(pos, "'" + n + "' changes " + describe(set) +
                    "; an execute block may add members to a set ('add'), not take them out or replace them");
    in_order(set);
    const std::size_t count = set_size(set);
    auto arity = [&](std::size_t k) {
      if (args.size() != k)
        fail(pos, "'" + n + "' takes " + std::to_string(k + (n == "card" || n == "first" || n == "last" ? 0 : 0)) +
                      " argument(s) here, not " + std::to_string(args.size()));
    };
    if (n == "card" || n == "size") {
      arity(0);
      return SVal::number(static_cast<double>(count));
    }
    if (n == "first" || n == "last") {
      arity(0);
      if (count == 0) fail(pos, describe(set) + " is empty");
      return from_value(set_item(set, n == "first" ? 0 : count - 1), set.type);
    }
    if (n == "item") {
      arity(1);
      double k = number_of(args[0], pos, "item");
      if (k < 0 || k >= static_cast<double>(count) || k != std::trunc(k))
        fail(pos, describe(set) + " has no item at position " + number_text(k));
      return from_value(set_item(set, static_cast<std::size_t>(k)), set.type);
    }
    if (n == "ord") {
      arity(1);
      Value key;
      std::ptrdiff_t at = to_key(args[0], key) ? position_in(set, key) : -1;
      if (at < 0) fail(pos, describe(args[0]) + " is not a member of " + describe(set));
      return SVal::number(static_cast<double>(at));
    }
    if (n == "find" && set.type.base == BaseType::Tuple) {
      // on a set of tuples with key fields, the member with the key given
      // (the member itself, given whole, is found as in any set)
      std::vector<std::size_t> keys = key_positions(set, pos, false);
      bool whole = args.size() == 1 && args[0].kind == SVal::Tuple && args[0].type == set.type;
      if (!keys.empty() && !whole) return by_key(set, keys, args, n, pos);
    }
    if (n == "contains" || n == "find") {
      arity(1);
      Value key;
      bool in = to_key(args[0], key) && position_in(set, key) >= 0;
      return n == "contains" ? SVal::boolean(in) : (in ? from_value(key, set.type) : SVal());
    }
    if (n == "get") return get_by_key(set, args, pos);
    fail(pos, "the function '" + n + "' of " + describe(set) + " is not supported");
  }

  // A sorted or reversed set the block adds to, put in its order before
  // its members are read by position or as a text.
  void in_order(const SVal& set) {
    if (set.kind == SVal::Set && !copy_name(set).empty()) charge(sets_.settle(copy_name(set), set.value) * 64);
  }

  // The name of the block's copy of a set it may add to: the set's, or the
  // element of an array of sets as written ("A[1]").
  static const std::string& copy_name(const SVal& set) { return set.text.empty() ? set.element : set.text; }

  // The position of a member in a set, through the set's own index when the
  // block adds to it.
  std::ptrdiff_t position_in(const SVal& set, const Value& key) {
    if (set.is_range) return range_position(set.lo, set.hi, key);
    if (!copy_name(set).empty()) {
      std::size_t sorted = 0;
      auto at = sets_.position(copy_name(set), set.value, key, sorted);
      charge(sorted * 64);
      if (at) return *at;
    }
    return ev_.position(set.value, key);
  }

  // A value given to a field or a member of type `type`, as the model holds it.
  Value typed(const SVal& v, const TypeInfo& type, const std::string& whose, SourcePos pos) const {
    std::string holds;
    if (std::optional<Value> out = model_value_of(v, type, holds)) return *out;
    if (holds.empty()) fail(pos, whose + " cannot be changed by an execute block");
    fail(pos, whose + " holds " + holds + ", and this gives it " + describe(v));
  }

  // S.add(v) on a set of numbers or texts; S.add(f1, f2, ...) (its fields)
  // or S.add(t) (a tuple) on a set of tuples. A member already there is
  // not added again; it gives whether the member was added.
  SVal add_member(const SVal& set, const std::vector<SVal>& args, SourcePos pos) {
    const Symbol* sym = set.text.empty() ? nullptr : model_symbol(set.text);
    if (!sym && !set.element.empty()) {
      // an element of an array of sets declared without a value ('{int} A[1..2];')
      const std::string array = set.element.substr(0, set.element.find('['));
      const Symbol* of = model_symbol(array);
      if (!of || of->kind != SymKind::Set || !of->unfilled)
        fail(pos, "the set " + set.element + " cannot change: 'add' adds members to a set the model declares by "
                  "name, or to an element of an array of sets declared without a value ('{int} A[1..2];'), not to "
                  "an element of '" + array + "', which is declared with a value");
      return add_to(set.element, array, *of, set, args, pos);
    }
    if (!sym || sym->kind != SymKind::Set || sym->dims > 0)
      fail(pos, "'add' changes " + describe(set) + ", which is no set the model declares by name");
    return add_to(set.text, set.text, *sym, set, args, pos);
  }

  // Adds the member that `args` give to the block's copy of the set `n`:
  // the set `array` the model declares, or an element of it (`n` is then
  // that element as written, "A[1]", and `set.path` its subscripts).
  SVal add_to(const std::string& n, const std::string& array, const Symbol& declared, const SVal& set,
              const std::vector<SVal>& args, SourcePos pos) {
    const Symbol* sym = &declared;
    Value member;
    if (sym->elem.base == BaseType::Tuple && !(args.size() == 1 && args[0].kind == SVal::Tuple)) {
      const std::vector<FieldInfo>& fields = info_.tuple_types.at(sym->elem.tuple);
      if (args.size() != fields.size())
        fail(pos, "'add' on " + describe(set) + " takes the " + std::to_string(fields.size()) +
                      " field(s) of a member, not " + std::to_string(args.size()) + " argument(s)");
      ValueVector items;
      for (std::size_t k = 0; k < fields.size(); ++k) {
        if (fields[k].dims > 0 || fields[k].is_set)
          fail(pos, "'add' on " + describe(set) + ": the field '" + fields[k].name + "' is an array or a set");
        items.push_back(typed(args[k], fields[k].type, "the field '" + fields[k].name + "'", pos));
      }
      member = Value::tuple(std::move(items));
    } else {
      if (args.size() != 1)
        fail(pos, "'add' on " + describe(set) + " takes 1 argument, not " + std::to_string(args.size()));
      member = typed(args[0], sym->elem, "the set '" + n + "'", pos);
    }
    check_with(array, *sym, member, pos);
    mark_written(array, pos);
    if (!sets_.has(n)) {
      const Value now = n == array ? value_of(n, pos) : set.value;
      if (n != array) element_sets_[array].emplace_back(n, set.path);
      // the block's copy of the set and its index: held, counted before they are made
      hold(static_cast<std::int64_t>(now.size() * (sizeof(Value) + 64)), pos);
      charge(now.size() * 64);
      sets_.start(n, now, sym->order, ev_.key_fields(array));
    }
    tick();
    // the member, its place in the copy (with room to grow) and its entry in
    // the copy's index; in a set with key fields also its key and the key's entry
    std::int64_t bytes = static_cast<std::int64_t>(bytes_of(member) + 64);
    if (!ev_.key_fields(array).empty()) bytes += static_cast<std::int64_t>(bytes_of(member) + 64);
    Value holder;
    Value given = member;
    switch (sets_.add(n, std::move(member), holder)) {
      case AddedSets::Added::AlreadyThere: return SVal::boolean(false);
      case AddedSets::Added::KeyTaken:
        fail(pos, "'add' gives the set '" + n + "' the member " + text_of(from_value(given, sym->elem)) +
                      ", whose key is that of its member " + text_of(from_value(holder, sym->elem)));
      case AddedSets::Added::Yes: break;
    }
    hold(bytes, pos);
    keyed_.forget(*sets_.find(n));
    return SVal::boolean(true);
  }

  // A member added to a set of tuples declared 'with f in N' has its field f
  // in N (a field of tuples is checked when the block ends).
  void check_with(const std::string& n, const Symbol& sym, const Value& member, SourcePos pos) {
    if (sym.elem.base != BaseType::Tuple) return;
    auto [at, fresh] = withs_.try_emplace(n);
    auto clauses = info_.with_steps.find(n);
    if (fresh && clauses != info_.with_steps.end())
      for (std::size_t k : clauses->second) at->second.push_back(&info_.ground_steps[k]);
    const std::vector<FieldInfo>& fields = info_.tuple_types.at(sym.elem.tuple);
    for (const GroundStep* step : at->second) {
      std::size_t k = 0;
      while (k < fields.size() && fields[k].name != step->field) ++k;
      if (k == fields.size() || fields[k].type.base == BaseType::Tuple) continue;
      SVal in;
      const Value* domain = sets_.find(step->domain);
      std::int64_t lo = 0;
      std::int64_t hi = -1;
      if (!domain && ev_.range_bounds(step->domain, lo, hi)) {
        in = range_set(lo, hi);  // a range is not listed to check a field against it
      } else {
        if (!domain) domain = ev_.value_of(step->domain);
        if (!domain || !domain->is_list()) continue;
        in.kind = SVal::Set;
        in.value = *domain;
      }
      in.text = step->domain;
      const Value& field = member.as_tuple()[k];
      if (position_in(in, field) < 0)
        fail(pos, "'add' gives the set '" + n + "' the member " + text_of(from_value(member, sym.elem)) +
                      ", whose field '" + step->field + "' is not in '" + step->domain + "' (line " +
                      std::to_string(step->pos.line) + ": 'with " + step->field + " in " + step->domain + "')");
    }
  }

  // The positions of the key fields of a set of tuples; all its fields when
  // none is a key and `all_when_none`.
  std::vector<std::size_t> key_positions(const SVal& set, SourcePos pos, bool all_when_none) const {
    const std::vector<FieldInfo>& fields = tuple_fields(set.type, pos);
    std::vector<std::size_t> keys;
    for (std::size_t k = 0; k < fields.size(); ++k)
      if (fields[k].key) keys.push_back(k);
    if (keys.empty() && all_when_none)
      for (std::size_t k = 0; k < fields.size(); ++k) keys.push_back(k);
    return keys;
  }

  // S.get(k1, k2, ...): the member of a tuple set whose key fields (all
  // fields when none is a key) are the arguments; null when none is.
  SVal get_by_key(const SVal& set, const std::vector<SVal>& args, SourcePos pos) {
    if (set.type.base != BaseType::Tuple) fail(pos, "'get' looks up a member of a set of tuples by its key");
    return by_key(set, key_positions(set, pos, true), args, "get", pos);
  }

  // The member of a set of tuples whose fields at `keys` are `args`, or null.
  SVal by_key(const SVal& set, const std::vector<std::size_t>& keys, const std::vector<SVal>& args,
              const std::string& n, SourcePos pos) {
    if (args.size() != keys.size())
      fail(pos, "'" + n + "' on " + describe(set) + " takes " + std::to_string(keys.size()) +
                    " argument(s) (its key), not " + std::to_string(args.size()));
    ValueVector want;
    for (const SVal& a : args) {
      Value k;
      if (!to_key(a, k)) fail(pos, describe(a) + " cannot be a key");
      want.push_back(k);
    }
    std::size_t indexed = 0;
    const Value* hit = keyed_.find(set.value, keys, Value::tuple(std::move(want)), indexed);
    charge(indexed * 64);
    if (!hit) {
      SVal none;
      none.kind = SVal::Null;
      return none;
    }
    return from_value(*hit, set.type);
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
      const std::string& n = target.text();
      Place p;
      p.name = n;
      if (is_local(n)) return p;
      if (const Symbol* sym = model_symbol(n)) return model_place(n, *sym, target.pos);
      if (n == "Math" || n == "Opl" || n == "thisOplModel" || n == "cplex" || n == "settings")
        fail(target.pos, "'" + n + "' cannot be assigned");
      return p;  // a name of the block's own
    }
    const Expr& base_expr = target.kid(0);
    const Expr* root = &base_expr;
    while (root->kind == ExprKind::Member || root->kind == ExprKind::Index) root = root->kids()[0];
    if (target.kind == ExprKind::Member && root->kind == ExprKind::Name && !is_local(root->text()) &&
        (root->text() == "cplex" || root->text() == "settings")) {
      // a solver setting, also one of a group ('cplex.mip.tolerances.mipgap')
      bool members_only = true;
      for (const Expr* at = &base_expr; at != root; at = at->kids()[0])
        members_only = members_only && at->kind == ExprKind::Member;
      if (members_only) {
        Place p;
        p.kind = Place::Ignore;
        return p;
      }
    }
    if (root->kind == ExprKind::Name && !is_local(root->text())) {
      const Symbol* sym = model_symbol(root->text());
      if (sym && (sym->kind == SymKind::Dvar || sym->kind == SymKind::Dexpr)) {
        // bounds change the model; other properties (priority) are hints to the solver
        if (target.kind == ExprKind::Member && !changes_bounds(target.text())) {
          Place p;
          p.kind = Place::Ignore;
          return p;
        }
        refuse_write(root->text(), *sym, target.pos);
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
        const Symbol* sym = model_symbol(target.text());
        if (!sym) fail(target.pos, "the model declares no '" + target.text() + "' before this block");
        return model_place(target.text(), *sym, target.pos);
      }
      if (base.kind == SVal::Tuple) {
        // a tuple of the model, or an element of an array of tuples, declared
        // without a value is filled field by field, through any name that holds it
        const Symbol* sym = base.text.empty() ? nullptr : model_symbol(base.text);
        const std::string only = "only those of a tuple or an array of tuples declared without a value ('T t;')";
        if (!sym)
          fail(target.pos,
               "the fields of a tuple cannot be changed by an execute block (" + describe(base) + "), " + only);
        if (!sym->unfilled)
          fail(target.pos, "the fields of '" + base.text + "' cannot be changed by an execute block, as '" + base.text +
                               "' is declared with a value: " + only);
        Place p;
        p.kind = base.path.empty() ? Place::Field : Place::ElementField;
        p.name = base.text;
        p.path = base.path;
        p.at = field_position(base, target.text(), target.pos);
        check_settable(info_.tuple_types.at(base.type.tuple)[p.at], base.text, target.pos);
        return p;
      }
      if (base.kind == SVal::List) fail(target.pos, "'" + target.text() + "' of an array of the block cannot be set");
      if (base.kind == SVal::Array || base.kind == SVal::Set)
        fail(target.pos, describe(base) + " has no field '" + target.text() + "' to change");
      fail(target.pos, "cannot set the field '" + target.text() + "' of " + describe(base));
    }
    SVal idx = eval(target.kid(1));
    if (base.kind == SVal::List) {
      Place p;
      p.kind = Place::Item;
      p.list = base.list;
      p.at = list_position(idx, target.kid(1).pos);
      return p;
    }
    if (base.kind != SVal::Array) fail(target.pos, describe(base) + " takes no subscript");
    const Symbol& sym = info_.symbols.at(base.text);
    if (sym.kind != SymKind::Param) refuse_write(base.text, sym, target.pos);
    Value key;
    if (!to_key(idx, key)) fail(target.kid(1).pos, describe(idx) + " cannot be a subscript");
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

  void check_settable(const FieldInfo& f, const std::string& n, SourcePos pos) const {
    if (f.dims > 0 || f.is_set)
      fail(pos, "the field '" + f.name + "' of '" + n + "' is an array or a set; an execute block sets fields of "
                "numbers and texts");
  }

  SVal read(const Place& p, SourcePos pos) {
    switch (p.kind) {
      case Place::Local: return name(p.name, pos);
      case Place::Scalar: return from_value(scalar(p.name, pos), info_.symbols.at(p.name).elem);
      case Place::Element: return from_value(element(p.name, p.path, pos), info_.symbols.at(p.name).elem);
      case Place::Field: {
        const FieldInfo& f = info_.tuple_types.at(info_.symbols.at(p.name).elem.tuple)[p.at];
        const Value whole = scalar(p.name, pos);
        return field_value(whole.as_tuple().at(p.at), f, pos);
      }
      case Place::ElementField: {
        const FieldInfo& f = info_.tuple_types.at(info_.symbols.at(p.name).elem.tuple)[p.at];
        const Value whole = element(p.name, p.path, pos);
        return field_value(whole.as_tuple().at(p.at), f, pos);
      }
      case Place::Item: return p.at < p.list->items.size() ? p.list->items[p.at] : SVal();
      case Place::Ignore: break;
    }
    fail(pos, "a solver setting cannot be read before the solve");
  }

  Value stored(const SVal& v, const std::string& n, SourcePos pos) const {
    return typed(v, info_.symbols.at(n).elem, "'" + n + "'", pos);
  }

  // A value put in the model's data in place of `old`: the bytes it adds
  // are held, and a text is charged as it is copied in.
  void replace(Value& slot, Value v, SourcePos pos) {
    if (v.is_text()) charge(v.as_text().size());
    std::int64_t delta = static_cast<std::int64_t>(bytes_of(v)) - static_cast<std::int64_t>(bytes_of(slot));
    hold(delta, pos);
    slot = std::move(v);
  }

  void store(const Place& p, const SVal& v, SourcePos pos) {
    switch (p.kind) {
      case Place::Local: set_local(p.name, v, pos); return;
      case Place::Ignore: return;
      case Place::Item: {
        ScriptArray& a = *p.list;
        if (p.at >= a.items.size()) {
          // the array grows to hold the position; the elements between are undefined
          hold(static_cast<std::int64_t>(std::min<double>((static_cast<double>(p.at) + 1 - a.items.size()) * sizeof(SVal), 1e18)), pos);
          charge((p.at + 1 - a.items.size()) * 8);
          a.items.resize(p.at + 1);
        }
        std::int64_t delta =
            static_cast<std::int64_t>(bytes_of(v)) - static_cast<std::int64_t>(bytes_of(a.items[p.at]));
        hold(delta, pos);
        a.items[p.at] = v;
        return;
      }
      case Place::Scalar: {
        Value now = stored(v, p.name, pos);
        auto it = scalars_.find(p.name);
        if (it == scalars_.end()) it = scalars_.emplace(p.name, Value()).first;
        replace(it->second, std::move(now), pos);
        break;
      }
      case Place::Element: replace(element(p.name, p.path, pos), stored(v, p.name, pos), pos); break;
      case Place::Field:
      case Place::ElementField: {
        const Symbol& sym = info_.symbols.at(p.name);
        const FieldInfo& f = info_.tuple_types.at(sym.elem.tuple)[p.at];
        Value field = typed(v, f.type, "the field '" + f.name + "' of '" + p.name + "'", pos);
        const Value whole = p.kind == Place::Field ? scalar(p.name, pos) : element(p.name, p.path, pos);
        ValueVector fields = whole.as_tuple();
        replace(fields[p.at], std::move(field), pos);
        Value now = Value::tuple(std::move(fields));
        if (p.kind == Place::Field) {
          scalars_[p.name] = std::move(now);
        } else {
          element(p.name, p.path, pos) = std::move(now);
        }
        break;
      }
    }
    mark_written(p.name, pos);
  }

  // A name of the model the block changes: refused when a declaration
  // before the block read it; written back at the end.
  void mark_written(const std::string& name, SourcePos pos) {
    if (written_.insert(name).second) {
      if (const DeclaredReads::Reader* r = block_.reads ? block_.reads->reader_of(name, block_.turn) : nullptr)
        fail(pos, "'" + name + "' was already read by '" + r->reader + "' (line " + std::to_string(r->pos.line) +
                      "), declared before this block; declare '" + r->reader + "' after the block");
      order_.push_back(name);
    }
  }

  SVal assign(const Expr& e) {
    Place p = place_of(e.kid(0));
    SVal v;
    if (e.op() == "=") {
      v = eval(e.kid(1));
    } else {
      SVal cur = read(p, e.pos);
      v = binary(e.op().substr(0, 1), cur, eval(e.kid(1)), e.kid(1).pos);
    }
    store(p, v, e.pos);
    return v;
  }

  SVal update(const Expr& e) {
    Place p = place_of(e.kid(0));
    double cur = number_of(read(p, e.pos), e.pos, e.op());
    double next = e.op() == "++" ? cur + 1 : cur - 1;
    store(p, SVal::number(next), e.pos);
    return SVal::number(e.prefix ? next : cur);
  }

  // ---------------------------------------------------------------- the end

  void commit() {
    for (const std::string& n : order_) {
      const Symbol& sym = info_.symbols.at(n);
      bool is_set = sym.kind == SymKind::Set;
      if (is_set && sym.dims > 0)  // the elements of an array of sets the block added to
        for (const auto& [element_name, path] : element_sets_.at(n))
          element(n, path, block_.pos) = *sets_.find(element_name);
      Value v = is_set && sym.dims == 0 ? *sets_.find(n) : sym.dims == 0 ? scalars_.at(n) : working_.at(n).value;
      Shape shape;
      shape.elem = sym.elem;
      shape.dims = sym.dims;
      shape.is_set = is_set;
      try {
        v = conform_value(v, shape, info_, nullptr, nullptr, false, true);
        if (is_set) v = sym.dims == 0 ? ordered_members(v, sym.order) : ordered_sets(v, sym.order, sym.dims);
      } catch (const ShapeError& e) {
        fail(block_.pos, "the value it gives '" + n + "' " + e.what());
      }
      // left in the data for the blocks after it, in place of what an
      // earlier block left under the name
      std::int64_t& left = budget_.left[n];
      const std::int64_t bytes = static_cast<std::int64_t>(bytes_of(v));
      budget_.held += bytes - left;
      left = bytes;
      ev_.set_value(n, v);
      if (sym.generator_side) data_.as_map().set(Value(n), v);
      // an inline declaration now reads its value from the data
      if (sym.decl.is_map()) {
        const std::string_view kind = kind_of(sym.decl);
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
  BlockBudget& budget_;
  std::int64_t held_ = 0;
  std::size_t depth_ = 0;
  std::vector<Frame> frames_;  // the block's, then one per function call
  std::unordered_set<std::string> block_declared_;
  std::unordered_map<std::string, const Stmt*> functions_;
  std::unordered_map<const Stmt*, std::unordered_set<std::string>> function_declared_;
  std::vector<std::shared_ptr<ScriptArray>> arrays_;  // every array the block made, until it ends
  SVal ret_;  // the value of the 'return' being carried out
  SourcePos return_pos_;
  std::unordered_map<std::string, Working> working_;
  AddedSets sets_;
  // the elements of arrays of sets added to, as written ("A[1]"), with their subscripts
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::vector<Value>>>> element_sets_;
  std::unordered_map<std::string, std::vector<const GroundStep*>> withs_;  // the 'with' clauses of sets added to
  std::unordered_map<std::string, Value> scalars_;
  std::unordered_map<std::string, SVal> ranges_;  // the bounds of the ranges read
  std::unordered_set<std::string> written_;
  std::vector<std::string> order_;
  KeyedMembers keyed_;
  // the set fields of tuples read, as sets: by the members the tuple holds
  struct FieldSet {
    Value owner;
    Value members;
  };
  std::unordered_map<const ValueVector*, FieldSet> field_sets_;
  std::int64_t steps_ = 0;
  bool after_others_ = false;  // blocks before this one used some of the bounds
  SourcePos loop_pos_;
};

}  // namespace

void run_block(const Block& block, const ModelInfo& info, GroundEvaluator& ev, Value& data, const SourceText& src,
               BlockBudget& budget) {
  Interpreter(block, info, ev, data, src, budget).run();
}

}  // namespace ostrel::frontend::script
