// Orders by (customer, product) key; a script prices them and keeps the urgent ones
tuple order { key string cust; key string prod; int qty; int due; }
setof(order) Orders = ...;
tuple priced { string cust; string prod; float unit; }
{priced} Prices;
{order} Urgent;
float Markup = ...;
execute PRICE {
  function unitOf(p) {
    if (p == "bolt") return 2;
    if (p == "nut") return 1;
    return 5;
  }
  function pick(o) { return o; }
  for (var o in Orders) {
    Prices.add(o.cust, o.prod, unitOf(o.prod) * Markup);
    if (o.due <= 2) Urgent.add(pick(o));
  }
}
int Cap[1..3] = ...;
dvar int+ ship[Orders][1..3];
dvar int+ late[Orders];
minimize sum(o in Orders) 10 * late[o] + sum(o in Urgent) 5 * late[o];
subject to {
  forall(o in Orders)
    sum(t in 1..3 : t <= o.due) ship[o][t] + late[o] >= o.qty;
  forall(t in 1..3)
    sum(o in Orders) ship[o][t] <= Cap[t];
  ship[item(Orders, <"acme", "bolt">)][1] >= 1;
  // no order is worth more than 40 once priced
  forall(o in Orders)
    sum(p in Prices : p.cust == o.cust && p.prod == o.prod) p.unit * (o.qty - late[o]) <= 40;
}
