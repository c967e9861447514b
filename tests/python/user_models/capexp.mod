// Capacity expansion: a plant is built once, then its capacity is there for good
int NbYears = ...;
range Years = 1..NbYears;
float Demand[Years] = ...;
float BuildCost[Years] = ...;
float ImportCost = ...;
float NewCap = ...;
float OldCap = ...;

dvar boolean build[Years];
dvar boolean online[Years];
dvar float+ imported[Years];
dexpr float capacity[t in Years] = OldCap + NewCap * online[t];

minimize sum(t in Years) (BuildCost[t] * build[t] + ImportCost * imported[t]);
subject to {
  sum(t in Years) build[t] <= 1;
  forall(t in Years) {
    if (t == 1) { online[t] == build[t]; }
    else { online[t] == online[t-1] + build[t]; }
    capacity[t] + imported[t] >= Demand[t];
  }
  // importing more than 20 units means the plant must be online the next year
  forall(t in Years : t < NbYears)
    (imported[t] >= 20.5) => online[t+1] == 1;
}
