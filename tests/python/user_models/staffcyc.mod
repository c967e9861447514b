// Cyclic staffing: everybody works five days in a row
int NbDays = 7;
range Days = 1..NbDays;
int Req[Days] = ...;
float Wage = ...;
dvar int+ startOn[Days];
dexpr int onDuty[d in Days] = sum(k in 0..4) startOn[(d - k - 1 + NbDays) mod NbDays + 1];
minimize Wage * sum(d in Days) startOn[d];
subject to {
  forall(d in Days)
    cover: onDuty[d] >= Req[d];
}
