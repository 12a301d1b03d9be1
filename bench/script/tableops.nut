// Tables as game scripts use them: small literals with slots added, read, walked, cloned and
// deleted; then integer keys, a table grown to 50,000 slots, read and emptied again.
local total = 0;
for (local i = 0; i < 20000; i++) {
  local t = { x = i, y = 2, w = 3, h = 4, name = "a" };
  t.vx <- 1;
  t.vy <- 2;
  foreach (k, v in t) if (typeof v == "integer") total += v;
  local c = clone t;
  delete c.name;
  c.extra <- 5;
  total += c.x + c.extra + t.len() + ("w" in c ? c.w : 0);
}
local m = {};
for (local i = 0; i < 50000; i++) m[i * 3] <- i;
for (local r = 0; r < 4; r++)
  for (local i = 0; i < 50000; i++) total += m[i * 3];
for (local i = 0; i < 50000; i++) delete m[i * 3];
return total + m.len();
