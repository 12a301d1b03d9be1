local x = 0.0, v = 0.5;
for (local i = 0; i < 10000000; i++) { x = x * 0.999 + v; v = v * 1.0001 - 0.00001; }
return x;
