// The player's immediate drawing on the recording device:
// - PrepareRender + Render of 1,000 queued blits; budget 1.2x BM_SpriteRenderThousand, the
//   same 1,000 sprites drawn straight with Sprite::Render.
// - The update's hand-over of 1,000 queued commands; budget 2% of a 60 Hz frame (333 us).
//   drawing_bench --benchmark_filter='Thousand'
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "act/document/ActController.h"
#include "act/document/ActData.h"
#include "act/document/ImageResource.h"
#include "act/document/Player.h"
#include "bench/act/RecordingBackEnd.h"

namespace {

using namespace host::gpu;

constexpr int kCommands = 1000;
constexpr double kFrameMs = 1000.0 / 60.0;

using ActBench::RecordingBackEnd;

// A staged act without layers and one image resource, attached to a VM of its own.
struct StagedAct {
  // Each StagedAct opens and closes a VM of its own, so no script state carries over between
  // benchmarks.
  HSQUIRRELVM vm = sq_open(1024);
  Act::ActData* data = new Act::ActData;
  std::unique_ptr<Act::ActController> controller = std::make_unique<Act::ActController>(data);
  std::unique_ptr<Act::Player> player;
  Act::ImageResource* image = nullptr;

  explicit StagedAct(const Act::TextureHandle& texture) {
    data->stName = "bench";
    auto* made = new Act::ImageResource;
    made->texture = texture;
    controller->AddResource(made->SelfRef());
    player = std::make_unique<Act::Player>(controller.get());
    player->AttachVM(vm, nullptr, true);
    player->BeginStage(0);
    // BitBlt is given the resource taken from the player's working data, not the one passed to
    // AddResource.
    image = static_cast<Act::ImageResource*>(player->GetWorkingData()->resources[0].get());
  }
  ~StagedAct() {
    // Torn down in reverse of construction: the player was built over the controller, the
    // controller over data, and the VM is closed last.
    player.reset();
    controller.reset();
    data->Release();
    sq_close(vm);
  }
  void Queue() {
    // Positions wrap so that a 32 x 32 blit stays on the 1280 x 720 target: i = 40 gives x = 1480
    // % 1248 = 232 and y = 2120 % 688 = 56, and the largest x, 1247, ends at 1279.
    for (int i = 0; i < kCommands; ++i) player->BitBlt((i * 37) % 1248, (i * 53) % 688, 32, 32, image, 0, 0, 1, 1.0f);
  }
};

void BM_SpriteRenderThousand(benchmark::State& state) {
  RecordingBackEnd back;
  if (!back.Open()) return state.SkipWithError("no device");
  const Act::TextureHandle texture = back.Texture();
  std::vector<Act::Sprite> sprites(kCommands);
  for (int i = 0; i < kCommands; ++i) {
    sprites[i].SetTexture(texture, 0, 0, 32, 32);
    // Transformed once outside the loop, so the timed loop measures Render alone, the baseline
    // that the blits are budgeted against.
    sprites[i].Transform(0, 0, 0);
  }
  for (auto _ : state) {
    for (int i = 0; i < kCommands; ++i) sprites[size_t(i)].Render(float((i * 37) % 1248), float((i * 53) % 688), 0);
    back.device->Flush();
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}

void BM_PrepareAndRenderThousandBlits(benchmark::State& state) {
  RecordingBackEnd back;
  if (!back.Open()) return state.SkipWithError("no device");
  StagedAct staged(back.Texture());
  staged.Queue();
  // Only one Update runs, before the timing; the loop then times PrepareRender and Render.
  staged.player->Update();
  for (auto _ : state) {
    staged.player->PrepareRender();
    staged.player->Render(0, 0);
    back.device->Flush();
  }
  // Reports how many commands reached the render list, to check that all 1,000 were handed over.
  state.counters["commands"] = double(staged.player->RenderCommands().size());
  state.SetItemsProcessed(state.iterations() * kCommands);
}

void BM_UpdateHandOverThousand(benchmark::State& state) {
  RecordingBackEnd back;
  if (!back.Open()) return state.SkipWithError("no device");
  StagedAct staged(back.Texture());
  for (auto _ : state) {
    // Queueing is kept out of the timing, so only Update's hand-over is measured.
    state.PauseTiming();
    staged.Queue();
    state.ResumeTiming();
    staged.player->Update();
  }
  // Reported for comparison: 16.67 ms x 0.02 x 1000 gives about 333 us.
  state.counters["budget_us"] = kFrameMs * 0.02 * 1000.0;
  state.SetItemsProcessed(state.iterations() * kCommands);
}

}  // namespace

BENCHMARK(BM_SpriteRenderThousand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrepareAndRenderThousandBlits)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateHandOverThousand)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
