// Writes seed records for the text layout fuzzer: saved layouts with tags, Shift-JIS text and
// unusual settings.

#include <filesystem>
#include <fstream>
#include <string>

#include "act/binding/MemoryFileIO.h"
#include "act/layouts/text/StringLayout.h"
#include "tests/act/layouts/text/FakeRasteriser.h"

int main(int argc, char** argv) {
  // Takes exactly one argument, the output folder; any other count exits with status 2.
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir);
  // Every seed layout draws through this fake rasteriser instead of real fonts.
  texttest::FakeRasteriser fonts;
  struct Seed {
    const char* shown;
    const char* queue;
    int wordBreakWidth;
    int alignment;
  };
  // The queued texts mix backslash tags with raw bytes, and the last one leaves a bracket open and
  // ends on a lone backslash.
  const Seed seeds[] = {
      {"ab\nc", "\\c[255,0,0]d\\s[24]e\\t[3]f\\tg", -1, 0},
      {"", "\x90\xD4\\w[300]\x8E\x9A\\d\x95\x5C\\n\x83\x5D]", 40, 1},
      {"\\\\n", "\\t[\x83\x5D 5\\c[1,2\\s[0]\t\\q\\", 20, 2},
  };
  // Numbers the files in array order: seed0.bin, seed1.bin, seed2.bin.
  int n = 0;
  for (const Seed& seed : seeds) {
    // The clock callback always returns 0.
    Act::StringLayout layout(nullptr, fonts, [] { return 0u; });
    layout.stText = seed.shown;
    layout.stBackQueue = seed.queue;
    layout.wordBreakWidth = seed.wordBreakWidth;
    layout.alignment = seed.alignment;
    Act::MemoryFileIO out;
    // A failed save stops with status 1, and seeds already written stay on disk.
    if (!layout.Save(&out)) return 1;
    std::ofstream(dir + "/seed" + std::to_string(n++) + ".bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(out.Bytes().data()), static_cast<std::streamsize>(out.Bytes().size()));
  }
  return 0;
}
