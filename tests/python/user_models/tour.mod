// Road trip: roads keyed by their ends; a fixed route of stops must be driven, extra stays optional
tuple road { key string a; key string b; float km; float toll; }
{road} Roads = ...;
{string} Towns = { r.a | r in Roads } union { r.b | r in Roads };
int nStops = ...;
string stop[1..nStops] = ...;
dvar int+ trips[Roads] in 0..3;
minimize sum(r in Roads) (r.km + r.toll) * trips[r];
subject to {
  forall(k in 1..nStops - 1) leg: trips[<stop[k], stop[k + 1]>] >= 1;
  visitAll: sum(r in Roads) trips[r] >= card(Towns) - 1;
}
