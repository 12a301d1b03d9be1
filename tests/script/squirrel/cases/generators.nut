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
function capturing() {
  local n = 0;
  local get = function() { return n; };
  yield get;
  n = 5;
  yield get();
  n = 7;
  yield get();
}
local cg = capturing();
local getter = resume cg;
print(getter() + " " + resume cg + " " + getter() + " " + resume cg + " " + getter() + "\n");
cg = null;
print(getter() + "\n");
