/* Transportation: ship from every source to every sink at least cost. */
param nsources integer > 0;
param nsinks integer > 0;
set Sources := 1..nsources;
set Sinks := 1..nsinks;

param Supply{Sources};
param Demand{Sinks};
param Cost{Sources, Sinks};

var Ship{Sources, Sinks} >= 0;

minimize total: sum{i in Sources, j in Sinks} Cost[i,j] * Ship[i,j];

s.t. ctSupply{i in Sources}: sum{j in Sinks} Ship[i,j] <= Supply[i];
s.t. ctDemand{j in Sinks}: sum{i in Sources} Ship[i,j] >= Demand[j];

end;
