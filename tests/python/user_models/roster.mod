// Rostering: 3-D binaries, filters with && / || / !=, patterns in forall
{string} Nurses = ...;
range Days = 1..3;
{string} Shifts = {"early", "late"};
int need[Shifts][Days] = ...;
tuple pref { string n; int d; string s; int w; }
{pref} Prefs = ...;
dvar boolean work[Nurses][Days][Shifts];
maximize sum(<n, d, s, w> in Prefs) w * work[n][d][s];
subject to {
  forall(d in Days, s in Shifts) sum(n in Nurses) work[n][d][s] >= need[s][d];
  forall(n in Nurses, d in Days) sum(s in Shifts) work[n][d][s] <= 1;
  // no late shift followed by an early shift
  forall(n in Nurses, d in Days: d != 3) work[n][d]["late"] + work[n][d + 1]["early"] <= 1;
  forall(n in Nurses) sum(d in Days, s in Shifts: d == 1 || s == "late" && d >= 2) work[n][d][s] <= 2;
}
