// regexp search and capture over short lines, as a script parses text data.
local version = regexp(@"(\d+)\.(\d+)");
local pair = regexp(@"(\w+)=(\w+)");
local text = "the quick brown fox jumps over the lazy dog, version 12.345 released";
local line = "; comment line then key_name=some_value";
local hits = 0;
for (local i = 0; i < 20000; ++i) {
  if (version.search(text) != null) ++hits;
  if (pair.capture(line) != null) ++hits;
}
return hits;
