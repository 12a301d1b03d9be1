// regexp search over one long subject: every field of a 256 KB text found by
// searching on from the last match, and runs whose repetitions cross the whole
// text without a match.
local text = "speed_x = 125; name = box12; ";
while (text.len() < 262144) text += text;
local field = regexp(@"(\w+)\s*=\s*(\w+)");
local found = 0;
for (local m = field.capture(text); m != null; m = field.capture(text, m[0].end)) ++found;
local run = "a";
while (run.len() < 262144) run += run;
foreach (p in ["a*b", "(?:a|b)*c", "(x*)(x*)(x*)(x*)(x*)(x*)(x*)(x*)(x*)(x*)(x*)a*b"])
  if (regexp(p).search(run) == null) ++found;
return found;
