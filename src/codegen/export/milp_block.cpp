/*
 * Produces the Python lines a generated script uses for its MILP solve. It reads an embedded
 * source text of helper definitions once. From it, the code can cut out one top-level function by
 * name or list every name defined at the top level. It also renders the statement rows, sites,
 * default-M entries, big M and strict rows as Python assignments. The names in milp_table_names
 * match the left-hand sides that milp_table_lines writes and the arguments that milp_solve_line
 * passes, so renaming one means renaming all three.
 */
#include "codegen/export/milp_block.h"

#include <sstream>
#include <utility>

#include "core/value.h"
#include "embedded/milp_steps.h"

namespace ostrel::codegen {

// Built on the first call. Every later call returns the same string.
const std::string& milp_steps_text() {
  static const std::string text(embedded::kMilpSteps);
  return text;
}

// Starts at the line that begins with "def NAME(". The "(" keeps "f" from matching "def foo(".
// Blank lines and space-indented lines are kept; the first other line ends the function. Trailing
// blank lines are removed. The result is empty when no such def exists.
std::vector<std::string> milp_steps_function(const std::string& name) {
  std::vector<std::string> out;
  std::istringstream lines(milp_steps_text());
  std::string line;
  const std::string head = "def " + name + "(";
  while (std::getline(lines, line)) {
    if (out.empty()) {
      if (line.rfind(head, 0) == 0) out.push_back(line);
    } else if (line.empty() || line[0] == ' ') {
      out.push_back(line);
    } else {
      break;  // the next line at the top level
    }
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Computed once. name_at reads letters, digits and underscores from the given column, so "class
// A(B):" gives A and "x = 1" gives x.
const std::vector<std::string>& milp_steps_names() {
  // the names defined at the start of a line: "def NAME(", "class NAME", "NAME = "
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    std::istringstream lines(milp_steps_text());
    std::string line;
    auto name_at = [](const std::string& l, std::size_t at) {
      std::size_t end = at;
      while (end < l.size() && (std::isalnum(static_cast<unsigned char>(l[end])) || l[end] == '_')) ++end;
      return l.substr(at, end - at);
    };
    while (std::getline(lines, line)) {
      if (line.rfind("def ", 0) == 0) out.push_back(name_at(line, 4));
      else if (line.rfind("class ", 0) == 0) out.push_back(name_at(line, 6));
      else if (!line.empty() && (std::isalpha(static_cast<unsigned char>(line[0])) || line[0] == '_') &&
               line.find(" = ") != std::string::npos)
        out.push_back(name_at(line, 0));
    }
    return out;
  }();
  return names;
}

// Each run becomes (eq as 1 or 0, first, end, statement). For example, eq true, first 3, end 5,
// statement 2 give "(1, 3, 5, 2)". quads takes its prefix by value and closes the list. The five
// lines come back in a fixed order: rows, sites, default M, big M, strict rows.
std::vector<std::string> milp_table_lines(const RowStatements& table, const std::vector<DefaultMEntry>& default_m,
                                          double big_m, const std::vector<StrictRow>& strict_rows) {
  std::string rows = "milp_statement_rows = [";
  for (std::size_t k = 0; k < table.runs.size(); ++k) {
    const RowStatements::Run& r = table.runs[k];
    if (k) rows += ", ";
    rows += "(" + std::string(r.eq ? "1" : "0") + ", " + std::to_string(r.first) + ", " + std::to_string(r.end) +
            ", " + std::to_string(r.statement) + ")";
  }
  rows += "]";
  // the texts (a file's name, a model's line) only as literals
  std::string sites = "milp_statement_sites = [";
  for (std::size_t k = 0; k < table.sites.size(); ++k) {
    if (k) sites += ", ";
    sites += "(";
    append_repr_text(sites, table.sites[k].location);
    sites += ", ";
    append_repr_text(sites, table.sites[k].context);
    sites += ", ";
    append_repr_text(sites, table.sites[k].box);
    sites += ")";
  }
  sites += "]";
  // (row, column, two doubles) per entry: the default M's entries and the strict rows
  auto quads = [](std::string out, const auto& entries, auto doubles) {
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const auto [first, second] = doubles(entries[k]);
      if (k) out += ", ";
      out += "(" + std::to_string(entries[k].row) + ", " + std::to_string(entries[k].col) + ", " +
             repr_double(first) + ", " + repr_double(second) + ")";
    }
    return out + "]";
  };
  std::string marks = quads("milp_default_m = [", default_m,
                            [](const DefaultMEntry& e) { return std::pair{e.coef, e.side}; });
  std::string strict = quads("milp_strict_rows = [", strict_rows,
                             [](const StrictRow& e) { return std::pair{e.on, e.margin}; });
  return {rows, sites, marks, "milp_big_m = " + repr_double(big_m), strict};
}

// Passes the five table names in milp_table_names order. They sit after c through integrality and
// before sense and objective_offset, so the script must define all of these names before this line
// runs.
std::string milp_solve_line() {
  return "res = milp_script_solve(c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, milp_statement_rows, "
         "milp_statement_sites, milp_default_m, milp_big_m, milp_strict_rows, sense, objective_offset)";
}

std::vector<std::string> milp_table_names() {
  return {"milp_statement_rows", "milp_statement_sites", "milp_default_m", "milp_big_m", "milp_strict_rows"};
}

}  // namespace ostrel::codegen
