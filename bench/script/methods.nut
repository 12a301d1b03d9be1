class Counter {
  n = 0;
  step = 1;
  function inc() { n += step; return this; }
  function get() { return n; }
}
local c = Counter();
for (local i = 0; i < 3000000; i++) c.inc();
return c.get();
