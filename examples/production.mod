// Production plan: how much of each product to make in each period, and
// what to keep in stock, to meet demand at the least cost.
{string} Products = ...;
{string} Resources = ...;
int NbPeriods = ...;
range Periods = 1..NbPeriods;

float Use[Resources][Products] = ...;   // resource use per unit made
float Capacity[Resources] = ...;        // per period
float Demand[Products][Periods] = ...;
float MakeCost[Products] = ...;
float HoldCost[Products] = ...;

dvar float+ Make[Products][Periods];
dvar float+ Stock[Products][0..NbPeriods];

minimize
  sum(p in Products, t in Periods) (MakeCost[p] * Make[p][t] + HoldCost[p] * Stock[p][t]);

subject to {
  forall(p in Products)
    ctStart: Stock[p][0] == 0;
  forall(r in Resources, t in Periods)
    ctCapacity: sum(p in Products) Use[r][p] * Make[p][t] <= Capacity[r];
  forall(p in Products, t in Periods)
    ctBalance: Stock[p][t - 1] + Make[p][t] == Demand[p][t] + Stock[p][t];
}
