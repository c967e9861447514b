// Set covering: pick the cheapest stations so that every district is covered
{string} Districts = ...;
{string} Stations = ...;
float price[Stations] = ...;
{string} covers[Stations] = ...;
dvar boolean pick[Stations];
minimize sum(s in Stations) price[s] * pick[s];
subject to {
  forall(d in Districts)
    covered: sum(s in Stations: d in covers[s]) pick[s] >= 1;
}
