// Many small pairs: filters that fix the second index on the first
int N = ...;
range I = 1..N;
float w[i in I] = 1 + i % 7;
tuple pair { int p; int q; }
{pair} Diag = { <i, i> | i in I };
dvar float+ x[I];
dvar float+ y[I];
minimize sum(i in I) w[i] * x[i] + sum(i in I, j in I : j == i) y[j];
subject to {
  forall(i in I, j in I : j == i)
    cover: x[i] + y[j] >= i % 5;
  forall(i in I)
    pairs: sum(d in Diag : d.p == i) x[d.q] <= 10;
}
