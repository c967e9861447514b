// Minimum-cost flow; arcs checked against the nodes
{string} Nodes = ...;
float Supply[Nodes] = ...;
tuple arc { string from; string to; float cost; float cap; }
{arc} Arcs with from, to in Nodes = ...;

dvar float+ flow[a in Arcs] in 0..a.cap;

minimize sum(a in Arcs) a.cost * flow[a];
subject to {
  forall(n in Nodes)
    balance: sum(a in Arcs : a.from == n) flow[a] - sum(a in Arcs : a.to == n) flow[a] == Supply[n];
}
