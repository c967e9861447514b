/*
 * Builds the "Ostrel MCP" function table and the operations behind it. Paths arrive as host
 * objects and become path texts through path_of and optional_path. Solver names become either the
 * compiler's normalised name or solve's back-end key through the solver_names helpers. Client
 * texts are either handed to app::compile_script as texts, or written to a temporary folder and
 * solved as files. The work itself is done by app::run_solve, app::compile_script and
 * app::export_py, which find solve and OPLCompiler through the outside names below.
 * ostrel_functions lists the plain operations first, then five tool rows; each tool row calls one
 * operation by name through call_operation.
 */
#include "mcp/model_tools.h"

#include <cerrno>

#include "app/files.h"
#include "app/front_end.h"
#include "core/temporary_folder.h"
#include "mcp/solver_names.h"

namespace ostrel::mcp {

namespace {

// Outside components, looked up in the server module at each call.
constexpr app::OutsideName kSolveName{kOstrelModule, "solve"};
constexpr app::OutsideName kCompilerName{kOstrelModule, "OPLCompiler"};

// Goes through the runtime's path protocol, so a str or an os.PathLike is accepted and any other
// object fails there with TypeError; app::path_text then gives the text that is handed on.
std::string path_of(McpHost& host, const Object& path) {
  const std::string text = host.fspath(path);
  // an empty name is no file (the path type would read it as ".", the working folder)
  if (text.empty()) throw OsError(ENOENT, text);
  return app::path_text(text);
}

// None and any object that tests false mean no data file. For example, data_path="" gives nullopt
// here, while model_path="" reaches path_of directly and fails with ENOENT.
std::optional<std::string> optional_path(McpHost& host, const Object& path) {
  if (host.is_none(path) || !host.truthy(path)) return std::nullopt;
  return path_of(host, path);
}

// An absent text becomes the host's None and a present one becomes a str, so a compile that yields
// no text reaches the client as None.
Object text_or_none(McpHost& host, const std::optional<std::string>& text) {
  return host.value(text ? Value(*text) : Value());
}

// A model that a client sends as text: no include, and named in messages as
// the string solve names its files.
const app::ModelSource kClientText = app::untrusted_source("model.mod", "data.dat");

// The compiler receives the normalised solver name, not the back-end key. For example, " HiGHS "
// reaches it as "scipy", and "gurobi" stays "gurobi".
Object compile_to_python(McpHost& host, const std::string& model_text, const std::optional<std::string>& data_text,
                         const std::string& solver) {
  return text_or_none(host, app::compile_script(host, model_text, data_text, normalize_solver(host, solver),
                                                kCompilerName, kClientText));
}

// Read as the solve road reads them, compiled with their paths as names.
Object export_py_from_files(McpHost& host, const Object& model_path, const Object& data_path,
                            const std::string& solver) {
  const std::string model = path_of(host, model_path);
  const std::optional<std::string> data = optional_path(host, data_path);
  // Unlike the solve road, an unknown name such as "cplex" reaches the compiler as it reads after
  // normalising; it is not turned into "scipy".
  return text_or_none(host, app::export_py(host, model, data, normalize_solver(host, solver), kCompilerName));
}

Object read_ostrel_grammar(McpHost& host) {
  // The grammar is read from the package data of ostrel under grammars/ and is decoded as UTF-8 by
  // the host.
  return host.value(Value(host.read_package_text("ostrel", {"grammars", "Ostrel grammar.md"})));
}

// These are the documentation texts of the four worker tools, used as the registered functions'
// documentation; their indentation follows the layout of a docstring.
const char* const kSolveFilesDoc =
    "Solve an optimization model from `.mod` and optional `.dat` files.\n\n    Args:\n        model_path: Path to "
    "the OPL model file.\n        data_path: Optional path to the OPL data file.\n        solver: Solver name or "
    "alias. Supported values currently map to SciPy/HiGHS\n            or Gurobi depending on configuration.\n\n"
    "    Returns:\n        A dictionary containing solver outputs (status, objective value, variable\n        "
    "assignments, and any solver metadata) as produced by :func:`solve`.\n    ";
const char* const kExportFilesDoc =
    "Compile an OPL model (and optional data) to Python source.\n\n    This tool reads the given `.mod` and "
    "optional `.dat` file paths,\n    compiles them to Python using the internal compiler, and returns the\n    "
    "generated Python code as a string. It does not write the generated\n    code to disk (the caller may do so)."
    "\n\n    Args:\n        model_path: Filesystem path to an OPL model file (.mod).\n        data_path: Optional "
    "path to an OPL data file (.dat).\n        solver: Solver name or alias influencing backend codegen.\n\n    "
    "Returns:\n        A string containing the compiled Python source.\n\n    Raises:\n        Exceptions from the "
    "compiler (syntax/semantic errors) or I/O\n        errors reading the input files are propagated.\n    ";
const char* const kSolveStringsDoc =
    "Solve an OPL model and optional data provided as strings.\n\n    Args:\n        model_text: OPL model source "
    "code as a string.\n        data_text: Optional OPL data file contents as a string.\n        solver: Solver "
    "name or alias. This maps to the internal solver\n            backends (for example, ``highs`` -> SciPy/HiGHS "
    "or ``gurobi``).\n\n    Returns:\n        A dictionary containing solver outputs (status, objective value,\n"
    "        variable assignments, and any solver metadata) as produced by\n        :func:`solve`.\n    ";
const char* const kExportStringsDoc =
    "Compile OPL model and optional data provided as strings to Python.\n\n    Useful for programmatic use where "
    "model/data are held in memory. The\n    function returns the compiled Python source as a string.\n\n    Args:"
    "\n        model_text: OPL model source as a string.\n        data_text: Optional OPL data contents as a "
    "string.\n        solver: Solver name or alias affecting code generation.\n\n    Returns:\n        A string "
    "with the compiled Python source.\n\n    Raises:\n        Compilation errors or other exceptions raised by the "
    "internal\n        compiler are propagated to the caller.\n    ";

}  // namespace

Object solve_from_files(McpHost& host, const Object& model_path, const Object& data_path,
                        const std::string& solver) {
  // The model path is resolved first, so an empty model_path fails with ENOENT before data_path is
  // looked at.
  const std::string model = path_of(host, model_path);
  const std::optional<std::string> data = optional_path(host, data_path);
  // the back-end key: every name but "gurobi" is solved with HiGHS
  return app::run_solve(host, model, data, solve_backend(host, solver), kSolveName);
}

Object solve_from_strings(McpHost& host, const std::string& model_text, const std::optional<std::string>& data_text,
                          const std::string& solver) {
  // The folder is made with an empty prefix, and both files are written into it. run_solve must
  // finish inside this scope, because the folder belongs to this call.
  core::TemporaryFolder folder(host.make_temp_dir(""));
  const std::string model_file = folder.path() + "/model.mod";
  app::write_text(model_file, model_text);
  std::optional<std::string> data_file;
  // Only a present text gives a data file. An empty text still writes an empty data.dat, whereas
  // in solve_from_files an empty path means no data at all.
  if (data_text) {
    data_file = folder.path() + "/data.dat";
    app::write_text(*data_file, *data_text);
  }
  // Unlike the file road, this call passes kClientText, so the model is read under the client-text
  // rules (no include) even though it now sits in a file.
  return app::run_solve(host, model_file, data_file, solve_backend(host, solver), kSolveName, kClientText);
}

// The rows come in a fixed order: _read_text, the two shared solver-name rows, _compile_to_python,
// the four plain operations, the grammar operation, and then the five tool rows that call
// operations by name.
std::vector<Function> ostrel_functions() {
  using enum Type;
  // These are the defaults of data and solver. A solver left out is "highs", which normalises to
  // "scipy" for the compiler and gives the "scipy" back-end key for solve.
  const Value none, highs(kDefaultSolver);
  // text dereferences the optional and is used only for Str parameters, which the entry test
  // guarantees to be a text; opt_text keeps None as nullopt for OptStr parameters.
  auto text = [](McpHost& host, const Object& o) { return *host.text_or_none(o); };
  auto opt_text = [](McpHost& host, const Object& o) { return host.text_or_none(o); };

  // Arguments are read by signature position: a[0] is the model, a[1] the data and a[2] the
  // solver. The file bodies pass the path objects on unchanged, so path_of and optional_path
  // decide what they mean.
  const Body solve_files = [=](McpHost& host, const Args& a) {
    return solve_from_files(host, a[0], a[1], text(host, a[2]));
  };
  const Body solve_strings = [=](McpHost& host, const Args& a) {
    return solve_from_strings(host, text(host, a[0]), opt_text(host, a[1]), text(host, a[2]));
  };
  const Body export_files = [=](McpHost& host, const Args& a) {
    return export_py_from_files(host, a[0], a[1], text(host, a[2]));
  };
  const Body export_strings = [=](McpHost& host, const Args& a) {
    return compile_to_python(host, text(host, a[0]), opt_text(host, a[1]), text(host, a[2]));
  };
  const Body grammar = [](McpHost& host, const Args&) { return read_ostrel_grammar(host); };

  std::vector<Function> fs;
  // The Path parameter is not tested on entry, so an object of the wrong type meets fspath's
  // TypeError here instead.
  fs.push_back({"_read_text", std::nullopt, {{"path", Path}}, Str, [](McpHost& host, const Args& a) {
                  return host.value(Value(app::read_text(host.fspath(a[0]))));
                }});
  // This appends _normalize_solver and _solve_backend, the rows that both servers share.
  for (auto& f : solver_name_functions()) fs.push_back(std::move(f));
  fs.push_back({"_compile_to_python",
                "Compile OPL model/data text to Python code.",
                {{"model_text", Str}, {"data_text", OptStr, none}, {"solver", Str, highs}},
                Str,
                export_strings});

  // The plain operations take str or path objects for their paths, while the tools below declare
  // tool_file_params, which take text only.
  const std::vector<Param> file_params{{"model_path", PathLike}, {"data_path", OptPathLike, none},
                                       {"solver", Str, highs}};
  const std::vector<Param> text_params{{"model_text", Str}, {"data_text", OptStr, none}, {"solver", Str, highs}};
  fs.push_back({"solve_from_files", "Solve a model from filesystem paths.", file_params, Dict, solve_files});
  fs.push_back({"solve_from_strings", "Solve a model provided as strings.", text_params, Dict, solve_strings});
  fs.push_back(
      {"export_py_from_files", "Compile a model from files into Python code.", file_params, Str, export_files});
  fs.push_back(
      {"export_py_from_strings", "Compile model/data text into Python code.", text_params, Str, export_strings});
  fs.push_back({"read_ostrel_grammar", "Return the Ostrel grammar file contents as a UTF-8 string.", {}, Str, grammar});

  // each tool hands its arguments to the module's operation of that name
  auto calls = [](const char* operation) -> Body {
    // Only the operation name is captured. call_operation looks it up on the module at every call,
    // so a replacement bound there after start-up is what runs.
    return [operation](McpHost& host, const Args& a) { return call_operation(host, kOstrelModule, operation, a); };
  };
  const std::vector<Param> tool_file_params{{"model_path", Str}, {"data_path", OptStr, none}, {"solver", Str, highs}};
  // The trailing true registers the row on the server. The grammar tool stays Plain and runs in
  // the calling thread, while the solve and export tools are Worker rows whose bodies run in a
  // thread of their own.
  fs.push_back({"read_ostrel_grammar_tool", "MCP tool returning the Ostrel grammar as a string.", {}, Str,
                calls("read_ostrel_grammar"), true});
  fs.push_back({"solve_files_tool", kSolveFilesDoc, tool_file_params, Dict, calls("solve_from_files"), true,
                Mode::Worker});
  fs.push_back({"export_py_files_tool", kExportFilesDoc, tool_file_params, Str, calls("export_py_from_files"), true,
                Mode::Worker});
  fs.push_back({"solve_strings_tool", kSolveStringsDoc, text_params, Dict, calls("solve_from_strings"), true,
                Mode::Worker});
  fs.push_back({"export_py_strings_tool", kExportStringsDoc, text_params, Str, calls("export_py_from_strings"), true,
                Mode::Worker});
  return fs;
}

}  // namespace ostrel::mcp
