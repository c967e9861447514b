// Inline tuple arrays, asSet, conditional coefficients and a constant in the objective
tuple seg { int from_; int len; }
seg segs[1..3] = [<0, 4>, <3, 5>, <7, 2>];
{int} Points = asSet(0..9);
{int} Covered = { q | q in Points, s in 1..3 : segs[s].from_ <= q && q < segs[s].from_ + segs[s].len };
int n = card(Covered);
dvar boolean pick[1..3];
dvar float+ gap[Points];
maximize 100 - sum(q in Points) (q mod 2 == 0 ? 2 : 1) * gap[q] - 3 * sum(s in 1..3) pick[s];
subject to {
  forall(q in Points)
    cover: gap[q] >= 1 - sum(s in 1..3 : segs[s].from_ <= q && q < segs[s].from_ + segs[s].len) pick[s];
  sum(s in 1..3) pick[s] >= n div 5;
}
