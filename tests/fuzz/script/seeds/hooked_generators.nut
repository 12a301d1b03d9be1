local ev = 0;
setdebughook(function(t, s, l, f) { ev++ });
function tail(n) { return n ? tail(n - 1) : 0 }
function gen() { local x = suspend(1); yield x; yield tail(3); throw "end" }
local t = newthread(function() { local s = 0; try { foreach (v in gen()) s += v } catch (e) {} return s });
t.call();
t.wakeup(5);
setdebughook(null);
