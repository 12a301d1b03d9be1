local parts = [];
for (local i = 0; i < 200000; i++) {
  local s = "item" + i + ":" + (i * 2);
  parts.append(s);
}
local total = 0;
foreach (p in parts) total += p.len();
local s = "";
for (local i = 0; i < 20000; i++) s += "x";
return total + s.len();
