function counter(n) { for (local i = 0; i < n; i++) yield i; }
local sum = 0;
foreach (v in counter(2000000)) sum += v;
return sum;
