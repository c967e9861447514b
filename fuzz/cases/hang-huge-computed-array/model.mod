int n = 200;
range W = 1..1000000000;
range S = 1..n;
int cost[s in S][w in W] = 1 + (s + 10 * w) % 100;
dvar float+ x[S];
minimize sum(s in S) x[s];
