// Warehouses paid for when used: the count of used ones is in the objective
{string} W = ...;
{string} C = ...;
float Fixed = ...;
float Dist[W][C] = ...;
float Dem[C] = ...;
dvar int+ q[W][C] in 0..100;
minimize Fixed * sum(w in W) (sum(c in C) q[w][c] >= 0.5)
       + sum(w in W, c in C) Dist[w][c] * q[w][c];
subject to {
  forall(c in C) sum(w in W) q[w][c] >= Dem[c];
}
