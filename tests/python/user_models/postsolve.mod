// Knapsack-style selection; the chosen items are gathered after the solve
tuple item { key string name; int weight; float value; }
{item} Items = ...;
int Capacity = ...;

dvar boolean take[Items];

maximize sum(i in Items) i.value * take[i];
subject to {
  sum(i in Items) i.weight * take[i] <= Capacity;
  // the lamp and the tent go together
  take[<"lamp">] == take[<"tent">];
}

{item} Chosen;
float Load;
execute REPORT {
  for (var i in Items)
    if (take[i] > 0.5) { Chosen.add(i); Load = Load + i.weight; }
  writeln("load ", Load, " of ", Capacity, ": ", Chosen);
}
