// Generalised assignment: machines that can run a set of jobs each
tuple machine { key string name; float cap; setof(string) can; }
{machine} Machines = ...;
{string} Jobs = ...;
float Time[Jobs] = ...;
float Cost[Machines][Jobs] = ...;
setof(string) Runnable = union(m in Machines) m.can;
assert allRunnable: card(Jobs diff Runnable) == 0;

dvar boolean x[Machines][Jobs];
minimize sum(m in Machines, j in Jobs) Cost[m][j] * x[m][j];
subject to {
  forall(j in Jobs) sum(m in Machines) x[m][j] == 1;
  forall(m in Machines) sum(j in Jobs) Time[j] * x[m][j] <= m.cap;
  forall(m in Machines, j in Jobs : j not in m.can) x[m][j] == 0;
  x[<"lathe">]["j4"] + x[item(Machines, <"mill">)]["j4"] >= 1;
}
