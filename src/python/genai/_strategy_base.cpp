// ostrel.genai._strategy_base: the provider enumeration, the model listers,
// the generation methods and the error class of the generative back ends.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "genai/methods.h"
#include "genai/provider.h"
#include "python/common/genai_glue.h"
#include "python/common/pyvalue.h"

namespace pyb = pybind11;
using namespace pybind11::literals;

namespace {

// The provider's full list is fetched inside without_gil_interruptibly; the prefix filter then
// runs here with the GIL held.
pyb::list list_models(const std::string& provider_id, pyb::object prefix_arg) {
  std::string prefix = ostrel::py::optional_text_argument(prefix_arg, "prefix");
  std::vector<std::string> names = ostrel::py::without_gil_interruptibly(
      [&](ostrel::genai::ProviderContext& context) {
        return ostrel::genai::make_provider(provider_id, context)->list_models();
      });
  pyb::list out;
  for (const auto& n : names)
    if (n.compare(0, prefix.size(), prefix) == 0) out.append(pyb::str(n));
  return out;
}

}  // namespace

PYBIND11_MODULE(_strategy_base, m) {
  ostrel::py::init_module_common(m);
  ostrel::py::register_genai_errors(m);
  m.doc() = "LLM providers, model listing and generation methods of the generative back ends.";

  // type(name, bases, ns) builds a genuine Python class deriving from RuntimeError; the __module__
  // entry makes its repr and pickling refer to this module.
  pyb::dict ns;
  ns["__doc__"] = "A failure of an LLM provider or of its reply (no API key, HTTP error, timeout, ...).";
  ns["__module__"] = "ostrel.genai._strategy_base";
  m.attr("GenAIError") = pyb::reinterpret_borrow<pyb::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
      "GenAIError", pyb::make_tuple(pyb::reinterpret_borrow<pyb::object>(PyExc_RuntimeError)), ns);

  pyb::list members;
  // Each member is named after its id in upper case, with the id as its value, e.g. "openai"
  // becomes OPENAI = "openai".
  for (const auto& id : ostrel::genai::provider_ids()) {
    std::string name = id;
    for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    members.append(pyb::make_tuple(name, id));
  }
  pyb::object enum_cls = pyb::module_::import("enum").attr("Enum");
  // The functional Enum API with type=str makes the members str instances, so LLMProvider.OPENAI
  // == "openai" holds and a member can be passed wherever a provider id string is expected.
  pyb::object provider_enum = enum_cls("LLMProvider", members, "module"_a = "ostrel.genai._strategy_base",
                                       "qualname"_a = "LLMProvider",
                                       "type"_a = pyb::reinterpret_borrow<pyb::object>(
                                           reinterpret_cast<PyObject*>(&PyUnicode_Type)));
  provider_enum.attr("__doc__") = "The LLM providers; each member's value is its provider id.";
  m.attr("LLMProvider") = provider_enum;

  m.def(
      "list_openai_models", [](pyb::object prefix) { return list_models("openai", prefix); }, "prefix"_a = pyb::none(),
      "Names of the models of the OpenAI API (key from OPENAI_API_KEY, base URL from OPENAI_BASE_URL),\n"
      "sorted; with a prefix, only the names that begin with it.");
  // The Gemini lister asks for the provider id "google".
  m.def(
      "list_gemini_models", [](pyb::object prefix) { return list_models("google", prefix); }, "prefix"_a = pyb::none(),
      "Names of the Gemini models that can generate content (key from GEMINI_API_KEY, base URL from\n"
      "GEMINI_BASE_URL), sorted; with a prefix, only the names that begin with it.");
  m.def(
      "list_ollama_models", [](pyb::object prefix) { return list_models("ollama", prefix); }, "prefix"_a = pyb::none(),
      "Names of the models of the Ollama server at OLLAMA_HOST (default http://127.0.0.1:11434),\n"
      "sorted; with a prefix, only the names that begin with it.");
  m.def(
      "generation_methods",
      [] {
        pyb::list out;
        // Pairs keep the core's order, so index 0 is the default method.
        for (const auto& mi : ostrel::genai::generation_methods()) out.append(pyb::make_tuple(mi.display_name, mi.id));
        return out;
      },
      "The generation methods as (display name, method id) pairs; the first is the default.");
  m.def(
      "default_model",
      [](const std::string& provider) {
        // Unlike the listers, this runs with the GIL held, outside the interruptible wrapper,
        // using the standard provider context.
        return ostrel::genai::make_provider(provider, ostrel::genai::ProviderContext::standard())->default_model();
      },
      "provider"_a, "The model used for a provider when none is named.");
}
