local s = 0;
for (local i = 0; i < 20000000; i++) s += i & 7;
return s;
