// Glue shared by the generative modules (ostrel._genai and
// ostrel.genai._strategy_base): their error mapping, argument conversion and
// the front-end check that generative_solve runs on each attempt.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <memory>
#include <string>

#include "genai/errors.h"
#include "genai/generation.h"
#include "genai/provider.h"
#include "python/common/interrupt.h"

namespace ostrel::py {

// Maps GenAIError to ostrel.genai._strategy_base.GenAIError and FileError to
// the host's OSError (FileNotFoundError, ...). Call after init_module_common.
void register_genai_errors(pybind11::module_& m);

// The standard provider context, whose requests poll for the host's signals:
// on Ctrl-C the request stops and the KeyboardInterrupt waits in `pending`.
genai::ProviderContext interruptible_context(std::shared_ptr<std::exception_ptr> pending);

// Runs work(context) without the GIL. A Ctrl-C ends the work (an HTTP
// exchange at once, the generation loop between its steps) and raises
// KeyboardInterrupt in the caller; so does the stop flag of a cancelled call
// in its way.
template <class F>
auto without_gil_interruptibly(F&& work) {
  InterruptScope interrupts;
  auto pending = std::make_shared<std::exception_ptr>();
  genai::ProviderContext context = interruptible_context(pending);
  try {
    pybind11::gil_scoped_release release;
    return work(context);
  } catch (const genai::GenAIError&) {
    if (*pending) std::rethrow_exception(*pending);
    core::check_stop();
    throw;
  }
}

// A text argument: str, or for paths also an os.PathLike; TypeError naming
// `name` otherwise.
std::string text_argument(pybind11::handle value, const char* name, bool path = false);
// An optional text argument: None and "" give "".
std::string optional_text_argument(pybind11::handle value, const char* name);

// The language reference of the installed package ("grammars/Ostrel
// grammar.md" beside ostrel/__init__.py), or "" when it is missing.
std::string package_grammar();

// Checks a pair with the package's own front end, looked up at each call:
// ostrel.ostrel_core.OPLCompiler().compile_model, then ostrel.solve. Runs
// without the GIL held by its caller. When the front end cannot be imported
// the outcome says "not checked".
genai::CheckOutcome check_with_front_end(const std::string& model_text, const std::string& data_text,
                                         const std::string& model_path, const std::string& data_path);

}  // namespace ostrel::py
