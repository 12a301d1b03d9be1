local t = {a = 1, b = "x"};
t.c <- t.a + 2;
return t;
