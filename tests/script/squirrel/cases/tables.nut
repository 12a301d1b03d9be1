local t = { a = 1, b = "two", [3] = "three", "quoted": 4, function f() { return this.a; } };
print(t.a + " " + t.b + " " + t[3] + " " + t.quoted + " " + t.f() + " " + t.len() + "\n");
t.c <- 5;
t.a = 10;
print(t.a + " " + t.c + " " + ("c" in t) + " " + ("zz" in t) + "\n");
try { t.zz = 1; } catch (e) { print(e + "\n"); }
try { print(t.zz); } catch (e) { print(e + "\n"); }
print((delete t.c) + " " + ("c" in t) + " " + t.len() + "\n");
try { delete t.nothere; } catch (e) { print(e + "\n"); }
t.rawset("r", 1);
print(t.rawget("r") + " " + t.rawin("r") + " " + t.rawin("q") + " " + t.rawdelete("r") + " " + t.rawin("r") + "\n");
local parent = { inherited = "yes", function hello() { return "hello from " + this.name; } };
local child = { name = "child" };
child.setdelegate(parent);
print(child.inherited + " " + child.hello() + " " + (child.getdelegate() == parent) + " " + ("inherited" in child) + "\n");
local c = clone child;
c.name = "clone";
print(c.hello() + " " + child.name + "\n");
local sum = 0;
local big = {};
for (local i = 0; i < 1000; i++) big[i] <- i;
for (local i = 0; i < 1000; i += 2) delete big[i];
foreach (k, v in big) sum += v;
print(big.len() + " " + sum + "\n");
big.clear();
print(big.len() + "\n");
try { t[null] <- 1; } catch (e) { print(e + "\n"); }
local keys = { [1] = "int", [1.0] = "float", ["1"] = "string", [true] = "bool" };
print(keys[1] + " " + keys[1.0] + " " + keys["1"] + " " + keys[true] + " " + keys.len() + "\n");
