// Glyph cache hit against miss with the FreeType rasteriser at 24 pixels, on
// the recording device. A hit should cost at most a twentieth of a miss.
#include <benchmark/benchmark.h>

#include "act/layouts/text/GlyphCache.h"
#include "platform/actgraphics/CActDX_QVCommon.h"
#include "platform/graphics/device/Graphics.h"

namespace {

struct Device {
  Device() {
    QV4::DeviceHost host;
    host.backend = host::gpu::BackendKind::Recording;
    host.queryDisplay = [](host::gpu::DisplayInfo* out) {
      *out = host::gpu::DisplayInfo{1920, 1080, {{1280, 720}}};
      return true;
    };
    host.placeWindow = [](bool, uint32_t, uint32_t) { return true; };
    system = QV4::CreateGraphics();
    system->SetDeviceHost(std::move(host));
    system->Initialize(nullptr, 640, 480, true);
    act = std::make_unique<Act::CActDX_QVCommon>(system->GetDevice()->GetDevice9(), system.get());
  }
  std::shared_ptr<QV4::Graphics> system;
  std::unique_ptr<Act::CActDX_QVCommon> act;
};

Device& TheDevice() {
  static Device device;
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
