// Replays the fuzz seeds through every decoder, whole, cut at every length
// and with every byte flipped, so that the sanitizer builds check the bounds
// of each decoder on each format even where no fuzzer runs.

#include "platform/graphics/image/BmpDecoder.h"
#include "platform/graphics/image/DdsImage.h"
#include "platform/graphics/image/ImageLog.h"
#include "platform/graphics/image/PngDecoder.h"
#include "platform/graphics/image/QvbmImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace QV4 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

fs::path CorpusRoot() {
  const char* root = std::getenv("QV_SOURCE_DIR");
  return fs::path(root ? root : "../../../..") / "tests" / "fuzz" / "images" / "corpus";
}

std::vector<std::pair<std::string, Bytes>> Seeds() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  for (const auto& format : fs::directory_iterator(CorpusRoot())) {
    for (const auto& entry : fs::directory_iterator(format.path())) {
      std::ifstream in(entry.path(), std::ios::binary);
      seeds.emplace_back(format.path().filename().string() + "/" + entry.path().filename().string(),
                         Bytes{std::istreambuf_iterator<char>(in), {}});
    }
  }
  return seeds;
}

// A decoder either refuses or hands back an image whose buffer holds every
// row it claims.
void ExpectSane(bool ok, const ImageData& image) {
  if (!ok) return;
  ASSERT_NE(image.pixels, nullptr);
  EXPECT_GE(image.width, 1);
  EXPECT_GE(image.height, 1);
  EXPECT_GE(image.pitch, image.width);
  // Touch the last byte so the sanitizer sees the buffer is as long as claimed.
  volatile std::uint8_t last = image.pixels[image.ByteSize() - 1];
  (void)last;
}

void DecodeWithEverything(const Bytes& file) {
  const std::span<const std::uint8_t> bytes(file);
  Palette palette;
  LoadPalette(palette, bytes);
  for (const Palette* given : {static_cast<const Palette*>(nullptr), static_cast<const Palette*>(&palette)}) {
    ImageData image;
    ExpectSane(LoadImage(image, bytes, given), image);
  }
  DdsImage dds;
  if (LoadDdsImage(dds, bytes)) {
    for (std::size_t level = 0; level < dds.levels.size(); ++level) {
      ImageData image;
      ExpectSane(DecodeDdsLevel(dds, level, image), image);
    }
  }
}

TEST(SeedCorpus, EverySeedDecodesWhole) {
  const auto seeds = Seeds();
  ASSERT_FALSE(seeds.empty());
  for (const auto& [name, file] : seeds) {
    SCOPED_TRACE(name);
    ImageData image;
    Palette palette;
    DdsImage dds;
    if (name.starts_with("qvpa/"))
      EXPECT_TRUE(LoadPalette(palette, file));
    else if (name.starts_with("dds/"))
      EXPECT_TRUE(LoadDdsImage(dds, file));
    else
      // Interlaced images and the oversized-chunk regressions are refused.
      EXPECT_EQ(LoadImage(image, file, nullptr), name != "png/interlaced" && !name.starts_with("png/oversized_"));
  }
}

TEST(SeedCorpus, CutAndFlippedSeedsNeverReadOutOfBounds) {
  // Failures are expected and logged by the thousand; keep the log quiet.
  SetImageLogSink([](const char*) {});
  for (const auto& [name, file] : Seeds()) {
    SCOPED_TRACE(name);
    for (std::size_t length = 0; length < file.size(); ++length)
      DecodeWithEverything(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)));
    for (std::size_t i = 0; i < file.size(); ++i) {
      Bytes flipped = file;
      flipped[i] ^= 0xFF;
      DecodeWithEverything(flipped);
    }
  }
  SetImageLogSink(nullptr);
}

}  // namespace
}  // namespace QV4
