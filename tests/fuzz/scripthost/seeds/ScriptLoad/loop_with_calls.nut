local s = "x";
for (local i = 0; ; ++i) s += format("%d", i);
