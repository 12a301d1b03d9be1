local events = [];
setdebughook(function(t, src, line, fn) { events.append(t.tochar() + line); });
function f(a) {
  return a + 1;
}
f(1);
setdebughook(null);
print(events.reduce(@(a, b) a + " " + b) + "\n");
