local t = {};
for (local i = 0; i < 300000; i++) t["key" + i] <- i;
local sum = 0;
for (local r = 0; r < 5; r++)
  for (local i = 0; i < 300000; i++) sum += t["key" + i];
return sum;
