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
