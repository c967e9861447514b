// Inventory balance with a conditional for the first period (the other branch would index out of range)
range T = 1..4;
float d[T] = [3, 5, 2, 6];
float initial = 2;
dvar float+ make[T] in 0..5;
dvar float+ stock[T];
minimize sum(t in T) (2 * make[t] + stock[t]);
subject to {
  forall(t in T)
    (t == 1 ? initial : stock[t - 1]) + make[t] == d[t] + stock[t];
}
