// math: constants, functions and the seeded generator
print(format("%.5f %d\n", PI, RAND_MAX));
print(abs(-5) + " " + abs(7) + " " + abs(-2147483647 - 1) + "\n");
print(format("%.4f %.4f %.4f\n", fabs(-2.5), sqrt(16), sqrt(2)));
print(format("%.4f %.4f %.4f\n", sin(0), cos(0), tan(PI / 4)));
print(format("%.4f %.4f %.4f\n", asin(1), acos(1), atan(1)));
print(format("%.4f %.4f\n", atan2(1, 1), atan2(-1, -1)));
print(format("%.4f %.4f %.4f\n", log(exp(2)), log10(1000), pow(2, 10)));
print(floor(2.7) + " " + ceil(2.2) + " " + floor(-2.5) + " " + ceil(-2.5) + "\n");
print(typeof sqrt(4) + " " + typeof abs(-3) + " " + typeof floor(1.5) + "\n");
srand(1);
local a = [];
for (local i = 0; i < 5; ++i) a.append(rand());
print(a[0] + " " + a[1] + " " + a[2] + " " + a[3] + " " + a[4] + "\n");
srand(1);
print((rand() == a[0]) + "\n");
srand(12345);
local inrange = true;
for (local i = 0; i < 1000; ++i) { local r = rand(); if (r < 0 || r > RAND_MAX) inrange = false; }
print("in range " + inrange + "\n");
// One-number functions with a register argument, and calls that are not one number.
local two = 2, quarter = 0.25, sq = sqrt;
print(sqrt(two) + " " + sq(quarter) + " " + floor(two) + " " + typeof ceil(two) + " " + (sin(1) == sin.call(this, 1)) + "\n");
foreach (bad in ["sqrt()", "sqrt(\"4\")", "cos(1, 2)", "fabs(null)"]) {
  try { compilestring("return " + bad)(); print(bad + " ran\n"); } catch (e) { print(bad + " failed\n"); }
}
