// Text layout frames on the recording device with the FreeType rasteriser: a page of 2,000
// code page 932 characters plotted in one Update (glyphs already cached) and drawn, and the
// later frames that only place and draw it. Goals: the page within 10% of a 16.67 ms frame,
// later frames within 5% (1.67 ms and 0.83 ms).
#include <benchmark/benchmark.h>

#include <string>

#include "act/document/Layer.h"
#include "act/layouts/text/StringLayout.h"
#include "bench/act/layouts/text/TextBenchDevice.h"

namespace {

ActBench::TextBenchDevice& TheDevice() {
  static ActBench::TextBenchDevice device(1280, 720);
  return device;
}

// 2,000 double-byte characters cycling through 188 first-level kanji, in lines of 50.
std::string Page() {
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    const int k = i % 188;
    text += static_cast<char>(0x88 + k / 94);
    text += static_cast<char>(0x9F + k % 94);
    if (i % 50 == 49) text += "\\n";
  }
  return text;
}

struct Scene {
  Scene() : layer(Act::Layer::Create()), layout(TheDevice().act.get(), host::font::SharedRasteriser(), {}) {
    layout.SetLayer(layer);
    layout.fontHeight = 16;
    layout.PushBack(page.c_str());
    layout.Update();  // warms the cache
  }
  ~Scene() { layer->DetachSelf(); }
  std::string page = Page();
  std::shared_ptr<Act::Layer> layer;
  Act::StringLayout layout;
};

void BM_PlotPageWarmCache(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) {
    scene.layout.Clear();
    scene.layout.PushBack(scene.page.c_str());
    scene.layout.Update();
    scene.layout.Render(0, 0);
    TheDevice().Drain(state);
  }
}
BENCHMARK(BM_PlotPageWarmCache)->Unit(benchmark::kMillisecond);

void BM_LaterFrame(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) {
    scene.layer->dst_x += 1;  // the text moves with its layer
    scene.layout.Update();
    scene.layout.Render(0, 0);
    TheDevice().Drain(state);
  }
}
BENCHMARK(BM_LaterFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
