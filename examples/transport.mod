// A small transportation problem: ship from plants to markets at least cost.
{string} Plants = ...;
{string} Markets = ...;
float Supply[Plants] = ...;
float Demand[Markets] = ...;
float Cost[Plants][Markets] = ...;

dvar float+ ship[Plants][Markets];

minimize sum(p in Plants, m in Markets) Cost[p][m] * ship[p][m];

subject to {
  forall(p in Plants)
    ctSupply: sum(m in Markets) ship[p][m] <= Supply[p];
  forall(m in Markets)
    ctDemand: sum(p in Plants) ship[p][m] >= Demand[m];
}
