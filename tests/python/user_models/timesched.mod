// Single machine, time-indexed: weighted completion time with release dates
tuple job { key string name; int dur; int release; float weight; }
{job} Jobs = ...;
int Horizon = sum(j in Jobs) j.dur + max(j in Jobs) j.release;
range Time = 0..Horizon;

dvar boolean start[Jobs][Time];
dexpr float C[j in Jobs] = sum(t in Time) (t + j.dur) * start[j][t];

minimize sum(j in Jobs) j.weight * C[j];
subject to {
  forall(j in Jobs)
    once: sum(t in Time) start[j][t] == 1;
  forall(j in Jobs, t in Time : t < j.release || t + j.dur > Horizon)
    start[j][t] == 0;
  forall(t in Time)
    machine: sum(j in Jobs, s in Time : s <= t && s > t - j.dur) start[j][s] <= 1;
}
