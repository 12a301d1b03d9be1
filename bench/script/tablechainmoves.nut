// 20,000 keys of 100 bytes that share their first 40 (the placement hash reads only a prefix, so
// they make one chain), then 20,000 short strings and 20,000 integers added after them: each new
// key whose main position holds a key of that chain moves it to the free node.
local stem = "";
while (stem.len() < 40) stem += "abcdefghij";
local t = {};
for (local i = 0; i < 20000; i++) t[stem + format("%060d", i * 7919)] <- i;
for (local i = 0; i < 20000; i++) t["s" + i] <- i;
for (local i = 0; i < 20000; i++) t[i * 7] <- i;
local sum = 0;
foreach (k, v in t) sum += v;
return sum;
