local a = [1, 2, 3, 4];
while (true) a.extend(a);
