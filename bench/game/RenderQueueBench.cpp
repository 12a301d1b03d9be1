// The render VM's default function replaying pushed sprite commands, against
// the same sprite draws issued directly from native code, on the recording
// device (draws counted, not logged). The goal: the queue costs at most 1.2x.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "game/render/Manager.h"
#include "game/render/ScreenRenderer.h"
#include "platform/graphics/device/Graphics.h"
#include "platform/host/gpu/RecordingBackend.h"
#include "scripthost/script/ScriptFiles.h"

namespace {

// Each benchmark reports its iterations times this count as items, so both give a per-sprite rate
// on the same 10,000 sprites.
constexpr int kSprites = 10000;

// Builds a recording-backend device, a script VM with a render manager, one 64x64 render target,
// and 10,000 sprites whose commands are pushed into the manager's queue here, once; the timed
// loops push nothing.
struct Scene {
  Scene() {
    QV4::DeviceHost host;
    host.backend = host::gpu::BackendKind::Recording;
    host.queryDisplay = [](host::gpu::DisplayInfo* out) {
      *out = host::gpu::DisplayInfo{1920, 1080, {{1280, 720}}};
      return true;
    };
    host.placeWindow = [](bool, uint32_t, uint32_t) { return true; };
    graphics = QV4::CreateGraphics();
    graphics->SetDeviceHost(std::move(host));
    graphics->Initialize(nullptr, 1280, 720, true);
    device = graphics->GetDevice()->GetDevice9();
    // With the log off, the recording backend counts draws without keeping each one, so many
    // iterations do not build up a log.
    static_cast<host::gpu::RecordingBackend&>(device->GetBackend()).keepLog = false;

    mainVM = Corvel::OpenScriptVM();
    manager = std::make_unique<Corvel::Renderer::Manager>();
    manager->Init(Sqrat::RootTable(mainVM), graphics);
    target = std::make_unique<Corvel::Renderer::RenderTarget>(manager->GetRenderVM());
    target->Create(64, 64);
    sprites.resize(kSprites);
    // Positions wrap at 1280 and 720, so sprite 1300 sits at (20, 580).
    for (int i = 0; i < kSprites; ++i) {
      sprites[i].SetRenderTarget(*target);
      sprites[i].x = static_cast<float>(i % 1280);
      sprites[i].y = static_cast<float>(i % 720);
      manager->GetQueue()->Push(sprites[i].GetCommand());
    }
  }
  // Teardown runs in reverse of dependence: the sprites that point at the target go first, then
  // the target made from the manager's render VM, then the manager, and the main VM closes last.
  ~Scene() {
    sprites.clear();
    target.reset();
    manager.reset();
    sq_close(mainVM);
  }

  std::shared_ptr<QV4::Graphics> graphics;
  std::shared_ptr<host::gpu::Device> device;
  HSQUIRRELVM mainVM = nullptr;
  std::unique_ptr<Corvel::Renderer::Manager> manager;
  std::unique_ptr<Corvel::Renderer::RenderTarget> target;
  std::vector<Corvel::Renderer::ScreenRenderer> sprites;
};

void BM_RenderDefaultReplaysQueue(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) {
    scene.manager->Render();
    // Waits for the device to finish the frame, so its work is counted in this iteration and does
    // not pile up across iterations.
    scene.device->Finish();
  }
  state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_RenderDefaultReplaysQueue)->Unit(benchmark::kMillisecond);

void BM_NativeSpriteDraws(benchmark::State& state) {
  Scene scene;
  auto context = scene.graphics->GetContext();
  for (auto _ : state) {
    // Draws the same sprites in the same order straight from native code, inside a scene opened
    // and closed here.
    context->BeginScene();
    for (auto& sprite : scene.sprites) sprite.DrawScreen();
    context->EndScene();
    scene.device->Finish();
  }
  state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_NativeSpriteDraws)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
