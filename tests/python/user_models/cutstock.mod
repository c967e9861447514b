// Cutting stock over given patterns; the waste of a pattern is computed in the model
int roll = ...;
{int} Widths = ...;
{string} Patterns = ...;
int pat[Patterns][Widths] = ...;
int demand[Widths] = ...;
int waste[p in Patterns] = roll - sum(w in Widths) w * pat[p][w];
assert forall(p in Patterns) waste[p] >= 0;
dvar int+ use[Patterns];
minimize sum(p in Patterns) use[p] + 0.01 * sum(p in Patterns) waste[p] * use[p];
subject to {
  forall(w in Widths)
    meet: sum(p in Patterns) pat[p][w] * use[p] >= demand[w];
}
