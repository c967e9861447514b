// Delivery planning; the data is prepared by a script before the model
tuple leg { string o; string d; float km; }
{string} Towns = ...;
float X[Towns] = ...;
float Y[Towns] = ...;
float Need[Towns] = ...;
float TruckCap = ...;

{leg} Legs;               // filled below: every pair closer than the range
float Range = 6;
tuple stats { float total; int count; string busiest; }
stats S;

execute BUILD {
  function dist(a, b) {
    return Math.abs(X[a] - X[b]) + Math.abs(Y[a] - Y[b]);
  }
  function biggest() {
    var best = "";
    var v = -1;
    for (var t in Towns) if (Need[t] > v) { v = Need[t]; best = t; }
    return best;
  }
  var kept = new Array();
  for (var a in Towns)
    for (var b in Towns)
      if (a != b && dist(a, b) <= Range) {
        Legs.add(a, b, dist(a, b));
        kept.push(a);
      }
  var tot = 0;
  for (var t in Towns) tot += Need[t];
  S.total = tot;
  S.count = kept.length;
  S.busiest = biggest();
  cplex.tilim = 30;
}

dvar float+ move[Legs];
dvar float+ stock[Towns];
dvar int+ trucks;

minimize sum(l in Legs) l.km * move[l] + 10 * trucks;
subject to {
  forall(t in Towns)
    stock[t] == (t == "hub" ? S.total : 0)
              + sum(l in Legs : l.d == t) move[l] - sum(l in Legs : l.o == t) move[l];
  forall(t in Towns) stock[t] >= Need[t];
  forall(l in Legs) move[l] <= TruckCap * trucks;
  trucks <= S.count;
  stock[S.busiest] >= Need[S.busiest];
}
