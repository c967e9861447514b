// Product mix with a sparse usage tuple set and patterns holding constants
{string} Products = ...;
{string} Resources = ...;
tuple use { string p; string r; float q; }
{use} Usage = ...;
float profit[Products] = ...;
float avail[Resources] = ...;
dvar float+ make[Products];
maximize sum(p in Products) profit[p] * make[p];
subject to {
  forall(r in Resources)
    res: sum(<p, r, q> in Usage) q * make[p] <= avail[r];
  labour: sum(<p, "labour", q> in Usage) make[p] <= 30;
}
