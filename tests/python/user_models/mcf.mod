// Multi-commodity flow on a directed network with shared arc capacities
{string} Nodes = ...;
{string} Goods = ...;
tuple arc { string o; string d; }
{arc} Arcs = ...;
float capacity[Arcs] = ...;
float unitCost[Arcs] = ...;
float net[Goods][Nodes] = ...;   // supply > 0, demand < 0
dvar float+ flow[Goods][Arcs];
minimize sum(g in Goods, a in Arcs) unitCost[a] * flow[g][a];
subject to {
  forall(g in Goods, n in Nodes)
    balance: sum(<n, j> in Arcs) flow[g][<n, j>] - sum(<i, n> in Arcs) flow[g][<i, n>] == net[g][n];
  forall(a in Arcs)
    shared: sum(g in Goods) flow[g][a] <= capacity[a];
}
