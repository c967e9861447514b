// Multi-period production plan: make or store every product to meet its
// demand in every period within the resources' capacities.
int NbProducts = ...;
int NbPeriods = ...;
int NbResources = ...;
range Products = 1..NbProducts;
range Periods = 1..NbPeriods;
range Resources = 1..NbResources;

int Demand[Products][Periods] = ...;
int MakeCost[Products][Periods] = ...;
int HoldCost[Products] = ...;
int Init[Products] = ...;
int Use[Resources][Products] = ...;
int Capacity[Resources][Periods] = ...;

dvar float+ Make[Products][Periods];
dvar float+ Inv[Products][Periods];

minimize sum(p in Products, t in Periods) MakeCost[p][t] * Make[p][t]
       + sum(p in Products, t in Periods) HoldCost[p] * Inv[p][t];

subject to {
  forall(p in Products)
    ctFirst: Inv[p][1] == Init[p] + Make[p][1] - Demand[p][1];
  forall(p in Products, t in 2..NbPeriods)
    ctBalance: Inv[p][t] == Inv[p][t-1] + Make[p][t] - Demand[p][t];
  forall(r in Resources, t in Periods)
    ctCapacity: sum(p in Products) Use[r][p] * Make[p][t] <= Capacity[r][t];
}
