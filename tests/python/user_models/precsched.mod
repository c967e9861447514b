// Two machines, jobs with precedences: the makespan is minimised
tuple task { key string id; int dur; string machine; }
{task} Tasks = ...;
tuple prec { string before; string after; }
{prec} Precs = ...;
int H = sum(t in Tasks) t.dur;

dvar int+ start[Tasks] in 0..H;
dexpr int finish[t in Tasks] = start[t] + t.dur;

minimize max(t in Tasks) finish[t];
subject to {
  forall(p in Precs)
    order: finish[item(Tasks, <p.before>)] <= start[item(Tasks, <p.after>)];
  forall(ordered a, b in Tasks : a.machine == b.machine)
    noOverlap: finish[a] <= start[b] || finish[b] <= start[a];
}
