// Generators feeding generators: a range, a map and a filter stage chained and
// drained with foreach, then one generator stepped with resume.
function range(n) { for (local i = 0; i < n; i++) yield i; }
function squares(src) { foreach (v in src) yield v * v; }
function evens(src) { foreach (v in src) if ((v & 1) == 0) yield v; }
local sum = 0;
foreach (v in evens(squares(range(400000)))) sum += v & 0xff;
local g = range(500001);
for (local k = 0; k < 500000; k++) sum += (resume g) & 0xff;
return sum;
