// Choose courses within a budget; a course needs its prerequisites (tuple patterns)
{string} Courses = ...;
float credit[Courses] = ...;
float hours[Courses] = ...;
tuple pre { string need; string course; }
{pre} Prereqs = ...;
float budget = ...;
{string} Roots = Courses diff { p.course | p in Prereqs };
dvar boolean take[Courses];
maximize sum(c in Courses) credit[c] * take[c];
subject to {
  forall(<a, b> in Prereqs) needs: take[b] <= take[a];
  time: sum(c in Courses) hours[c] * take[c] <= budget;
  someRoot: sum(r in Roots) take[r] >= 1;
}
