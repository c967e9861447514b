// The variable section: one walk over the declarations that hands decision
// variables to the column handlers, records tuple types, tightens bounds
// from simple constraints and writes the placeholder variable lines.
#include <locale.h>
#include <wctype.h>

#include "codegen/generator.h"

namespace ostrel::codegen {

namespace {

// Decodes one UTF-8 code point at s[i], advancing i; invalid bytes give
// U+FFFD.
char32_t next_code_point(const std::string& s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  char32_t cp = b0 & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

// Letters and digits in the Unicode sense (C.UTF-8 character classes;
// ASCII only when that locale is missing).
bool is_alnum_text(const std::string& s) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = next_code_point(s, i);
    bool ok;
    if (cp < 0x80) {
      ok = (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    } else {
      ok = utf8 != static_cast<locale_t>(nullptr) && iswalnum_l(static_cast<wint_t>(cp), utf8);
    }
    if (!ok) return false;
  }
  return true;
}

bool in(const Value& kind, std::initializer_list<const char*> kinds) {
  for (const char* k : kinds) {
    if (kind.equals_text(k)) return true;
  }
  return false;
}

}  // namespace

void SciPyCSCCodeGenerator::_build_variables() {
  _add_code_line("# Variable definitions");
  const Value names = Value::list();
  const Value pairs = Value::list();
  const Value flags = Value::list();
  const Value& decls = ast.at("declarations");
  tuple_types = Value::map();

  for (const Value& decl : decls.items()) {
    if (in(decl.get("type"), {"dexpr", "dexpr_indexed"})) continue;
    at_node(decl, [&] {
      const Value& kind = decl.at("type");
      if (kind == "tuple_type") {
        _handle_tuple_type_declaration(decl);
      } else if (in(kind, {"set_of_tuples", "set_of_tuples_external", "typed_set", "typed_set_external",
                           "tuple_array", "tuple_array_external"})) {
        _handle_set_of_tuples_declaration(decl, data_dict);
      } else if (kind == "dvar") {
        _handle_scalar_variable_declaration(decl, names, pairs, flags);
      } else if (kind == "dvar_indexed") {
        _handle_indexed_variable_declaration(decl, names, pairs, flags);
      } else if (!in(kind, {"range_declaration_inline", "range_declaration_external", "set_declaration",
                            "parameter_inline", "parameter_inline_indexed", "parameter_external",
                            "parameter_external_indexed", "parameter_external_explicit",
                            "parameter_external_explicit_indexed"})) {
        throw with_located_message(ModelError("Unsupported declaration type: " + kind.str()),
                                   "this declaration is not supported");
      }
    });
  }

  _tighten_bounds_from_constraints(pairs, names, var_indices, ast.get("constraints", Value::list()));
  _whole_integer_bounds(pairs, flags);
  var_names = names;
  bounds = pairs;
  integrality = flags;

  if (!_text_output) return;  // the lines below are text only
  _placeholder_lines.var_names = _add_placeholder_line(_var_names_line());
  std::string bare;
  std::string line;
  for (const Value& key_value : names.items()) {
    const std::string& key = key_value.as_text();
    const std::size_t cut = key.find('_');
    if (cut == std::string::npos || key.find('[') != std::string::npos) continue;
    const std::string_view base(key.data(), cut);
    const std::string_view index(key.data() + cut + 1, key.size() - cut - 1);
    bare.clear();
    for (char ch : index) {
      if (ch != '_') bare += ch;
    }
    if (index.empty() || base.empty() || !is_alnum_text(bare)) continue;
    line.assign("# Alias: ");
    line.append(base);
    line.append("['");
    line.append(index);
    line.append("']");
    _add_comment_line(line);
  }
  _placeholder_lines.bounds = _add_placeholder_line(_bounds_line());
  _placeholder_lines.integrality = _add_placeholder_line(_integrality_line());
}

void SciPyCSCCodeGenerator::_handle_tuple_type_declaration(const Value& decl) {
  const Value& fields = decl.at("fields");
  const Value& name = decl.at("name");
  if (!tuple_types) tuple_types = Value::map();
  tuple_types->as_map().set(name, fields);
}

void SciPyCSCCodeGenerator::_handle_set_of_tuples_declaration(const Value&, const Value&) {}

}  // namespace ostrel::codegen
