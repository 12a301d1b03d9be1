try { throw "string"; } catch (e) { print("caught " + e + "\n"); }
try { throw 42; } catch (e) { print("caught " + (e + 1) + "\n"); }
try { throw { code = 7 }; } catch (e) { print("caught code " + e.code + "\n"); }
class MyError { msg = null; constructor(m) { msg = m; } }
try { throw MyError("custom"); } catch (e) { print("caught " + (e instanceof MyError) + " " + e.msg + "\n"); }
function thrower(n) { if (n == 0) throw "deep"; return thrower(n - 1); }
try { thrower(50); } catch (e) { print("caught " + e + "\n"); }
try { try { throw "inner"; } catch (e) { throw e + "+outer"; } } catch (e) { print("caught " + e + "\n"); }
try { [].top(); } catch (e) { print("native: " + e + "\n"); }
try { "abc".slice(5); } catch (e) { print("native: " + e + "\n"); }
try { null(); } catch (e) { print(e + "\n"); }
try { local x = {}; x.y.z = 1; } catch (e) { print(e + "\n"); }
local r = 0;
for (local i = 0; i < 5; i++) { try { if (i % 2) throw i; r += 10; } catch (e) { r += e; } }
print(r + "\n");
function f() { try { return "from try"; } catch (e) { return "no"; } }
print(f() + "\n");
local count = 0;
while (true) { try { count++; if (count == 3) break; continue; } catch (e) {} }
print(count + "\n");
local g = function() { try { yield 1; throw "gen error"; } catch (e) { yield e; } };
foreach (v in g()) print(v + "\n");
try { assert(false, "assertion message"); } catch (e) { print(e + "\n"); }
try { assert(1 == 2); } catch (e) { print(e + "\n"); }
print("after\n");
