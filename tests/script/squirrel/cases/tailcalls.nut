// `return f(...)` reuses the frame: mutual recursion deeper than the call-depth limit still runs.
function state1(n) { if (n == 0) return "done1"; return state2(n - 1); }
function state2(n) { if (n == 0) return "done2"; return state1(n - 1); }
print(state1(100001) + "\n");
local th = newthread(function() { return state1(200000); });
print(th.call() + "\n");
function s1() { suspend("s1"); return s2(); }
function s2() { suspend("s2"); return s1(); }
local st = newthread(s1);
local last = st.call();
for (local i = 0; i < 1000; i++) last = st.wakeup();
print(last + "\n");
function withdef(a, b = 5) { return a + b; }
function callsdef(x) { return withdef(x); }
print(callsdef(1) + "\n");
function va(...) { return vargv.len(); }
function callsva() { return va(1, 2, 3); }
print(callsva() + "\n");
class K { v = 1; constructor() { v = helper(); } function helper() { return 42; } }
print(K().v + "\n");
function notclosure() { return print("native tail\n"); }
notclosure();
function captured() { local x = 3; local f = function() { return x; }; return f(); }
print(captured() + "\n");
print((function(n) { return n == 0 ? "anon" : callee()(n - 1); })(3) + "\n");
local tailself;
tailself = function(n) { if (n == 0) return "self"; return (function(m) { return tailself(m); })(n - 1); };
print(tailself(1000) + "\n");
// From a generator `return f()` ends the generator as a return would, and f's caller is the resumer.
function callers() { local s = ""; for (local l = 2; getstackinfos(l) != null; l++) s += getstackinfos(l).func + " "; return s; }
function gt() { yield "first"; return callers(); }
function resumer(g) { return resume g; }
local it = gt();
print(resumer(it) + ", " + resumer(it) + ", " + it.getstatus() + "\n");
try { resume it; } catch (e) { print(e + "\n"); }
function gfirst() { return callers(); yield 1; }
local itf = gfirst();
print(resume itf + ", " + itf.getstatus() + "\n");
// foreach runs its body for each yield and stops at the tail call, whose value it drops
function gloop() { yield 1; yield 2; return callers(); }
local seen = "";
foreach (k, v in gloop()) seen += k + ":" + v + " ";
foreach (v in gfirst()) seen += "never";
print(seen + "end\n");
// the callee finds the generator dead, and tail calls on
local held;
function status() { local s = held.getstatus(); try { resume held; } catch (e) { s += " (" + e + ")"; } return s; }
function gstatus() { yield 0; return status(); }
held = gstatus(); resume held;
print(resume held + "\n");
function gdeep() { yield 0; return state1(100000); }
local itd = gdeep(); resume itd;
print(resume itd + "\n");
// a generator resumed by a generator
function gouter() { local inner = gt(); yield resume inner; return resume inner; }
local ito = gouter();
print(resume ito + ", " + resume ito + "\n");
// the callee's error leaves through the resumer, the generator dead
function fails() { throw "failed"; }
function gfail() { yield 0; return fails(); }
local itx = gfail(); resume itx;
try { resume itx; } catch (e) { print(e + ", " + itx.getstatus() + "\n"); }
try { foreach (v in gfail()) print(v + " "); } catch (e) { print(e + "\n"); }
// locals the generator captured keep their last values
function gcapture() { local a = 1; local get = @() a; yield get; a = 2; return get(); }
local itc = gcapture(), getc = resume itc;
print(resume itc + " " + getc() + "\n");
// not a closure, or a generator function: a plain call
function gnative() { yield 0; return typeof(1); }
function made() { yield "made"; }
function gmaker() { yield 0; return made(); }
local itn = gnative(), itm = gmaker(); resume itn; resume itm;
print(resume itn + " " + itn.getstatus() + " " + resume (resume itm) + " " + itm.getstatus() + "\n");
// `this` reaches the callee; suspend in the callee suspends the thread
class Walker { v = "walked"; function walk() { yield 0; return finish(); } function finish() { return v; } }
local wk = Walker(), itw = wk.walk(); resume itw;
print(resume itw + "\n");
function waits() { return "woke " + suspend("asleep"); }
function gwait() { yield 0; return waits(); }
local th2 = newthread(function() { local g = gwait(); resume g; return resume g; });
print(th2.call() + ", " + th2.wakeup("now") + "\n");
// nothing is kept: the callee, the generator and its `this` go with their last reference
function gtemp() { yield 0; local tmp = function() { return "tmp"; }; ::wtmp <- tmp.weakref(); return tmp(); }
local itt = gtemp(), wgen = itt.weakref(); resume itt;
// (a weak reference read from a table slot is the object itself, or null)
print(resume itt + " " + (::wtmp == null));
itt = null;
print(" " + (wgen.ref() == null));
local wwk = wk.weakref(); wk = null;
print(" " + (wwk.ref() == null));
function drive() { local g = gtemp(), w = g.weakref(); resume g; foreach (v in gtemp()) {} resume g; g = null; return w.ref() == null; }
print(" " + drive() + "\n");
