// format with the common specifiers, as status lines and file names are built.
local out = null;
for (local i = 0; i < 20000; ++i)
  out = format("%s %d 0x%08X %.3f [%-10s] %5.1f%%", "item", i, i * 7919, i * 0.5, "name", i / 200.0);
return out;
