/*
 * Builds every text sent to the model, both for generation and for feedback on an existing pair.
 * system fixes the role, the language reference (or a summary of core OPL when none is given) and
 * the answer format. The method id then chooses the instructions in task, the wording of repair
 * after a failed check, and the text fresh_attempt builds for methods that start over each round.
 * Earlier attempts are quoted back in the same fenced form the format asks for. Further builders
 * produce the extra requests of KESTA, chain of experts and reflexion.
 */
#include "genai/prompts.h"

namespace ostrel::genai::prompts {

namespace {

// The role text states the linearity limit, because the model is solved as a linear or
// mixed-integer programme.
const char* kRole =
    "You are an expert in mathematical optimisation who writes models in OPL, the Optimization Programming "
    "Language, for the tool ostrel. ostrel compiles an OPL model file (.mod) and its data file (.dat) into a "
    "linear or mixed-integer programme and solves it with HiGHS. So the model must be linear in its decision "
    "variables: no products or divisions of decision variables, no nonlinear functions of them. Integer and "
    "boolean decision variables and logical constraints (implications, and, or, not) are allowed.";

// Sent in place of the language reference when the grammar text is empty.
const char* kNoGrammar =
    "Use the common core of OPL: declarations such as `int n = ...;`, `range R = 1..n;`, `{string} S = ...;`, "
    "`float c[R] = ...;`, tuples, `dvar float+ x[R];`, `dvar int`, `dvar boolean`, an objective `minimize` or "
    "`maximize` with `sum(i in R) ...`, and `subject to { ... }` with named or unnamed constraints and "
    "`forall(i in R) ...`.";

// The fence info strings here are the same ones fence() is given below, so quoted earlier files
// have exactly the shape the answer must have.
const char* kFormat =
    "Answer format, always:\n"
    "- Give the model file as one fenced code block opened with ```opl model.mod and the data file as one fenced "
    "code block opened with ```opl data.dat. Give each file complete, never a fragment or a diff.\n"
    "- Every number of the problem belongs in the data file; declare it in the model with `= ...;` and give it a "
    "value in the data file under the same name, with the sizes and index sets the model declares.\n"
    "- Use only constructs of the language reference. Declare every name before using it. End every "
    "declaration and constraint with a semicolon.\n"
    "- Put explanations outside the code blocks, and keep them short.";

// The self-check added to the generative, reflexion and tree-of-thoughts instructions.
const char* kChecklist =
    "Before you answer, check: each parameter in the data file matches its declaration (type, index set, "
    "number of entries); indices stay inside their ranges; the objective and every constraint are linear; "
    "the decision variables have the right domains (float+, int+, boolean) and sensible bounds; no constraint "
    "contradicts the data.";

// A trailing newline is added when missing so that the closing ``` always stands on its own line.
// Example: body "x" gives "```opl model.mod\nx\n```\n"; an empty body gives just the two fence
// lines.
std::string fence(const std::string& info, const std::string& body) {
  std::string b = body;
  if (!b.empty() && b.back() != '\n') b += '\n';
  return "```" + info + "\n" + b + "```\n";
}

// When the attempt had no files, only a sentence saying so is returned, without empty fences.
std::string attempt_text(const AttemptReport& r) {
  if (!r.had_files) return "The earlier reply held no model file in a fenced code block.\n";
  return "Earlier model file:\n" + fence("opl model.mod", r.model) + "Earlier data file:\n" +
         fence("opl data.dat", r.data);
}

// Compares exact ids, so callers should pass a normalized id. Any other string, including the
// empty one, falls through to the generative text at the end.
std::string method_instructions(const std::string& method) {
  if (method == "ostrel_standard") return "Write the two files.";
  if (method == "ostrel_chain_of_thought")
    return "Think step by step before writing code. Under a heading \"Reasoning\", work through: (1) the "
           "decisions to be made, (2) the sets and indices, (3) the given data and its units, (4) the decision "
           "variables and their domains, (5) the objective, (6) each constraint in words and then as a formula. "
           "Then write the two files from that reasoning.";
  if (method == "ostrel_kesta")
    return "Translate the structured problem description faithfully: one OPL set or range per index set, one parameter per "
           "parameter, one decision variable per decision, one constraint family per constraint, with the same "
           "names. Then write the two files.";
  if (method == "ostrel_chain_of_experts")
    return "You are the OPL programmer of the team. Implement the modeller's formulation exactly, with its "
           "names, and write the two files.";
  // Reflexion and tree of thoughts get the same text: the bare request plus the checklist.
  if (method == "ostrel_reflexion") return std::string("Write the two files.\n") + kChecklist;
  if (method == "ostrel_tree_of_thoughts") return std::string("Write the two files.\n") + kChecklist;
  // ostrel_generative: a short plan first, then the files, then a self-check.
  return std::string(
             "First write a short plan (at most fifteen lines): the index sets, the parameters with their "
             "values' sources, the decision variables with domains, the objective, and each constraint in one "
             "line. Then write the two files.\n") +
         kChecklist;
}

}  // namespace

std::string system(const std::string& grammar) {
  std::string s = std::string(kRole) + "\n\n";
  // The reference is wrapped in tags and introduced as binding; without it the core-OPL summary
  // stands in.
  if (grammar.empty())
    s += std::string(kNoGrammar) + "\n\n";
  else
    s += "The language that ostrel accepts is described by this reference; write nothing it does not allow.\n"
         "<language-reference>\n" +
         grammar + "\n</language-reference>\n\n";
  // The format rules always come last, after the role and the language text.
  return s + kFormat;
}

std::string task(const std::string& prompt, const std::string& method) {
  return "Problem:\n" + prompt + "\n\n" + method_instructions(method);
}

// Opens with the check's finding. Chain of thought asks for reasoning first; standard gets the
// bare request; every other id, unknown ones included, gets the generic find-and-fix request.
std::string repair(const AttemptReport& report, const std::string& method) {
  std::string s = "ostrel checked your answer. " + report.problem + "\n\n";
  if (method == "ostrel_chain_of_thought")
    s += "Reason step by step about the cause of this failure, name the lines at fault, then give both "
         "corrected files in full.";
  else if (method == "ostrel_standard")
    s += "Give both corrected files in full.";
  else
    s += "Find the cause (quote the line at fault), fix it and anything like it elsewhere in the files, and give "
         "both corrected files in full. Keep what was already right.";
  return s;
}

// Sections go in this order: the task, then the notes as a bulleted list under notes_title (left
// out when empty), then the earlier attempt with its finding only when previous is not null.
std::string fresh_attempt(const std::string& prompt, const std::string& method, const AttemptReport* previous,
                          const std::vector<std::string>& notes, const std::string& notes_title) {
  std::string s = task(prompt, method);
  if (!notes.empty()) {
    s += "\n\n" + notes_title + ":\n";
    for (const auto& n : notes) s += "- " + n + "\n";
  }
  if (previous) {
    s += "\n";
    s += attempt_text(*previous);
    s += "What ostrel found: " + previous->problem + "\nWrite a corrected, complete pair of files.";
  }
  return s;
}

// Three fixed approaches; the vector is built once and shared by all callers.
const std::vector<std::string>& branch_hints() {
  static const std::vector<std::string> hints{
      "Approach: start from the decisions; index every decision variable by the smallest set that fits.",
      "Approach: start from the constraints; write each as one indexed `forall` family over a named set.",
      "Approach: aim for the most compact correct formulation, with tuple sets where the data is sparse.",
  };
  return hints;
}

// Asks for the specification alone, with no code; its six sections follow the same breakdown into
// sets, parameters, variables, objective and constraints used elsewhere.
std::string kesta_specification(const std::string& prompt) {
  return "Problem:\n" + prompt +
         "\n\nDo not write code yet. Extract the knowledge in the problem into a structured specification with "
         "these sections, each entry one line with a short name and its meaning:\n"
         "1. Index sets (with their members or sizes).\n"
         "2. Parameters (with index sets, units and every value given in the problem).\n"
         "3. Decision variables (with index sets and domains: continuous, integer or binary, and bounds).\n"
         "4. Objective (sense and expression in words and as a formula).\n"
         "5. Constraints (each in words and as a formula over the names above).\n"
         "6. Assumptions you had to make.";
}

// The analyst is told to write no formulas and no code, so its notes are prose that
// expert_modeller passes on.
std::string expert_analyst(const std::string& prompt) {
  return "You are the problem analyst of a team that builds optimisation models. Problem:\n" + prompt +
         "\n\nExplain the problem for the modeller: the decisions, the goal, every restriction, the data given "
         "(list every number with its meaning), and any term of the domain that needs a precise reading. State "
         "the assumptions needed where the problem is vague. No formulas and no code.";
}

// Takes the analyst's notes verbatim and asks for a linear algebraic formulation only, with
// reusable names for the programmer step.
std::string expert_modeller(const std::string& prompt, const std::string& analysis) {
  return "You are the mathematical modeller of the team. Problem:\n" + prompt + "\n\nThe analyst's notes:\n" +
         analysis +
         "\n\nWrite the algebraic formulation: index sets, parameters, decision variables with domains, the "
         "objective and every constraint, with short names the programmer can reuse. It must be linear (use "
         "binary variables and big-M or logical constraints for conditions). No code.";
}

// Asks for a diagnosis and the change to make, not full files.
std::string expert_debugger(const std::string& prompt, const AttemptReport& report) {
  return "You are the reviewing expert of the team. Problem:\n" + prompt + "\n\n" + attempt_text(report) +
         "What ostrel found: " + report.problem +
         "\n\nDiagnose the failure: name the cause, the lines at fault, and the exact change to make. Also "
         "point out any part of the model that does not match the problem. No full files.";
}

// Capped at five sentences and no code, so the lesson stays short enough to add to later attempts
// as a note.
std::string reflection(const std::string& prompt, const AttemptReport& report) {
  return "Problem:\n" + prompt + "\n\n" + attempt_text(report) + "What ostrel found: " + report.problem +
         "\n\nReflect on this failed attempt in at most five sentences: what went wrong, why it went wrong, and "
         "what you will do differently next time. Write the lesson so that it helps with a fresh attempt. No "
         "code.";
}

// Unlike system, an empty grammar adds no fallback text and the file format rules are left out;
// the answer is asked for as "## Feedback" and "## Summary" sections.
std::string feedback_system(const std::string& grammar) {
  std::string s = std::string(kRole) + "\n\n";
  if (!grammar.empty())
    s += "The language that ostrel accepts is described by this reference.\n<language-reference>\n" + grammar +
         "\n</language-reference>\n\n";
  return s +
         "You are asked about an existing model file and data file. Answer the request precisely and in the "
         "language of the request. Format your answer as two markdown sections: \"## Feedback\" with the full "
         "answer, then \"## Summary\" with two or three sentences.";
}

// Quotes both files in the same fenced form that generation uses.
std::string feedback_request(const std::string& prompt, const std::string& model, const std::string& data) {
  return "Request:\n" + prompt + "\n\nModel file:\n" + fence("opl model.mod", model) + "\nData file:\n" +
         fence("opl data.dat", data);
}

}  // namespace ostrel::genai::prompts
