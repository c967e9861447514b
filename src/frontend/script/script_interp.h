// The interpreter of execute blocks that fill the model's data before the
// constraints. It runs the scripting subset such blocks use: local 'var's,
// 'for (var i in S)', counted 'for', 'while' and 'do' loops, 'if'/'else',
// 'break'/'continue', assignments to locals, to scalar parameters and to
// elements of parameter arrays ('=', '+=', '-=', '*=', '/=', '%=', '++',
// '--'), arithmetic with the scripting language's numbers (every number a
// double, '/' never truncates), comparisons, '&&', '||', '?:', text
// concatenation with '+', the 'Math' and 'Opl' functions (abs, ceil, floor,
// round, sqrt, exp, log, pow, min, max, card, first, last, item, ord),
// tuple fields, set members and 'size', 'S.get(...)' of a tuple set by its
// key, and 'thisOplModel.X' for the model's X. 'writeln' and 'write' print
// nothing; solver settings ('cplex.x = ...', 'settings.x = ...') are left
// aside.
//
// Model data read by the block are copied out of the evaluator once, as
// dense arrays in the order of their index sets; the names written go back
// into the evaluator and the data dictionary when the block ends (an
// inline declaration 'int n = 5;' then reads its value from the data).
// Everything else is refused at the statement or expression concerned:
// changing sets, tuples or decision variables, objects and arrays of the
// script ('new'), unknown names and functions. The steps a block may take
// are bounded, and so is the length of the texts it builds.
#pragma once

#include "core/value.h"
#include "frontend/diagnostics.h"
#include "frontend/ground_eval.h"
#include "frontend/model_info.h"
#include "frontend/script/script_ast.h"
#include "frontend/script/script_values.h"

namespace ostrel::frontend::script {

// Statements and loop turns one block may take before it is stopped.
inline constexpr std::int64_t kMaxSteps = 10'000'000;
// The bytes the values of one block may take in total: its variables and
// arrays, and the texts and members it puts in the model's data.
inline constexpr std::int64_t kMaxHeld = 200'000'000;

// Runs `block` (OplError, located in `src`, when it cannot).
void run_block(const Block& block, const ModelInfo& info, GroundEvaluator& ev, Value& data, const SourceText& src);

// The value of a declaration without one ('float f[R];', 'T t;', '{T} S;'):
// zeros (texts empty, a tuple of zeros, an empty set) over its index sets.
Value zero_value(const Symbol& sym, const GroundEvaluator& ev, const ModelInfo& info);

}  // namespace ostrel::frontend::script
