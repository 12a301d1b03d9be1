local t = { a = 1, b = "two", c = 3.5 };
local arr = [1, 2, [3, 4]];
function f(x, y = 10) { return x + y; }
function h(x, ...) { return x + vargv.len(); }
foreach (k, v in arr) if (typeof v == "integer" && v > 1) t[k] <- v;
try { throw "boom"; } catch (e) { t.e <- e; }
class C extends Object { v = 0; constructor(x) { v = x; } function get() { return base.get() + v; } }
local g = function() { local n = 0; while (n < 3) yield n++; };
local s = 0;
foreach (x in g()) s += x;
return [f(1), h(1, 2), t, s, C, 1 << 3, -s, !s, ~s, s % 2, s / 2.0, "x" in t, delete t.a];
