local a = [];
for (local i = 0; i < 1000000; i++) a.append(i);
local sum = 0;
for (local r = 0; r < 5; r++) {
  local n = a.len();
  for (local i = 0; i < n; i++) { a[i] = a[i] + 1; sum += a[i]; }
}
return sum;
