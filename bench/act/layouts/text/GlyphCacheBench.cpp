// Glyph cache hit against miss with the FreeType rasteriser at 24 pixels, on
// the recording device. A hit should cost at most a twentieth of a miss.
#include <benchmark/benchmark.h>

#include "act/layouts/text/GlyphCache.h"
#include "bench/act/layouts/text/TextBenchDevice.h"

namespace {

ActBench::TextBenchDevice& TheDevice() {
  static ActBench::TextBenchDevice device(640, 480);
  return device;
}

constexpr const char kKanji[] = "\x8A\xBF";  // 漢

void BM_GlyphMiss(benchmark::State& state) {
  Act::FontFormatInfo format;
  format.fontHeight = 24;
  auto cache = std::make_unique<Act::GlyphCache>(TheDevice().act.get());
  int n = 0;
  for (auto _ : state) {
    format.colorR = n & 0xFF;  // a new key every time: measured, drawn and packed
    format.colorG = (n >> 8) & 0xFF;
    int w = 0, h = 0;
    benchmark::DoNotOptimize(cache->PlaceGlyph(kKanji, format, 0, 0, w, h));
    if (++n % 1500 == 0) {  // about three pages: start over outside the timing
      state.PauseTiming();
      cache = std::make_unique<Act::GlyphCache>(TheDevice().act.get());
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_GlyphMiss);

void BM_GlyphHit(benchmark::State& state) {
  Act::FontFormatInfo format;
  format.fontHeight = 24;
  Act::GlyphCache cache(TheDevice().act.get());
  int w = 0, h = 0;
  cache.PlaceGlyph(kKanji, format, 0, 0, w, h);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.PlaceGlyph(kKanji, format, 24, 0, w, h));
    cache.PopBackToken();
  }
}
BENCHMARK(BM_GlyphHit);

}  // namespace

BENCHMARK_MAIN();
