// Shopping with a keyed tuple set, a set built from tuple fields and filtered sums
tuple product { key string name; float price; int group; }
{product} Products = ...;
{int} Groups = { p.group | p in Products };
{string} Cheap = { p.name | p in Products : p.price <= 3 };
float budget = ...;
dvar int+ buy[Products] in 0..5;
maximize sum(p in Products) p.price * buy[p] + sum(p in Products: p.name in Cheap) buy[p];
subject to {
  spend: sum(p in Products) p.price * buy[p] <= budget;
  forall(g in Groups) sum(p in Products: p.group == g) buy[p] <= 4;
  forall(p in Products: p.name == "milk") buy[p] >= 1;
}
