/*
 * Bridges the console handlers to two outside components. run_solve calls the solve component on
 * the model path, an optional data path and a solver keyword. export_py reads the model and
 * optional data text and has a new compiler object compile them with the same keyword.
 * solver_key_for maps the user's solver name onto the one key these calls get.
 */
#include "cli/front_end.h"

#include "cli/files.h"

namespace ostrel::cli {

namespace {
// An absent path or text becomes the host's empty value, so the call still gets its second
// positional argument.
Value optional_text(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }
}  // namespace

Object run_solve(Host& host, const std::string& model_path, const std::optional<std::string>& data_path,
                 const std::string& solver_key) {
  return host.call(kSolve, {Value(model_path), optional_text(data_path)}, {{"solver", Value(solver_key)}});
}

std::optional<std::string> export_py(Host& host, const std::string& model_path,
                                     const std::optional<std::string>& data_path, const std::string& solver_key) {
  const std::string model_code = read_text(model_path);
  std::optional<std::string> data_code;
  if (data_path) data_code = read_text(*data_path);
  Object compiler = host.call(kCompiler, {}, {});
  Object result = host.call_method(compiler, "compile_model", {Value(model_code), optional_text(data_code)},
                                   {{"solver", Value(solver_key)}});
  // The compiler's result must unpack into exactly three items; only the second is returned, as
  // text or nothing.
  std::vector<Object> items = host.unpack(result, 3);
  return host.text_or_none(items[1]);
}

// Any name but "gurobi", the "highs" default included, selects the "scipy" key.
std::string solver_key_for(const std::string& solver) { return solver == "gurobi" ? "gurobi" : "scipy"; }

}  // namespace ostrel::cli
