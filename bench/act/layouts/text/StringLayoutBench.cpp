// Text layout frames on the recording device with the FreeType rasteriser: a page of 2,000
// code page 932 characters plotted in one Update (glyphs already cached) and drawn, and the
// later frames that only place and draw it. Goals: the page within 10% of a 16.67 ms frame,
// later frames within 5% (1.67 ms and 0.83 ms).
#include <benchmark/benchmark.h>

#include <string>

#include "act/document/Layer.h"
#include "act/layouts/text/StringLayout.h"
#include "platform/actgraphics/CActDX_QVCommon.h"
#include "platform/graphics/device/Graphics.h"
#include "platform/host/gpu/RecordingBackend.h"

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
    system->Initialize(nullptr, 1280, 720, true);
    act = std::make_unique<Act::CActDX_QVCommon>(system->GetDevice()->GetDevice9(), system.get());
  }
  // Waits for the device to replay what was drawn, then forgets the recording so that the log
  // does not grow over the run (outside the timing).
  void Drain(benchmark::State& state) {
    auto device9 = system->GetDevice()->GetDevice9();
    device9->Finish();
    state.PauseTiming();
    static_cast<host::gpu::RecordingBackend&>(device9->GetBackend()).events.clear();
    state.ResumeTiming();
  }
  std::shared_ptr<QV4::Graphics> system;
  std::unique_ptr<Act::CActDX_QVCommon> act;
};

Device& TheDevice() {
  static Device device;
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
