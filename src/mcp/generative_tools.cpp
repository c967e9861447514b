/*
 * Builds the function descriptions the MCP server registers for generative work:
 * underscore-prefixed helpers that do the work, and public tools that forward to them by name. A
 * public tool's body calls the module operation of the named helper through call_operation, so
 * whatever the module holds under that name at call time is what runs. Generation picks the
 * asynchronous back end when it loads and falls back to generative_solve, running either in a
 * worker thread. insight chains generation, a solve and an LLM feedback request inside a temporary
 * folder that it keeps only on success. Provider names are normalized in one place,
 * normalize_provider, whose checks the other paths reuse.
 */
#include "mcp/generative_tools.h"

#include <ctime>
#include <iterator>
#include <limits>

#include "app/files.h"
#include "app/front_end.h"
#include "app/insight.h"
#include "core/errors.h"
#include "core/stop.h"
#include "core/temporary_folder.h"
#include "genai/provider.h"
#include "mcp/solver_names.h"

namespace ostrel::mcp {

// Prefix of the feedback prompt that insight builds; the solve results, turned into JSON, are
// appended right after "Solution:\n".
const char* const kInsightRequest =
    "Translate the following optimization solution into clear, non-technical language for a lay user. Include key "
    "findings and suggested next steps.\n\nSolution:\n";

namespace {

// Outside components and constants, looked up in the server module at each call.
constexpr app::OutsideName kSolveName{kMireloModule, "solve"};
constexpr app::OutsideName kGenerativeSolve{kMireloModule, "generative_solve"};
constexpr app::OutsideName kGenerativeFeedback{kMireloModule, "generative_feedback"};
constexpr app::OutsideName kProviderEnum{kMireloModule, "LLMProvider"};
constexpr app::OutsideName kDefaultProviderName{kMireloModule, "DEFAULT_PROVIDER"};
constexpr app::OutsideName kDefaultModelName{kMireloModule, "DEFAULT_MODEL"};
constexpr app::OutsideName kMethodsName{kMireloModule, "METHODS"};
// Index-aligned with kListerProviders: the lister at position k serves the provider id at position
// k.
constexpr app::OutsideName kListers[] = {{kMireloModule, "list_openai_models"},
                                         {kMireloModule, "list_gemini_models"},
                                         {kMireloModule, "list_ollama_models"}};
// list_models searches this array for the normalized id and uses the position it finds to pick
// from kListers, so the two arrays must keep the same order and length.
constexpr const char* kListerProviders[] = {"openai", "google", "ollama"};

// The provider id of a name: none and "" give DEFAULT_PROVIDER as it reads
// now; otherwise the name stripped and lower-cased, "gemini" read as
// "google"; any other name is a ValueError that shows it as given.
Object normalize_provider(McpHost& host, const std::optional<std::string>& provider) {
  // An absent or empty name returns the DEFAULT_PROVIDER object itself, read at this call and not
  // normalized, so rebinding it in the module changes the result.
  if (!provider || provider->empty()) return host.attribute(kDefaultProviderName);
  // Example: " Gemini " is stripped and lower-cased to "gemini", which normalize_provider_id maps
  // to "google".
  try {
    return host.value(Value(genai::normalize_provider_id(host.strip_lower(*provider))));
  } catch (const ValueError&) {
    // If this call throws, its error, which names the raw input, is the one that escapes; the
    // rethrow below runs only when the raw spelling is accepted.
    genai::normalize_provider_id(*provider);  // refuses it as well, naming it as the caller wrote it
    throw;
  }
}

// The text of the normalized provider object, for example "google"; with no name given it is the
// text of DEFAULT_PROVIDER.
std::string provider_id(McpHost& host, const std::optional<std::string>& provider) {
  return host.text_form(normalize_provider(host, provider));
}

// Treats an empty string the same as no value, so callers need only one test.
std::optional<std::string> nonempty(const std::optional<std::string>& text) {
  if (text && !text->empty()) return text;
  return std::nullopt;
}

// model_name and llm_provider, each only when given.
ObjectKeywords llm_kwargs(McpHost& host, const std::optional<std::string>& llm_model,
                          const std::optional<std::string>& provider) {
  // Keys are added in a fixed order, model_name then llm_provider. Example: llm_model "" and
  // provider "gemini" give only llm_provider set to google. Normalizing here means an unknown
  // provider throws before any work is done.
  ObjectKeywords kw;
  if (auto m = nonempty(llm_model)) kw.emplace_back("model_name", host.value(Value(*m)));
  if (auto p = nonempty(provider)) kw.emplace_back("llm_provider", normalize_provider(host, p));
  return kw;
}

// Linear search that returns a null Object when the name is absent; generate's coroutine relies on
// this null to fill defaults.
Object keyword(const ObjectKeywords& kw, const std::string& name) {
  for (const auto& [k, v] : kw)
    if (k == name) return v;
  return nullptr;
}

// Wraps each string as a host value, keeping the given order; used to build the positional prompt,
// model_file, data_file arguments.
std::vector<Object> texts(McpHost& host, std::initializer_list<std::string> items) {
  std::vector<Object> out;
  for (const auto& t : items) out.push_back(host.value(Value(t)));
  return out;
}

// The optional asynchronous back end, or null.
Object try_import_linkweave(McpHost& host) {
  // Null when the optional module or its attribute cannot be loaded; generate then takes the
  // synchronous path.
  return host.try_attribute("ostrel.genai.ostrel_generative_linkweave", "generative_solve_async");
}

struct Pair {
  std::string prompt, model_file, data_file;
};

// Generates the model and data files with the asynchronous back end when it
// can be loaded, else with generative_solve; either runs in a worker thread.
Object generate(McpHost& host, const Pair& pair, const Object& iterations, const std::optional<std::string>& llm_model,
                const std::optional<std::string>& provider) {
  // Built in the calling thread, before any worker starts, so a refused provider fails without
  // starting generation.
  const ObjectKeywords kw = llm_kwargs(host, llm_model, provider);
  const std::vector<Object> args = texts(host, {pair.prompt, pair.model_file, pair.data_file});
  Object result;
  if (Object generative_solve_async = try_import_linkweave(host)) {
    // Captures kw, args, iterations and the back end by value because the body runs later in the
    // worker. Unlike the synchronous path, it always passes model_name and llm_provider, filling
    // missing ones from DEFAULT_MODEL and DEFAULT_PROVIDER as they read when it runs.
    Function coro{"_coro", std::nullopt, {}, Type::Dict, [=](McpHost& h, const Args&) {
                    Object model_name = keyword(kw, "model_name");
                    if (!model_name) model_name = h.attribute(kDefaultModelName);
                    Object llm_provider = keyword(kw, "llm_provider");
                    if (!llm_provider) llm_provider = h.attribute(kDefaultProviderName);
                    return h.call_object(generative_solve_async, args,
                                         {{"model_name", model_name},
                                          {"iterations", iterations},
                                          {"return_statistics", h.value(Value(true))},
                                          {"llm_provider", llm_provider}});
                  }};
    coro.mode = Mode::Awaits;
    // Wraps the coroutine description as a host function and waits for its result from a worker
    // thread.
    result = host.run_coroutine_in_worker(host.make_function(coro));
  } else {
    // The synchronous call gets iterations and return_statistics first, then only the LLM keywords
    // that were given, so generative_solve's own defaults apply to the rest.
    ObjectKeywords all{{"iterations", iterations}, {"return_statistics", host.value(Value(true))}};
    all.insert(all.end(), kw.begin(), kw.end());
    result = host.call_in_worker(host.attribute(kGenerativeSolve), args, all);
  }
  // Both paths are held to the same contract: the result is checked against a dict.
  host.check_result(result, Type::Dict);
  return result;
}

Object ask_for_feedback(McpHost& host, const Pair& pair, const std::optional<std::string>& llm_model,
                        const std::optional<std::string>& provider) {
  // Feedback takes no iterations; only the given LLM keywords are passed, so generative_feedback's
  // defaults cover the rest.
  const ObjectKeywords kw = llm_kwargs(host, llm_model, provider);
  return host.call_in_worker(host.attribute(kGenerativeFeedback),
                             texts(host, {pair.prompt, pair.model_file, pair.data_file}), kw);
}

Object list_providers(McpHost& host) {
  std::vector<Object> ids;
  try {
    // Takes the value of each member of the LLMProvider enum; any Error while listing falls back
    // to the fixed three ids below.
    for (const Object& member : host.items(host.attribute(kProviderEnum))) ids.push_back(host.member(member, "value"));
  } catch (const Error&) {
    ids = texts(host, {"openai", "google", "ollama"});
  }
  return host.make_list(ids);
}

Object list_models(McpHost& host, const std::optional<std::string>& provider, const std::optional<std::string>& prefix) {
  // Example: provider "gemini" gives id "google", the loop stops at k = 1, and list_gemini_models
  // is called.
  const std::string id = provider_id(host, provider);
  std::size_t k = 0;
  while (k < std::size(kListerProviders) && kListerProviders[k] != id) ++k;
  if (k == std::size(kListerProviders)) genai::normalize_provider_id(id);  // a rebound DEFAULT_PROVIDER: refused
  ObjectKeywords kw;
  // The prefix is passed only when non-empty, so the lister's own default applies otherwise.
  if (auto p = nonempty(prefix)) kw.emplace_back("prefix", host.value(Value(*p)));
  Object names = host.call_object(host.attribute(kListers[k]), {}, kw);
  host.check_result(names, Type::List);
  return names;
}

// A dict with a single "error" key holding the prefix followed by the error text; insight uses it
// so one failed stage still yields a full result.
Object error_payload(McpHost& host, const std::string& prefix, const Error& e) {
  return host.make_dict({{"error", host.value(Value(prefix + e.what()))}});
}

// The generated files as the LLM wrote them: a failure of the solve, which
// the feedback request carries to the provider, names these, not the
// server's folder.
const app::ModelSource kGeneratedFiles = app::untrusted_source("model.mod", "data.dat");

// Generate, solve, explain. The provider is checked before the artifact
// folder is made, so a refused call leaves no folder behind. The folder
// outlives a call that returns (its files are the result's); a call that
// fails, is cancelled or is cut short by the server's end (also while its
// model is generated or solved) removes it.
Object insight(McpHost& host, const std::string& prompt, const std::optional<std::string>& provider,
               const std::optional<std::string>& llm_model, const Object& iterations, const std::string& solver) {
  // Called only for its checks, with the result dropped: an unknown provider is refused here,
  // before the folder exists.
  llm_kwargs(host, llm_model, provider);
  core::TemporaryFolder folder(host.make_temp_dir("ostrel_mcp_"));
  // Both files share this base inside the folder, for example <folder>/gen_ostrel_<stamp>.mod and
  // .dat.
  const std::string base = folder.path() + "/gen_ostrel_" + app::file_stamp(std::time(nullptr));
  const Pair pair{prompt, base + ".mod", base + ".dat"};

  // Maps an absent string to the host's none value, so the helper operations see None rather than
  // a missing keyword.
  auto optional = [&](const std::optional<std::string>& t) { return host.value(t ? Value(*t) : Value()); };
  // The raw strings are passed, not normalized ones; the helper operations normalize them again
  // through llm_kwargs.
  const ObjectKeywords llm_choice{{"llm_model", optional(llm_model)}, {"provider", optional(provider)}};
  ObjectKeywords generation{{"iterations", iterations}};
  generation.insert(generation.end(), llm_choice.begin(), llm_choice.end());
  // Called by name through the module, like the public generate tool. A generation failure
  // propagates from here, which unwinds the folder.
  Object stats = call_operation(host, kMireloModule, "_generate_with_best_available_backend",
                                texts(host, {pair.prompt, pair.model_file, pair.data_file}), generation);
  // A stop (a cancel, the server's end) that the generation or the solve
  // took as a failure of its own ends the call here: nothing more is asked
  // of the provider, and the folder goes.
  core::check_stop();
  Object results;
  // A solve failure becomes an error payload instead of ending the call, so the provider is still
  // asked to explain what happened.
  try {
    // an LLM wrote the model: no include; the back-end key: every name but "gurobi" is solved with HiGHS
    results = app::run_solve(host, pair.model_file, pair.data_file, solve_backend(host, solver), kSolveName,
                             kGeneratedFiles);
  } catch (const Error& e) {
    results = error_payload(host, "Error solving generated model: ", e);
  }
  core::check_stop();
  // The feedback request reuses the generated files but replaces the user's prompt with the
  // insight request plus the results as JSON.
  const Pair request{kInsightRequest + host.json(results, true), pair.model_file, pair.data_file};
  Object feedback;
  // A feedback failure is also kept as a payload, so the files, stats and results still reach the
  // caller.
  try {
    feedback = call_operation(host, kMireloModule, "_ask_for_feedback",
                              texts(host, {request.prompt, request.model_file, request.data_file}), llm_choice);
  } catch (const Error& e) {
    feedback = error_payload(host, "Error generating feedback: ", e);
  }
  // The markdown report combines the user's original prompt with a summary taken from the
  // feedback, which may be an error payload.
  const std::string markdown = app::insight_report(prompt, app::feedback_summary(host, feedback));
  Object result = host.make_dict({{"model_path", host.value(Value(pair.model_file))},
                                  {"data_path", host.value(Value(pair.data_file))},
                                  {"stats", stats},
                                  {"results", results},
                                  {"feedback", feedback},
                                  {"markdown", host.value(Value(markdown))}});
  // Reached only after every stage has finished; from here the folder and its files outlive the
  // call.
  folder.keep();
  return result;
}

// clang-format off
const char* const kListProvidersDoc =
    "Return supported LLM provider identifiers.\n\n    Returns a list of canonical provider names (strings), e.g.\n    `['openai', 'google', 'ollama']`.\n\n    Returns:\n        A list of provider name strings.\n    ";
// clang-format on
// clang-format off
const char* const kListModelsDoc =
    "List available LLM models for a provider.\n\n    The `provider` argument is normalized (aliases like ``gemini`` ->\n    ``google`` are accepted). When `prefix` is supplied, the returned\n    models are filtered to those starting with the prefix.\n\n    Args:\n        provider: Provider identifier (e.g., ``openai``, ``google``, ``ollama``).\n        prefix: Optional prefix for filtering model names.\n\n    Returns:\n        A list of model names (strings). The exact format depends on the\n        provider but is typically a list of model identifier strings.\n\n    Raises:\n        ValueError: if an unsupported provider is supplied.\n    ";
// clang-format on
// clang-format off
const char* const kListMethodsDoc =
    "List available generative method choices.\n\n    Returns a list of tuples ``(display_name, method_id)`` where\n    ``display_name`` is a human-friendly label and ``method_id`` is the\n    identifier used by the MCP client to select the method.\n    ";
// clang-format on
// clang-format off
const char* const kGenerateDoc =
    "Generate an OPL model and data file from a natural-language prompt.\n\n    This is a potentially long-running operation that uses a generative\n    LLM to produce a `.mod` model file and a `.dat` data file at the\n    specified output paths. The function writes those files as a side\n    effect and returns statistics and metadata describing the\n    generation/refinement process.\n\n    Important: generative backends require appropriate environment\n    variables (for example `OPENAI_API_KEY` or `GEMINI_API_KEY`) to be set.\n\n    Args:\n        prompt: Natural-language problem description.\n        model_file: Path where the generated `.mod` will be written.\n        data_file: Path where the generated `.dat` will be written.\n        llm_model: Optional explicit model identifier to use.\n        provider: Optional LLM provider override.\n        iterations: Number of refinement iterations to run.\n\n    Returns:\n        A dictionary containing generation statistics and metadata. Keys\n        typically include timing, chosen model, and any per-iteration\n        diagnostics; exact contents are backend-dependent.\n\n    Raises:\n        Exceptions raised by the LLM client or I/O operations are\n        propagated to the caller.\n    ";
// clang-format on
// clang-format off
const char* const kAskDoc =
    "Ask an LLM for feedback on an existing OPL model and data file.\n\n    The tool reads the model and data from the supplied filesystem paths\n    and sends a feedback request to the configured LLM provider. The\n    returned value may be a plain string (text feedback) or a structured\n    dictionary containing richer metadata (for example, score, suggested\n    edits, or structured comments) depending on the backend.\n\n    Args:\n        prompt: Question or feedback request about the supplied model/data pair.\n        model_file: Path to an existing `.mod` file (read by the tool).\n        data_file: Path to an existing `.dat` file (read by the tool).\n        llm_model: Optional model name to use.\n        provider: Optional LLM provider.\n\n    Returns:\n        A feedback string or a structured dictionary, backend-dependent.\n\n    Raises:\n        Exceptions from file I/O or the LLM client are propagated.\n    ";
// clang-format on
// clang-format off
const char* const kInsightDoc =
    "Generate, solve, and provide insights on an optimization problem from a prompt.\n\n    This tool creates a model/data pair in a persistent temporary directory,\n    attempts to solve the generated problem, and produces a non-technical summary\n    of the results.\n\n    Returns:\n        A dictionary containing:\n            - model_path: Path to the generated `.mod` file.\n            - data_path: Path to the generated `.dat` file.\n            - stats: Generation statistics.\n            - results: Solver output or an error payload.\n            - feedback: LLM-generated explanation or an error payload.\n            - markdown: A human-readable markdown summary.\n\n        Retention and cleanup:\n                - Artifacts are written into a persistent directory under the system\n                    temporary directory (see `tempfile.gettempdir()`) and are named with\n                    the prefix ``ostrel_mcp_``. Example on macOS: ``/var/folders/.../T/ostrel_mcp_*``.\n                - The directories and files are intentionally persistent and are NOT\n                    removed automatically by this function so the MCP client can access\n                    the produced `.mod`/`.dat` files after the call returns.\n                - The returned ``model_path`` and ``data_path`` point to the exact\n                    files; callers are responsible for removing the artifact directory\n                    when it is no longer needed (either manually or via an explicit\n                    cleanup tool).\n    ";
// clang-format on

}  // namespace

// Returns the solver-name functions followed by the generative helpers and then the public tools.
std::vector<Function> mirelo_functions() {
  using enum Type;
  // A none value used as the default of every optional parameter below.
  const Value none;
  // Dereferences without a check, so it is used only for arguments whose parameters are typed Str.
  auto text = [](McpHost& host, const Object& o) { return *host.text_or_none(o); };
  auto opt = [](McpHost& host, const Object& o) { return host.text_or_none(o); };

  // Argument positions follow the helper's parameter list: 0 to 2 are the pair, 3 is llm_model and
  // 4 is provider.
  const Body ask_body = [=](McpHost& host, const Args& a) {
    return ask_for_feedback(host, {text(host, a[0]), text(host, a[1]), text(host, a[2])}, opt(host, a[3]),
                            opt(host, a[4]));
  };
  const Body list_models_body = [=](McpHost& host, const Args& a) {
    return list_models(host, opt(host, a[0]), opt(host, a[1]));
  };
  const Body list_providers_body = [](McpHost& host, const Args&) { return list_providers(host); };

  std::vector<Function> fs = solver_name_functions();
  fs.push_back({"_normalize_provider", "Normalize supported LLM provider names.", {{"provider", OptStr}}, Str,
                [=](McpHost& host, const Args& a) { return normalize_provider(host, opt(host, a[0])); }});
  fs.push_back({"_build_llm_kwargs",
                "Build kwargs for generative helper calls.",
                {{"llm_model", OptStr, none}, {"provider", OptStr, none}},
                StrDict,
                [=](McpHost& host, const Args& a) {
                  return host.make_dict(llm_kwargs(host, opt(host, a[0]), opt(host, a[1])));
                }});
  fs.push_back({"_run_in_thread",
                "Run a synchronous callable in a dedicated worker thread.",
                {{"func", Callable}, {"args", Any, std::nullopt, Kind::VarPositional},
                 {"kwargs", Any, std::nullopt, Kind::VarKeyword}},
                TypeVar,
                [](McpHost& host, const Args& a) {
                  // Argument 1 holds the collected positional arguments and argument 2 the
                  // collected keyword arguments; both are handed on to call the function in a
                  // worker.
                  return host.call_in_worker(a[0], host.items(a[1]), host.entries(a[2]));
                }});
  fs.push_back({"_run_coro_in_thread",
                "Run an async coroutine safely from a sync context in a worker thread.",
                {{"coro_factory", CoroFactory}},
                TypeVar,
                [](McpHost& host, const Args& a) { return host.run_coroutine_in_worker(a[0]); }});
  fs.push_back({"_try_import_linkweave", "Try to import async Linkweave generation implementation.", {}, std::nullopt,
                [](McpHost& host, const Args&) {
                  Object f = try_import_linkweave(host);
                  // A null back end is turned into the host's none value, because a function
                  // result must be an object.
                  return f ? f : host.value(Value());
                }});
  const std::vector<Param> pair_params{{"prompt", Str}, {"model_file", Str}, {"data_file", Str}};
  // Puts the pair parameters first, so in every function built with it positions 0, 1 and 2 are
  // always prompt, model_file and data_file.
  auto with = [&](std::vector<Param> more) {
    std::vector<Param> ps = pair_params;
    ps.insert(ps.end(), more.begin(), more.end());
    return ps;
  };
  fs.push_back({"_generate_with_best_available_backend",
                "Use async Linkweave if available, otherwise fall back to sync generation.",
                with({{"iterations", Int, Value(5), Kind::KeywordOnly},
                      {"llm_model", OptStr, none, Kind::KeywordOnly},
                      {"provider", OptStr, none, Kind::KeywordOnly}}),
                Dict,
                [=](McpHost& host, const Args& a) {
                  // a[3] to a[5] follow the order of the keyword-only parameters above:
                  // iterations, llm_model, provider.
                  return generate(host, {text(host, a[0]), text(host, a[1]), text(host, a[2])}, a[3],
                                  opt(host, a[4]), opt(host, a[5]));
                }});
  fs.push_back({"_ask_for_feedback", "Get feedback on an existing model/data pair.",
                with({{"llm_model", OptStr, none, Kind::KeywordOnly}, {"provider", OptStr, none, Kind::KeywordOnly}}),
                DictOrStr, ask_body});
  fs.push_back({"list_providers", "List supported LLM providers.", {}, List, list_providers_body});
  // The provider's default is the constant kDefaultProvider, fixed at registration, not the
  // module's DEFAULT_PROVIDER read at call time.
  const std::vector<Param> model_params{{"provider", OptStr, Value(kDefaultProvider)}, {"prefix", OptStr, none}};
  fs.push_back({"list_models", "List available models for a given provider.", model_params, List, list_models_body});

  // each tool hands its arguments to the module's operation of that name
  auto calls = [](const char* operation) -> Body {
    // Passes the tool's arguments on unchanged, so the tool and the operation must declare
    // parameters in the same order.
    return [operation](McpHost& host, const Args& a) { return call_operation(host, kMireloModule, operation, a); };
  };
  // the pair by position, then the keyword-only choices by name
  auto calls_for_pair = [](const char* operation, std::vector<std::pair<const char*, std::size_t>> keywords) -> Body {
    // Maps each keyword name to its argument position in the tool's own parameter list; the
    // helpers take those choices only by keyword.
    return [operation, keywords](McpHost& host, const Args& a) {
      ObjectKeywords kw;
      for (const auto& [name, k] : keywords) kw.emplace_back(name, a[k]);
      return call_operation(host, kMireloModule, operation, {a[0], a[1], a[2]}, kw);
    };
  };
  fs.push_back({"list_providers_tool", kListProvidersDoc, {}, List, calls("list_providers"), true});
  fs.push_back({"list_models_tool", kListModelsDoc, model_params, List, calls("list_models"), true, Mode::Worker});
  // Returns the module's METHODS attribute unchanged, read at each call.
  fs.push_back({"list_methods_tool", kListMethodsDoc, {}, PairList,
                [](McpHost& host, const Args&) { return host.attribute(kMethodsName); }, true});
  // a client's rounds: at least one, and no more than the generation counts
  const Param served_iterations{"iterations", Int, Value(5), Kind::PositionalOrKeyword,
                                IntRange{1, std::numeric_limits<int>::max()}};
  fs.push_back({"generate_tool", kGenerateDoc,
                with({{"llm_model", OptStr, none}, {"provider", OptStr, none}, served_iterations}), Dict,
                calls_for_pair("_generate_with_best_available_backend",
                               {{"iterations", 5}, {"llm_model", 3}, {"provider", 4}}),
                true, Mode::Worker});
  fs.push_back({"ask_tool", kAskDoc, with({{"llm_model", OptStr, none}, {"provider", OptStr, none}}), DictOrStr,
                calls_for_pair("_ask_for_feedback", {{"llm_model", 3}, {"provider", 4}}), true, Mode::Worker});
  // The parameter order here differs from the helpers' order: provider comes before llm_model,
  // then iterations and solver.
  fs.push_back({"insight_tool", kInsightDoc,
                {{"prompt", Str},
                 {"provider", OptStr, none},
                 {"llm_model", OptStr, none},
                 served_iterations,
                 {"solver", Str, Value(kDefaultSolver)}},
                Dict,
                [=](McpHost& host, const Args& a) {
                  // The arguments go on in insight's own order, which matches this tool's
                  // parameters: prompt, provider, llm_model, iterations, solver.
                  return insight(host, text(host, a[0]), opt(host, a[1]), opt(host, a[2]), a[3], text(host, a[4]));
                },
                true, Mode::Worker});
  return fs;
}

}  // namespace ostrel::mcp
