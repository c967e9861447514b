// Assignment of jobs to workers; costs from positions (ord) and capacities from card
{string} Workers = ...;
{string} Jobs = ...;
float rate[Workers] = ...;
float base[Jobs] = ...;
int cap = (card(Jobs) + card(Workers) - 1) div card(Workers);
float cost[w in Workers][j in Jobs] = base[j] + rate[w] * abs(ord(Workers, w) * 2 - ord(Jobs, j));
dvar boolean x[Workers][Jobs];
minimize sum(w in Workers, j in Jobs) cost[w][j] * x[w][j];
subject to {
  forall(j in Jobs) once: sum(w in Workers) x[w][j] == 1;
  forall(w in Workers) load: sum(j in Jobs) x[w][j] <= cap;
  // the first worker takes the last job
  x[first(Workers)][last(Jobs)] == 1;
}
