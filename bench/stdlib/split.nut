// split of a CSV-like record line with several separators.
local line = "alpha,beta;gamma delta,epsilon;zeta eta,theta;iota kappa,12,34.5;lambda";
local n = 0;
for (local i = 0; i < 20000; ++i) n += split(line, ",; ").len();
return n;
