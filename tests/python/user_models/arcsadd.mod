// Shortest paths from a depot; the arcs are made by a script, both ways
{string} Nodes = ...;
tuple road { string a; string b; float len; }
{road} Roads = ...;
tuple arc { key string o; key string d; float len; }
{arc} Arcs with o, d in Nodes;
string Depot = ...;
execute BOTHWAYS {
  for (var r in Roads) {
    Arcs.add(r.a, r.b, r.len);
    Arcs.add(r.b, r.a, r.len);
  }
}
{string} Targets = Nodes diff {Depot};
dvar float+ f[Arcs];
minimize sum(e in Arcs) e.len * f[e];
subject to {
  forall(n in Nodes)
    flow: sum(e in Arcs : e.o == n) f[e] - sum(e in Arcs : e.d == n) f[e]
          == (n == Depot ? card(Targets) : -1);
}
