range R = 9223372036854775805..9223372036854775807;
dvar float x[R] in 0..1;
maximize sum(r in R) x[r];
