// The road of the command line, the IDE and both servers to the OPL front
// end: solving a model from its files, and turning a model into the text of
// a solver script. Files are read by one reader (read_text, the same as the
// front end's solve) and errors name the files as the user gave them.
#pragma once

#include <optional>
#include <string>

#include "app/host.h"

namespace ostrel::app {

// How the front end is to take a model. One the user names as a file may
// include other files; one that arrived as text (from a client of a server)
// or that an LLM wrote may not, and messages name its files as the caller
// knows them ("model.mod", "data.dat") rather than where they were written.
struct ModelSource {
  bool allow_include = true;
  std::optional<std::string> model_name;  // none: the path
  std::optional<std::string> data_name;
};
// A model given as text by a client or written by an LLM.
ModelSource untrusted_source(std::optional<std::string> model_name = std::nullopt,
                             std::optional<std::string> data_name = std::nullopt);

// Calls the package-level solve(model, data or None, solver=solver_key) and
// returns its result unchanged. `solve` names where the function is looked
// up. An untrusted source adds allow_include=False and the names given.
Object run_solve(Host& host, const std::string& model_path, const std::optional<std::string>& data_path,
                 const std::string& solver_key, const OutsideName& solve = kSolve, const ModelSource& source = {});

// Has a new OPLCompiler (looked up at `compiler`) compile the texts:
// compile_model(model_text, data_text or None, solver=solver, model_name=...,
// data_name=..., allow_include=...). Returns the script text, the second of
// the three items it returns, or nothing when that item is None; another
// count of items is a ValueError, a second item of another kind a TypeError.
std::optional<std::string> compile_script(Host& host, const std::string& model_text,
                                          const std::optional<std::string>& data_text, const std::string& solver,
                                          const OutsideName& compiler, const ModelSource& source);

// Reads the model (and the data file, when one is given) and has a new
// OPLCompiler (looked up at `compiler`) compile them as compile_script does,
// the files named by their paths and their includes allowed. Returns the
// script text, or nothing when the compiler returned None.
std::optional<std::string> export_py(Host& host, const std::string& model_path,
                                     const std::optional<std::string>& data_path, const std::string& solver,
                                     const OutsideName& compiler = kCompiler);

// The back-end key of a solver name: "gurobi" stays, anything else is "scipy".
std::string solver_key_for(const std::string& solver);

}  // namespace ostrel::app
