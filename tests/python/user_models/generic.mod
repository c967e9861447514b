// Generic arrays, set algebra, card/ord, conditional expressions
{string} All = {"a", "b", "c", "d", "e"};
{string} Odd = {"a", "c", "e"};
{string} Even = All diff Odd;
{string} Both = Odd inter {"c", "d"};
{string} Any = Even union Both;
float weight[s in All] = ord(All, s) + 1;
int n = card(Any);
float cap[i in 1..n] = i * 1.5;
dvar float+ x[All];
dvar int+ k[1..n] in 0..3;
maximize sum(s in Any) weight[s] * x[s] + sum(i in 1..n) k[i] - sum(s in All diff Any) x[s];
subject to {
  sum(s in All) x[s] <= 4;
  forall(s in Any) x[s] <= (s == "c" ? 0.5 : 2);
  forall(i in 1..n) k[i] <= cap[i];
  sum(i in 1..n) k[i] <= maxl(2, n);
}
