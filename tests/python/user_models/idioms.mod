// Idioms: ordered pairs, bounds from a generic array, named constraint arrays, if/else
{string} Jobs = {"j1", "j2", "j3"};
float ub[Jobs] = [4, 6, 5];
float w[Jobs] = [3, 1, 2];
dvar float x[j in Jobs] in 0..ub[j];
dvar int n in 0..10;
constraint pairCt[Jobs][Jobs];
maximize sum(j in Jobs) w[j] * x[j] - n;
subject to {
  forall(ordered i, j in Jobs)
    pairCt[i][j]: x[i] + x[j] <= 7 + n;
  if (card(Jobs) > 2) {
    total: sum(j in Jobs) x[j] <= 9;
  } else {
    sum(j in Jobs) x[j] <= 100;
  }
}
