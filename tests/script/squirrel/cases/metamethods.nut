class Vec {
  x = 0; y = 0;
  constructor(a, b) { x = a; y = b; }
  function _add(o) { return Vec(x + o.x, y + o.y); }
  function _sub(o) { return Vec(x - o.x, y - o.y); }
  function _mul(s) { return Vec(x * s, y * s); }
  function _div(s) { return Vec(x / s, y / s); }
  function _modulo(s) { return Vec(x % s, y % s); }
  function _unm() { return Vec(-x, -y); }
  function _cmp(o) { return (x + y) <=> (o.x + o.y); }
  function _typeof() { return "Vec"; }
  function _tostring() { return "<" + x + "," + y + ">"; }
  function _cloned(orig) { ::print("cloned from " + orig + "\n"); }
}
local a = Vec(1, 2), b = Vec(4, 6);
print((a + b) + " " + (b - a) + " " + (a * 3) + " " + (b / 2) + " " + (b % 4) + " " + (-a) + "\n");
print((a < b) + " " + (a > b) + " " + (a <= a) + " " + typeof a + "\n");
local c = clone a;
class Dyn {
  store = null;
  constructor() { store = {}; }
  function _get(k) { if (k in store) return store[k]; throw null; }
  function _set(k, v) { store[k] <- v; }
}
local d = Dyn();
d.foo = 5;
print(d.foo + " " + d.store.len() + "\n");
try { print(d.missing); } catch (e) { print(e + "\n"); }
local proxy = {};
proxy.setdelegate({
  _newslot = function(k, v) { ::print("newslot " + k + "\n"); },
  _delslot = function(k) { ::print("delslot " + k + "\n"); },
  _call = function(self, x) { return x + 1; },
  _get = function(k) { return "default:" + k; }
});
proxy.a <- 1;
delete proxy.b;
print(proxy(41) + " " + proxy.anything + "\n");
class Range {
  n = 0;
  constructor(k) { n = k; }
  function _nexti(prev) { local i = prev == null ? 0 : prev + 1; return i < n ? i : null; }
  function _get(i) { return i * i; }
}
foreach (i, v in Range(4)) print(i + "->" + v + " ");
print("\n");
class Callable { function _call(self, a, b) { return a * b; } }
print(Callable()(6, 7) + "\n");
// Metamethods found along delegate chains however their tables got them: two levels up, added
// after the delegate was set, under a computed name, in a clone, and again after a removal.
local top = {};
local mid = {}.setdelegate(top);
local leaf = {}.setdelegate(mid);
try { print(leaf.nothing + "\n"); } catch (e) { print(e + "\n"); }
top._get <- function(k) { return "top:" + k; };
print(leaf.x + "\n");
mid["_" + "get"] <- function(k) { return "mid:" + k; };
print(leaf.y + "\n");
local copy = clone mid;
print({}.setdelegate(copy).z + "\n");
delete mid._get;
delete top._get;
try { print(leaf.w + "\n"); } catch (e) { print(e + "\n"); }
mid._get <- function(k) { return "again:" + k; };
print(leaf.w + "\n");
