function range(n) { for (local i = 0; i < n; i++) yield i; }
foreach (v in range(4)) print(v + " ");
print("\n");
local g = range(2);
print(typeof g + " " + g.getstatus() + "\n");
print(resume g + " " + resume g + "\n");
local last = resume g;
print(last + " " + g.getstatus() + "\n");
try { resume g; } catch (e) { print(e + "\n"); }
function fibgen() { local a = 0, b = 1; while (true) { yield a; local t = a + b; a = b; b = t; } }
local fg = fibgen(); local out = "";
for (local i = 0; i < 10; i++) out += resume fg + " ";
print(out + "\n");
function withret() { yield "a"; return "r"; }
local w = withret(); print(resume w + resume w + " " + w.getstatus() + "\n");
function nested() { foreach (v in range(3)) yield v * 10; }
foreach (i, v in nested()) print(i + ":" + v + " ");
print("\n");
