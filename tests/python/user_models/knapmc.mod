// Knapsack with weight, volume and per-category limits over a tuple set of items
tuple item { key string name; string cat; int weight; int volume; float value; }
{item} Items = ...;
{string} Cats = { i.cat | i in Items };
int maxW = ...;
int maxV = ...;
int perCat[Cats] = ...;
dvar boolean take[Items];
maximize sum(i in Items) i.value * take[i];
subject to {
  weight: sum(i in Items) i.weight * take[i] <= maxW;
  volume: sum(i in Items) i.volume * take[i] <= maxV;
  forall(c in Cats)
    cat: sum(i in Items: i.cat == c) take[i] <= perCat[c];
}
