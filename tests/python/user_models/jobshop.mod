// One machine, release dates, precedences as tuples, order variables for each pair
tuple task { key string id; int dur; int release; }
{task} Tasks = ...;
tuple prec { string before; string after; }
{prec} Precs = ...;
int M = sum(t in Tasks) t.dur + max(t in Tasks) t.release;
dvar float+ start[Tasks];
dvar boolean first[Tasks][Tasks];
dvar float+ makespan;
minimize makespan;
subject to {
  forall(t in Tasks) {
    start[t] >= t.release;
    makespan >= start[t] + t.dur;
  }
  forall(p in Precs, a in Tasks, b in Tasks : a.id == p.before && b.id == p.after)
    start[b] >= start[a] + a.dur;
  forall(a in Tasks, b in Tasks : a.id < b.id) {
    start[b] >= start[a] + a.dur - M * (1 - first[a][b]);
    start[a] >= start[b] + b.dur - M * first[a][b];
  }
}
