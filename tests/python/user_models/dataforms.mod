// Knapsack-like selection reading every data form
range Items = ...;
{int} Heavy = ...;
tuple spec { int weight; float value; }
spec info[Items] = ...;
tuple limitT { string name; float cap; }
limitT limit = ...;
float bonus[Heavy] = ...;
int matrix[1..2][Items] = ...;
dvar boolean take[Items];
maximize sum(i in Items) info[i].value * take[i] + sum(h in Heavy) bonus[h] * take[h];
subject to {
  weight: sum(i in Items) info[i].weight * take[i] <= limit.cap;
  forall(r in 1..2) rows: sum(i in Items) matrix[r][i] * take[i] <= 2;
}
