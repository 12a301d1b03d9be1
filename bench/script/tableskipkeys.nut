// 10,000 keys of 100 bytes whose 6-digit id sits at the odd positions 41 to 51, made and then
// used as table keys: the placement hash reads only a prefix, so the intern hash and the second
// index must read every byte to tell them apart.
local whole = "";
while (whole.len() < 100) whole += "abcdefghij";
local head = whole.slice(0, 40), tail = whole.slice(52);
local keys = [];
for (local i = 0; i < 10000; i++) {
  local id = format("%06d", i), mid = "";
  for (local j = 0; j < 6; j++) mid += "-" + id.slice(j, j + 1);
  keys.append(head + mid + tail);
}
local t = {};
foreach (i, k in keys) t[k] <- i;
local sum = 0;
for (local r = 0; r < 5; r++)
  foreach (k in keys) sum += t[k];
return sum;
