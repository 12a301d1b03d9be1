local x = 5;
local add = function(a) { return a + x; };
local s = "";
for (local i = 0; i < 3; ++i) s += add(i);
switch (x) { case 5: s += "five"; break; default: s += "?"; }
return s;
