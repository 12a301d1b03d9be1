// string: format with its specifier syntax, strip and split
print(format("%s %d 0x%02X\n", "this is a test :", 123, 10));
print(format("[%5d] [%-5d] [%05d] [%+d] [% d]\n", 42, 42, 42, 42, 42));
print(format("[%x] [%X] [%o] [%u] [%#x]\n", 255, 255, 8, -1, 255));
print(format("[%c%c%c]\n", 65, 66, 67));
print(format("[%.3f] [%8.2f] [%-8.2f] [%e] [%g] [%G]\n", 3.14159, 2.5, 2.5, 1234.5, 0.0001, 1e20));
print(format("[%10s] [%-10s] [%.2s] [%5.1s]\n", "abc", "abc", "abcdef", "xyz"));
print(format("%d%%\n", 50));
print(format("int as float %.1f, float as int %d\n", 3, 3.9));
print(format("no specifiers") + "\n");
print(format("[%s]\n", "") + format("%s", "a\0b").len() + "\n");
local errs = [
  function() { return format("%d"); },
  function() { return format("%d %d", 1); },
  function() { return format("%s", 1); },
  function() { return format("%d", "x"); },
  function() { return format("%f", "x"); },
  function() { return format("%q", 1); },
  function() { return format("%", 1); },
  function() { return format("%100d", 1); },
  function() { return format("%.100f", 1.0); },
  function() { return format("%*d", 1, 2); },
];
foreach (f in errs) {
  try { f(); print("no error\n"); } catch (e) { print("error: " + e + "\n"); }
}
print("[" + strip("  \t hello world \n ") + "]\n");
print("[" + lstrip("  hello  ") + "][" + rstrip("  hello  ") + "]\n");
print("[" + strip("") + "][" + strip("   ") + "]\n");
local function show(a) {
  local s = a.len() + ":";
  foreach (x in a) s += "<" + x + ">";
  return s;
}
print(show(split("1.2-3;4/5", ".-/;")) + "\n");
print(show(split("  a  b c ", " ")) + "\n");
print(show(split("", ",")) + "\n");
print(show(split(",,,", ",")) + "\n");
try { split("abc", ""); } catch (e) { print("split: " + e + "\n"); }
