{string} K = ...;
tuple T { int w; }
T Info[K] = ...;
float y;
dvar float x in 0..10;
execute { y = Info["p"].w; }
maximize x;
subject to { x <= y; }
