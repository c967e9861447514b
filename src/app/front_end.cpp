#include "app/front_end.h"

#include "app/files.h"

namespace ostrel::app {

namespace {
Value optional_text(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }
}  // namespace

Object run_solve(Host& host, const std::string& model_path, const std::optional<std::string>& data_path,
                 const std::string& solver_key, const OutsideName& solve) {
  return host.call(solve, {Value(model_path), optional_text(data_path)}, {{"solver", Value(solver_key)}});
}

std::optional<std::string> export_py(Host& host, const std::string& model_path,
                                     const std::optional<std::string>& data_path, const std::string& solver_key) {
  const std::string model_code = read_text(model_path);
  std::optional<std::string> data_code;
  if (data_path) data_code = read_text(*data_path);
  return compile_script(host, model_code, data_code, solver_key);
}

std::optional<std::string> compile_script(Host& host, const std::string& model_text,
                                          const std::optional<std::string>& data_text, const std::string& solver,
                                          const OutsideName& compiler) {
  Object instance = host.call(compiler, {}, {});
  Object result = host.call_method(instance, "compile_model", {Value(model_text), optional_text(data_text)},
                                   {{"solver", Value(solver)}});
  std::vector<Object> items = host.unpack(result, 3);
  return host.text_or_none(items[1]);
}

std::string solver_key_for(const std::string& solver) { return solver == "gurobi" ? "gurobi" : "scipy"; }

}  // namespace ostrel::app
