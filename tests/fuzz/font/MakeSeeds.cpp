// Writes seed fonts for the memory-font fuzzer: a renamed DejaVu Sans Mono
// and a two-face collection of renamed copies.
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/platform/host/font/FontFiles.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir);
  auto font = fonttest::ReadBytes(fonttest::kDejaVuSansMono);
  if (font.empty()) return 1;
  auto save = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  save("renamed.ttf", fonttest::RenameFont(font, "Seed Mono", "シード"));
  save("collection.ttc",
       fonttest::MakeCollection({fonttest::RenameFont(font, "Seed One"), fonttest::RenameFont(font, "Seed Two")}));
  return 0;
}
