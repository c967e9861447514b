// Capacitated warehouse location: open warehouses and split every store's
// demand among the open ones, paying fixed costs plus supply costs.
int NbWarehouses = ...;
int NbStores = ...;
range Warehouses = 1..NbWarehouses;
range Stores = 1..NbStores;

int Fixed[Warehouses] = ...;
int Capacity[Warehouses] = ...;
int Demand[Stores] = ...;
int SupplyCost[Stores][Warehouses] = ...;

dvar boolean Open[Warehouses];
dvar float+ Supply[Stores][Warehouses];

minimize sum(w in Warehouses) Fixed[w] * Open[w]
       + sum(s in Stores, w in Warehouses) SupplyCost[s][w] * Supply[s][w];

subject to {
  forall(s in Stores)
    ctServed: sum(w in Warehouses) Supply[s][w] == 1;
  forall(w in Warehouses)
    ctCapacity: sum(s in Stores) Demand[s] * Supply[s][w] <= Capacity[w] * Open[w];
  forall(s in Stores, w in Warehouses)
    ctLink: Supply[s][w] <= Open[w];
}
