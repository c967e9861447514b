// Pair flows over i < j written with dependent ranges; bounds from data; labelled constraint arrays
int n = ...;
range I = 1..n;
float lo[I] = ...;
float hi[I] = ...;
float w[i in I][j in I] = (i + j) mod 3 == 0 ? 2 : 1;
dvar float x[i in I] in lo[i]..hi[i];
dvar float+ p[I][I];
constraint pairCap[I][I];
maximize sum(i in 1..n, j in i + 1..n) w[i][j] * p[i][j] - sum(i in I) x[i];
subject to {
  forall(i in 1..n, j in i + 1..n)
    pairCap[i][j]: p[i][j] <= x[i] + x[j] + 1;
  forall(i in 1..n - 1)
    chain: x[i + 1] >= x[i] - 1;
  total: sum(i in 1..n, j in i + 1..n) p[i][j] <= 10;
}
