/*
 * Checks the QVBM format: a 22-byte header followed by a zlib stream of the pixel bytes. The
 * header holds the tag, a zero byte, the depth, then width, height, pitch and stream length as
 * little-endian 32-bit values. Encoding then loading must reproduce every depth, pitch padding
 * included. The loader must refuse bad headers and any stream whose inflated size differs from
 * what the header implies, leaving the target image as it was.
 */
#include "platform/graphics/image/ImageData.h"
#include "platform/graphics/image/QvbmImage.h"
#include "tests/platform/graphics/image/ImageFixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

namespace QV4 {
namespace {

using test::Bytes;

// Fills every byte, padding included, with a wrapping i*7+3 pattern, so a misplaced row or dropped
// padding breaks the comparison.
ImageData MakeImage(std::uint8_t depth, std::int32_t width, std::int32_t height, std::int32_t pitch) {
  ImageData image;
  image.depth = depth;
  image.width = width;
  image.height = height;
  image.pitch = pitch;
  image.pixels = std::make_unique<std::uint8_t[]>(image.ByteSize());
  for (std::size_t i = 0; i < image.ByteSize(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return image;
}

// A QVBM header followed by the given stream, whatever its inflated size.
Bytes QvbmWithStream(std::uint8_t depth, std::int32_t width, std::int32_t height, std::int32_t pitch,
                     const Bytes& stream) {
  Bytes out = {'Q', 'V', 'B', 'M', 0, depth};
  for (std::uint32_t v : {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                          static_cast<std::uint32_t>(pitch), static_cast<std::uint32_t>(stream.size())}) {
    const Bytes le = test::Le32(v);
    out.insert(out.end(), le.begin(), le.end());
  }
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// Compresses rawSize bytes of 0x5A, so the stream inflates to exactly the length a case wants.
Bytes Deflate(std::size_t rawSize) {
  Bytes raw(rawSize, 0x5A);
  uLongf size = compressBound(static_cast<uLong>(rawSize));
  Bytes out(size);
  compress(out.data(), &size, raw.data(), static_cast<uLong>(rawSize));
  out.resize(size);
  return out;
}

TEST(QvbmImage, EveryDepthRoundTripsWithItsPitch) {
  for (std::uint8_t depth : {8, 16, 24, 32}) {
    SCOPED_TRACE(int{depth});
    // A pitch of 8 against a width of 5 makes each row carry padding that must survive the round
    // trip.
    const ImageData source = MakeImage(depth, 5, 3, 8);
    const Bytes file = EncodeQvbmImage(source);
    ImageData image;
    ASSERT_TRUE(LoadQvbmImage(image, file));
    EXPECT_EQ(image.depth, depth);
    EXPECT_EQ(image.width, 5);
    EXPECT_EQ(image.height, 3);
    EXPECT_EQ(image.pitch, 8);
    ASSERT_EQ(image.ByteSize(), source.ByteSize());
    EXPECT_EQ(std::memcmp(image.pixels.get(), source.pixels.get(), source.ByteSize()), 0);
  }
}

TEST(QvbmImage, CorruptFilesAreRefused) {
  const Bytes good = EncodeQvbmImage(MakeImage(32, 4, 4, 4));
  Bytes badStream = good;
  // Byte 24 is two bytes into the stream, which starts right after the 22-byte header.
  badStream[24] ^= 0xFF;
  Bytes cut = good;
  cut.resize(cut.size() - 3);

  struct Case {
    const char* name;
    Bytes file;
  };
  // At depth 32 a 4×4 image with pitch 4 takes 64 bytes, so streams of 63 or 65 bytes must be
  // refused. A 21-byte file is one byte short of the header.
  const Case cases[] = {
      {"wrong magic", Bytes{'Q', 'V', 'B', 'X', 0, 32}},
      {"empty", Bytes{}},
      {"header cut", Bytes(good.begin(), good.begin() + 21)},
      {"stream cut", cut},
      {"stream corrupt", badStream},
      {"depth 12", QvbmWithStream(12, 4, 4, 4, Deflate(4 * 4 * 2))},
      {"one byte short", QvbmWithStream(32, 4, 4, 4, Deflate(4 * 4 * 4 - 1))},
      {"one byte long", QvbmWithStream(32, 4, 4, 4, Deflate(4 * 4 * 4 + 1))},
      {"no stream", QvbmWithStream(32, 4, 4, 4, Bytes{})},
      {"zero width", QvbmWithStream(32, 0, 4, 4, Deflate(0))},
      {"negative height", QvbmWithStream(32, 4, -4, 4, Deflate(64))},
      {"pitch below width", QvbmWithStream(32, 4, 4, 3, Deflate(48))},
      {"100000 x 100000", QvbmWithStream(32, 100000, 100000, 100000, Deflate(64))},
      // Within the decoded-size bound, but far more than 64 compressed bytes can hold.
      {"claims 4096 x 4096", QvbmWithStream(32, 4096, 4096, 4096, Deflate(64))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageData image;
    // 99 is no valid depth, so any write by a failing load shows.
    image.depth = 99;
    EXPECT_FALSE(LoadQvbmImage(image, c.file));
    EXPECT_EQ(image.depth, 99) << "a failed decode leaves the image alone";
  }
}

}  // namespace
}  // namespace QV4
