// Robust portfolio: the worst scenario's return is maximised
{string} Assets = ...;
{string} Scen = ...;
float Ret[Scen][Assets] = ...;
float MaxShare = ...;
dvar float+ w[Assets] in 0..MaxShare;
maximize min(s in Scen) sum(a in Assets) Ret[s][a] * w[a];
subject to {
  budget: sum(a in Assets) w[a] == 1;
}
