// Data computed in an execute block before the constraints
int T = 4;
float d[1..T] = [5, 3, 6, 2];
float cum[1..T];
float peak = 0;
execute fill {
  var s = 0;
  for (var t = 1; t <= T; t++) {
    s = s + d[t];
    cum[t] = s;
    if (d[t] > peak) peak = d[t];
  }
}
dvar float+ y[1..T];
minimize sum(t in 1..T) t * y[t];
subject to {
  forall(t in 1..T) sum(u in 1..t) y[u] >= cum[t];
  forall(t in 1..T) y[t] <= peak;
}
