#include "frontend/script/script_check.h"

#include <unordered_set>

namespace ostrel::frontend::script {
namespace {

using Visit = std::function<void(const Expr&)>;

void each_expr(const Expr& e, const Visit& visit) {
  // left-deep chains of operators are walked along their spine without recursion
  const Expr* at = &e;
  while (true) {
    visit(*at);
    if (at->kids.empty()) return;
    for (std::size_t k = 1; k < at->kids.size(); ++k) each_expr(*at->kids[k], visit);
    at = at->kids[0].get();
  }
}

void each_stmt(const std::vector<StmtPtr>& body, const std::function<void(const Stmt&)>& visit) {
  for (const StmtPtr& s : body) {
    if (!s) continue;
    visit(*s);
    if (s->init) visit(*s->init);
    each_stmt(s->body, visit);
  }
}

void exprs_of(const Stmt& s, const Visit& visit) {
  for (const ExprPtr& e : s.exprs)
    if (e) each_expr(*e, visit);
  if (s.expr) each_expr(*s.expr, visit);
  if (s.update) each_expr(*s.update, visit);
}

// The name at the root of a target: a, a[i], a.b, a[i].b all have the root a.
const Expr* root_of(const Expr& e, std::size_t& steps) {
  const Expr* at = &e;
  steps = 0;
  while (at->kind == ExprKind::Member || at->kind == ExprKind::Index) {
    at = at->kids[0].get();
    ++steps;
  }
  return at->kind == ExprKind::Name ? at : nullptr;
}

class Checker {
 public:
  Checker(const std::vector<StmtPtr>& body, const std::function<NameUse(const std::string&)>& use)
      : body_(body), use_(use) {}

  std::optional<Write> run() {
    collect_locals();
    // locals that may hold a reference: grown until nothing changes
    for (bool grown = true; grown;) {
      grown = false;
      each_stmt(body_, [&](const Stmt& s) {
        if (s.kind == StmtKind::Var) {
          for (std::size_t k = 0; k < s.names.size(); ++k)
            if (s.exprs[k] && may_refer(*s.exprs[k]) && refs_.insert(s.names[k]).second) grown = true;
        }
        if (s.kind == StmtKind::ForIn && s.expr && may_refer(*s.expr) && refs_.insert(s.name).second) grown = true;
        exprs_of(s, [&](const Expr& e) {
          if (e.kind == ExprKind::Assign && e.op == "=" && e.kids[0]->kind == ExprKind::Name &&
              locals_.count(e.kids[0]->text) && may_refer(*e.kids[1]) && refs_.insert(e.kids[0]->text).second)
            grown = true;
        });
      });
    }
    std::optional<Write> found;
    each_stmt(body_, [&](const Stmt& s) {
      exprs_of(s, [&](const Expr& e) {
        if (found) return;
        if (e.kind == ExprKind::Assign || e.kind == ExprKind::Update) {
          found = written(*e.kids[0], false);
        } else if (e.kind == ExprKind::Call && e.kids[0]->kind == ExprKind::Member &&
                   is_set_mutator(e.kids[0]->text)) {
          found = written(*e.kids[0]->kids[0], true);
        }
      });
    });
    return found;
  }

 private:
  void collect_locals() {
    each_stmt(body_, [&](const Stmt& s) {
      if (s.kind == StmtKind::Var)
        for (const std::string& n : s.names) locals_.insert(n);
      if (s.kind == StmtKind::ForIn && !s.names.empty() && s.names[0] == "var") locals_.insert(s.name);
      if (s.kind == StmtKind::Function) {
        locals_.insert(s.name);
        for (const std::string& n : s.names) {
          locals_.insert(n);
          refs_.insert(n);  // its argument may be model data
        }
      }
    });
    // names assigned that the model does not declare are the block's own
    each_stmt(body_, [&](const Stmt& s) {
      if (s.kind == StmtKind::ForIn && use_(s.name) == NameUse::None) locals_.insert(s.name);
      exprs_of(s, [&](const Expr& e) {
        if (e.kind == ExprKind::Assign && e.kids[0]->kind == ExprKind::Name && use_(e.kids[0]->text) == NameUse::None &&
            e.kids[0]->text != "thisOplModel")
          locals_.insert(e.kids[0]->text);
      });
    });
  }

  bool model_name(const std::string& n) const { return !locals_.count(n) && use_(n) != NameUse::None; }

  // Whether the value of an expression may be a reference to model data.
  bool may_refer(const Expr& e) const {
    switch (e.kind) {
      case ExprKind::Name:
        if (locals_.count(e.text)) return refs_.count(e.text) > 0;
        return e.text == "thisOplModel" || use_(e.text) == NameUse::Data;
      case ExprKind::Member:
      case ExprKind::Index:
        return may_refer(*e.kids[0]);
      case ExprKind::Call:
      case ExprKind::New:
      case ExprKind::ArrayLiteral:
        // what a function returns, or an array holds, may be any argument
        for (const ExprPtr& k : e.kids)
          if (may_refer(*k)) return true;
        return false;
      case ExprKind::Conditional:
        return may_refer(*e.kids[1]) || may_refer(*e.kids[2]);
      case ExprKind::Logical: {
        const Expr* at = &e;
        for (; at->kind == ExprKind::Logical; at = at->kids[0].get())
          if (may_refer(*at->kids[1])) return true;
        return may_refer(*at);
      }
      case ExprKind::Assign:
        return e.op == "=" && may_refer(*e.kids[1]);
      default:
        return false;
    }
  }

  // The model data a target writes, if any; `method` for a set method's receiver.
  std::optional<Write> written(const Expr& target, bool method) const {
    std::size_t steps = 0;
    const Expr* root = root_of(target, steps);
    if (!root) return std::nullopt;
    const std::string& n = root->text;
    if (locals_.count(n)) {
      if (refs_.count(n) && (steps > 0 || method)) return Write{n, target.pos};
      return std::nullopt;
    }
    if (n == "thisOplModel") {
      // thisOplModel.settings.x sets a solver setting
      const Expr* first = &target;
      while (first->kids.size() && first->kids[0].get() != root) first = first->kids[0].get();
      if (first->kind == ExprKind::Member && first->text == "settings") return std::nullopt;
      if (steps == 0 && !method) return std::nullopt;
      return Write{first->kind == ExprKind::Member ? first->text : n, target.pos};
    }
    if (model_name(n)) {
      // a decision variable's bounds change the model; its other properties
      // (priority) are hints to the solver
      if (use_(n) == NameUse::Dvar && target.kind == ExprKind::Member && !method && !changes_bounds(target.text))
        return std::nullopt;
      return Write{n, target.pos};
    }
    return std::nullopt;
  }

  const std::vector<StmtPtr>& body_;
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

std::optional<Write> first_write(const std::vector<StmtPtr>& body, const std::function<NameUse(const std::string&)>& use) {
  return Checker(body, use).run();
}

namespace {

const Stmt* return_outside(const std::vector<StmtPtr>& body) {
  for (const StmtPtr& s : body) {
    if (!s || s->kind == StmtKind::Function) continue;
    if (s->kind == StmtKind::Return) return s.get();
    if (s->init)
      if (s->init->kind == StmtKind::Return) return s->init.get();
    if (const Stmt* r = return_outside(s->body)) return r;
  }
  return nullptr;
}

}  // namespace

const Stmt* first_unsupported(const std::vector<StmtPtr>& body) { return return_outside(body); }

}  // namespace ostrel::frontend::script
