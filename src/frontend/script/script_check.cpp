/*
 * Judges an execute block's syntax tree before it runs: it finds the first write to the model's
 * data and the first 'return' outside a function. first_write builds a Checker that collects the
 * block's local names, then grows the set of locals that may hold a reference to model data until
 * a pass adds none. Only then does it walk every expression, in statement order, for an
 * assignment, update or set-mutating call whose target leads back to model data. The walkers
 * each_stmt, exprs_of and each_expr drive every pass, and first_unsupported walks statements only,
 * skipping function bodies.
 */
#include "frontend/script/script_check.h"

#include <unordered_set>

namespace ostrel::frontend::script {
namespace {

using Visit = std::function<void(const Expr&)>;

// Visits every node once: the node, then its kids after the first, then the first kid. For (a+b)+c
// the order is outer +, c, inner +, b, a, so visits do not follow source order, and recursion
// deepens only through the later kids.
void each_expr(const Expr& e, const Visit& visit) {
  // left-deep chains of operators are walked along their spine without recursion
  const Expr* at = &e;
  while (true) {
    visit(*at);
    const Nodes<Expr> kids = at->kids();
    if (kids.empty()) return;
    for (std::size_t k = 1; k < kids.size(); ++k) each_expr(*kids[k], visit);
    at = kids[0];
  }
}

// A statement, the 'for' head's init, and the statements inside, in order.
void each_stmt(const Stmt& s, const std::function<void(const Stmt&)>& visit) {
  visit(s);
  // The 'for' head's init is visited as a statement of its own, so exprs_of reaches its values
  // through this visit.
  if (const Stmt* init = s.init()) visit(*init);
  s.each_inner([&](const Stmt& inner) { each_stmt(inner, visit); });
}

void each_stmt(StmtList body, const std::function<void(const Stmt&)>& visit) {
  for (const Stmt& s : body) each_stmt(s, visit);
}

// A 'var' contributes only its initial values; for other statements the main expression comes
// first, then a 'for' update.
void exprs_of(const Stmt& s, const Visit& visit) {
  if (s.kind == StmtKind::Var) {
    for (std::size_t k = 0; k < s.var_count(); ++k)
      if (const Expr* e = s.var_value(k)) each_expr(*e, visit);
    return;
  }
  if (const Expr* e = s.expr()) each_expr(*e, visit);
  if (s.kind == StmtKind::For && s.update()) each_expr(*s.update(), visit);
}

// The name at the root of a target: a, a[i], a.b, a[i].b all have the root a.
const Expr* root_of(const Expr& e, std::size_t& steps) {
  const Expr* at = &e;
  steps = 0;
  while (at->kind == ExprKind::Member || at->kind == ExprKind::Index) {
    at = at->kids()[0];
    ++steps;
  }
  return at->kind == ExprKind::Name ? at : nullptr;
}

class Checker {
 public:
  Checker(StmtList body, const std::function<NameUse(const std::string&)>& use)
      : body_(body), use_(use) {}

  std::optional<Write> run() {
    collect_locals();
    // locals that may hold a reference: grown until nothing changes
    for (bool grown = true; grown;) {
      grown = false;
      each_stmt(body_, [&](const Stmt& s) {
        if (s.kind == StmtKind::Var) {
          for (std::size_t k = 0; k < s.var_count(); ++k)
            if (s.var_value(k) && may_refer(*s.var_value(k)) && refs_.insert(s.var_name(k)).second) grown = true;
        }
        if (s.kind == StmtKind::ForIn && may_refer(*s.expr()) && refs_.insert(s.name()).second) grown = true;
        exprs_of(s, [&](const Expr& e) {
          // Only plain '=' to a bare local passes a reference on; "x += M" yields a number or
          // text.
          if (e.kind == ExprKind::Assign && e.op() == "=" && e.kid(0).kind == ExprKind::Name &&
              locals_.count(e.kid(0).text()) && may_refer(e.kid(1)) && refs_.insert(e.kid(0).text()).second)
            grown = true;
        });
      });
    }
    std::optional<Write> found;
    each_stmt(body_, [&](const Stmt& s) {
      exprs_of(s, [&](const Expr& e) {
        // After the first hit the walk goes on, but nothing more is checked, so the earliest write
        // in visit order wins.
        if (found) return;
        if (e.kind == ExprKind::Assign || e.kind == ExprKind::Update) {
          found = written(e.kid(0), false);
        } else if (e.kind == ExprKind::Call && e.kid(0).kind == ExprKind::Member &&
                   is_set_mutator(e.kid(0).text())) {
          // The receiver of s.add(...) counts even as a bare local, since method is true.
          found = written(e.kid(0).kid(0), true);
        }
      });
    });
    return found;
  }

 private:
  void collect_locals() {
    each_stmt(body_, [&](const Stmt& s) {
      if (s.kind == StmtKind::Var)
        for (std::size_t k = 0; k < s.var_count(); ++k) locals_.insert(s.var_name(k));
      if (s.kind == StmtKind::ForIn && s.has_var) locals_.insert(s.name());
      if (s.kind == StmtKind::Function) {
        locals_.insert(s.name());
        for (const std::string& n : s.params()) {
          locals_.insert(n);
          refs_.insert(n);  // its argument may be model data
        }
      }
    });
    // names assigned that the model does not declare are the block's own
    each_stmt(body_, [&](const Stmt& s) {
      // A for-in loop variable without 'var' that the model does not know belongs to the block.
      if (s.kind == StmtKind::ForIn && use_(s.name()) == NameUse::None) locals_.insert(s.name());
      exprs_of(s, [&](const Expr& e) {
        // thisOplModel is kept out so that it always resolves as the model object.
        if (e.kind == ExprKind::Assign && e.kid(0).kind == ExprKind::Name && use_(e.kid(0).text()) == NameUse::None &&
            e.kid(0).text() != "thisOplModel")
          locals_.insert(e.kid(0).text());
      });
    });
  }

  bool model_name(const std::string& n) const { return !locals_.count(n) && use_(n) != NameUse::None; }

  // Whether the value of an expression may be a reference to model data.
  bool may_refer(const Expr& e) const {
    switch (e.kind) {
      case ExprKind::Name:
        // A local shadows a model name and refers only once it is in refs_.
        if (locals_.count(e.text())) return refs_.count(e.text()) > 0;
        // Scalars (Value) are copied when read and decision variables are not data, so neither
        // refers.
        return e.text() == "thisOplModel" || use_(e.text()) == NameUse::Data;
      case ExprKind::Member:
      case ExprKind::Index:
        return may_refer(e.kid(0));
      case ExprKind::Call:
      case ExprKind::New:
      case ExprKind::ArrayLiteral:
        // what a function returns, or an array holds, may be any argument
        for (const Expr* k : e.kids())
          if (may_refer(*k)) return true;
        return false;
      case ExprKind::Conditional:
        // The condition is never the result, so only the two branches count.
        return may_refer(e.kid(1)) || may_refer(e.kid(2));
      case ExprKind::Logical: {
        const Expr* at = &e;
        // Walks the left spine of an && / || chain: any right operand, or the leftmost one, may be
        // the value.
        for (; at->kind == ExprKind::Logical; at = at->kids()[0])
          if (may_refer(at->kid(1))) return true;
        return may_refer(*at);
      }
      case ExprKind::Assign:
        return e.op() == "=" && may_refer(e.kid(1));
      default:
        return false;
    }
  }

  // The model data a target writes, if any; `method` for a set method's receiver.
  std::optional<Write> written(const Expr& target, bool method) const {
    std::size_t steps = 0;
    const Expr* root = root_of(target, steps);
    if (!root) return std::nullopt;
    const std::string& n = root->text();
    if (locals_.count(n)) {
      // Rebinding a local (x = 5) changes no model data; x[0] = 5, x.f = 5 or x.add(...) do when x
      // refers.
      if (refs_.count(n) && (steps > 0 || method)) return Write{n, target.pos};
      return std::nullopt;
    }
    if (n == "thisOplModel") {
      // thisOplModel.settings.x sets a solver setting
      const Expr* first = &target;
      while (!first->kids().empty() && first->kids()[0] != root) first = first->kids()[0];
      if (first->kind == ExprKind::Member && first->text() == "settings") return std::nullopt;
      // Assigning thisOplModel itself is not a data write.
      if (steps == 0 && !method) return std::nullopt;
      // Example: thisOplModel.p[1] = 2 reports "p"; thisOplModel[0] = 2 reports "thisOplModel".
      return Write{first->kind == ExprKind::Member ? first->text() : n, target.pos};
    }
    if (model_name(n)) {
      // a decision variable's bounds change the model; its other properties
      // (priority) are hints to the solver
      if (use_(n) == NameUse::Dvar && target.kind == ExprKind::Member && !method && !changes_bounds(target.text()))
        return std::nullopt;
      return Write{n, target.pos};
    }
    return std::nullopt;
  }

  StmtList body_;
  // Held by reference, so the callback must outlive the Checker, as it does within first_write.
  const std::function<NameUse(const std::string&)>& use_;
  std::unordered_set<std::string> locals_;
  std::unordered_set<std::string> refs_;
};

}  // namespace

bool changes_bounds(const std::string& property) {
  return property == "LB" || property == "UB" || property == "lb" || property == "ub";
}

bool is_set_mutator(const std::string& method) {
  static const std::unordered_set<std::string> names = {"add", "addOnly", "addFirst", "addAfter", "addBefore",
                                                        "remove", "removeAll", "clear", "set", "setValue"};
  return names.count(method) > 0;
}

std::optional<Write> first_write(StmtList body, const std::function<NameUse(const std::string&)>& use) {
  return Checker(body, use).run();
}

namespace {

// Function bodies are skipped, since 'return' is allowed there; otherwise the first 'return' in
// statement order is returned.
const Stmt* return_outside(const Stmt& s) {
  if (s.kind == StmtKind::Function) return nullptr;
  if (s.kind == StmtKind::Return) return &s;
  const Stmt* found = nullptr;
  s.each_inner([&](const Stmt& inner) {
    if (!found) found = return_outside(inner);
  });
  return found;
}

}  // namespace

const Stmt* first_unsupported(StmtList body) {
  for (const Stmt& s : body)
    if (const Stmt* r = return_outside(s)) return r;
  return nullptr;
}

}  // namespace ostrel::frontend::script
