/*
 * Turns a model's files or texts into host calls. run_solve passes the paths and a keyword list to
 * the outside solve function. export_py reads the files with read_text and passes their texts to
 * compile_script, which makes a fresh compiler object, calls its compile_model and keeps the
 * second returned item. Names and allow_include come from the ModelSource.
 */
#include "app/front_end.h"

#include "app/files.h"

namespace ostrel::app {

namespace {
// A missing text becomes the empty Value, which stands for "no data file".
Value optional_text(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }
}  // namespace

ModelSource untrusted_source(std::optional<std::string> model_name, std::optional<std::string> data_name) {
  return ModelSource{false, std::move(model_name), std::move(data_name)};
}

Object run_solve(Host& host, const std::string& model_path, const std::optional<std::string>& data_path,
                 const std::string& solver_key, const OutsideName& solve, const ModelSource& source) {
  Keywords kw{{"solver", Value(solver_key)}};
  // a user's own files are solved with the plain call
  if (source.model_name) kw.emplace_back("model_name", Value(*source.model_name));
  // The data name is sent only when a data file is given.
  if (source.data_name && data_path) kw.emplace_back("data_name", Value(*source.data_name));
  // allow_include is sent only when false, so the default source adds just solver.
  if (!source.allow_include) kw.emplace_back("allow_include", Value(false));
  return host.call(solve, {Value(model_path), optional_text(data_path)}, kw);
}

std::optional<std::string> export_py(Host& host, const std::string& model_path,
                                     const std::optional<std::string>& data_path, const std::string& solver,
                                     const OutsideName& compiler) {
  const std::string model_code = read_text(model_path);
  std::optional<std::string> data_code;
  if (data_path) data_code = read_text(*data_path);
  return compile_script(host, model_code, data_code, solver, compiler, ModelSource{true, model_path, data_path});
}

std::optional<std::string> compile_script(Host& host, const std::string& model_text,
                                          const std::optional<std::string>& data_text, const std::string& solver,
                                          const OutsideName& compiler, const ModelSource& source) {
  Object instance = host.call(compiler, {}, {});
  Keywords kw{{"solver", Value(solver)}};
  if (source.model_name) kw.emplace_back("model_name", Value(*source.model_name));
  if (source.data_name) kw.emplace_back("data_name", Value(*source.data_name));
  // Unlike run_solve, allow_include is always sent, true or false.
  kw.emplace_back("allow_include", Value(source.allow_include));
  Object result = host.call_method(instance, "compile_model", {Value(model_text), optional_text(data_text)}, kw);
  // Exactly three items; items[1] holds the script text.
  std::vector<Object> items = host.unpack(result, 3);
  return host.text_or_none(items[1]);
}

// Any other name, "cplex" or "", gives "scipy".
std::string solver_key_for(const std::string& solver) { return solver == "gurobi" ? "gurobi" : "scipy"; }

}  // namespace ostrel::app
