// Mean absolute deviation portfolio; means and deviations computed from the scenarios
{string} Assets = ...;
int S = ...;
range Scen = 1..S;
float ret[Assets][Scen] = ...;
float target = ...;
float mu[a in Assets] = sum(s in Scen) ret[a][s] / card(Scen);
float dev[a in Assets][s in Scen] = ret[a][s] - mu[a];
float best = max(a in Assets) mu[a];
assert target <= best;
dvar float+ w[Assets];
dvar float+ z[Scen];
minimize sum(s in Scen) z[s] / S;
subject to {
  budget: sum(a in Assets) w[a] == 1;
  expected: sum(a in Assets) mu[a] * w[a] >= target;
  forall(s in Scen) {
    up: z[s] >= sum(a in Assets) dev[a][s] * w[a];
    down: z[s] >= -sum(a in Assets) dev[a][s] * w[a];
  }
}
