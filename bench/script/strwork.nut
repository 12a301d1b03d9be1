// String-heavy work as game scripts do it: a 2,000-item record built with +=,
// split back into items, each sliced and converted, formatted and upper-cased,
// then searched with find in a loop.
local total = 0;
for (local round = 0; round < 5; round++) {
  local s = "";
  for (local i = 0; i < 2000; i++) s += "item" + i + ",";
  local parts = split(s, ",");
  local out = [];
  foreach (i, p in parts) {
    local n = p.slice(4).tointeger();
    local f = p.slice(4).tofloat();
    local line = format("%s=%d (%.1f) [%s]", p, n * 3, f / 2, p.slice(0, 4));
    out.append(line.toupper());
    total += n + line.len();
  }
  local pos = 0, found = 0;
  while ((pos = s.find("item1", pos)) != null) {
    found++;
    pos += 5;
  }
  local joined = "";
  foreach (o in out) if (o.find("=1") != null) joined += o.slice(0, 5);
  total += found + joined.len() + out.len();
}
return total;
