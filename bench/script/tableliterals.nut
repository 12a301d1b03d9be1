// Small tables as game scripts make them: literals of 3 to 8 slots, each cloned, then one slot
// added or changed and one deleted, and walked.
local sum = 0;
for (local i = 0; i < 20000; i++) {
  local a = {x = i, y = 2};
  a.z <- 3;
  local b = {x = i, y = 2, z = 3, w = 4};
  local c = {x = "c", y = 10, mp = 5, str = 7, dex = 8};
  local d = {x = 1, y = 2, c = 3, d = 4, e = 5, f = 6};
  local e = {x = 1, y = 2, c = 3, d = 4, e = 5, f = 6, g = 7};
  local f = {x = 1, y = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8};
  foreach (t in [a, b, c, d, e, f]) {
    local u = clone t;
    if (i & 1) u.extra <- i; else u[i & 2 ? "y" : "x"] <- i;
    delete u[i & 4 ? "y" : "x"];
    foreach (k, v in u) sum += typeof v == "integer" ? v : 1;
  }
}
return sum;
