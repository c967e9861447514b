/* Multi-period production plan with inventory links to the period before. */
param nproducts integer > 0;
param nperiods integer > 0;
param nresources integer > 0;
set Products := 1..nproducts;
set Periods := 1..nperiods;
set Resources := 1..nresources;

param Demand{Products, Periods};
param MakeCost{Products, Periods};
param HoldCost{Products};
param Init{Products};
param Use{Resources, Products};
param Capacity{Resources, Periods};

var Make{Products, Periods} >= 0;
var Inv{Products, Periods} >= 0;

minimize total: sum{p in Products, t in Periods} MakeCost[p,t] * Make[p,t]
  + sum{p in Products, t in Periods} HoldCost[p] * Inv[p,t];

s.t. ctFirst{p in Products}: Inv[p,1] = Init[p] + Make[p,1] - Demand[p,1];
s.t. ctBalance{p in Products, t in 2..nperiods}: Inv[p,t] = Inv[p,t-1] + Make[p,t] - Demand[p,t];
s.t. ctCapacity{r in Resources, t in Periods}: sum{p in Products} Use[r,p] * Make[p,t] <= Capacity[r,t];

end;
