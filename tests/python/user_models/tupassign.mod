// Assignment over the allowed (worker, task) pairs only
tuple skill { string worker; string task; float cost; }
{skill} Allowed = ...;
setof(string) Workers = union(a in Allowed) {a.worker};
setof(string) Tasks = setof(a in Allowed) a.task;
int MaxPerWorker = ...;
assert enoughWorkers: card(Workers) * MaxPerWorker >= card(Tasks);

dvar boolean x[Allowed];
minimize sum(a in Allowed) a.cost * x[a];
subject to {
  forall(t in Tasks)
    cover: sum(a in Allowed : a.task == t) x[a] == 1;
  forall(w in Workers)
    load: sum(a in Allowed : a.worker == w) x[a] <= MaxPerWorker;
}
