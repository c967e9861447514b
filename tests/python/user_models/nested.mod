// Nested tuples, keyed data nested in keyed data (out of order), tuple patterns with an inner tuple
{string} A = ...;
{string} B = ...;
float c[A][B] = ...;
tuple inner { int u; int v; }
tuple outer { string name; inner pos; }
{outer} Things = ...;
dvar float+ x[A][B];
minimize sum(a in A, b in B) c[a][b] * x[a][b] + sum(t in Things) t.pos.u * x[first(A)][first(B)];
subject to {
  forall(a in A) sum(b in B) x[a][b] >= 1;
  forall(<n, <u, v>> in Things: v > 1) x[first(A)][last(B)] >= u;
}
