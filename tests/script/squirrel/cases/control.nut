for (local i = 0; i < 10; i++) { if (i == 2) continue; if (i == 5) break; print(i + " "); }
print("\n");
local i = 0;
while (i < 3) { i++; }
do { i--; } while (i > 0);
print(i + "\n");
for (local a = 0; a < 3; a++) for (local b = 0; b < 3; b++) { if (b == 1) continue; if (a == 2) break; print(a + "" + b + " "); }
print("\n");
function sw(x) {
  local r = "";
  switch (x) {
    case 1: r += "one "; 
    case 2: r += "two "; break;
    case "s": r += "string "; break;
    default: r += "default ";
  }
  return r;
}
print(sw(1) + "|" + sw(2) + "|" + sw("s") + "|" + sw(9) + "\n");
local s = 0;
foreach (v in [1, 2, 3]) { switch (v) { case 2: continue; } s += v; }
print(s + "\n");
print((true ? "t" : "f") + " " + (0 ? "t" : "f") + " " + (null || "default") + " " + (1 && 2) + " " + (0 && 2) + "\n");
local x = null;
if (x) print("no"); else if (x == null) print("null branch\n"); else print("no");
local k = 0;
for (;;) { if (++k >= 4) break; }
print(k + "\n");
local nested = 0;
foreach (a in [1, 2]) foreach (b in [3, 4]) nested += a * b;
print(nested + "\n");
