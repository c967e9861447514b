// The interpreter of execute blocks that fill the model's data before the
// constraints. It runs the scripting subset such blocks use: 'var's,
// 'for (var i in S)', counted 'for', 'while' and 'do' loops, 'if'/'else',
// 'break'/'continue', functions of the block with 'return' (their
// parameters and 'var's their own), assignments to locals, to scalar
// parameters, to elements of parameter arrays and to fields of a single
// tuple declared without a value ('=', '+=', '-=', '*=', '/=', '%=', '++',
// '--'), 'S.add(...)' on the model's sets, arrays of the block ('new
// Array()', '[1, 2]', 'a[i]', 'a.length', 'a.push(v)'), arithmetic with the
// scripting language's numbers (every number a double, '/' never
// truncates), comparisons, '&&', '||', '?:', text concatenation with '+',
// the 'Math' and 'Opl' functions (abs, ceil, floor, round, sqrt, exp, log,
// pow, min, max, card, first, last, item, ord), tuple fields (a set field
// is a set), set members and 'size', 'S.get(...)' and 'S.find(...)' of a
// tuple set by its key, and 'thisOplModel.X' for the model's X. 'writeln' and 'write' print nothing; solver settings
// ('cplex.x = ...', 'settings.x = ...') are left aside.
//
// Model data read by the block are copied out of the evaluator once, as
// dense arrays in the order of their index sets; the names written go back
// into the evaluator and the data dictionary when the block ends (an
// inline declaration 'int n = 5;' then reads its value from the data).
// Everything else is refused at the statement or expression concerned:
// changing ranges, members of sets, arrays of tuples or decision variables,
// objects of the script or of the solver, unknown names and functions. A
// block is bounded: its steps (work on long texts and big sets counted by
// their size), the length of the texts it builds, the bytes of the values
// it holds and how deep it nests.
#pragma once

#include <string>
#include <unordered_map>

#include "core/value.h"
#include "frontend/diagnostics.h"
#include "frontend/ground_eval.h"
#include "frontend/model_info.h"
#include "frontend/script/script_ast.h"
#include "frontend/script/script_values.h"

namespace ostrel::frontend::script {

// Statements, loop turns and the work on sizeable values (one step per 64
// bytes of a text, per member of a set indexed) the blocks of a model may
// take together before the one running is stopped.
inline constexpr std::int64_t kMaxSteps = 10'000'000;
// The bytes the values of a block may take in total: its variables and
// arrays, its copies of the model's arrays and sets, and the texts and
// members it puts in them, with what the blocks before it left in the data.
inline constexpr std::int64_t kMaxHeld = 200'000'000;

// What the execute blocks of one model have used so far: the steps they
// took and the bytes of the values they left in the model's data. The
// bounds above hold for the blocks of a model together. A name the blocks
// write again is counted once, at the size its last writer left: the data
// hold one value of it, however many blocks changed it.
struct BlockBudget {
  std::int64_t steps = 0;
  std::int64_t held = 0;  // the sum of `left`
  std::unordered_map<std::string, std::int64_t> left;  // bytes each name written holds in the data
};

// Runs `block` (OplError, located in `src`, when it cannot), within what
// `budget` leaves, and adds what it used to `budget`.
void run_block(const Block& block, const ModelInfo& info, GroundEvaluator& ev, Value& data, const SourceText& src,
               BlockBudget& budget);

}  // namespace ostrel::frontend::script
