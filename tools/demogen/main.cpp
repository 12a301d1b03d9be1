// qvdemogen OUTDIR: writes the demo's generated pictures and sounds under
// OUTDIR (image/, sound/se/, sound/bgm/), the same bytes every run.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

#include "tools/demogen/DemoAssets.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qvdemogen OUTDIR\n");
    return 2;
  }
  try {
    const std::filesystem::path root = argv[1];
    for (const QvDemo::AssetFile& file : QvDemo::MakeDemoAssets()) {
      const std::filesystem::path path = root / file.name;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(file.bytes.data()), std::streamsize(file.bytes.size()));
      if (!out.flush()) {
        std::fprintf(stderr, "qvdemogen: cannot write %s\n", path.c_str());
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qvdemogen: %s\n", e.what());
    return 1;
  }
  return 0;
}
