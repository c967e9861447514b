// Knapsack: pack the items of greatest total value within the capacity.
// A MILP: one yes/no decision per item.
{string} Items = ...;
float Value[Items] = ...;
float Weight[Items] = ...;
float Capacity = ...;

dvar boolean take[Items];

maximize sum(i in Items) Value[i] * take[i];

subject to {
  ctCapacity:
    sum(i in Items) Weight[i] * take[i] <= Capacity;
}
