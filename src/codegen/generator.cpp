// Construction, state, line buffer, error factories and the bridge to the
// expression evaluator.
#include "codegen/generator.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "codegen/eval/evaluator.h"

namespace ostrel::codegen {

const Logger& module_logger() {
  static const Logger logger("ostrel.lp_codegen_sparse");
  return logger;
}

namespace {

void require_map_or_none(const Value& v, const char* what, bool allow_none) {
  if (v.is_map() || (allow_none && v.is_none())) return;
  throw TypeError(std::string(what) + " must be a dict" + (allow_none ? " or None" : "") + ", not '" +
                  v.type_name() + "'");
}

}  // namespace

SciPyCSCCodeGenerator::SciPyCSCCodeGenerator(Value ast_, Value data_dict_) {
  require_map_or_none(ast_, "ast", false);
  require_map_or_none(data_dict_, "data_dict", true);
  ast = std::move(ast_);
  data_dict = data_dict_.is_none() ? Value::map() : data_dict_.shallow_copy();
  data = data_dict;

  // Values of inline parameters join the working copy of the data; an
  // entry the data already holds stays.
  const Value decls = ast.get("declarations", Value::list());
  for (const Value& decl : decls.items()) {
    if (!decl.is_map()) throw TypeError(std::string("declaration must be a dict, not '") + decl.type_name() + "'");
    if (decl.get("type") != "parameter_inline") continue;
    const Value& name = decl.at("name");
    if (!data_dict.as_map().contains(name)) data_dict.as_map().set(name, decl.at("value"));
  }

  scipy_code_lines = Value::list();
  indent_level = 0;
  var_names = Value::list();
  var_indices = Value::map();
  bounds = Value::list();
  c = Value::list();
  A_eq = Value::list();
  b_eq = Value::list();
  A_ub = Value::list();
  b_ub = Value::list();
  results_varname = "results";
  _debug_logging = module_logger().enabled(LogLevel::Debug);
}

SciPyCSCCodeGenerator::~SciPyCSCCodeGenerator() = default;

// ---- line buffer

std::string SciPyCSCCodeGenerator::_indent() const {
  const std::int64_t level = indent_level.is_number() ? indent_level.to_int() : 0;
  std::string out;
  for (std::int64_t i = 0; i < level; ++i) out += "    ";
  return out;
}

void SciPyCSCCodeGenerator::_add_code_line(const std::string& line) {
  if (!_text_output) return;
  std::string text = _indent();
  if (text.empty()) {
    scipy_code_lines.as_list().push_back(Value(line));
    return;
  }
  text += line;
  scipy_code_lines.as_list().push_back(Value(std::move(text)));
}

void SciPyCSCCodeGenerator::_add_comment_line(const std::string& line) { _add_code_line(_comment_safe(line)); }

std::size_t SciPyCSCCodeGenerator::_add_placeholder_line(const std::string& line) {
  const std::size_t pos = scipy_code_lines.as_list().size();
  _add_code_line(line);
  return pos;
}

void SciPyCSCCodeGenerator::_set_code_line(std::size_t pos, const std::string& line) {
  if (!_text_output) return;
  ValueVector& lines = scipy_code_lines.as_list();
  if (pos >= lines.size()) throw IndexError("line buffer position out of range");
  lines[pos] = Value(line);
}

std::string SciPyCSCCodeGenerator::_comment_safe(std::string_view text) {
  bool plain = true;  // nothing below needs escaping
  for (char c : text) {
    const auto ch = static_cast<unsigned char>(c);
    if (ch < 0x20 || ch == 0x7f || ch == 0xC2 || ch == 0xE2) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(text);
  std::string out;
  out.reserve(text.size());
  char buf[8];
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if ((ch < 0x20 && ch != '\t') || ch == 0x7f) {
      std::snprintf(buf, sizeof buf, "\\x%02x", ch);
      out += buf;
    } else if (ch == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      out += "\\x85";
      ++i;
    } else if (ch == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

bool SciPyCSCCodeGenerator::_is_assignable_data_name(const Value& name) {
  if (!name.is_text()) return false;
  const std::string& s = name.as_text();
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char ch : s) {
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_') || static_cast<unsigned char>(ch) >= 0x80) {
      return false;
    }
  }
  if (s.size() >= 2 && s[0] == '_' && s[1] == '_') return false;
  // Keywords, the names bound before the data section, and the builtins.
  static const std::unordered_set<std::string> reserved = {
      "False", "None", "True", "and", "as", "assert", "async", "await", "break", "class", "continue", "def",
      "del", "elif", "else", "except", "finally", "for", "from", "global", "if", "import", "in", "is", "lambda",
      "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with", "yield",
      "np", "time", "linprog", "csr_matrix", "results_container", "sense",
      "ArithmeticError", "AssertionError", "AttributeError", "BaseException", "BaseExceptionGroup",
      "BlockingIOError", "BrokenPipeError", "BufferError", "BytesWarning", "ChildProcessError", "ConnectionAbortedError",
      "ConnectionError", "ConnectionRefusedError", "ConnectionResetError", "DeprecationWarning", "EOFError", "Ellipsis",
      "EncodingWarning", "EnvironmentError", "Exception", "ExceptionGroup", "FileExistsError", "FileNotFoundError",
      "FloatingPointError", "FutureWarning", "GeneratorExit", "IOError", "ImportError", "ImportWarning",
      "IndentationError", "IndexError", "InterruptedError", "IsADirectoryError", "KeyError", "KeyboardInterrupt",
      "LookupError", "MemoryError", "ModuleNotFoundError", "NameError", "NotADirectoryError", "NotImplemented",
      "NotImplementedError", "OSError", "OverflowError", "PendingDeprecationWarning", "PermissionError",
      "ProcessLookupError", "RecursionError", "ReferenceError", "ResourceWarning", "RuntimeError", "RuntimeWarning",
      "StopAsyncIteration", "StopIteration", "SyntaxError", "SyntaxWarning", "SystemError", "SystemExit", "TabError",
      "TimeoutError", "TypeError", "UnboundLocalError", "UnicodeDecodeError", "UnicodeEncodeError", "UnicodeError",
      "UnicodeTranslateError", "UnicodeWarning", "UserWarning", "ValueError", "Warning", "ZeroDivisionError", "abs",
      "aiter", "all", "anext", "any", "ascii", "bin", "bool", "breakpoint", "bytearray", "bytes", "callable", "chr",
      "classmethod", "compile", "complex", "copyright", "credits", "delattr", "dict", "dir", "divmod", "enumerate",
      "eval", "exec", "exit", "filter", "float", "format", "frozenset", "getattr", "globals", "hasattr", "hash",
      "help", "hex", "id", "input", "int", "isinstance", "issubclass", "iter", "len", "license", "list", "locals",
      "map", "max", "memoryview", "min", "next", "object", "oct", "open", "ord", "pow", "print", "property", "quit",
      "range", "repr", "reversed", "round", "set", "setattr", "slice", "sorted", "staticmethod", "str", "sum",
      "super", "tuple", "type", "vars", "zip"};
  return !reserved.count(s);
}

// ---- variable lines

std::string SciPyCSCCodeGenerator::_bounds_text(const Value& bounds_list) { return _bounds_list_literal(bounds_list); }

std::string SciPyCSCCodeGenerator::_var_names_line() const {
  std::string line = "var_names = ";
  if (var_names.is_sequence()) {
    std::size_t size = line.size() + 2;
    for (const Value& name : var_names.items()) size += (name.is_text() ? name.as_text().size() : 8) + 4;
    line.reserve(size);
  }
  var_names.append_literal(line);
  return line;
}

std::string SciPyCSCCodeGenerator::_bounds_line() const {
  std::string line = "bounds = ";
  line += _bounds_text(bounds);
  return line;
}

std::string SciPyCSCCodeGenerator::_integrality_line() const {
  return "integrality = " + (integrality ? integrality->literal() : Value::list().literal());
}

// ---- error factories

ModelError SciPyCSCCodeGenerator::_not_found_error(const Value& what, const Value& name) {
  return ModelError("Not found: " + what.str() + " '" + name.str() + "'");
}

ModelError SciPyCSCCodeGenerator::_unsupported_type_error(const Value& context, const Value& typ) {
  return ModelError("Unsupported " + context.str() + " type: " + typ.str());
}

ModelError SciPyCSCCodeGenerator::_unsupported_operator_error(const Value& context, const Value& op) {
  return ModelError("Unsupported operator in " + context.str() + ": " + op.str());
}

// ---- bridge to the expression evaluator

ExpressionEvaluator& SciPyCSCCodeGenerator::_evaluator() {
  if (!_expr_evaluator) _expr_evaluator = std::make_unique<ExpressionEvaluator>(*this);
  return *_expr_evaluator;
}

EvalResult SciPyCSCCodeGenerator::_eval_expr(const Value& expr, const Value& env) {
  return _evaluator().eval(expr, env);
}

EvalResult SciPyCSCCodeGenerator::_eval_index_expr(const Value& dim_expr, const Value& env) {
  return _evaluator()._eval_index_expr(dim_expr, env);
}

}  // namespace ostrel::codegen
