// Diet with shop items known by their keys
tuple food { key string name; float price; float kcal; float prot; float maxQty; }
{food} Foods = ...;
{string} Nutrients = {"kcal", "prot"};
float Low[Nutrients] = ...;
float High[Nutrients] = ...;
food Cheapest = first(Foods);
dvar float+ buy[f in Foods] in 0..f.maxQty;
dexpr float kcal = sum(f in Foods) f.kcal * buy[f];
dexpr float prot = sum(f in Foods) f.prot * buy[f];
minimize sum(f in Foods) f.price * buy[f];
subject to {
  Low["kcal"] <= kcal <= High["kcal"];
  Low["prot"] <= prot <= High["prot"];
  buy[<"milk">] >= 1;
  buy[item(Foods, <"bread">)] <= 2 * buy[<"milk">];
  buy[item(Foods, card(Foods) - 1)] >= 0.5;   // a little of the last one listed
  buy[Cheapest] <= 4;
}
