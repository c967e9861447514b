// The command line's road to the OPL front end: solving a model from its
// files, and turning a model into the text of a solver script.
#pragma once

#include <optional>
#include <string>

#include "app/host.h"

namespace ostrel::app {

// Calls the package-level solve(model, data or None, solver=solver_key) and
// returns its result unchanged. `solve` names where the function is looked up.
Object run_solve(Host& host, const std::string& model_path, const std::optional<std::string>& data_path,
                 const std::string& solver_key, const OutsideName& solve = kSolve);

// Has a new OPLCompiler (looked up at `compiler`) compile the texts:
// compile_model(model_text, data_text or None, solver=solver). Returns the
// script text, the second of the three items it returns, or nothing when that
// item is None; another count of items is a ValueError, a second item of
// another kind a TypeError.
std::optional<std::string> compile_script(Host& host, const std::string& model_text,
                                          const std::optional<std::string>& data_text, const std::string& solver,
                                          const OutsideName& compiler = kCompiler);

// Reads the model (and the data file, when one is given) and has a new
// OPLCompiler compile them: compile_model(model_text, data_text or None,
// solver=solver_key). Returns the script text, the second of the three items
// it returns, or nothing when that item is None.
std::optional<std::string> export_py(Host& host, const std::string& model_path,
                                     const std::optional<std::string>& data_path, const std::string& solver_key);

// The back-end key of a solver name: "gurobi" stays, anything else is "scipy".
std::string solver_key_for(const std::string& solver);

}  // namespace ostrel::app
