function make(k) { return function(x) { return x + k; }; }
local sum = 0;
for (local i = 0; i < 300000; i++) {
  local f = make(i);
  sum += f(1);
}
local acc = 0;
local add = function(x) { acc += x; };
for (local i = 0; i < 2000000; i++) add(i & 3);
return sum + acc;
