tuple J { key int id; {int} on; }
{J} Js = {<1, {3, 5}>, <2, {}>};
J t = <3, {7}>;
{J} Big = {j | j in Js : j.id >= 1};
int total;
execute {
  total = t.on.size + Js.find(1).on.last();
  for (var j in Big) for (var k in j.on) total += Opl.card(j.on);
}
dvar float+ x;
minimize x;
subject to { x >= total; }
