local s = "abcdefgh";
while (true) s += s;
