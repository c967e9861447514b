// Jobs on machines: nested tuples, dexpr loads over a tuple set, a setof of machines
tuple place { string site; int line; }
tuple machine { key string name; place at; float speed; }
tuple job { key int id; float work; string kind; }
{machine} Machines = ...;
{job} Jobs = ...;
{string} Sites = setof(m in Machines) m.at.site;
float limit[Sites] = ...;
{string} Kinds = {"rush", "std"};
float penalty[k in Kinds] = (k == "rush") ? 3 : 1;
dvar float+ share[Jobs][Machines];
dvar float+ peak;
dexpr float load[m in Machines] = sum(j in Jobs) j.work * share[j][m] / m.speed;
dexpr float siteLoad[s in Sites] = sum(m in Machines: m.at.site == s) load[m];
minimize peak + sum(j in Jobs, m in Machines : m.at.line == 2) penalty[j.kind] * share[j][m];
subject to {
  forall(j in Jobs) sum(m in Machines) share[j][m] == 1;
  forall(m in Machines) load[m] <= peak;
  forall(s in Sites) siteLoad[s] <= limit[s];
}
