// Graph colouring with the fewest colours; colours are used in order
{string} Vertices = ...;
tuple edge { string u; string v; }
{edge} Edges = ...;
int nColours = card(Vertices);
range Colours = 1..nColours;
dvar boolean x[Vertices][Colours];
dvar boolean used[Colours];
minimize sum(c in Colours) used[c];
subject to {
  forall(v in Vertices) sum(c in Colours) x[v][c] == 1;
  forall(e in Edges, c in Colours) x[e.u][c] + x[e.v][c] <= used[c];
  forall(c in Colours : c > 1) used[c] <= used[c - 1];
}
