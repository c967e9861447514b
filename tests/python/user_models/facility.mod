// Capacitated facility location
{string} Sites = ...;
{string} Customers = ...;
float fixedCost[Sites] = ...;
float capacity[Sites] = ...;
float demand[Customers] = ...;
float cost[Sites][Customers] = ...;
dvar boolean open[Sites];
dvar float+ serve[Sites][Customers];
dexpr float fixedPart = sum(s in Sites) fixedCost[s] * open[s];
dexpr float transportPart = sum(s in Sites, c in Customers) cost[s][c] * serve[s][c];
minimize fixedPart + transportPart;
subject to {
  forall(c in Customers) sum(s in Sites) serve[s][c] == demand[c];
  forall(s in Sites) sum(c in Customers) serve[s][c] <= capacity[s] * open[s];
  forall(s in Sites, c in Customers) serve[s][c] <= demand[c] * open[s];
}
