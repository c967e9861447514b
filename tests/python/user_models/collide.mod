// Codes that contain the separator of the flattened names
{string} Lines = ...;
{string} Shifts = ...;
float Rate[Lines][Shifts] = ...;
dvar float+ run[Lines][Shifts] in 0..10;
maximize sum(l in Lines, s in Shifts) Rate[l][s] * run[l][s];
subject to {
  sum(l in Lines, s in Shifts) run[l][s] <= 25;
}
