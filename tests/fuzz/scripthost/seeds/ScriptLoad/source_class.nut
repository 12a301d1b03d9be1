class A { x = 1; function f(n) { return n * x; } }
local a = A();
