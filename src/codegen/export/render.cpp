// Expressions rendered as script text for comment lines: one renderer that
// substitutes index names from an environment, one that mirrors the model
// text by structure.
#include "codegen/generator.h"

namespace ostrel::codegen {

namespace {

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

const ValueVector& child_list(const Value& v, const char* what) {
  if (!v.is_sequence()) throw TypeError(std::string("'") + v.type_name() + "' object is not iterable (" + what + ")");
  return v.items();
}

// A text handed back unchanged: texts only (none reads None).
std::string text_or_none(const Value& v) {
  if (v.is_none()) return "None";
  if (!v.is_text()) throw TypeError(std::string("expected str, got '") + v.type_name() + "'");
  return v.as_text();
}

}  // namespace

std::string SciPyCSCCodeGenerator::_field_access_text(const std::string& base_text, const Value& base,
                                                      const Value& field) const {
  const Value sem = base.is_map() ? base.get("sem_type") : Value();
  if (tuple_types && sem.truthy() && !sem.is_list() && !sem.is_map()) {
    if (const Value* fields = tuple_types->as_map().find(sem)) {
      std::size_t pos = 0;
      for (const Value& rec : fields->items()) {
        if (rec.at("name") == field) return base_text + "[" + std::to_string(pos) + "]";
        ++pos;
      }
    }
  }
  return base_text + "['" + field.str() + "']";
}

std::string SciPyCSCCodeGenerator::_emit_python_expr(const Value& expr, const Value& env) const {
  if (!expr.is_map()) return expr.str();
  const Value kind = expr.get("type");
  auto sub = [&](const Value& child) { return _emit_python_expr(child, env); };
  if (kind == "number") return expr.at("value").str();
  if (kind == "name") return text_or_none(expr.at("value"));
  if (kind == "binop") {
    const std::string l = sub(expr.at("left"));
    const std::string r = sub(expr.at("right"));
    return "(" + l + " " + expr.at("op").str() + " " + r + ")";
  }
  if (kind == "uminus") return "-(" + sub(expr.at("value")) + ")";
  if (kind == "parenthesized_expression") return "(" + sub(expr.at("expression")) + ")";
  if (kind == "conditional") {
    const std::string c = sub(expr.at("condition"));
    const std::string t = sub(expr.at("then"));
    const std::string e = sub(expr.at("else"));
    return "(" + t + " if (" + c + ") else " + e + ")";
  }
  if (kind == "indexed_name") {
    const std::string name = expr.at("name").str();
    std::vector<std::string> dims;
    for (const Value& d : child_list(expr.at("dimensions"), "dimensions")) dims.push_back(sub(d));
    return name + "[" + join(dims, ", ") + "]";
  }
  if (kind == "field_access") {
    const Value& base = expr.at("base");
    const std::string b = sub(base);
    return _field_access_text(b, base, expr.at("field"));
  }
  if (kind == "boolean_literal") return expr.get("value", false).truthy() ? "True" : "False";
  if (kind == "minl" || kind == "maxl") {
    std::vector<std::string> args;
    const Value list = expr.get("args", Value::list());
    for (const Value& a : child_list(list, "args")) args.push_back(sub(a));
    return std::string(kind == "minl" ? "min" : "max") + "(" + join(args, ", ") + ")";
  }
  if (kind == "name_reference_index") {
    const Value& name = expr.at("name");
    if (env.is_map()) {
      if (const Value* text = env.as_map().find(name)) return text_or_none(*text);
    }
    return name.str();
  }
  if (kind == "number_literal_index") return expr.at("value").str();
  if (kind == "string_literal") return expr.at("value").literal();
  return expr.str();
}

std::string SciPyCSCCodeGenerator::_emit_symbolic_expr(const Value& expr) const { return _traverse_expression(expr); }

std::string SciPyCSCCodeGenerator::_traverse_expression(const Value& expr) const {
  if (!expr.is_map()) return expr.str();
  const Value kind = expr.get("type");
  auto sub = [&](const char* key) { return _traverse_expression(expr.get(key)); };
  if (kind == "number") return expr.get("value").str();
  if (kind == "name") {
    const Value v = expr.get("value");
    return v.is_none() ? "" : v.str();
  }
  if (kind == "binop") {
    const std::string l = sub("left");
    const std::string r = sub("right");
    return "(" + l + " " + expr.get("op").str() + " " + r + ")";
  }
  if (kind == "uminus") return "-(" + sub("value") + ")";
  if (kind == "parenthesized_expression") return "(" + sub("expression") + ")";
  if (kind == "conditional") {
    const std::string c = sub("condition");
    const std::string t = sub("then");
    const std::string e = sub("else");
    return "(" + t + " if (" + c + ") else " + e + ")";
  }
  if (kind == "indexed_name") {
    const std::string name = expr.get("name").str();
    std::vector<std::string> dims;
    const Value d = expr.get("dimensions");
    if (d.truthy()) {
      for (const Value& x : child_list(d, "dimensions")) dims.push_back(_traverse_expression(x));
    }
    return name + "[" + join(dims, ", ") + "]";
  }
  if (kind == "field_access") {
    const Value base = expr.get("base");
    return _field_access_text(_traverse_expression(base), base, expr.get("field"));
  }
  if (kind == "name_reference_index" || kind == "number_literal_index") {
    if (expr.has("value")) return expr.at("value").str();
    if (expr.has("name")) return expr.at("name").str();
    return expr.str();
  }
  if (kind == "tuple_literal") {
    std::vector<std::string> parts;
    const Value elements = expr.get("elements", Value::list());
    for (const Value& e : child_list(elements, "elements")) {
      parts.push_back(_traverse_expression(e));
    }
    return "(" + join(parts, ", ") + ")";
  }
  if (kind == "string_literal") return expr.get("value").literal();
  if (kind == "minl" || kind == "maxl") {
    std::vector<std::string> args;
    const Value list = expr.get("args", Value::list());
    for (const Value& a : child_list(list, "args")) args.push_back(_traverse_expression(a));
    return std::string(kind == "minl" ? "min" : "max") + "(" + join(args, ", ") + ")";
  }
  return "";
}

}  // namespace ostrel::codegen
