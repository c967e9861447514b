// Single-machine scheduling, time-indexed binaries: minimize weighted completion
int nJobs = ...;
int H = ...;
range Jobs = 1..nJobs;
range Times = 0..H-1;
int p[Jobs] = ...;
int w[Jobs] = ...;
dvar boolean start[Jobs][Times];
dexpr float completion[j in Jobs] = sum(t in Times) (t + p[j]) * start[j][t];
minimize sum(j in Jobs) w[j] * completion[j];
subject to {
  forall(j in Jobs) once: sum(t in Times: t + p[j] <= H) start[j][t] == 1;
  forall(j in Jobs, t in Times: t + p[j] > H) start[j][t] == 0;
  // at most one job runs in each period
  forall(t in Times)
    capacity: sum(j in Jobs, s in Times: s <= t && t < s + p[j]) start[j][s] <= 1;
}
