// Decode speed of the image loaders on 1024 x 1024 images, in megapixels per
// second, next to libpng reading the same file on its own.

#include "platform/graphics/image/BmpDecoder.h"
#include "platform/graphics/image/DdsImage.h"
#include "platform/graphics/image/PngDecoder.h"
#include "platform/graphics/image/QvbmImage.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstring>
#include <vector>

namespace {

// Every test image is kSide by kSide, so one decode covers 1,048,576 pixels; ReportPixels counts
// that many per iteration.
constexpr int kSide = 1024;
using Bytes = std::vector<std::uint8_t>;

// Smooth gradients with a little texture: compresses about as well as game art.
Bytes TestPixels() {
  Bytes rgba(static_cast<std::size_t>(kSide) * kSide * 4);
  std::uint32_t noise = 12345;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // This is a 32-bit linear congruential step with a fixed seed, so every run builds the same
      // image. Unsigned arithmetic wraps modulo 2^32.
      noise = noise * 1664525u + 1013904223u;
      std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * kSide + x) * 4;
      // noise >> 29 keeps the top 3 bits and adds 0..7 to the gradient. The byte cast wraps, so x
      // = 1023 gives 255 + 7 = 262, stored as 6.
      p[0] = static_cast<std::uint8_t>(x / 4 + (noise >> 29));
      p[1] = static_cast<std::uint8_t>(y / 4);
      p[2] = static_cast<std::uint8_t>((x + y) / 8);
      // Alpha alternates between 128 and 255 in 64-pixel squares. The square at (0,0) has an even
      // sum, so it gets 128.
      p[3] = static_cast<std::uint8_t>((x / 64 + y / 64) % 2 ? 255 : 128);
    }
  }
  return rgba;
}

Bytes WritePng(const Bytes& pixels, png_uint_32 format, int channels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kSide;
  image.height = kSide;
  image.format = format;
  png_alloc_size_t size = 0;
  // The first call passes no buffer and only fills in the size the encoding needs. The second call
  // writes into a buffer of that size. The row stride is kSide * channels bytes.
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), kSide * channels, nullptr);
  Bytes out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), kSide * channels, nullptr);
  // This trims the buffer to the byte count libpng reports for the actual write.
  out.resize(size);
  return out;
}

const Bytes& RgbaPng() {
  // The image is encoded on the first call and reused afterwards, so later calls cost only a
  // reference.
  static const Bytes png = WritePng(TestPixels(), PNG_FORMAT_RGBA, 4);
  return png;
}

const Bytes& PalettePng() {
  static const Bytes png = [] {
    Bytes pixels(static_cast<std::size_t>(kSide) * kSide);
    std::uint32_t noise = 777;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      noise = noise * 1664525u + 1013904223u;
      // The index is column/16 (0..63) plus row/32 (0..31) plus the top two noise bits (0..3). The
      // largest index is therefore 97, so entries above 97 are never used.
      pixels[i] = static_cast<std::uint8_t>((i % kSide) / 16 + (i / kSide) / 32 + (noise >> 30));
    }
    Bytes colormap(256 * 3);
    // Entry k of the colormap holds bytes 3k, 3k+1 and 3k+2, a plain ramp.
    for (int i = 0; i < 256 * 3; ++i) colormap[i] = static_cast<std::uint8_t>(i);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSide;
    image.height = kSide;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 256;
    png_alloc_size_t size = 0;
    // The row stride is kSide, because each pixel is a single index byte.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), kSide, colormap.data());
    Bytes out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), kSide, colormap.data());
    out.resize(size);
    return out;
  }();
  return png;
}

void ReportPixels(benchmark::State& state) {
  const double pixels = static_cast<double>(kSide) * kSide;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pixels));
  // kIsIterationInvariantRate multiplies by iterations and divides by elapsed time, giving
  // megapixels per second from 1.048576 MP per iteration.
  state.counters["MP/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LoadPngImage_Rgba(benchmark::State& state) {
  // Building the file before the loop keeps the encode cost out of the timed rounds.
  RgbaPng();
  for (auto _ : state) {
    QV4::ImageData image;
    if (!QV4::LoadPngImage(image, RgbaPng(), nullptr)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.pixels.get());
  }
  ReportPixels(state);
}
BENCHMARK(BM_LoadPngImage_Rgba)->Unit(benchmark::kMillisecond);

// libpng's own simplified reader producing the same BGRA words.
void BM_LibpngRead_Rgba(benchmark::State& state) {
  // The output buffer is allocated once, so only libpng's decode and conversion are timed.
  Bytes out(static_cast<std::size_t>(kSide) * kSide * 4);
  RgbaPng();
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, RgbaPng().data(), RgbaPng().size());
    // Setting the format after begin_read asks finish_read to convert to BGRA.
    image.format = PNG_FORMAT_BGRA;
    // A row stride of 0 makes libpng use the minimal stride for the width and format.
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) state.SkipWithError("libpng failed");
    benchmark::DoNotOptimize(out.data());
  }
  ReportPixels(state);
}
BENCHMARK(BM_LibpngRead_Rgba)->Unit(benchmark::kMillisecond);

void BM_LoadPngImage_PaletteIndices(benchmark::State& state) {
  QV4::Palette palette;
  PalettePng();
  for (auto _ : state) {
    QV4::ImageData image;
    if (!QV4::LoadPngImage(image, PalettePng(), &palette)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.pixels.get());
  }
  ReportPixels(state);
}
BENCHMARK(BM_LoadPngImage_PaletteIndices)->Unit(benchmark::kMillisecond);

void BM_LoadQvbmImage(benchmark::State& state) {
  QV4::ImageData source;
  source.depth = 32;
  source.width = source.height = source.pitch = kSide;
  source.pixels = std::make_unique<std::uint8_t[]>(source.ByteSize());
  const Bytes pixels = TestPixels();
  std::memcpy(source.pixels.get(), pixels.data(), pixels.size());
  // Encoding happens once outside the loop, so only LoadQvbmImage is timed.
  const Bytes file = QV4::EncodeQvbmImage(source);
  for (auto _ : state) {
    QV4::ImageData image;
    if (!QV4::LoadQvbmImage(image, file)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.pixels.get());
  }
  ReportPixels(state);
}
BENCHMARK(BM_LoadQvbmImage)->Unit(benchmark::kMillisecond);

void BM_LoadBmpImage_24(benchmark::State& state) {
  const std::size_t stride = kSide * 3;
  // The file is 54 header bytes (14 file header plus 40 info header) followed by 3072-byte rows.
  // 3072 is a multiple of 4, so the rows need no padding.
  Bytes file(54 + stride * kSide);
  // These six 32-bit values fill offsets 2..25: file size, reserved, pixel offset 54, info header
  // size 40, width and height.
  const std::uint32_t header[] = {static_cast<std::uint32_t>(file.size()), 0, 54, 40, kSide, kSide};
  file[0] = 'B';
  file[1] = 'M';
  std::memcpy(file.data() + 2, header, sizeof header);
  // Offset 26 holds 1 plane and offset 28 holds 24 bits per pixel. Their upper bytes are already
  // zero from the vector's initialisation.
  file[26] = 1;
  file[28] = 24;
  const Bytes pixels = TestPixels();
  for (std::size_t i = 0; i < static_cast<std::size_t>(kSide) * kSide; ++i)
    std::memcpy(file.data() + 54 + i * 3, pixels.data() + i * 4, 3);
  for (auto _ : state) {
    QV4::ImageData image;
    if (!QV4::LoadBmpImage(file, image, nullptr)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.pixels.get());
  }
  ReportPixels(state);
}
BENCHMARK(BM_LoadBmpImage_24)->Unit(benchmark::kMillisecond);

void BM_DecodeDxt5(benchmark::State& state) {
  QV4::DdsImage dds;
  dds.format = QV4::DxtFormat::Dxt5;
  dds.width = dds.height = kSide;
  // DXT5 uses 16 bytes per 4x4 block. 256 x 256 blocks make 1 MiB.
  dds.blocks.resize(static_cast<std::size_t>(kSide / 4) * (kSide / 4) * 16);
  std::uint32_t noise = 99;
  for (std::uint8_t& b : dds.blocks) {
    noise = noise * 1664525u + 1013904223u;
    // Random block bytes give arbitrary endpoints and indices for the decoder.
    b = static_cast<std::uint8_t>(noise >> 24);
  }
  dds.levels.push_back({kSide, kSide, 0, dds.blocks.size()});
  for (auto _ : state) {
    QV4::ImageData image;
    QV4::DecodeDdsLevel(dds, 0, image);
    benchmark::DoNotOptimize(image.pixels.get());
  }
  ReportPixels(state);
}
BENCHMARK(BM_DecodeDxt5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
