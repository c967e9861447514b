// Choose k of n items maximising the pairwise distance sum (pairs linearised)
int n = ...;
range I = 1..n;
int k = ...;
float d[I][I] = ...;
dvar boolean x[I];
dvar float+ y[I][I];
maximize sum(i in I, j in I : i < j) d[i][j] * y[i][j];
subject to {
  pick: sum(i in I) x[i] == k;
  forall(i in I, j in I : i < j) {
    y[i][j] <= x[i];
    y[i][j] <= x[j];
  }
}
