// Crew pairing: cover every flight with the cheapest pairings
{string} Flights = ...;
tuple pairing { key int id; float cost; {string} legs; }
{pairing} Pairings = ...;
assert everyFlightCovered: and(f in Flights) or(p in Pairings) (f in p.legs);

dvar boolean use[Pairings];
minimize sum(p in Pairings) p.cost * use[p];
subject to {
  forall(f in Flights)
    cover: sum(p in Pairings : f in p.legs) use[p] >= 1;
  // pairing 2 and pairing 5 share a crew base: at most one of them
  use[<2>] + use[<5>] <= 1;
  // the night flight needs a pairing with at least two legs
  or(p in Pairings : "N1" in p.legs && card(p.legs) >= 2) use[p] == 1;
}
