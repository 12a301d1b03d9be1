// A frame's pixels in the layouts of the visuals a server may have, down to the
// bytes of the image, including those no test server offers (the other byte
// order, three bytes a pixel).
#include "platform/host/window/VisualFormat.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using host::display::VisualFormat;

// Two pixels: orange 0xFF8000 with alpha 0 (alpha never shows), and 0x2040C0.
constexpr std::uint32_t kFrame[] = {0x00FF8000u, 0xFF2040C0u};

std::vector<unsigned char> Bytes(std::initializer_list<unsigned> values) { return {values.begin(), values.end()}; }

struct Layout {
  const char* name;
  VisualFormat::Description description;
  std::vector<unsigned char> expected;  // the two pixels as the image's bytes
};

TEST(VisualFormat, WritesEachLayoutFromItsMasks) {
  const Layout layouts[] = {
      // 0xFF8000: red 31, green 32 (0x80 of 63 rounds to 32), blue 0 -> 0xFC00.
      // 0x2040C0: red 4, green 16, blue 24 (0xC0 of 31 rounds to 23) -> 0x2217.
      {"565", {true, 16, 0xF800, 0x07E0, 0x001F, 16, false}, Bytes({0x00, 0xFC, 0x17, 0x22})},
      {"565, most significant byte first",
       {true, 16, 0xF800, 0x07E0, 0x001F, 16, true},
       Bytes({0xFC, 0x00, 0x22, 0x17})},
      {"555", {true, 15, 0x7C00, 0x03E0, 0x001F, 16, false}, Bytes({0x00, 0x7E, 0x17, 0x11})},
      // Ten bits a channel: 0xFF -> 0x3FF, 0x80 -> 0x202, 0x20 -> 0x080, 0x40 -> 0x101, 0xC0 -> 0x302.
      {"10-10-10",
       {true, 30, 0x3FF00000, 0xFFC00, 0x3FF, 32, false},
       Bytes({0x00, 0x08, 0xF8, 0x3F, 0x02, 0x07, 0x04, 0x08})},
      {"10-10-10, blue high",
       {true, 30, 0x3FF, 0xFFC00, 0x3FF00000, 32, false},
       Bytes({0xFF, 0x0B, 0x08, 0x00, 0x80, 0x04, 0x24, 0x30})},
      // The frame's own layout is copied, spare byte and all (the server ignores it).
      {"8-8-8 in 32 bits",
       {true, 24, 0xFF0000, 0xFF00, 0xFF, 32, false},
       Bytes({0x00, 0x80, 0xFF, 0x00, 0xC0, 0x40, 0x20, 0xFF})},
      {"8-8-8 in 32 bits, most significant byte first",
       {true, 24, 0xFF0000, 0xFF00, 0xFF, 32, true},
       Bytes({0x00, 0xFF, 0x80, 0x00, 0x00, 0x20, 0x40, 0xC0})},
      {"8-8-8 in 32 bits, red low",
       {true, 24, 0xFF, 0xFF00, 0xFF0000, 32, false},
       Bytes({0xFF, 0x80, 0x00, 0x00, 0x20, 0x40, 0xC0, 0x00})},
      // Depth 32: the spare byte is alpha, set so the window is opaque.
      {"8-8-8 with alpha",
       {true, 32, 0xFF0000, 0xFF00, 0xFF, 32, false},
       Bytes({0x00, 0x80, 0xFF, 0xFF, 0xC0, 0x40, 0x20, 0xFF})},
      {"8-8-8 in 24 bits", {true, 24, 0xFF0000, 0xFF00, 0xFF, 24, false}, Bytes({0x00, 0x80, 0xFF, 0xC0, 0x40, 0x20})},
      {"8-8-8 in 24 bits, most significant byte first",
       {true, 24, 0xFF0000, 0xFF00, 0xFF, 24, true},
       Bytes({0xFF, 0x80, 0x00, 0x20, 0x40, 0xC0})},
      {"3-3-2", {true, 8, 0xE0, 0x1C, 0x03, 8, false}, Bytes({0xF0, 0x2A})},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    VisualFormat format;
    ASSERT_TRUE(format.Build(layout.description));
    const std::size_t pixelBytes = layout.expected.size() / 2;
    // Two rows of one pixel each, with a spare byte after each row.
    std::vector<unsigned char> image(2 * (pixelBytes + 1), 0xAA);
    format.Convert(kFrame, 1, 2, reinterpret_cast<char*>(image.data()), pixelBytes + 1);
    std::vector<unsigned char> written(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(pixelBytes));
    written.insert(written.end(), image.begin() + static_cast<std::ptrdiff_t>(pixelBytes + 1), image.end() - 1);
    EXPECT_EQ(written, layout.expected);
    EXPECT_EQ(image[pixelBytes], 0xAA) << "past the row";
    EXPECT_EQ(image.back(), 0xAA) << "past the last row";
  }
}

TEST(VisualFormat, CopiesOnlyTheFramesOwnLayout) {
  const bool bigEndian = std::endian::native == std::endian::big;
  VisualFormat format;
  ASSERT_TRUE(format.Build({true, 24, 0xFF0000, 0xFF00, 0xFF, 32, bigEndian}));
  EXPECT_TRUE(format.CopiesAsIs());
  ASSERT_TRUE(format.Build({true, 24, 0xFF0000, 0xFF00, 0xFF, 32, !bigEndian}));
  EXPECT_FALSE(format.CopiesAsIs());
  ASSERT_TRUE(format.Build({true, 32, 0xFF0000, 0xFF00, 0xFF, 32, bigEndian}));
  EXPECT_FALSE(format.CopiesAsIs()) << "alpha must be set";
}

TEST(VisualFormat, RefusesWhatItCannotDraw) {
  const std::pair<const char*, VisualFormat::Description> refused[] = {
      {"palette (PseudoColor)", {false, 8, 0, 0, 0, 8, false}},
      {"no blue", {true, 16, 0xF800, 0x07E0, 0, 16, false}},
      {"a mask in two runs", {true, 24, 0xF00F00, 0x0F00F0, 0x0000FF, 32, false}},
      {"overlapping masks", {true, 24, 0xFF0000, 0xFFFF00, 0xFF, 32, false}},
      {"a mask beyond the depth", {true, 16, 0xF8000, 0x07E0, 0x001F, 16, false}},
      {"a depth beyond the pixel", {true, 24, 0xFF0000, 0xFF00, 0xFF, 16, false}},
      {"four bits a pixel", {true, 4, 0x8, 0x6, 0x1, 4, false}},
      {"twelve bits a pixel", {true, 12, 0xF00, 0xF0, 0xF, 12, false}},
      {"64 bits a pixel", {true, 32, 0xFF0000, 0xFF00, 0xFF, 64, false}},
  };
  for (const auto& [name, description] : refused) {
    VisualFormat format;
    EXPECT_FALSE(format.Build(description)) << name;
    EXPECT_FALSE(format.Usable()) << name;
  }
}

}  // namespace
