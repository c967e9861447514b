// The compiled road of the linear passes writes exactly what the general
// road writes: the same script, the same arrays bit for bit, the same error.
// Each model below is generated twice, once with the general road forced;
// the table says whether the compiled road must have taken part (a shape it
// covers) or not (a shape or datum it leaves to the general road).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codegen/rows/compiled_road_probe.h"
#include "codegen/generator.h"
#include "frontend/compiler.h"
#include "../../frontend/error_line.h"

namespace ostrel::codegen {
namespace {

// Checks that the compiled road of the linear passes writes exactly what the general road writes,
// by generating each model once with the general road forced and once without and comparing the
// results field by field. generate() parses the model and its data, produces the script (or the
// first line of an error) along with the tree and bounds, then parses again on a fresh generator
// to build the model's arrays as hex. A CompiledRoadProbe lives across each generation call and
// counts how often the compiled road ran, which the tests compare with each case's flag. One test
// runs a table of hand-written models, one walks examples/ and the shared corpus, and one checks
// that filters fixing an iterator write what the whole walk writes.
struct Outcome {
  std::string script;  // or the error's first line
  std::string tree;    // the model tree afterwards
  std::string bounds;  // the bounds the constraints recorded
  std::vector<std::string> arrays;  // the finished model's arrays, bytes as hex
  // Runs of the compiled road that the probe counted during generate_code; the tests expect zero
  // whenever the general road is forced.
  std::size_t compiled = 0;
};

// Renders the raw object bytes of every element as two lowercase hex digits, high nibble first, so
// two vectors compare equal only when they are bit-for-bit identical. For example, the single byte
// 0xA5 gives "a5". For doubles, 0.0 and -0.0 differ, and so do NaNs with different payloads; byte
// order is the host's.
template <class T>
std::string bytes_of(const std::vector<T>& v) {
  std::string out;
  // Reading through unsigned char keeps each byte in 0..255, so the shift and the mask below index
  // the 16-entry digit table safely.
  const auto* p = reinterpret_cast<const unsigned char*>(v.data());
  static const char* hex = "0123456789abcdef";
  // The bound counts bytes, not elements: a vector of three doubles gives 24 bytes and 48 digits.
  // An empty vector never enters the loop and yields an empty string.
  for (std::size_t k = 0; k < v.size() * sizeof(T); ++k) {
    out += hex[p[k] >> 4];
    out += hex[p[k] & 15];
  }
  return out;
}

// With general true, the probe forces the general road. The first pass captures the script, tree
// and bounds under error capture. If it fails, the error line becomes the script and the arrays
// stay empty, so two failing roads compare equal only on the same error line. Otherwise a second
// parse and a second generator build the LinearModel whose arrays are compared.
Outcome generate(const std::string& model, const std::string& data_text, bool general) {
  Outcome out;
  const std::optional<std::string> data(data_text);  // outlives the parses below, which keep views of it
  // An empty result means the callable finished without error; otherwise the returned text
  // replaces the script below.
  const std::string error = frontend::error_line([&] {
    frontend::CompiledModel in = frontend::parse_inputs(model, data, {"m.mod", "d.dat"});
    out.script = frontend::run_located(in, [&] {
      // The probe is constructed after the generator and before generate_code, so it is alive for
      // the whole generation it counts.
      SciPyCSCCodeGenerator gen(in.tree, in.data);
      CompiledRoadProbe probe(general);
      std::string script = gen.generate_code();
      // Read right after generate_code. If generation throws, this line and the two after it are
      // skipped, leaving compiled at zero and tree and bounds empty, so a case that ends in an
      // error always reports no compiled runs.
      out.compiled = probe.compiled_runs();
      out.tree = in.tree.repr();
      // The bounds collected by the constraints are shown as lower then upper, separated by a
      // space; an absent side is shown as a default Value, so "none collected" still compares as
      // text.
      out.bounds = gen._collected_lbs.value_or(Value()).repr() + " " + gen._collected_ubs.value_or(Value()).repr();
      return script;
    });
  });
  if (!error.empty()) {
    out.script = error;
    return out;
  }
  // The parse inside the lambda was local to it, so the model is parsed again. The fresh generator
  // and probe keep state from generate_code out of generate_model.
  frontend::CompiledModel in = frontend::parse_inputs(model, data, {"m.mod", "d.dat"});
  SciPyCSCCodeGenerator gen(in.tree, in.data);
  CompiledRoadProbe probe(general);
  const LinearModel m = gen.generate_model();
  // Equality rows first, then inequality rows, each as rows, cols, data and rhs. The fixed order
  // lets the vectors be compared position by position.
  for (const SparseRows* half : {&m.eq, &m.ub}) {
    out.arrays.push_back(bytes_of(half->rows));
    out.arrays.push_back(bytes_of(half->cols));
    out.arrays.push_back(bytes_of(half->data));
    out.arrays.push_back(bytes_of(half->rhs));
  }
  out.arrays.push_back(bytes_of(m.c));
  // The objective offset is wrapped in a one-element vector so that it too is compared bit for bit
  // rather than as a rounded value.
  out.arrays.push_back(bytes_of(std::vector<double>{m.objective_offset}));
  // After the bounds, the vector holds eleven entries: four per half, then c, the offset and the
  // bounds.
  out.arrays.push_back(bytes_of(m.bounds));
  return out;
}

// One row of the table: name labels failures through SCOPED_TRACE, and model and data are the two
// source texts, parsed under the names m.mod and d.dat.
struct Case {
  const char* name;
  const char* model;
  const char* data;
  bool compiled;  // the compiled road must take part
};

// A scalar objective keeps the objective on the general road where only
// the constraints are under test.
const Case kCases[] = {
    {"transport: sums of elements, data times elements in the objective",
     "int m = ...; int n = ...; range I = 1..m; range J = 1..n;\n"
     "int Supply[I] = ...; int Demand[J] = ...; float Cost[I][J] = ...;\n"
     "dvar float+ Ship[I][J];\n"
     "minimize sum(i in I, j in J) Cost[i][j] * Ship[i][j];\n"
     "subject to {\n"
     "  forall(i in I) ctSupply: sum(j in J) Ship[i][j] <= Supply[i];\n"
     "  forall(j in J) ctDemand: sum(i in I) Ship[i][j] >= Demand[j];\n"
     "}\n",
     "m = 3; n = 2; Supply = [5, 6, 7]; Demand = [4, 8]; Cost = [[1.5, 2], [0.1, 0.7], [3, 0.2]];\n", true},
    {"production: index arithmetic, literal indices, constants on both sides, two sums in the objective",
     "int P = ...; int T = ...; range Ps = 1..P; range Ts = 1..T;\n"
     "int Demand[Ps][Ts] = ...; int Init[Ps] = ...; float Hold[Ps] = ...; int Use[1..2][Ps] = ...;\n"
     "dvar float+ Make[Ps][Ts]; dvar float+ Inv[Ps][Ts];\n"
     "maximize sum(p in Ps, t in Ts) Demand[p][t] * Make[p][t] - sum(p in Ps, t in Ts) Hold[p] * Inv[p][t];\n"
     "subject to {\n"
     "  forall(p in Ps) Inv[p][1] == Init[p] + Make[p][1] - Demand[p][1];\n"
     "  forall(p in Ps, t in 2..T) Inv[p][t] == Inv[p][t-1] + Make[p][t] - Demand[p][t];\n"
     "  forall(r in 1..2, t in Ts) sum(p in Ps) Use[r][p] * Make[p][t] <= 100 - t;\n"
     "}\n",
     "P = 3; T = 4; Demand = [[1,2,3,4],[5,6,7,8],[9,10,11,12]]; Init = [1, 0, 2]; Hold = [0.5, 0.25, 1.5];\n"
     "Use = [[1, 2, 3], [3, 2, 1]];\n",
     true},
    {"warehouse: data factors on both sides, a sum equal to a number, elements on both sides",
     "int W = ...; int S = ...; range Ws = 1..W; range Ss = 1..S;\n"
     "int Fixed[Ws] = ...; int Cap[Ws] = ...; int Dem[Ss] = ...; int SC[Ss][Ws] = ...;\n"
     "dvar boolean Open[Ws]; dvar float+ Sup[Ss][Ws];\n"
     "minimize sum(w in Ws) Fixed[w] * Open[w] + sum(s in Ss, w in Ws) SC[s][w] * Sup[s][w];\n"
     "subject to {\n"
     "  forall(s in Ss) sum(w in Ws) Sup[s][w] == 1;\n"
     "  forall(w in Ws) sum(s in Ss) Dem[s] * Sup[s][w] <= Cap[w] * Open[w];\n"
     "  forall(s in Ss, w in Ws) Sup[s][w] <= Open[w];\n"
     "}\n",
     "W = 2; S = 3; Fixed = [10, 12]; Cap = [5, 6]; Dem = [1, 2, 3]; SC = [[1, 2], [3, 4], [5, 6]];\n", true},
    {"sums next to other operands, literal and named factors, scalar names, one comparison, a block body",
     "int n = ...; range I = 1..n; float P[I] = ...; float k = ...; float cap = ...;\n"
     "dvar float+ x[I][1..2]; dvar float+ y[I]; dvar float z;\n"
     "minimize z;\n"
     "subject to {\n"
     "  forall(i in I) {\n"
     "    sum(j in 1..2) x[i][j] - y[i] + 3 <= P[i];\n"
     "    y[i] - sum(j in 1..2) 2 * x[i][j] >= sum(j in 1..2) x[i][j] * k - P[i];\n"
     "    sum(j in 1..2) x[i][j] + sum(j in 1..2) 0.5 * x[i][j] == z - cap;\n"
     "    2.5 - (y[i] + z) <= cap + k * y[i];\n"
     "  }\n"
     "  sum(i in I, j in 1..2) P[i] * x[i][j] + z >= 1;\n"
     "  z + cap >= k;\n"
     "}\n",
     "n = 3; P = [1.25, 2, 0.1]; k = 0.3; cap = 7;\n", true},
    {"equal columns merge in term order, vanishing sums leave the row",
     "int n = ...; range I = 1..n; float A[I] = ...; float B[I] = ...;\n"
     "dvar float+ x[I]; dvar float+ w;\n"
     "minimize w;\n"
     "subject to {\n"
     "  forall(i in I) A[i] * x[i] + 0.2 * x[i] + B[i] * x[i] - x[i] + w <= A[i] + B[i] + 0.1;\n"
     "  forall(i in I) x[i] - x[i] + w >= 0.3;\n"
     "}\n",
     "n = 3; A = [0.1, 0.7, 1e-13]; B = [0.2, -0.9, 0.4];\n", true},
    {"variables over a set of strings, set-indexed sums",
     "{string} S = ...; int n = ...; range I = 1..n;\n"
     "dvar float+ x[S][I]; dvar float+ y[S];\n"
     "minimize sum(s in S, i in I) x[s][i];\n"
     "subject to {\n"
     "  forall(s in S) sum(i in I) x[s][i] - y[s] >= 1;\n"
     "  forall(i in I) sum(s in S) x[s][i] <= 4;\n"
     "}\n",
     "S = {\"b\", \"a\", \"c\"}; n = 2;\n", true},
    {"filtered foralls, the filter read per combination",
     "int n = ...; range I = 1..n; float P[I] = ...; dvar float+ x[I][I]; dvar float z; minimize z;\n"
     "subject to {\n"
     "  forall(i in I, j in I : i != j) x[i][j] + x[j][i] <= z;\n"
     "  forall(i in I : P[i] > 1) sum(j in I) P[j] * x[i][j] >= P[i];\n"
     "}\n",
     "n = 3; P = [2, 0.5, 3];\n", true},
    {"filtered sums, loop values as factors",
     "int n = ...; range I = 1..n; float P[I] = ...; dvar float+ x[I][I]; dvar float z; minimize z;\n"
     "subject to {\n"
     "  forall(i in I) sum(j in I : j != i) x[i][j] - sum(j in I : P[j] > 1) i * x[j][i] <= z;\n"
     "  sum(i in I, j in I : i < j && P[i] < P[j]) (P[j] - P[i]) * x[i][j] >= z;\n"
     "}\n",
     "n = 4; P = [2, 0.5, 3, 1];\n", true},
    {"data over named sets and key/value data, as factors and as constants",
     "{string} S = ...; int n = ...; range I = 1..n; float P[S] = ...; float Q[I] = ...; float U[S][I] = ...;\n"
     "dvar float+ x[S]; dvar float+ y[I]; dvar float z; minimize z;\n"
     "subject to {\n"
     "  forall(s in S) x[s] + z <= P[s];\n"
     "  forall(i in I) Q[i] * y[i] + z <= Q[i] + 1;\n"
     "  forall(i in I) sum(s in S) U[s][i] * x[s] - Q[i] >= y[i] - sum(s in S) P[s];\n"
     "}\n",
     "S = {\"a\", \"b\"}; n = 2; P = #[\"a\": 1, \"b\": 2]#; Q = #[1: 3, 2: 4]#; U = [[1, 2], [3, 4]];\n", true},
    {"expressions the evaluator reads: of data, negated elements, data times a scalar variable, sums of data, "
     "elements indexed by a datum",
     "int n = ...; range I = 1..n; float P[I] = ...; float k = ...; int m = ...;\n"
     "dvar float+ x[I]; dvar float z; minimize z;\n"
     "subject to {\n"
     "  forall(i in I) x[i] + P[m] * x[m] <= P[m] + k;\n"
     "  forall(i in I) -x[i] + z - sum(j in I) P[j] >= 1;\n"
     "  forall(i in I) (P[i] + k) * x[i] + P[i] / 3 * z <= k * P[i] - i;\n"
     "  forall(i in I) sum(j in I) (P[j] - i) * x[j] + z >= (i + 1) * k;\n"
     "}\n",
     "n = 3; P = [2, 0.5, 3]; k = 0.1; m = 2;\n", true},
    {"nested foralls, filters that keep out the combinations the body cannot read",
     "int n = ...; range I = 1..n; float P[1..n-1] = ...; dvar float+ x[I][I]; dvar float z; minimize z;\n"
     "subject to {\n"
     "  forall(i in I) forall(j in I : j != i) x[i][j] + x[j][i] <= z;\n"
     "  forall(i in I : i > 1) { x[i][i] + z <= P[i-1]; forall(j in I) x[i][j] >= P[i-1] - z; }\n"
     "  forall(i in I) sum(j in I : j < i) P[j] * x[i][j] <= z;\n"
     "}\n",
     "n = 3; P = [0.5, 2];\n", true},
    {"simple bounds recorded per combination, parentheses taken off the sides",
     "int n = ...; range I = 1..n; dvar float x[I]; dvar float y[I][I]; dvar float z; minimize z;\n"
     "subject to {\n"
     "  forall(i in I) x[i] <= 3;\n"
     "  forall(i in I) -1.5 <= x[i];\n"
     "  forall(i in I, j in I) y[i][j] == 2;\n"
     "  z >= 0;\n"
     "  forall(i in I) (x[i] + z) <= (3);\n"
     "  forall(i in I) z >= ((x[i]));\n"
     "}\n",
     "n = 3;\n", true},
    {"domains that depend on outer loop values",
     "int n = ...; range I = 1..n; float P[I] = ...; dvar float+ x[I][I]; dvar float z;\n"
     "minimize sum(i in I, j in i..n) P[j] * x[i][j] + z;\n"
     "subject to {\n"
     "  forall(i in I, j in i..n) x[i][j] + x[j][i] <= z;\n"
     "  forall(i in I) sum(j in 1..i) x[i][j] >= P[i] - i;\n"
     "  forall(i in I) forall(j in i+1..n) x[i][j] - x[j-1][i] <= P[j] * x[i][i] + z;\n"
     "  forall(i in I, j in i..n, k in j..n) x[i][k] + x[j][k] <= 2 * z;\n"
     "}\n",
     "n = 4; P = [2, 0.5, 3, 1];\n", true},
    {"tuples written in a reference: keys of keyed sets, whole members, beside loop values",
     "tuple product { key string name; float weight; }\n"
     "tuple plant { key string name; float cap; }\n"
     "tuple demand { key string product; key string plant; float amount; }\n"
     "tuple pair { int a; int b; }\n"
     "{product} Products = ...; {plant} Plants = ...; {demand} Demands = ...; {pair} Pairs = ...;\n"
     "dvar float+ Ship[Products][Plants][1..2]; dvar float+ y[Pairs][1..2]; dvar float z; minimize z;\n"
     "subject to {\n"
     "  forall(d in Demands) sum(k in 1..2) Ship[<d.product>][<d.plant>][k] >= d.amount;\n"
     "  forall(d in Demands, k in 1..2) Ship[<d.product>][<d.plant>][k] + z <= 9;\n"
     "  forall(p in Pairs, k in 1..2) y[<p.a, p.b>][k] - y[<p.b, p.a>][3 - k] <= z;\n"
     "}\n",
     "Products = {<\"a\", 1.5>, <\"b\", 2>}; Plants = {<\"p\", 3>, <\"q\", 4>};\n"
     "Demands = {<\"a\", \"q\", 1.25>, <\"b\", \"p\", 2>, <\"b\", \"q\", 0.5>};\n"
     "Pairs = {<1, 2>, <2, 1>, <3, 3>};\n",
     true},
    {"fields of a loop's member as factors (ints, floats, an integer past 2^53), sums grouped by a field",
     "tuple item { key string name; string cat; int w; float v; }\n"
     "{item} Items = ...; {string} Cats = ...; dvar float+ take[Items]; dvar float z;\n"
     "maximize sum(i in Items) i.v * take[i] - z;\n"
     "subject to {\n"
     "  sum(i in Items) i.w * take[i] <= 40;\n"
     "  forall(i in Items) i.v * take[i] + i.w * take[i] <= 7;\n"
     "  forall(c in Cats) sum(i in Items : i.cat == c) i.w * take[i] <= z;\n"
     "  forall(c in Cats) z - sum(i in Items : c == i.cat) take[i] + sum(i in Items) i.v * take[i] >= 1;\n"
     "  forall(c in Cats) sum(i in Items) (i.w + 1) * take[i] - (sum(i in Items : i.cat == c) take[i]) >= 0;\n"
     "}\n",
     "Items = {<\"a\", \"p\", 3, 0.1>, <\"b\", \"q\", -2, 2.675>, <\"c\", \"p\", 0, 1e-7>}; Cats = {\"p\", \"q\", \"r\"};\n",
     true},
    {"a field of a loop's member that no double holds, after rows were written",
     "tuple item { key string name; int w; } {item} Items = ...; dvar float+ take[Items]; dvar float z; minimize z;\n"
     "subject to { forall(j in Items) sum(i in Items) i.w * take[i] <= z + j.w; sum(i in Items) i.w * take[i] >= 1; }\n",
     "Items = {<\"a\", 3>, <\"b\", 9007199254740993>};\n", false},
    {"terms of a sum that are products without a variable's element as an operand (expressions of a dexpr)",
     "int n = ...; range J = 1..n; float w[J] = ...; float p[J] = ...; int k[J] = ...; dvar float+ x[J][1..2];\n"
     "dexpr float c[j in J] = sum(t in 1..2) (t + p[j]) * x[j][t];\n"
     "dexpr float d[j in J] = sum(t in 1..2) (k[j] - t) * x[j][t];\n"
     "minimize sum(j in J) w[j] * c[j] + sum(j in J) k[j] * d[j];\n"
     "subject to {\n"
     "  forall(j in J) sum(i in J) w[i] * c[i] + w[j] * c[j] >= 1;\n"
     "  forall(j in J) sum(i in J) 3 * (k[i] * x[i][1]) - sum(i in J) 0.1 * d[i] <= 2.3 * p[j];\n"
     "  forall(j in J) sum(i in J) x[i][1] * 7 * 2.3 + x[j][2] * 7 * 2.3 >= 1;\n"
     "  sum(i in J) x[i][2] * 7 * 2.3 >= 1;\n"
     "}\n",
     "n = 3; w = [0.1, 7, 2.3]; p = [0.2, 1e-7, 3]; k = [3, -4, 0];\n", true},
    {"a sum grouped by a field that the general road walks member by member (an empty set)",
     "tuple item { key string name; string cat; } {item} Items = ...; {item} None = ...; {string} Cats = ...;\n"
     "dvar float+ take[Items]; dvar float z; minimize z;\n"
     "subject to { forall(c in Cats) sum(i in Items : i.cat == c) take[i] + sum(n in None : n.cat == c) z >= 1; }\n",
     "Items = {<\"a\", \"p\">, <\"b\", \"q\">}; None = {}; Cats = {\"p\", \"q\"};\n", false},
    {"a tuple written in a reference that is no member of the set, after rows were written",
     "tuple pair { int a; int b; } {pair} Pairs = ...; {pair} Q = ...;\n"
     "dvar float+ y[Pairs][1..2]; dvar float z; minimize z;\n"
     "subject to { forall(q in Q, k in 1..2) y[<q.a, q.b>][k] <= z; }\n",
     "Pairs = {<1, 2>, <2, 1>}; Q = {<1, 2>, <2, 2>};\n", false},
    {"factors computed from numbers: products no double holds, quotients, negations, integer steps",
     "{string} S = ...; int n = ...; range I = 1..n; float A[I] = ...; float B[S] = ...; int K[I] = ...;\n"
     "dvar float+ x[I][S]; dvar float z;\n"
     "minimize sum(i in I, s in S) A[i] * B[s] * x[i][s] + sum(i in I, s in S) (A[i] - B[s]) / 3 * x[i][s]\n"
     "  - sum(i in I, s in S) x[i][s] * -(K[i] * 2 - 1) + sum(i in I, s in S) (K[i] + i) * 0.1 * x[i][s] + z;\n"
     "subject to {\n"
     "  forall(i in I) sum(s in S) A[i] * B[s] * x[i][s] <= 10;\n"
     "  forall(s in S) sum(i in I) (K[i] + 1) * 0.5 * x[i][s] >= z;\n"
     "}\n",
     "S = {\"a\", \"b\"}; n = 3; A = [524.0999999999999, 0.1, 1.9]; B = #[\"a\": 1.9, \"b\": 0.3]#;\n"
     "K = [1, 2, 7];\n",
     true},
    {"sums under a minus, divided by a number, times a number, in rows and in the objective (dexprs)",
     "int n = ...; range I = 1..n; range S = 1..3; float r[S][I] = ...; float lam = ...; float alpha = ...;\n"
     "int nS = ...; int k = ...; dvar float+ w[I]; dvar float v; dvar float+ z[S];\n"
     "dexpr float mean = sum(s in S, i in I) r[s][i] * w[i] / nS;\n"
     "dexpr float cv = v + sum(s in S) z[s] / ((1 - alpha) * nS);\n"
     "maximize mean - lam * cv - 2 * sum(i in I) (w[i] - 0.1) / 3 + k * (v - sum(s in S) -z[s] / 10);\n"
     "subject to {\n"
     "  forall(s in S) tail: z[s] >= -sum(i in I) r[s][i] * w[i] - v;\n"
     "  forall(s in S) -(sum(i in I) w[i] / 3 - z[s]) <= 1 - -sum(i in I) 0.5 * w[i];\n"
     "  forall(s in S) 3 * (z[s] + 0.1) - sum(i in I) 2 * (w[i] + r[s][i]) <= 7 / nS + k * sum(i in I) w[i] / 4;\n"
     "  forall(s in S) sum(i in I) (r[s][i] * w[i] - v) / 1000 + -(z[s] / 3) >= -(2.675 / nS);\n"
     "  sum(i in I) w[i] == 1;\n"
     "}\n",
     "n = 3; r = [[0.1, 0.7, 1e-7], [2.675, -0.3, 0.333333333333333], [1, 2, 3]]; lam = 0.3; alpha = 0.95;\n"
     "nS = 3; k = 7;\n",
     true},
    {"data over tuple sets and sets of texts as factors, tuple patterns, keys written from a pattern's fields",
     "tuple raw { key string name; float cost; }\n"
     "tuple prod { key string name; float demand; }\n"
     "tuple spec { key string p; key string q; float lo; float hi; }\n"
     "{raw} Raws = ...; {prod} Prods = ...; {string} Nut = ...; {int} K = ...;\n"
     "float content[Raws][Nut] = ...; int w[Nut][Prods] = ...; float v[K][Nut] = ...; {spec} Specs = ...;\n"
     "dvar float+ use[Raws][Prods]; dvar float+ make[Prods];\n"
     "minimize sum(r in Raws, p in Prods) r.cost * use[r][p] - sum(p in Prods, q in Nut) w[q][p] * make[p];\n"
     "subject to {\n"
     "  forall(<pn, qn, lo, hi> in Specs) {\n"
     "    low: sum(r in Raws) content[r][qn] * use[r][<pn>] >= lo * make[<pn>];\n"
     "    high: sum(r in Raws) use[r][<pn>] * content[r][qn] - hi * make[<pn>] <= 0;\n"
     "  }\n"
     "  forall(s in Specs) sum(r in Raws) content[r][s.q] * use[r][<s.p>] <= 3;\n"
     "  forall(q in Nut) sum(p in Prods) w[q][p] * make[p] <= 10;\n"
     "  forall(k in K) sum(q in Nut, p in Prods) v[k][q] * make[p] >= -1;\n"
     "  forall(p in Prods) make[p] == sum(r in Raws) use[r][p];\n"
     "}\n",
     "Raws = {<\"a\", 1.5>, <\"b\", 2>, <\"c\", 0.1>}; Prods = {<\"x\", 3>, <\"y\", 4>}; Nut = {\"n1\", \"n2\"};\n"
     "K = {3, 1}; content = [[0.5, -0.25], [0, 1e-7], [2.675, 0.333333333333333]]; w = [[1, 2], [3, -4]];\n"
     "v = [[0.1, -2], [7, 0]];\n"
     "Specs = {<\"x\", \"n1\", 0.1, 0.9>, <\"y\", \"n2\", -0.5, 2.5>, <\"x\", \"n2\", 0, 1>};\n",
     true},
    // left to the general road: shapes
    {"a domain that depends on a loop value, with a filter over the dependent loop",
     "int n = ...; range I = 1..n; dvar float+ x[I]; dvar float z; minimize z;\n"
     "subject to { forall(i in I, j in i..n : j != i) x[i] + x[j] <= z; }\n",
     "n = 3;\n", true},
    {"filters read directly: arithmetic, !, unary minus, && and ||, scalars, data, fractional loop values",
     "int n = ...; range I = 1..n; float P[I] = ...; {float} F = ...; float k = ...;\n"
     "dvar float+ x[I][I]; dvar float+ y[F]; dvar float z; minimize z;\n"
     "subject to {\n"
     "  forall(i in I, j in I : !(i == j) && (i + 2 * j > n || j == 1)) x[i][j] <= z + i;\n"
     "  forall(i in I : -P[i] * k >= -1) x[i][i] >= i - z;\n"
     "  forall(f in F : f * 2 != 3 && f <= P[2]) y[f] + z >= f;\n"
     "  forall(i in I) sum(j in I : P[j] + 1 < i || j - i == 1) P[j] * x[i][j] <= z;\n"
     "}\n",
     "n = 4; P = [2, 0.5, 3, 1]; F = {0.5, 1.5, 2, 2.5}; k = 0.5;\n", true},
    {"filters read directly that meet an element outside the data: the general road decides",
     "int n = ...; range I = 1..n; float P[1..2] = ...; dvar float+ x[I]; dvar float z; minimize z;\n"
     "subject to { forall(i in I : P[i] > 0) x[i] <= z; }\n",
     "n = 3; P = [1, 2];\n", false},
    {"a filter over texts: the general road decides",
     "{string} S = ...; dvar float+ x[S]; dvar float z; minimize z;\n"
     "subject to { forall(s in S, t in S : s != t) x[s] + x[t] <= z; }\n",
     "S = {\"a\", \"b\"};\n", false},
    {"a parenthesized element against a number, a strict comparison",
     "int n = ...; range I = 1..n; dvar float+ x[I]; dvar float z; minimize z;\n"
     "subject to { forall(i in I) (x[i]) <= 3; forall(i in I) x[i] + z < 4; }\n",
     "n = 3;\n", false},
    {"a filter over decision variables",
     "int n = ...; range I = 1..n; dvar float+ x[I]; dvar float z; minimize z;\n"
     "subject to { forall(i in I : x[i] >= 1) x[i] + z <= 3; }\n",
     "n = 2;\n", false},
    {"a datum that is not a number",
     "{string} S = ...; string Name[S] = ...; dvar float+ x[S]; dvar float z; minimize z;\n"
     "subject to { forall(s in S) x[s] + z <= Name[s]; }\n",
     "S = {\"a\", \"b\"}; Name = #[\"a\": \"p\", \"b\": \"q\"]#;\n", false},
    {"a product of two variables",
     "int n = ...; range I = 1..n; dvar float+ x[I]; dvar float+ y[I]; dvar float z; minimize z;\n"
     "subject to { forall(i in I) x[i] * y[i] + z <= 3; }\n",
     "n = 2;\n", false},
    {"a truth in a sum",
     "int n = ...; range I = 1..n; dvar float+ x[I][I]; dvar boolean b[I]; dvar float z; minimize z;\n"
     "subject to { sum(i in I) (x[i][i] >= 1) <= 1; }\n",
     "n = 2;\n", false},
    {"an element outside the data",
     "int n = ...; range I = 1..n; float P[1..2] = ...; dvar float+ x[I]; dvar float z; minimize z;\n"
     "subject to { forall(i in I) x[i] + z <= P[i]; }\n",
     "n = 3; P = [1, 2];\n", false},
    {"a computed factor with an integer past 2^53",
     "int n = ...; range I = 1..n; float A[I] = ...; int K[I] = ...; dvar float+ x[I]; dvar float z;\n"
     "minimize sum(i in I) (K[i] * 2 - 1) * A[i] * x[i] + z;\n"
     "subject to { forall(i in I) (K[i] + 1) * 0.5 * x[i] >= z; }\n",
     "n = 2; A = [0.1, 1.9]; K = [1, 9007199254740993];\n", false},
    {"an element outside the variable",
     "int n = ...; range I = 1..n; dvar float+ x[I]; dvar float z; minimize z;\n"
     "subject to { forall(i in I) x[i] + x[i+1] <= z; }\n",
     "n = 3;\n", false},
    {"an objective term outside the data",
     "int n = ...; range I = 1..n; float P[1..2] = ...; dvar float+ x[I]; minimize sum(i in I) P[i] * x[i];\n"
     "subject to { forall(i in I) x[i] - x[i] >= 0; }\n",
     "n = 3; P = [1, 2];\n", false},
    {"loop values the direct reading does not take, after rows were written",
     "{float} F = ...; float P[1..3] = ...; dvar float+ x[1..3]; dvar float z; minimize z;\n"
     "subject to { forall(f in F) x[f] + z <= P[f] + f; }\n",
     "F = {1, 2.0, 3}; P = [4, 5, 6];\n", false},
    {"an infinite side after rows were written, a row that never holds",
     "int n = ...; range I = 1..n; float U[I] = ...; float L = ...; dvar float+ x[I]; dvar float z; minimize z;\n"
     "subject to { forall(i in I) x[i] + z <= U[i]; forall(i in I) x[i] - z >= L; }\n",
     "n = 3; U = [1, infinity, 3]; L = infinity;\n", false},
    {"a side that is not a number (infinity - infinity) after rows were written",
     "int n = ...; range I = 1..n; float U[I] = ...; dvar float+ x[I]; dvar float z; minimize z;\n"
     "subject to { forall(i in I) x[i] + z + U[i] <= 4 + U[i]; }\n",
     "n = 3; U = [1, infinity, 3];\n", false},
};

// Each case is generated on the forced general road and on the normal road. Everything both
// produce must match, and whether the compiled road ran must equal the case's flag.
TEST(CompiledRoadTest, WritesWhatTheGeneralRoadWrites) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome general = generate(c.model, c.data, true);
    const Outcome compiled = generate(c.model, c.data, false);
    // Forcing the general road must keep the compiled road out entirely, not merely outvoted.
    EXPECT_EQ(general.compiled, 0u);
    // Both a script and an error line are non-empty, so this rules out two roads that produced
    // nothing and would otherwise compare equal.
    EXPECT_FALSE(general.script.empty());
    EXPECT_EQ(compiled.script, general.script);
    EXPECT_EQ(compiled.tree, general.tree);
    EXPECT_EQ(compiled.bounds, general.bounds);
    EXPECT_EQ(compiled.arrays, general.arrays);
    // An exact match in both directions: a case marked false fails if the compiled road took even
    // one run, and a case marked true fails if it took none.
    EXPECT_EQ(compiled.compiled > 0, c.compiled);
  }
}

// The models of examples/ and of the shared corpus, each with every data
// file of its name: both roads write the same, and the compiled road takes
// part somewhere (the corpus is not all left to the general road).
TEST(CompiledRoadTest, ModelsOfTheExamplesAndTheCorpusWriteTheSame) {
  namespace fs = std::filesystem;
  // OSTREL_SOURCE_DIR must be defined by the build as a path to the source root.
  const fs::path root = fs::path(OSTREL_SOURCE_DIR);
  std::vector<fs::path> folders{root / "examples"};
  // the shared corpus beside the checkout; under CI (CI or OSTREL_CI set) it must be there
  const fs::path corpus = root / ".." / "shared" / "corpus";
  // Outside CI, a missing corpus is tolerated and only examples/ is walked.
  if (fs::is_directory(corpus)) {
    folders.push_back(corpus);
  } else {
    bool ci = false;
    // A variable counts as set when it is non-empty and is neither "0" nor "false". For example,
    // CI=1 or CI=yes turns the check on, while CI=0, CI=false or an empty CI leaves it off. Either
    // of the two names is enough.
    for (const char* name : {"CI", "OSTREL_CI"}) {
      const char* v = std::getenv(name);
      ci = ci || (v && *v && std::strcmp(v, "0") != 0 && std::strcmp(v, "false") != 0);
    }
    // ADD_FAILURE records the failure but lets the test go on with examples/ alone.
    if (ci) ADD_FAILURE() << "the shared corpus is not beside the checkout: " << corpus;
  }
  // Reads the whole file as bytes, with no newline translation, so the text passed to the parser
  // is exactly the file's contents.
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  std::size_t compiled = 0;
  for (const fs::path& folder : folders) {
    // Every .mod file at any depth is a model; its data files are looked for only in its own
    // directory.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.path().extension() != ".mod") continue;
      const std::string model = read(entry.path());
      std::vector<fs::path> data;
      for (const auto& other : fs::directory_iterator(entry.path().parent_path())) {
        const std::string name = other.path().filename().string();
        // rfind(stem, 0) == 0 is a prefix test on the file name. For transport.mod it takes
        // transport.dat, transport2.dat and transport_small.dat; a short stem such as "a" also
        // takes ab.dat.
        if (other.path().extension() == ".dat" && name.rfind(entry.path().stem().string(), 0) == 0) {
          data.push_back(other.path());
        }
      }
      // With no matching data file, one empty path is queued, so the model is still generated
      // once, with empty data text.
      if (data.empty()) data.emplace_back();
      for (const fs::path& dat : data) {
        SCOPED_TRACE(entry.path().string() + " + " + dat.string());
        const std::string data_text = dat.empty() ? std::string() : read(dat);
        const Outcome general = generate(model, data_text, true);
        const Outcome fast = generate(model, data_text, false);
        EXPECT_EQ(fast.script, general.script);
        EXPECT_EQ(fast.arrays, general.arrays);
        EXPECT_EQ(fast.tree, general.tree);
        EXPECT_EQ(fast.bounds, general.bounds);
        // Runs are summed over every model and data pair, so the check after the loops asks only
        // that the compiled road took part somewhere, not in each model.
        compiled += fast.compiled;
      }
    }
  }
  EXPECT_GT(compiled, 0u);
}

// Filters that fix an iterator (j == i, r.p == p, either way round) bind
// it to the members that match instead of walking the whole product. The
// same model with each such equality hidden behind "|| 0 == 1" (a filter
// nothing is fixed by, so every combination is walked and decided) must
// write the same arrays and bounds, on both roads.
struct FixedCase {
  // Labels failures through SCOPED_TRACE.
  const char* name;
  const char* model;  // "@" marks where the " || 0 == 1" goes
  const char* data;
  bool compiled;  // the compiled road must take part (with the filters as written)
};

// The "@" sits right after the equality it hides. For example, "(i == j@) && P[j] > 1" becomes "(i
// == j || 0 == 1) && P[j] > 1", and the parentheses keep the hidden disjunction inside the first
// operand. In "j == i + 1 && (k == j@)" only the k equality is hidden, so j stays fixed. Because 0
// == 1 is false, each filter keeps the truth value it had.
const FixedCase kFixedCases[] = {
    {"forall over a range, either side, with another condition",
     "int n = ...; range I = 1..n; float P[I] = ...; dvar float+ x[I][I]; dvar float+ z; minimize z;\n"
     "subject to {\n"
     "  forall(i in I, j in I : j == i@) x[i][j] + z >= P[i];\n"
     "  forall(i in I, j in I : (i == j@) && P[j] > 1) x[i][j] <= 10 * z;\n"
     "  forall(i in I, j in I, k in 1..n : j == i + 1 && (k == j@)) x[i][k] + x[j][i] <= z + P[k];\n"
     "  forall(i in I, j in i..n : j == i + 1@) x[i][j] <= z;\n"
     "  forall(i in 1..3, j in 1..3 : j == i@) x[i][j] <= i;\n"
     "  forall(i in I) forall(j in I : j == i - 1@) x[j][i] >= P[j] - z;\n"
     "}\n",
     "n = 4; P = [1, 2.5, 0.5, 3];\n", true},
    {"sums in rows and in the objective, values from data that no member equals",
     "int n = ...; range I = 1..n; float P[I] = ...; float D[I] = ...; dvar float+ x[I][I]; dvar float+ z;\n"
     "minimize z + sum(i in I, j in I : i == j@) P[i] * x[i][j];\n"
     "subject to {\n"
     "  forall(i in I) sum(j in I : j == i@) x[i][j] + sum(j in I : D[i] == j@) P[j] * x[j][i] >= P[i];\n"
     "  forall(i in I) sum(j in I, k in I : k == j && (i == j@)) x[j][k] <= z;\n"
     "}\n",
     "n = 4; P = [1, 2.5, 0.5, 3]; D = [2, 2.5, 4.0, 9];\n", false},
    {"tuple fields and text sets",
     "tuple R { string a; int p; } {R} Rs = ...; {string} S = ...; range I = 1..3;\n"
     "dvar float+ x[Rs]; dvar float+ y[S][S]; dvar float+ z; minimize z;\n"
     "subject to {\n"
     "  forall(p in I, r in Rs : r.p == p@) x[r] >= p;\n"
     "  forall(p in I) sum(r in Rs : p == r.p@) x[r] <= z;\n"
     "  forall(s in S, r in Rs : s == r.a@) x[r] + y[s][s] <= z + r.p;\n"
     "  forall(s in S, t in S : t == s@) y[s][t] >= 1;\n"
     "}\n",
     "Rs = {<\"a\", 1>, <\"b\", 2>, <\"a\", 2>, <\"c\", 3>, <\"b\", 1>}; S = {\"a\", \"b\", \"d\"};\n", true},
};

TEST(CompiledRoadTest, FiltersThatFixAnIteratorWriteWhatTheWholeWalkWrites) {
  // Replaces every "@" with the hidden text. Each search restarts at the beginning, so the hidden
  // text must contain no "@". With an empty hidden text the markers are simply removed.
  auto spelled = [](std::string text, const char* hidden) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, hidden);
    return text;
  };
  for (const FixedCase& c : kFixedCases) {
    SCOPED_TRACE(c.name);
    const std::string fixed = spelled(c.model, "");
    const std::string walked = spelled(c.model, " || 0 == 1");
    // On each road the fixed and walked spellings are compared only on arrays and bounds, since
    // the two model texts differ in their filters.
    for (const bool general : {true, false}) {
      const Outcome a = generate(fixed, c.data, general);
      const Outcome b = generate(walked, c.data, general);
      // The script must start with "import", meaning generation succeeded rather than returning an
      // error line; on failure the script is printed.
      EXPECT_EQ(a.script.rfind("import", 0), 0u) << a.script;
      EXPECT_EQ(a.arrays, b.arrays);
      EXPECT_EQ(a.bounds, b.bounds);
      // A failing generation leaves the arrays empty, so this keeps two failures from passing as
      // equal arrays.
      EXPECT_FALSE(a.arrays.empty());
    }
    // and the compiled road walks the pinned members as the general road does
    const Outcome general = generate(fixed, c.data, true);
    // The filters as written go through the same full comparison as the table test, including the
    // flag for whether the compiled road took part.
    const Outcome compiled = generate(fixed, c.data, false);
    EXPECT_EQ(compiled.script, general.script);
    EXPECT_EQ(compiled.tree, general.tree);
    EXPECT_EQ(compiled.bounds, general.bounds);
    EXPECT_EQ(compiled.arrays, general.arrays);
    // The flag is checked for the fixed spelling only; the walked spelling is never checked
    // against it.
    EXPECT_EQ(compiled.compiled > 0, c.compiled);
  }
}

}  // namespace
}  // namespace ostrel::codegen
