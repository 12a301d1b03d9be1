function g() { while (1) yield 1; }
foreach (x in g()) {}
