// Rostering: nurses over shifts, no two shifts that overlap, pairs read in order
{string} Nurses = ...;
tuple shift { key string name; int start; int end; int need; }
{shift} Shifts = ...;
int Pay[Nurses] = ...;
dvar boolean work[Nurses][Shifts];
dexpr int hours[n in Nurses] = sum(s in Shifts) (s.end - s.start) * work[n][s];
minimize sum(n in Nurses) Pay[n] * hours[n];
subject to {
  forall(s in Shifts) need: sum(n in Nurses) work[n][s] >= s.need;
  forall(n in Nurses, ordered s, t in Shifts : s.end > t.start && t.end > s.start)
    overlap: work[n][s] + work[n][t] <= 1;
  forall(n in Nurses) hours[n] <= 12;
  // nobody works both ends of the day
  forall(n in Nurses) (work[n][first(Shifts)] == 1) => (work[n][last(Shifts)] == 0);
}
