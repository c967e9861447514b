// Transportation with tuple sets of routes
{string} Plants = ...;
{string} Markets = ...;
tuple route { string p; string m; float cost; }
{route} Routes = ...;
float supply[Plants] = ...;
float demand[Markets] = ...;
dvar float+ ship[Routes];
minimize sum(r in Routes) r.cost * ship[r];
subject to {
  forall(p in Plants)
    ctSupply: sum(r in Routes: r.p == p) ship[r] <= supply[p];
  forall(m in Markets)
    ctDemand: sum(r in Routes: r.m == m) ship[r] >= demand[m];
}
