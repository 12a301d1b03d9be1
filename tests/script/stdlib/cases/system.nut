// system: clocks, dates, environment and files
local t = time();
print(typeof t + " " + (t > 1000000000) + "\n");
local c = clock();
print(typeof c + " " + (c >= 0) + "\n");
local d = date(0, 'u');
print(d.year + "-" + d.month + "-" + d.day + " " + d.hour + ":" + d.min + ":" + d.sec + " w" + d.wday + " y" + d.yday + "\n");
local d2 = date(86400 * 59 + 3661, 'u');
print(d2.year + "-" + d2.month + "-" + d2.day + " " + d2.hour + ":" + d2.min + ":" + d2.sec + " w" + d2.wday + " y" + d2.yday + "\n");
local now = date();
print("now has " + ("sec" in now) + " " + ("yday" in now) + "\n");
print("getenv " + (getenv("QV_STDLIB_TEST_UNSET_VARIABLE") == null) + " " + (typeof getenv("PATH")) + "\n");
local a = tmpdir + "/sys_a.txt", b = tmpdir + "/sys_b.txt";
local f = file(a, "wb");
f.writen(42, 'i');
f.close();
rename(a, b);
try { local g = file(a, "rb"); print("old name still there\n"); } catch (e) { print("renamed: " + e + "\n"); }
local g = file(b, "rb");
print("content " + g.readn('i') + "\n");
g.close();
remove(b);
try { remove(b); } catch (e) { print("remove again: " + e + "\n"); }
try { rename(a, b); } catch (e) { print("rename missing: " + e + "\n"); }
