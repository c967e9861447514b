// Disjunctive scheduling on one machine: no two jobs overlap, minimize the makespan
range J = 1..3;
float p[J] = [3, 2, 4];
float release[J] = [0, 1, 0];
dvar float+ s[J] in 0..20;
dvar float+ makespan;
minimize makespan;
subject to {
  forall(j in J) {
    s[j] >= release[j];
    makespan >= s[j] + p[j];
  }
  forall(i, j in J: i < j)
    (s[i] + p[i] <= s[j]) || (s[j] + p[j] <= s[i]);
}
