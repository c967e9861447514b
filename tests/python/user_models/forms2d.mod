// Transport whose cost is the sum of three 2-D tables given in different data forms
{string} Plants = ...;
{string} Markets = ...;
float freight[Plants][Markets] = ...;   // nested rows
float toll[Plants][Markets] = ...;      // keyed rows
float handling[1..2][1..3] = ...;       // keyed by pairs over ranges
float supply[Plants] = ...;
float demand[Markets] = ...;
float cost[p in Plants][m in Markets] =
  freight[p][m] + toll[p][m] + handling[ord(Plants, p) + 1][ord(Markets, m) + 1];
dvar float+ ship[Plants][Markets];
minimize sum(p in Plants, m in Markets) cost[p][m] * ship[p][m];
subject to {
  forall(p in Plants) sum(m in Markets) ship[p][m] <= supply[p];
  forall(m in Markets) sum(p in Plants) ship[p][m] >= demand[m];
}
