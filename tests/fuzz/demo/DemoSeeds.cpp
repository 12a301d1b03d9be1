// Turns the demo build's stage folder into seeds for the fuzz targets of the kinds of file it
// holds, each written the way its target reads an input:
//   act/         data/act/*.act without the 12-byte head (the document target adds its own)
//   tmx/         the tile maps
//   take_data/   the take files (data/image/*.dat), as they stand
//   png/         every picture
//   wave/        the RIFF WAVE effects
//   ogg/         each Ogg stream after its loop points (start, length; two 32-bit samples
//                counts, from the .sfl beside it, or the whole stream)
//   loop_points/ the .sfl files
// Usage: demo_fuzz_seeds <stage folder> <seed folder>. Fails when the stage lacks a kind, so a
// change to the demo build's layout cannot leave a target without its seeds unnoticed.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/sound/LoopPoints.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Write(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

void AppendU32(Bytes& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The seed for the stream target: loop points in samples, then the stream.
Bytes OggSeed(const fs::path& ogg) {
  fs::path sfl = ogg;
  sfl.replace_extension(".sfl");
  // At a rate of 1 the loop points come back as sample counts.
  const QV4::LoopPoints points = fs::exists(sfl) ? QV4::ParseLoopPoints(Read(sfl), 1) : QV4::LoopPoints();
  const bool looped = points.end < 4294967296.0 && points.end > points.start;
  Bytes seed;
  AppendU32(seed, looped ? static_cast<std::uint32_t>(points.start) : 0);
  AppendU32(seed, looped ? static_cast<std::uint32_t>(points.end - points.start) : 0);
  const Bytes stream = Read(ogg);
  seed.insert(seed.end(), stream.begin(), stream.end());
  return seed;
}

// A seed name that keeps the file's place in the stage ("map/img/a.png" -> "map_img_a.png").
std::string SeedName(const fs::path& relative) {
  std::string name = relative.generic_string();
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: demo_fuzz_seeds <stage folder> <seed folder>\n");
    return 2;
  }
  const fs::path stage = argv[1];
  const fs::path seeds = argv[2];
  std::map<std::string, int> written = {{"act", 0},  {"tmx", 0}, {"take_data", 0},  {"png", 0},
                                        {"wave", 0}, {"ogg", 0}, {"loop_points", 0}};
  std::error_code error;
  fs::remove_all(seeds, error);
  for (const auto& [kind, count] : written) fs::create_directories(seeds / kind);

  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(stage)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), stage);
    const std::string extension = relative.extension().string();
    const std::string top = relative.begin()->string();
    std::string kind;
    Bytes seed;
    if (extension == ".act") {
      const Bytes act = Read(entry.path());
      if (act.size() < 12 || std::memcmp(act.data(), "ACT1", 4) != 0) {
        std::fprintf(stderr, "%s: not an act file\n", relative.c_str());
        return 1;
      }
      kind = "act";
      seed.assign(act.begin() + 12, act.end());
    } else if (extension == ".tmx") {
      kind = "tmx";
    } else if (extension == ".dat" && top == "image") {
      kind = "take_data";
    } else if (extension == ".png") {
      kind = "png";
    } else if (extension == ".wav") {
      kind = "wave";
    } else if (extension == ".ogg") {
      kind = "ogg";
      seed = OggSeed(entry.path());
    } else if (extension == ".sfl") {
      kind = "loop_points";
    } else {
      continue;
    }
    if (seed.empty()) seed = Read(entry.path());
    if (!Write(seeds / kind / SeedName(relative), seed)) {
      std::fprintf(stderr, "cannot write the seed for %s\n", relative.c_str());
      return 1;
    }
    ++written[kind];
  }
  int missing = 0;
  for (const auto& [kind, count] : written) {
    if (count > 0) continue;
    std::fprintf(stderr, "the stage %s holds no %s file\n", stage.c_str(), kind.c_str());
    ++missing;
  }
  return missing == 0 ? 0 : 1;
}
