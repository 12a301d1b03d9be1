local a = 1, s = "str", f = 2.5;
local t = { x = a, [3] = s };
t.y <- a + f;
local arr = [a, s, t];
arr[1] = t.y * 2;
if (a < 2 && !(f > 3)) a = a << 3 | 5 ^ 1;
local r = (t.x in t) ? -a : ~a;
try { throw "e"; } catch (e) { r = typeof e + s; }
delete t.y;
return [r, arr, a % 3, a / 2.0, a >>> 1, clone t, "x" in t, t instanceof getroottable()];
