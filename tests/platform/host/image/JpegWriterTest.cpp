/*
 * Checks encoding of pixel views to JPEG. A 16 x 16 red-over-blue image is built in either byte
 * order, described by a PixelView whose pitch may be negative, and passed to EncodeJpeg. The
 * result is decoded with libjpeg into tightly packed RGB, and colours are compared at sample
 * points within a tolerance. Separate tests check that invalid views are refused with the output
 * emptied, and that SaveJpegFile writes a readable file or leaves none behind.
 */
#include "platform/host/image/JpegWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <jpeglib.h>

namespace host {
namespace {

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  std::array<int, 3> At(int x, int y) const {
    // Rows are packed at 3 bytes per pixel with no padding, so (x, y) sits at (y * width + x) * 3;
    // for example (4, 2) in a 16-wide image starts at byte (2 * 16 + 4) * 3 = 108.
    const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    return {p[0], p[1], p[2]};
  }
};

// Reads back with libjpeg's defaults; the encoder under test is the other half.
Decoded DecodeJpeg(const std::vector<std::uint8_t>& data) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  // libjpeg only honours this between jpeg_read_header and jpeg_start_decompress; it asks for RGB
  // output so At can read three channels whatever colour space the file holds.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  Decoded out;
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // output_scanline is advanced by each jpeg_read_scanlines call, so this points at the next
    // unread row inside the single output buffer.
    JSAMPROW row = out.rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

// 16 x 16: the top half red, the bottom half blue, with the bytes placed for
// the given order. The fourth byte is garbage: JPEG must ignore it.
std::vector<std::uint8_t> RedOverBlue(PixelOrder order) {
  std::vector<std::uint8_t> pixels(16 * 16 * 4);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Each pixel is 4 bytes and each row 64 bytes with no padding, which is the pitch the tests
      // pass as 16 * 4.
      std::uint8_t* p = pixels.data() + (y * 16 + x) * 4;
      const bool red = y < 8;
      const std::uint8_t r = red ? 255 : 0, b = red ? 0 : 255;
      p[0] = order == PixelOrder::Bgra ? b : r;
      p[1] = 0;
      p[2] = order == PixelOrder::Bgra ? r : b;
      // The value varies from 0 to 240 across each row, so if the encoder read it as colour, the
      // sampled pixels would come out different.
      p[3] = static_cast<std::uint8_t>(x * 16);
    }
  }
  return pixels;
}

void ExpectNear(std::array<int, 3> actual, std::array<int, 3> expected) {
  // A tolerance of 12 per channel absorbs lossy compression near the flat colour areas while still
  // telling red from blue.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 12) << "channel " << i;
}

TEST(JpegWriter, EncodesEitherByteOrderAndEitherRowOrder) {
  struct Case {
    const char* name;
    PixelOrder order;
    bool bottomUp;
  };
  const Case cases[] = {
      {"BGRA top-down", PixelOrder::Bgra, false},
      {"RGBA top-down", PixelOrder::Rgba, false},
      {"BGRA bottom-up", PixelOrder::Bgra, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> pixels = RedOverBlue(c.order);
    PixelView view{pixels.data(), 16, 16, 16 * 4, c.order};
    if (c.bottomUp) {
      // The view starts at the last row (15 * 64 = 960 bytes in) and the negative pitch steps
      // upward, so the encoder sees the blue half first; the expectations below swap for this
      // case.
      view.pixels = pixels.data() + 15 * 16 * 4;
      view.pitch = -16 * 4;
    }
    std::vector<std::uint8_t> jpeg;
    ASSERT_TRUE(EncodeJpeg(view, jpeg));
    const Decoded decoded = DecodeJpeg(jpeg);
    ASSERT_EQ(decoded.width, 16);
    ASSERT_EQ(decoded.height, 16);
    const std::array<int, 3> red = {255, 0, 0}, blue = {0, 0, 255};
    // (4, 2) lies in the upper eight decoded rows and (12, 13) in the lower eight.
    ExpectNear(decoded.At(4, 2), c.bottomUp ? blue : red);
    ExpectNear(decoded.At(12, 13), c.bottomUp ? red : blue);
  }
}

TEST(JpegWriter, RefusesImagesItCannotEncode) {
  const std::vector<std::uint8_t> pixels(64 * 4);
  const PixelView cases[] = {
      {nullptr, 8, 8, 32, PixelOrder::Bgra},
      {pixels.data(), 0, 8, 32, PixelOrder::Bgra},
      {pixels.data(), 8, 0, 32, PixelOrder::Bgra},
      {pixels.data(), 8, 8, 16, PixelOrder::Bgra},  // pitch shorter than a row
      {pixels.data(), 8, -8, 32, PixelOrder::Bgra},
      {pixels.data(), 70000, 1, 70000 * 4, PixelOrder::Bgra},  // beyond JPEG's limit
  };
  for (const PixelView& view : cases) {
    // Pre-filled so the check below proves that a refusal clears the output rather than merely
    // leaving it untouched.
    std::vector<std::uint8_t> jpeg = {1, 2, 3};
    EXPECT_FALSE(EncodeJpeg(view, jpeg));
    EXPECT_TRUE(jpeg.empty());
  }
}

TEST(JpegWriter, SavesAFileOrLeavesNone) {
  // The process id keeps concurrent runs from sharing or deleting each other's folder.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qv_jpeg_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<std::uint8_t> pixels = RedOverBlue(PixelOrder::Bgra);
  const PixelView view{pixels.data(), 16, 16, 64, PixelOrder::Bgra};

  const std::string path = (dir / "00001.jpg").string();
  ASSERT_TRUE(SaveJpegFile(path.c_str(), view));
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> saved{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GT(saved.size(), 4u);
  // 0xFF 0xD8 is JPEG's start-of-image marker, so the file begins with an encoded image and not
  // some other content.
  EXPECT_EQ(saved[0], 0xFF);
  EXPECT_EQ(saved[1], 0xD8);
  ExpectNear(DecodeJpeg(saved).At(0, 0), {255, 0, 0});

  const std::string missingFolder = (dir / "no" / "00002.jpg").string();
  EXPECT_FALSE(SaveJpegFile(missingFolder.c_str(), view));
  const std::string empty = (dir / "00003.jpg").string();
  // A default PixelView has no pixels and no size, so encoding fails; the file must then not exist
  // at all, not even empty.
  EXPECT_FALSE(SaveJpegFile(empty.c_str(), PixelView{}));
  EXPECT_FALSE(std::filesystem::exists(empty));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace host
