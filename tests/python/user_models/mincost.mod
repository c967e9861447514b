// Min-cost flow: arcs as tuples with cost and capacity, node balance by filtered sums
{string} Nodes = ...;
tuple arc { string o; string d; float cost; float cap; }
{arc} Arcs = ...;
float supply[Nodes] = ...;   // > 0 supply, < 0 demand
dvar float+ flow[Arcs];
minimize sum(a in Arcs) a.cost * flow[a];
subject to {
  forall(n in Nodes)
    balance: sum(a in Arcs: a.o == n) flow[a] - sum(a in Arcs: a.d == n) flow[a] == supply[n];
  forall(a in Arcs)
    capacity: flow[a] <= a.cap;
}
