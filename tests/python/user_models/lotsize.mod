// Lot sizing with setup binaries, logical constraints and a minimum lot
int T = ...;
range Periods = 1..T;
float demand[Periods] = ...;
float setupCost = ...;
float holdCost = ...;
float cap = ...;
float minLot = ...;
dvar float+ produce[Periods];
dvar float+ stock[0..T];
dvar boolean setup[Periods];
dexpr float totalSetup = setupCost * sum(t in Periods) setup[t];
minimize totalSetup + holdCost * sum(t in Periods) stock[t];
subject to {
  stock[0] == 0;
  forall(t in Periods) {
    flow: stock[t-1] + produce[t] == demand[t] + stock[t];
    produce[t] <= cap * setup[t];
    (setup[t] == 1) => (produce[t] >= minLot);
  }
  // no two setups in consecutive periods
  forall(t in 1..T-1) !(setup[t] == 1 && setup[t+1] == 1);
}
