// Minimum-cost flow; arcs checked against the nodes
{string} Nodes = ...;
float Supply[Nodes] = ...;
tuple arc { string o; string d; float cost; float cap; }
{arc} Arcs with o, d in Nodes = ...;

dvar float+ flow[a in Arcs] in 0..a.cap;

minimize sum(a in Arcs) a.cost * flow[a];
subject to {
  forall(n in Nodes)
    balance: sum(a in Arcs : a.o == n) flow[a] - sum(a in Arcs : a.d == n) flow[a] == Supply[n];
}
