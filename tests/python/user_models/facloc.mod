// Facility location with logical side rules
{string} Sites = ...;
{string} Clients = ...;
float Fixed[Sites] = ...;
float Cap[Sites] = ...;
float Dem[Clients] = ...;
float Cost[Sites][Clients] = ...;

dvar boolean open[Sites];
dvar float+ serve[Sites][Clients];

minimize sum(s in Sites) Fixed[s] * open[s]
       + sum(s in Sites, c in Clients) Cost[s][c] * serve[s][c];
subject to {
  forall(c in Clients)
    demand: sum(s in Sites) serve[s][c] == Dem[c];
  forall(s in Sites)
    capacity: sum(c in Clients) serve[s][c] <= Cap[s] * open[s];
  // the two northern sites are not both opened
  !(open["north1"] == 1 && open["north2"] == 1);
  // opening the port needs the depot
  open["port"] == 1 => open["depot"] == 1;
  // at least two sites
  sum(s in Sites) (open[s] == 1) >= 2;
}
