// Choosing a size level: the price of each level is paid through truths
int NbLevels = ...;
range Levels = 1..NbLevels;
float Price[Levels] = ...;
float Yield[Levels] = ...;
float Target = ...;

dvar int level in 1..NbLevels;
dvar float+ extra;
dvar int+ a in 0..10;
dvar int+ b in 0..10;

minimize sum(l in Levels) Price[l] * (level == l) + 3 * extra + maxl(a, b);
subject to {
  sum(l in Levels) Yield[l] * (level == l) + extra >= Target;
  a + b >= 7;
}
