// Fit a line to points minimizing the largest absolute deviation
int N = ...;
range P = 1..N;
float px[P] = ...;
float py[P] = ...;
dvar float a;
dvar float b;
dvar float+ worst;
dexpr float dev[i in P] = py[i] - (a * px[i] + b);
minimize worst;
subject to {
  forall(i in P) {
    dev[i] <= worst;
    -dev[i] <= worst;
  }
}
