local co = newthread(function(a, b) {
  print("started with " + a + "," + b + "\n");
  local x = suspend(a + b);
  print("resumed with " + x + "\n");
  local y = suspend(x * 2);
  print("resumed again with " + y + "\n");
  return "finished";
});
print(co.getstatus() + "\n");
local r1 = co.call(1, 2);
print("suspended with " + r1 + " status " + co.getstatus() + "\n");
local r2 = co.wakeup(10);
print("suspended with " + r2 + "\n");
local r3 = co.wakeup("z");
print("returned " + r3 + " status " + co.getstatus() + "\n");
local failing = newthread(function() { suspend(1); throw "thread error"; });
failing.call();
try { failing.wakeup(); } catch (e) { print("caught " + e + "\n"); }
try { co.wakeup(); } catch (e) { print(e + "\n"); }
local gen = newthread(function() { for (local i = 0; i < 3; i++) suspend(i); return "end"; });
local vals = [gen.call()];
while (gen.getstatus() == "suspended") vals.append(gen.wakeup());
print(vals.len() + " " + vals[0] + vals[1] + vals[2] + vals[3] + "\n");
