// Transportation: ship from every source to every sink at least cost.
int NbSources = ...;
int NbSinks = ...;
range Sources = 1..NbSources;
range Sinks = 1..NbSinks;

int Supply[Sources] = ...;
int Demand[Sinks] = ...;
int Cost[Sources][Sinks] = ...;

dvar float+ Ship[Sources][Sinks];

minimize sum(i in Sources, j in Sinks) Cost[i][j] * Ship[i][j];

subject to {
  forall(i in Sources)
    ctSupply: sum(j in Sinks) Ship[i][j] <= Supply[i];
  forall(j in Sinks)
    ctDemand: sum(i in Sources) Ship[i][j] >= Demand[j];
}
