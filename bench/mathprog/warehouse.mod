/* Capacitated warehouse location. */
param nwarehouses integer > 0;
param nstores integer > 0;
set Warehouses := 1..nwarehouses;
set Stores := 1..nstores;

param Fixed{Warehouses};
param Capacity{Warehouses};
param Demand{Stores};
param SupplyCost{Stores, Warehouses};

var Open{Warehouses} binary;
var Supply{Stores, Warehouses} >= 0;

minimize total: sum{w in Warehouses} Fixed[w] * Open[w]
  + sum{s in Stores, w in Warehouses} SupplyCost[s,w] * Supply[s,w];

s.t. ctServed{s in Stores}: sum{w in Warehouses} Supply[s,w] = 1;
s.t. ctCapacity{w in Warehouses}: sum{s in Stores} Demand[s] * Supply[s,w] <= Capacity[w] * Open[w];
s.t. ctLink{s in Stores, w in Warehouses}: Supply[s,w] <= Open[w];

end;
