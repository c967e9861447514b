// Lot sizing; the set-up costs of each period come from a script
int NbPeriods = ...;
range P = 1..NbPeriods;
float Demand[P] = ...;
float BaseSetup = ...;
tuple period { float setup; float hold; string tag; }
period Per[P];
float Cum[P];

execute COSTS {
  function setupOf(t) {
    if (t % 2 == 0) return BaseSetup * 1.5;
    return BaseSetup;
  }
  function mk(t) {
    var r = new Array();
    r[0] = setupOf(t);
    r[1] = 1 + t / 2;
    return r;
  }
  var run = 0;
  for (var t in P) {
    var c = mk(t);
    Per[t].setup = c[0];
    Per[t].hold = c[1];
    Per[t].tag = "p" + t;
    run += Demand[t];
    Cum[t] = run;
  }
}

dvar boolean setup[P];
dvar float+ make[P];
dvar float+ stock[0..NbPeriods];
minimize sum(t in P) (Per[t].setup * setup[t] + Per[t].hold * stock[t]);
subject to {
  stock[0] == 0;
  forall(t in P) {
    balance: stock[t-1] + make[t] == Demand[t] + stock[t];
    big: make[t] <= Cum[NbPeriods] * setup[t];
  }
}
