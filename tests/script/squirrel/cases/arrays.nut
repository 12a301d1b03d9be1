local a = [1, 2, 3];
a.append(4); a.push(5);
print(a.len() + " " + a.top() + " " + a.pop() + " " + a.len() + "\n");
a.insert(0, 0); a.remove(1);
print(a[0] + "," + a[1] + "," + a[2] + "," + a[3] + "\n");
a.resize(6, 9); print(a.len() + " " + a[5] + "\n");
a.resize(2); print(a.len() + "\n");
local b = [5, 3, 8, 1];
b.sort(); print(b[0] + "" + b[1] + b[2] + b[3] + "\n");
b.sort(function(x, y) { return y <=> x; }); print(b[0] + "" + b[1] + b[2] + b[3] + "\n");
b.reverse(); print(b[0] + "" + b[3] + "\n");
local s = b.slice(1, 3); print(s.len() + " " + s[0] + " " + b.slice(-1)[0] + "\n");
print(b.map(@(x) x * 10)[1] + " " + b.reduce(@(p, c) p + c) + " " + b.filter(@(i, v) v % 2 == 1).len() + " " + b.find(8) + " " + b.find(42) + "\n");
b.apply(@(x) x + 1); print(b[0] + "\n");
b.extend([100, 200]); print(b.len() + " " + b.top() + "\n");
local z = array(3, "x"); print(z.len() + z[2] + "\n");
foreach (i, v in ["p", "q"]) print(i + v + " ");
print("\n");
try { print(a[10]); } catch (e) { print(e + "\n"); }
try { a[10] = 1; } catch (e) { print(e + "\n"); }
try { [].pop(); } catch (e) { print(e + "\n"); }
try { [1, "a"].sort(); } catch (e) { print(e + "\n"); }
local m = [[1, 2], [3, 4]]; print(m[1][0] + "\n");
b.clear(); print(b.len() + "\n");
