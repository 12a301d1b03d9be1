// What getstackinfos shows of a frame: captured variables, a foreach key seen from a generator, and the
// frames that tail calls replace (also those entered from a native).
function where() { local s = ""; for (local l = 2; getstackinfos(l) != null; l++) s += getstackinfos(l).func + " "; return s; }
function names(level) {
  local t = getstackinfos(level + 1).locals, out = [];
  foreach (k, v in t) if (k != "this") out.append(k + "=" + v);
  out.sort();
  return out.reduce(@(a, b) a + " " + b);
}
// Captured variables are listed with their current values, open or closed.
local up = "u", count = 1;
local open = function(p) { count++; local own = p + up + count; local r = names(1); return r; };
print("open: " + open("p") + "\n");
function maker() { local kept = "k"; local f = function() { local seen = kept; local r = names(1); return r; }; kept = "k2"; return f; }
print("closed: " + maker()() + "\n");
local twice = function() { return @() names(1) + " / " + up; };
print("outer of an outer: " + twice()() + "\n");
// A generator driven by foreach sees the key of the value it is producing.
function keys() { for (local n = 0; n < 3; n++) yield getstackinfos(2).locals.k; }
foreach (k, v in keys()) print("key " + k + " seen " + v + "\n");
function tablekeys() { foreach (k, v in keys()) yield k + ":" + v; }
foreach (w in tablekeys()) print("nested " + w + "\n");
// A lambda whose body is a call replaces its frame, so mutual recursion through it runs in constant stack.
local lam = @() where();
print("lambda: " + lam() + "\n");
print("lambda with arithmetic: " + (@() where() + "")() + "\n");
function down(n) { if (n == 0) return "bottom"; return hop(n - 1); }
hop <- @(n) down(n);
print(hop(100001) + "\n");
// A function a native called is replaced too, and the native's own slots are left alone.
function entry(...) { return where(); }
print("call: " + entry.call(this) + "\n");
print("map: " + [0].map(entry)[0] + "\n");
print("thread: " + newthread(entry).call() + "\n");
function countdown(n) { if (n == 0) return "native-entered bottom"; return countdown(n - 1); }
print(countdown.call(this, 100001) + "\n");
function fresh() { return function() { return "made " + where(); }; }
function callsfresh() { return fresh()(); }
print(callsfresh.pcall(this) + "\n");
class V {
  x = 0;
  constructor(x) { this.x = x; }
  function _add(o) { return make(x + o.x); }
  function _tostring() { return "V" + x; }
}
function make(x) { return V(x); }
local a = V(1), b = V(2), c = a + b;
print(a + " + " + b + " = " + c + "\n");
function fails() { throw "thrown after a tail call"; }
function tofail() { return fails(); }
try { tofail.pcall(this); } catch (e) { print(e + "\n"); }
local sleeper = newthread(function() { return (function() { suspend("asleep"); return "never"; })(); });
print(sleeper.call() + "\n");
sleeper = null;
// A suspended thread whose replaced frame holds the only count on a closure that captures the thread.
local cyclic;
cyclic = newthread(function() { return (function() { local me = cyclic; suspend(1); })(); });
cyclic.call();
local gone = cyclic.weakref();
cyclic = null;
collectgarbage();
print("cycle freed: " + (gone.ref() == null) + "\n");
// Where two locals share a name, the one the function's list holds last is seen: an inner block's
// locals come before the function's. A foreach without a key shows its hidden key.
function shadowed(x) { local y = 1; { local x = "inner"; return getstackinfos(1).locals.x; } }
print("shadowed: " + shadowed("param") + "\n");
function hiddenkey() { foreach (v in ["a", "b"]) if (v == "b") return getstackinfos(1).locals["@INDEX@"]; }
print("hidden key: " + hiddenkey() + "\n");
print("done\n");
