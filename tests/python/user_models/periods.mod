// Production planning over months with first, last and prev
{string} Products = ...;
{string} Months = ...;
float demand[Products][Months] = ...;
float capacity[Months] = ...;
float holding = ...;
float prodCost[Products] = ...;
dvar float+ make[Products][Months];
dvar float+ inv[Products][Months];
minimize sum(p in Products, m in Months) (prodCost[p] * make[p][m] + holding * inv[p][m]);
subject to {
  forall(p in Products) {
    inv[p][first(Months)] == make[p][first(Months)] - demand[p][first(Months)];
    forall(m in Months: m != first(Months))
      inv[p][m] == inv[p][prev(Months, m)] + make[p][m] - demand[p][m];
    inv[p][last(Months)] == 0;
  }
  forall(m in Months) sum(p in Products) make[p][m] <= capacity[m];
}
