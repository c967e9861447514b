// Multi-period production planning: overtime, inventory, older-style labels
{string} Products = ...;
int NbPeriods = ...;
range Periods = 1..NbPeriods;
float Demand[Products][Periods] = ...;
float Hours[Products] = ...;
float Capacity = ...;
float OvertimeCost = ...;
float HoldCost[Products] = ...;
float Stock0[Products] = ...;

float TotalDemand[Products];
execute PREPARE {
  for (var p in Products) {
    var s = 0;
    for (var t = 1; t <= NbPeriods; t++) s += Demand[p][t];
    TotalDemand[p] = s;
  }
}

dvar float+ Make[Products][Periods];
dvar float+ Inv[Products][0..NbPeriods];
dvar float+ Over[Periods];

constraint ctCap[Periods];
constraint ctBal[Products][Periods];
constraint ctTotal;

minimize sum(p in Products, t in Periods) HoldCost[p] * Inv[p][t]
       + OvertimeCost * sum(t in Periods) Over[t];
subject to {
  forall(p in Products) Inv[p][0] == Stock0[p];
  forall(t in Periods)
    ctCap[t] = sum(p in Products) Hours[p] * Make[p][t] <= Capacity + Over[t];
  forall(p in Products, t in Periods)
    ctBal[p][t] = Inv[p][t-1] + Make[p][t] == Demand[p][t] + Inv[p][t];
  ctTotal = sum(p in Products, t in Periods) Make[p][t] >= sum(p in Products) (TotalDemand[p] - Stock0[p]);
}
