// Writes the seed records of the layout record fuzzer.

#include <filesystem>
#include <fstream>
#include <string>

#include "act/layouts/registry/LayoutClasses.h"
#include "tests/fuzz/layout_records/LayoutRecordSeeds.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Act::RegisterLayoutClasses();  // type keys come from registered names
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir);
  for (const auto& [name, bytes] : layoutfuzz::Seeds())
    std::ofstream(dir + "/" + name + ".bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return 0;
}
