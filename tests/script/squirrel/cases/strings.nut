local s = "Hello";
print(s + " " + 1 + " " + 2.5 + " " + true + " " + null + "\n");
print(s.len() + " " + s[1] + " " + s.slice(1, 3) + " " + s.slice(-3) + " " + s.find("l") + " " + s.find("l", 3) + " " + s.find("z") + "\n");
print(s.toupper() + " " + s.tolower() + " " + "42".tointeger() + " " + "2.5".tofloat() + " " + "-7".tointeger() + "\n");
foreach (i, c in "ab") print(i + ":" + c + " ");
print("\n");
print(("a" + "b" == "ab") + " " + typeof s + " " + s.tostring() + "\n");
try { "abc".slice(2, 1); } catch (e) { print(e + "\n"); }
try { "x1".tointeger(); } catch (e) { print(e + "\n"); }
local t = "";
for (local i = 0; i < 5; i++) t += i;
print(t + "\n");
