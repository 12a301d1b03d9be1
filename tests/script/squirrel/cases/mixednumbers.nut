// Integers and floats mixed in registers: the result is a float when either side is one.
local i = 7, f = 2.5, n = -3, z = 0, m = -2147483647 - 1, mone = -1;
print((i + f) + " " + (f + i) + " " + (i - f) + " " + (f - i) + " " + (i * f) + " " + (f * i) + "\n");
print((i / f) + " " + (f / i) + " " + (i % f) + " " + (f % i) + " " + typeof (i * f) + " " + typeof (i / n) + "\n");
print((i / n) + " " + (i % n) + " " + (n / i) + " " + (n % i) + " " + (m / mone) + " " + (m % mone) + "\n");
print((f / 2) + " " + (f % 2) + " " + (-f) + " " + (-i) + " " + (-m) + "\n");
try { print(i / z); } catch (e) { print(e + "\n"); }
try { print(i % z); } catch (e) { print(e + "\n"); }
function cmp(x) {
  local s = "";
  if (x < 3) s += "<";
  if (x <= 3) s += "<=";
  if (x > 3) s += ">";
  if (x >= 3) s += ">=";
  if (x == 3) s += "==";
  if (x != 3) s += "!=";
  return s;
}
foreach (x in [2.5, 3.0, 3.5, 3, -1e10]) print(cmp(x) + " ");
print("\n");
