local s = "abcdefgh", t = s;
while (true) { t = s + s; s = t; }
