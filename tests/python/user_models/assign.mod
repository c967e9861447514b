// Assignment with an included declaration file and a filtered tuple set built from data
include "assign_common.inc";
tuple pair { key string w; key string t; }
{pair} Allowed = { <w, t> | w in Workers, t in Tasks : skill[w][t] > 0 };
dvar boolean x[Allowed];
maximize sum(a in Allowed) skill[a.w][a.t] * x[a];
subject to {
  forall(w in Workers) oneTask: sum(<w, t> in Allowed) x[<w, t>] <= 1;
  forall(t in Tasks) oneWorker: sum(a in Allowed: a.t == t) x[a] == 1;
}
