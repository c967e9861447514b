// Blending: alloys from raw materials, a share filled by an execute block
{string} Raw = ...;
{string} Elements = ...;
float cost[Raw] = ...;
float content[Raw][Elements] = ...;   // percent
float lo[Elements] = ...;
float hi[Elements] = ...;
float batch = ...;
float share[Raw];
execute {
  for (var r in Raw) share[r] = 1.0 / Raw.size;
}
dvar float+ use[Raw];
minimize sum(r in Raw) cost[r] * use[r];
subject to {
  sum(r in Raw) use[r] == batch;
  forall(e in Elements) {
    sum(r in Raw) content[r][e] * use[r] >= lo[e] * batch;
    sum(r in Raw) content[r][e] * use[r] <= hi[e] * batch;
  }
  forall(r in Raw) use[r] <= 2 * share[r] * batch;
}
