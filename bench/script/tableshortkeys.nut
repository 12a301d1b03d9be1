// tablelongkeys with 10,000 short keys: the same inserts and lookups.
local keys = [];
for (local i = 0; i < 10000; i++) keys.append("k" + (i * 7919));
local t = {};
foreach (i, k in keys) t[k] <- i;
local sum = 0;
for (local r = 0; r < 20; r++)
  foreach (k in keys) sum += t[k];
return sum;
