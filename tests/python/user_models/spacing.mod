// Pick sites with a value; two sites closer than minDist exclude each other
{string} Sites = ...;
float px[Sites] = ...;
float py[Sites] = ...;
float value[Sites] = ...;
float minDist = ...;
float dist[i in Sites][j in Sites] = sqrt((px[i] - px[j]) * (px[i] - px[j]) + (py[i] - py[j]) * (py[i] - py[j]));
dvar boolean open[Sites];
maximize sum(s in Sites) value[s] * open[s];
subject to {
  forall(i in Sites, j in Sites : ord(Sites, i) < ord(Sites, j) && dist[i][j] < minDist)
    apart: open[i] + open[j] <= 1;
  atMost: sum(s in Sites) open[s] <= 4;
}
