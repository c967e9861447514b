// Training plan: every team needs a number of skills beyond the ones all teams share
{string} Teams = ...;
{string} Skills[Teams] = ...;
{string} Common = inter(t in Teams) Skills[t];
{string} All = union(t in Teams) Skills[t];
float TrainCost[s in All] = 10 + 5 * ord(All, s);
int Need[Teams] = ...;

dvar boolean train[Teams][All];
minimize sum(t in Teams, s in All) TrainCost[s] * train[t][s];
subject to {
  forall(t in Teams)
    enough: sum(s in All diff Common) ((s in Skills[t]) + train[t][s]) >= Need[t];
  forall(t in Teams, s in All : s in Skills[t] || s in Common)
    train[t][s] == 0;
}
