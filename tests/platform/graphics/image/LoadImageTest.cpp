#include "platform/graphics/image/ImageData.h"
#include "platform/graphics/image/Palette.h"
#include "platform/graphics/image/QvbmImage.h"
#include "tests/platform/graphics/image/ImageFixtures.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_WATCH_ALLOCATIONS 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define QV_WATCH_ALLOCATIONS 1
#endif
#ifdef QV_WATCH_ALLOCATIONS
#include <sanitizer/allocator_interface.h>
#endif

namespace QV4 {
namespace {

using test::Bytes;

Bytes SmallQvbm(std::uint8_t depth) {
  ImageData image;
  image.depth = depth;
  image.width = image.height = image.pitch = 2;
  image.pixels = std::make_unique<std::uint8_t[]>(image.ByteSize());
  return EncodeQvbmImage(image);
}

Bytes SmallBmp(int bits) {
  test::BmpDesc desc;
  desc.bits = bits;
  desc.rows = {Bytes(4, 1)};
  if (bits == 8) desc.colourTable.assign(256, 0x00FFFFFF);
  return test::WriteBmp(desc);
}

Bytes SmallPalettePng() {
  test::PngDesc desc;
  desc.colorType = PNG_COLOR_TYPE_PALETTE;
  desc.rows = {{0}};
  desc.paletteRgb = {1, 2, 3};
  return test::WritePng(desc);
}

TEST(LoadImage, EachFormatReachesItsDecoder) {
  const Palette palette;
  struct Case {
    const char* name;
    Bytes file;
    const Palette* palette;
    std::uint8_t depth;
  };
  const Case cases[] = {
      {"QVBM", SmallQvbm(16), nullptr, 16},
      {"BMP indices", SmallBmp(8), &palette, 8},
      {"BMP colours", SmallBmp(8), nullptr, 16},
      {"BMP 24-bit", SmallBmp(24), &palette, 32},
      {"PNG indices", SmallPalettePng(), &palette, 8},
      {"PNG colours", SmallPalettePng(), nullptr, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageData image;
    ASSERT_TRUE(LoadImage(image, c.file, c.palette));
    EXPECT_EQ(image.depth, c.depth);
    EXPECT_NE(image.pixels, nullptr);
  }
}

TEST(LoadImage, NothingTakesAShortQvbmOrAnUnknownFile) {
  // A QVBM stream one byte short: its decoder refuses it, and BMP and PNG
  // then fail on the magic.
  Bytes raw(2 * 2 * 4 - 1, 7);
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes stream(size);
  compress(stream.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  stream.resize(size);
  Bytes shortQvbm = SmallQvbm(32);
  shortQvbm.resize(18);
  const Bytes length = test::Le32(static_cast<std::uint32_t>(size));
  shortQvbm.insert(shortQvbm.end(), length.begin(), length.end());
  shortQvbm.insert(shortQvbm.end(), stream.begin(), stream.end());

  for (const Bytes& file : {shortQvbm, Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}, Bytes{}}) {
    ImageData image;
    EXPECT_FALSE(LoadImage(image, file, nullptr));
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.depth, 0);
  }
}

// Raw deflate blocks of `size` zeros, ended by a sync flush so that they end on a byte. With
// `afterZeros` they may refer back to zeros already written, so the same bytes can follow
// any run of zeros of at least a window.
Bytes RawZeros(std::size_t size, bool afterZeros) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_RLE), Z_OK);
  const Bytes zeros(std::max<std::size_t>(size, 32768), 0);
  if (afterZeros) deflateSetDictionary(&z, zeros.data(), 32768);
  Bytes out(deflateBound(&z, static_cast<uLong>(size)) + 64);
  z.next_in = const_cast<Bytef*>(zeros.data());
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A QVBM file whose pixels are `rows` x `pitch` zeros. Its zlib stream repeats the blocks of a
// megabyte of zeros instead of compressing the whole image, so a file claiming 512 MiB (about
// 520 KB, as zlib makes it) takes milliseconds to make. The image holds at least a megabyte.
Bytes ZeroQvbm(std::uint8_t depth, std::int32_t pitch, std::int32_t rows) {
  constexpr std::size_t kChunk = 1 << 20;
  const std::uint64_t size =
      std::uint64_t(pitch) * std::uint64_t(rows) * std::uint64_t(ImageData::BytesPerPixel(depth));
  // The first blocks cannot refer back; the rest can.
  Bytes stream = {0x78, 0xDA};
  const Bytes first = RawZeros(kChunk, false), next = RawZeros(kChunk, true);
  stream.insert(stream.end(), first.begin(), first.end());
  std::uint64_t done = kChunk;
  for (; size - done >= kChunk; done += kChunk) stream.insert(stream.end(), next.begin(), next.end());
  if (done < size) {
    const Bytes last = RawZeros(size - done, true);
    stream.insert(stream.end(), last.begin(), last.end());
  }
  // An empty last block with fixed codes, then the Adler-32 of the zeros (big-endian).
  const std::uint32_t adler = static_cast<std::uint32_t>(size % 65521) << 16 | 1;
  for (std::uint8_t b : {std::uint8_t{0x03}, std::uint8_t{0x00}, std::uint8_t(adler >> 24), std::uint8_t(adler >> 16),
                         std::uint8_t(adler >> 8), std::uint8_t(adler)})
    stream.push_back(b);

  Bytes file = {'Q', 'V', 'B', 'M', 0, depth};
  for (std::uint32_t v :
       {std::uint32_t(pitch), std::uint32_t(rows), std::uint32_t(pitch), std::uint32_t(stream.size())}) {
    const Bytes le = test::Le32(v);
    file.insert(file.end(), le.begin(), le.end());
  }
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

// A 1-bit picture, all index 0 or black: a few kilobytes for any size.
Bytes OneBitPng(int colorType, int width, int height) {
  test::PngDesc desc;
  desc.colorType = colorType;
  desc.bitDepth = 1;
  desc.width = width;
  desc.height = height;
  desc.rows.assign(static_cast<std::size_t>(height), Bytes(static_cast<std::size_t>(width + 7) / 8, 0));
  if (colorType == PNG_COLOR_TYPE_PALETTE) desc.paletteRgb = {1, 2, 3, 4, 5, 6};
  return test::WritePng(desc);
}

#ifdef QV_WATCH_ALLOCATIONS
// The largest single allocation made while watching, from the sanitizer's allocation hook.
std::atomic<bool> g_watching{false};
std::atomic<std::size_t> g_largest{0};

void OnMalloc(const volatile void*, std::size_t size) {
  if (!g_watching.load(std::memory_order_relaxed)) return;
  std::size_t seen = g_largest.load(std::memory_order_relaxed);
  while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}
void OnFree(const volatile void*) {}
#endif

// The largest allocation `decode` makes, or 0 in a build without the sanitizer's hooks.
template <class Decode>
std::size_t LargestAllocation(Decode&& decode) {
#ifdef QV_WATCH_ALLOCATIONS
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  EXPECT_TRUE(hooked);
  g_largest = 0;
  g_watching = true;
  decode();
  g_watching = false;
  return g_largest;
#else
  decode();
  return 0;
#endif
}

// Every decoder whose pixels inflate from a smaller file holds one bound on the decoded size
// and refuses a header past it before allocating: the first two would otherwise take half
// and a quarter of a gigabyte (and more again in the texture they are written to).
TEST(LoadImage, DecodedSizesPastTheBoundAreRefusedBeforeAllocating) {
  const Palette palette;
  struct Case {
    const char* name;
    Bytes file;
    const Palette* palette;
  };
  const Case cases[] = {
      {"QVBM 16384 x 8192, 32 bits", ZeroQvbm(32, 16384, 8192), nullptr},
      {"QVBM 16384 x 16384, 8 bits", ZeroQvbm(8, 16384, 16384), &palette},
      {"QVBM one row past the bound", ZeroQvbm(32, 4096, 4097), nullptr},
      {"PNG grey to 32 bits, one row past", OneBitPng(PNG_COLOR_TYPE_GRAY, 4096, 4097), nullptr},
      {"PNG palette indices kept, one row past", OneBitPng(PNG_COLOR_TYPE_PALETTE, 16384, 4097), &palette},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.file.size(), std::size_t{600} << 10);
    ImageData image;
    bool loaded = true;
    const std::size_t largest = LargestAllocation([&] { loaded = LoadImage(image, c.file, c.palette); });
    EXPECT_FALSE(loaded);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_LT(largest, std::size_t{1} << 20);
  }

  // The bound itself is allowed: 4096 x 4096 pixels of 32 bits.
  ImageData image;
  ASSERT_TRUE(LoadImage(image, ZeroQvbm(32, 4096, 4096), nullptr));
  EXPECT_EQ(image.ByteSize(), kMaxDecodedImageBytes);
  EXPECT_EQ(image.Row(4095)[4 * 4095 + 3], 0);
}

}  // namespace
}  // namespace QV4
