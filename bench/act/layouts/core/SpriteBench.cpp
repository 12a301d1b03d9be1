// 10,000 sprites a frame: the transform stack applied in Update (budget: a tenth
// of a 60 Hz frame) and the draw through the act back end on the recording
// device (budget: 1.2x BM_TenThousandQuadsRecording, which runs in this program).
//   layouts_core_bench --benchmark_filter='Sprite|Recording'
#include "act/layouts/core/Sprite.h"
#include "bench/act/RecordingBackEnd.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <vector>

namespace {

using namespace host::gpu;

constexpr int kSprites = 10000;
constexpr double kFrameMs = 1000.0 / 60.0;

double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Each sprite scaled and rotated about its centre and moved: seven matrices.
void Place(Act::Sprite& s, int i) {
  s.ResetTransform();
  s.Scale(1.5f + float(i % 3) * 0.25f, 1.5f, 1, 16, 16, 0);
  s.Rotate(0, 0, float(1 + i % 359), 16, 16, 0);
  s.Translate(float(1 + (i * 37) % 1248), float(1 + (i * 53) % 688), 0);
}

void BM_SpriteTransformTenThousand(benchmark::State& state) {
  std::vector<Act::Sprite> sprites(kSprites);
  Act::TextureHandle texture(256, 256, std::make_shared<Act::TextureCell>());
  for (int i = 0; i < kSprites; ++i) {
    sprites[i].SetTexture(texture, float(i % 8) * 32, 0, 32, 32);
    Place(sprites[i], i);
  }
  for (auto _ : state) {
    for (auto& s : sprites) s.Transform(0, 0, 0);
    benchmark::DoNotOptimize(sprites.data());
  }
  state.counters["matrices"] = double(sprites[0].Transforms().size());
  state.counters["budget_ms"] = kFrameMs * 0.1;
  state.SetItemsProcessed(state.iterations() * kSprites);
}

void BM_SpriteRenderTenThousandRecording(benchmark::State& state) {
  ActBench::RecordingBackEnd back;
  if (!back.Open()) return state.SkipWithError("no device");
  Act::CActDX_QVCommon& act = *back.act;

  std::vector<Act::TextureHandle> textures;
  for (int i = 0; i < 8; ++i) textures.push_back(back.Texture());
  std::vector<Act::Sprite> sprites(kSprites);
  for (int i = 0; i < kSprites; ++i) {
    sprites[i].SetTexture(textures[i % textures.size()], 0, 0, 32, 32);
    Place(sprites[i], i);
    sprites[i].Transform(0, 0, 0);
  }

  auto frame = [&] {
    const double c0 = ThreadSeconds();
    act.BeginScene();
    act.Clear(0, nullptr, 1, 0xFF000000, 1, 0);
    act.SetDepth(false, false);
    act.SetAlphaBlend(true, false);
    for (int i = 0; i < kSprites; ++i) {
      if (i % 16 == 0) act.SetBlend((i / 16) % 3);
      sprites[i].Render(0, 0, 0);
    }
    act.EndScene();
    const double cpu = ThreadSeconds() - c0;
    act.Present(nullptr, nullptr, 0, nullptr, 0);
    return cpu;
  };
  frame();  // warm up
  for (auto _ : state) state.SetIterationTime(frame());
  state.counters["sprites"] = kSprites;
}

BENCHMARK(BM_SpriteTransformTenThousand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpriteRenderTenThousandRecording)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
