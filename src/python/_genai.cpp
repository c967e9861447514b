// ostrel._genai: generative_solve and generative_feedback, re-exported by the
// package as ostrel.generative_solve and ostrel.generative_feedback.
#include <pybind11/pybind11.h>

#include <climits>
#include <string>

#include "genai/feedback.h"
#include "genai/generation.h"
#include "genai/provider.h"
#include "python/common/genai_glue.h"
#include "python/common/pyvalue.h"

namespace pyb = pybind11;
using namespace pybind11::literals;
namespace genai = ostrel::genai;

namespace {

// The provider id for an llm_provider argument; None or "" give "openai".
std::string provider_id(pyb::handle llm_provider) {
  std::string name = ostrel::py::optional_text_argument(llm_provider, "llm_provider");
  // The chosen name, the default included, goes through genai::normalize_provider_id, so that
  // function alone decides the id that make_provider receives.
  return genai::normalize_provider_id(name.empty() ? "openai" : name);
}

// The number of rounds: an integer (fewer than one counts as one) of at most
// what the generation counts to; anything else is refused with its reason.
int iterations_argument(pyb::handle value) {
  // bool is a subclass of int, so True and False pass this check. A float such as 5.0 is refused
  // with its type name.
  if (!PyLong_Check(value.ptr()))
    throw pyb::type_error(std::string("iterations must be an integer, not ") + Py_TYPE(value.ptr())->tp_name);
  int overflow = 0;
  // The flag reports values outside long long without raising: it is -1 below the range and +1
  // above it, and n is then -1 and carries no meaning.
  const long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  // -1 is also a legal result, so only a pending Python error marks a real failure.
  if (n == -1 && PyErr_Occurred()) throw pyb::error_already_set();
  // Every value below one, including one too negative for long long, becomes a single round. For
  // example, both 0 and -10**30 give 1.
  if (overflow < 0 || (overflow == 0 && n < 1)) return 1;
  // Large values are refused with the value in the message. For example, INT_MAX passes, while
  // INT_MAX + 1 and any overflowing value fail.
  if (overflow > 0 || n > INT_MAX)
    throw pyb::value_error("iterations must be at most " + std::to_string(INT_MAX) + ", not " +
                           pyb::str(value).cast<std::string>());
  return static_cast<int>(n);
}

}  // namespace

PYBIND11_MODULE(_genai, m) {
  ostrel::py::init_module_common(m);
  ostrel::py::register_genai_errors(m);
  m.doc() = "Generation of OPL model and data files by an LLM, and feedback on them.";

  m.def(
      "generative_solve",
      [](pyb::object prompt, pyb::object model_path, pyb::object data_path, pyb::object iterations, bool return_statistics,
         pyb::object model_name, pyb::object llm_provider, pyb::object method) -> pyb::object {
        // Every argument is converted and checked, and the grammar is read, while the GIL is still
        // held and before any provider exists, so a bad argument fails without contacting the LLM.
        genai::GenerationRequest r;
        r.prompt = ostrel::py::text_argument(prompt, "prompt");
        r.model_path = ostrel::py::text_argument(model_path, "model_path", true);
        r.data_path = ostrel::py::text_argument(data_path, "data_path", true);
        r.iterations = iterations_argument(iterations);
        r.model_name = ostrel::py::optional_text_argument(model_name, "model_name");
        r.method = ostrel::py::optional_text_argument(method, "method");
        std::string provider = provider_id(llm_provider);
        r.grammar = ostrel::py::package_grammar();
        // The provider is made inside the lambda from the context it is handed, so it lives only
        // for this call. The request r is captured by reference and outlives the call.
        ostrel::Value stats = ostrel::py::without_gil_interruptibly([&](genai::ProviderContext& context) {
          auto llm = genai::make_provider(provider, context);
          // check_with_front_end is passed as a plain function pointer; generative_solve uses it
          // to check each generated pair.
          return genai::generative_solve(r, *llm, &ostrel::py::check_with_front_end);
        });
        // The statistics are always computed. return_statistics only decides whether they are
        // converted to Python or replaced by None.
        return return_statistics ? ostrel::py::to_python(stats) : pyb::none();
      },
      "prompt"_a, "model_path"_a, "data_path"_a, "iterations"_a = 5, "return_statistics"_a = true,
      "model_name"_a = pyb::none(), "llm_provider"_a = pyb::none(), "method"_a = pyb::none(),
      "Generate an OPL model file and data file for a problem described in words.\n\n"
      "Asks the LLM (llm_provider \"openai\", \"google\" or \"ollama\"; default \"openai\" with \"gpt-5\") for the\n"
      "two files, checks them with ostrel's own front end (compile, then solve) and, while the check fails,\n"
      "sends the error back and asks again, for at most `iterations` rounds. The best pair is written to\n"
      "model_path and data_path as whole files. `method` picks the generation method (default\n"
      "\"ostrel_generative\"). Returns the generation statistics (or None when return_statistics is false).\n"
      "Raises GenAIError when the provider fails; the files are then left as they were.");

  m.def(
      "generative_feedback",
      [](pyb::object prompt, pyb::object model_path, pyb::object data_path, pyb::object model_name,
         pyb::object llm_provider) -> pyb::object {
        genai::FeedbackRequest r;
        r.prompt = ostrel::py::text_argument(prompt, "prompt");
        r.model_path = ostrel::py::text_argument(model_path, "model_path", true);
        r.data_path = ostrel::py::text_argument(data_path, "data_path", true);
        r.model_name = ostrel::py::optional_text_argument(model_name, "model_name");
        std::string provider = provider_id(llm_provider);
        r.grammar = ostrel::py::package_grammar();
        ostrel::Value answer = ostrel::py::without_gil_interruptibly([&](genai::ProviderContext& context) {
          // The provider here is a temporary bound to the reference parameter, and it lives until
          // generative_feedback returns.
          return genai::generative_feedback(r, *genai::make_provider(provider, context));
        });
        // Unlike generative_solve, the answer is always converted and returned.
        return ostrel::py::to_python(answer);
      },
      "prompt"_a, "model_path"_a, "data_path"_a, "model_name"_a = pyb::none(), "llm_provider"_a = pyb::none(),
      "Ask an LLM about an existing model file and data file.\n\n"
      "Returns a dict with the texts \"feedback\" (the answer) and \"summary\" (a short version), and\n"
      "\"provider\" and \"model_name\".");
}
