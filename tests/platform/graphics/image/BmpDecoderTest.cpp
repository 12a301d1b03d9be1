#include "platform/graphics/image/BmpDecoder.h"
#include "platform/graphics/image/ImageLog.h"
#include "tests/platform/graphics/image/ImageFixtures.h"
#include "tests/platform/graphics/image/PixelAccess.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

namespace QV4 {
namespace {

using test::Bytes;
using test::PixelAt;

// Every case is a 3 x 2 image: an odd width, so rows carry padding in the
// file and the decoded pitch (4) is wider than the image.
struct BmpCase {
  const char* name;
  std::function<test::BmpDesc()> desc;
  bool withPalette;
  std::uint8_t depth;
  std::uint32_t pixels[2][3];  // top row first
};

test::BmpDesc Bmp3x2(int bits, std::vector<Bytes> rows, std::vector<std::uint32_t> table = {}) {
  test::BmpDesc desc;
  desc.bits = bits;
  desc.width = 3;
  desc.height = 2;
  desc.rows = std::move(rows);
  desc.colourTable = std::move(table);
  return desc;
}

std::vector<std::uint32_t> Table(int entries) {
  std::vector<std::uint32_t> table;
  for (int i = 0; i < entries; ++i)  // R = i, G = 0x80, B = 0xFF - i
    table.push_back((static_cast<std::uint32_t>(i) << 16) | 0x8000u | static_cast<std::uint32_t>(0xFF - i));
  return table;
}

constexpr std::uint16_t Opaque16(int r, int g, int b) {
  return MakeColor16(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
}
constexpr std::uint16_t Entry16(int i) { return Opaque16(i, 0x80, 0xFF - i); }
constexpr std::uint16_t Entry0 = Entry16(0) & 0x7FFF;

Bytes Words16(std::initializer_list<std::uint16_t> words) {
  Bytes out;
  for (std::uint16_t w : words) {
    out.push_back(static_cast<std::uint8_t>(w));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  return out;
}

test::BmpDesc Bitfields565() {
  test::BmpDesc desc = Bmp3x2(16, {Words16({0xF800, 0x07E0, 0x001F}), Words16({0x0020, 0x0000, 0xFFFF})});
  desc.compression = 3;
  desc.masks[0] = 0xF800;
  desc.masks[1] = 0x07E0;
  desc.masks[2] = 0x001F;
  return desc;
}

const BmpCase kCases[] = {
    {"1-bit indices",
     [] {
       return Bmp3x2(1, {{0xA0}, {0x60}}, Table(2));
     },
     true,
     8,
     {{1, 0, 1}, {0, 1, 1}}},
    {"1-bit colours",
     [] {
       return Bmp3x2(1, {{0xA0}, {0x60}}, Table(2));
     },
     false,
     16,
     {{Entry16(1), Entry0, Entry16(1)}, {Entry0, Entry16(1), Entry16(1)}}},
    {"4-bit indices",
     [] {
       return Bmp3x2(4, {{0xF0, 0x70}, {0x12, 0x30}}, Table(16));
     },
     true,
     8,
     {{15, 0, 7}, {1, 2, 3}}},
    {"4-bit colours",
     [] {
       return Bmp3x2(4, {{0xF0, 0x70}, {0x12, 0x30}}, Table(16));
     },
     false,
     16,
     {{Entry16(15), Entry0, Entry16(7)}, {Entry16(1), Entry16(2), Entry16(3)}}},
    {"8-bit indices",
     [] {
       return Bmp3x2(8, {{200, 0, 1}, {2, 255, 3}}, Table(256));
     },
     true,
     8,
     {{200, 0, 1}, {2, 255, 3}}},
    {"8-bit colours",
     [] {
       return Bmp3x2(8, {{200, 0, 1}, {2, 255, 3}}, Table(256));
     },
     false,
     16,
     {{Entry16(200), Entry0, Entry16(1)}, {Entry16(2), Entry16(255), Entry16(3)}}},
    {"8-bit short table",
     [] {
       test::BmpDesc desc = Bmp3x2(8, {{9, 0, 1}, {2, 3, 3}}, Table(4));
       desc.colorsUsed = 4;
       return desc;
     },
     false,
     16,
     {{0, Entry0, Entry16(1)}, {Entry16(2), Entry16(3), Entry16(3)}}},
    {"16-bit 555, black is the key",
     [] {
       return Bmp3x2(16, {Words16({0x7FFF, 0x0000, 0x7C00}), Words16({0x001F, 0x03E0, 0x0001})});
     },
     false,
     16,
     {{0xFFFF, 0x0000, 0xFC00}, {0x801F, 0x83E0, 0x8001}}},
    {"16-bit 565 bit fields", Bitfields565, false, 16, {{0xFC00, 0x83E0, 0x801F}, {0x8000, 0x0000, 0xFFFF}}},
    {"24-bit, pure green is the key",
     [] {
       return Bmp3x2(24, {{0, 255, 0, 0, 255, 1, 255, 0, 0}, {1, 2, 3, 0, 0, 0, 1, 255, 0}});
     },
     false,
     32,
     {{0x00000000, 0xFF01FF00, 0xFF0000FF}, {0xFF030201, 0xFF000000, 0xFF00FF01}}},
    {"32-bit copied with its alpha",
     [] {
       return Bmp3x2(32,
                     {{0x33, 0x22, 0x11, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, {9, 9, 9, 0xFF, 0, 0, 0, 0, 0, 255, 0, 0x80}});
     },
     false,
     32,
     {{0x00112233, 0x04030201, 0x08070605}, {0xFF090909, 0, 0x8000FF00}}},
    {"V5 header",
     [] {
       test::BmpDesc desc = Bmp3x2(8, {{0, 1, 2}, {3, 4, 5}}, Table(256));
       desc.infoSize = 124;
       return desc;
     },
     false,
     16,
     {{Entry0, Entry16(1), Entry16(2)}, {Entry16(3), Entry16(4), Entry16(5)}}},
};

TEST(BmpImage, DecodesEveryDepthInBothRowOrders) {
  Palette palette;
  for (const BmpCase& c : kCases) {
    for (bool topDown : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (topDown ? ", top-down" : ", bottom-up"));
      test::BmpDesc desc = c.desc();
      desc.topDown = topDown;
      ImageData image;
      ASSERT_TRUE(LoadBmpImage(test::WriteBmp(desc), image, c.withPalette ? &palette : nullptr));
      EXPECT_EQ(image.depth, c.depth);
      EXPECT_EQ(image.width, 3);
      EXPECT_EQ(image.height, 2);
      EXPECT_EQ(image.pitch, 4);
      for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelAt(image, x, y), c.pixels[y][x]) << "at " << x << ", " << y;
        EXPECT_EQ(PixelAt(image, 3, y), 0u) << "pitch padding";
      }
    }
  }
}

TEST(BmpImage, AcceptsALastRowWithoutPadding) {
  Bytes file = test::WriteBmp(Bmp3x2(24, {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}}));
  file.resize(file.size() - 3);
  ImageData image;
  EXPECT_TRUE(LoadBmpImage(file, image, nullptr));
}

TEST(BmpImage, CorruptFilesAreRefused) {
  const test::BmpDesc rgb = Bmp3x2(24, {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}});
  const Bytes good = test::WriteBmp(rgb);
  auto patched = [&](std::size_t offset, std::uint32_t value) {
    Bytes file = good;
    const Bytes le = test::Le32(value);
    std::copy(le.begin(), le.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
    return file;
  };
  auto withBits = [&](std::uint16_t bits) {
    Bytes file = good;
    file[28] = static_cast<std::uint8_t>(bits);
    file[29] = static_cast<std::uint8_t>(bits >> 8);
    return file;
  };
  test::BmpDesc noTable = Bmp3x2(8, {{0, 1, 2}, {0, 1, 2}}, Table(16));  // claims 256 colours
  test::BmpDesc rle = Bmp3x2(8, {{0, 1, 2}, {0, 1, 2}}, Table(256));
  rle.compression = 1;

  Bytes sixteenBitCut = test::WriteBmp(Bmp3x2(16, {Words16({1, 2, 3}), Words16({4, 5, 6})}));
  sixteenBitCut.resize(sixteenBitCut.size() - 3);  // the last row's third pixel is half there

  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"header cut", Bytes(good.begin(), good.begin() + 40)},
      {"16-bit pixels cut", sixteenBitCut},
      {"pixels cut", Bytes(good.begin(), good.end() - 4)},
      {"data offset past the end", patched(10, 0x7FFFFFF0)},
      {"info header of 12 bytes", patched(14, 12)},
      {"info header past the end", patched(14, 4000)},
      {"zero width", patched(18, 0)},
      {"negative width", patched(18, 0xFFFFFFFD)},
      {"zero height", patched(22, 0)},
      {"lowest height", patched(22, static_cast<std::uint32_t>(INT_MIN))},
      {"100000 x 100000", patched(22, 100000)},
      {"100000 wide", patched(18, 100000)},
      {"2 bits", withBits(2)},
      {"0 bits", withBits(0)},
      {"264 bits (low byte 8)", withBits(0x108)},
      {"RLE", test::WriteBmp(rle)},
      {"bit fields on 24 bits", patched(30, 3)},
      {"colour table missing", test::WriteBmp(noTable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageData image;
    EXPECT_FALSE(LoadBmpImage(c.file, image, nullptr));
    EXPECT_EQ(image.pixels, nullptr);
  }
}

std::string g_lastImageError;

// Below 8 bits a file is a small fraction of its picture: its header alone is
// checked against the decoded-size bound, before the file's length and before
// anything is allocated.
TEST(BmpImage, SmallDepthsPastTheDecodedBoundAreRefusedFromTheHeader) {
  SetImageLogSink([](const char* message) { g_lastImageError = message; });
  auto header = [](int bits, std::uint32_t width, std::uint32_t height) {
    test::BmpDesc desc;
    desc.bits = bits;
    desc.rows = {Bytes(1, 0)};
    desc.colourTable = Table(1 << bits);
    Bytes file = test::WriteBmp(desc);
    const Bytes w = test::Le32(width), h = test::Le32(height);
    std::copy(w.begin(), w.end(), file.begin() + 18);
    std::copy(h.begin(), h.end(), file.begin() + 22);
    return file;
  };
  const Palette palette;
  struct Case {
    const char* name;
    Bytes file;
    const Palette* palette;
    const char* reason;
  };
  const Case cases[] = {
      // An 8 MiB file that would take 128 MiB as 16-bit colours.
      {"1 bit, 16384 x 4097", header(1, 16384, 4097), nullptr, "would decode to 134250496 bytes"},
      {"4 bits kept as indices, one row past", header(4, 16384, 4097), &palette, "would decode to 67125248 bytes"},
      {"4 bits, 16-bit colours, one row past", header(4, 16384, 2049), nullptr, "would decode to 67141632 bytes"},
      {"1 bit at the bound, cut short", header(1, 4096, 8192), nullptr, "runs past the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.file.size(), 200u);
    g_lastImageError.clear();
    ImageData image;
    EXPECT_FALSE(LoadBmpImage(c.file, image, c.palette));
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_NE(g_lastImageError.find(c.reason), std::string::npos) << g_lastImageError;
  }
  SetImageLogSink(nullptr);
}

TEST(BmpImage, OtherSignaturesAreLeftToTheNextDecoder) {
  ImageData image;
  EXPECT_FALSE(LoadBmpImage(Bytes{'B', 'A', 0, 0}, image, nullptr));
  EXPECT_FALSE(LoadBmpImage(Bytes{'B'}, image, nullptr));
}

}  // namespace
}  // namespace QV4
