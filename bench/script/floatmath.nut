// Float maths as movement code does it: positions from sin/cos, distances with
// sqrt, integers and floats mixed in arithmetic and comparisons.
function step(i, t) {
  local a = i * 0.01 + t;
  local x = cos(a) * 120 + i % 7, y = sin(a) * 80 - 3;
  local d = sqrt(x * x + y * y);
  if (d < 100 && x >= 0) return d / 2;
  return d > 50.5 ? 0.25 * x - y / 3 : 1 - x;
}
local sum = 0.0, hits = 0;
for (local t = 0; t < 10; t++)
  for (local i = 0; i < 60000; i++) {
    local r = step(i, t * 0.5);
    sum += r;
    if (r > 10) hits++;
  }
return sum + hits;
