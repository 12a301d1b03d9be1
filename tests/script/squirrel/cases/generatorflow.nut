// Generators resumed from script code: errors and traps on both sides of a
// yield, captured locals, long chains, and a generator dropped while it runs.
function range(n) { for (local i = 0; i < n; i++) yield i; }
function failing() { yield 1; throw "boom"; }
local f = failing(), seen = [];
try { foreach (v in f) seen.append(v); } catch (e) { print("caught " + e + " after " + seen.len() + " " + f.getstatus() + "\n"); }
local f2 = failing();
resume f2;
try { resume f2; } catch (e) { print("caught " + e + " " + f2.getstatus() + "\n"); }
local keep = "kept";
try { foreach (v in failing()) keep += v; } catch (e) { keep += "!"; }
print(keep + "\n");
function guarded() { try { yield 1; yield 2; throw "inner"; } catch (e) { yield "handled " + e; } yield 3; }
foreach (v in guarded()) print(v + " ");
print("\n");
function ender() { yield "a"; return "end"; }
local en = ender();
print(resume en + " " + resume en + " " + en.getstatus() + "\n");
foreach (v in ender()) print(v + " ");
print("loop done\n");
function wrap(g) { foreach (v in g) yield v + 1; }
local g = range(3);
for (local i = 0; i < 300; i++) g = wrap(g);
foreach (v in g) print(v + " ");
print("\n");
local holder = null;
function dropper() { holder = null; yield "still here"; yield "and here"; }
holder = dropper();
print(resume holder + " " + holder + "\n");
function counter() { local n = 0; local peek = function() { return n; }; while (true) { yield peek; n++; } }
local c = counter(), peek = resume c;
resume c; resume c;
print(peek() + "\n");
local t = newthread(function() { local gen = (function() { suspend("x"); yield 1; })(); return resume gen; });
print(t.call() + " " + t.wakeup() + "\n");
