// Diet with a range of each nutrient
{string} Foods = ...;
{string} Nutrients = ...;
float cost[Foods] = ...;
float amount[Foods][Nutrients] = ...;
float minN[Nutrients] = ...;
float maxN[Nutrients] = ...;
float maxServ = ...;
dvar float serv[Foods] in 0..maxServ;
minimize sum(f in Foods) cost[f] * serv[f];
subject to {
  forall(n in Nutrients)
    nutrient: minN[n] <= sum(f in Foods) amount[f][n] * serv[f] <= maxN[n];
}
