// Production and stock with dexpr arrays; stock is a dexpr over the periods so far
int T = ...;
range Periods = 1..T;
float demand[Periods] = ...;
float prodCost[Periods] = ...;
float holdCost = ...;
float capacity = ...;
float initStock = ...;
float safety = ...;
dvar float+ make[Periods];
dexpr float stock[t in Periods] = initStock + sum(s in Periods: s <= t) (make[s] - demand[s]);
dexpr float produced = sum(t in Periods) prodCost[t] * make[t];
dexpr float holding = sum(t in Periods) holdCost * stock[t];
minimize produced + holding;
subject to {
  forall(t in Periods) {
    make[t] <= capacity;
    stock[t] >= safety;
  }
}
