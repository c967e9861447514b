// Flows indexed over a tuple set declared with a 'with' clause
{string} Cities = ...;
tuple link { string a; string b; float len; }
{link} Links with a in Cities, b in Cities = ...;
string src = ...;
string dst = ...;
dvar float+ use[Links];
minimize sum(l in Links) l.len * use[l];
subject to {
  forall(c in Cities)
    sum(l in Links: l.a == c) use[l] - sum(l in Links: l.b == c) use[l]
      == (c == src ? 1 : 0) - (c == dst ? 1 : 0);
}
