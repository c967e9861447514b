include "part.mod";
  y >= 1;
dvar float x in 0..10;
maximize x;
subject to { x <= y; }
