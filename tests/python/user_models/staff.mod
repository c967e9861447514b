// Cyclic staffing: nurses work 3 consecutive days (wrapping the week)
{string} Days = ...;
int need[Days] = ...;
int shiftLen = ...;
dvar int+ startOn[Days];
minimize sum(d in Days) startOn[d];
subject to {
  forall(d in Days)
    cover: startOn[d] + startOn[prevc(Days, d)] + startOn[prevc(Days, d, 2)] >= need[d];
}
