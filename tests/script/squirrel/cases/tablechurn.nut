// Random inserts and deletes checked against a plain array model.
local seed = 12345;
function rnd(n) { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed % n; }
local t = {}, model = array(500, null), count = 0, errors = 0;
for (local step = 0; step < 20000; step++) {
  local k = rnd(500);
  local key = (k % 3 == 0) ? "s" + k : k;
  if (rnd(3) == 0) {
    if (model[k] != null) { delete t[key]; model[k] = null; count--; }
  } else {
    if (model[k] == null) count++;
    t[key] <- step;
    model[k] = step;
  }
  if (t.len() != count) errors++;
}
for (local k = 0; k < 500; k++) {
  local key = (k % 3 == 0) ? "s" + k : k;
  if ((key in t) != (model[k] != null)) errors++;
  else if (model[k] != null && t[key] != model[k]) errors++;
}
local seen = 0;
foreach (k, v in t) seen++;
print(count + " " + seen + " " + errors + "\n");
