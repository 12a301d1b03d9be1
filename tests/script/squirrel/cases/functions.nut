function add(a, b) { return a + b; }
print(add(1, 2) + "\n");
function defaults(a, b = 10, c = "c") { return a + " " + b + " " + c; }
print(defaults(1) + " | " + defaults(1, 2) + " | " + defaults(1, 2, 3) + "\n");
function va(first, ...) { local s = first; foreach (v in vargv) s += v; return s + " n=" + vargv.len(); }
print(va(1) + " " + va(1, 2, 3) + "\n");
try { add(1); } catch (e) { print(e + "\n"); }
try { add(1, 2, 3); } catch (e) { print(e + "\n"); }
local counter = function() { local n = 0; return function() { return ++n; }; }();
counter(); counter(); print(counter() + "\n");
local fns = [];
for (local i = 0; i < 3; i++) { local j = i; fns.append(function() { return j; }); }
print(fns[0]() + " " + fns[1]() + " " + fns[2]() + "\n");
local shared = 0;
local inc = function() { shared++; };
inc(); inc(); print(shared + "\n");
local sq = @(x) x * x;
print(sq(9) + "\n");
// a local function does not see itself: recursion goes through a local declared first
local fact;
fact = function(n) { return n <= 1 ? 1 : n * fact(n - 1); };
print(fact(10) + "\n");
local obj = { v = 5, function get() { return this.v; } };
local other = { v = 7 };
print(obj.get.call(other) + " " + obj.get.pcall(other) + " " + obj.get.acall([other]) + "\n");
local bound = obj.get.bindenv(other);
print(bound() + "\n");
function whoami() { return callee(); }
print((whoami() == whoami) + "\n");
local info = add.getinfos();
print(info.name + " " + info.parameters.len() + " " + info.native + "\n");
function nest(n) { return n == 0 ? 0 : 1 + nest(n - 1); }
print(nest(5000) + "\n");
function outer() { local x = 1; local f = function() { return function() { return x; }; }; x = 2; return f()(); }
print(outer() + "\n");
