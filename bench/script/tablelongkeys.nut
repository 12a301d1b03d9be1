// 10,000 keys of 200 bytes that differ only in their last 20 bytes (a column of long names with
// a common start), inserted and then looked up 20 times over. The hash that places string keys
// reads only a key's start, so all of them share one chain; compare with tableshortkeys.
local stem = "";
while (stem.len() < 180) stem += "record.section.field_with_a_long_common_name.";
stem = stem.slice(0, 180);
local keys = [];
for (local i = 0; i < 10000; i++) keys.append(stem + format("%020d", i * 7919));
local t = {};
foreach (i, k in keys) t[k] <- i;
local sum = 0;
for (local r = 0; r < 20; r++)
  foreach (k in keys) sum += t[k];
return sum;
