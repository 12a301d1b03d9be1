// What the scene's hooks cost per frame with an empty boot, on the headless
// OpenGL device: the update hook against the 16.67 ms frame, and the draw hook
// against the blank clear-and-present frame the loop drew before the scene,
// both measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "app/Entry.h"
#include "app/Scene.h"
#include "game/classes/GameClasses.h"
#include "platform/actgraphics/CActDX_QVCommon.h"
#include "platform/graphics/device/Graphics.h"
#include "platform/graphics/resources/D3D9Resource.h"
#include "platform/host/audio/AudioDevice.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrameNs = 1e9 / 60.0;

// A window, the device without vertical sync, the act back end and a scene whose
// init hook has run with no boot files and no start statement.
struct SceneWorld {
  SceneWorld() {
    Corvel::InstallGameHooks();
    window.Create(app::kWindowClassName, 1280, 720, app::kMainWindowStyle);
    QV4::InstallResourceFactory();
    graphics = QV4::CreateGraphics();
    graphics->Initialize(window.Host().GetSdlWindow(), 1280, 720, false);
    QV4::SetCurrentGraphics(graphics);
    backEnd = std::make_unique<Act::CActDX_QVCommon_QV027>(graphics->GetDevice()->GetDevice9(), graphics.get());
    *Act::GetGraphicsRef() = backEnd.get();
    auto hooks = std::make_shared<CScene::Hooks>();
    hooks->soundDevice = host::audio::Device::CreateManual(44100, 512);
    hooks->keyDown = [](int) { return false; };
    scene = std::make_unique<CScene>(&window, 1280, 720, hooks);
    scene->SetStartScript("");
    scene->OnInit();
  }
  ~SceneWorld() {
    scene.reset();
    *Act::GetGraphicsRef() = nullptr;
    backEnd.reset();
    QV4::SetCurrentGraphics(nullptr);
    graphics.reset();
  }

  // The frame the loop drew before the scene existed.
  void BlankFrame() {
    Act::IGraphics* act = backEnd.get();
    act->Clear(0, nullptr, host::gpu::CLEAR_TARGET | host::gpu::CLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    if (act->BeginScene() == Act::S_OK) act->EndScene();
    act->Present(nullptr, nullptr, 0, nullptr, 0);
  }
  void SceneFrame() {
    scene->OnPrepareDraw();
    scene->OnDraw();
  }
  // Waits until the device has run everything handed to it.
  void Finish() { graphics->GetDevice()->GetDevice9()->Finish(); }

  GameWindow window;
  std::shared_ptr<QV4::Graphics> graphics;
  std::unique_ptr<Act::CActDX_QVCommon_QV027> backEnd;
  std::unique_ptr<CScene> scene;
};

SceneWorld& World() {
  static SceneWorld world;
  return world;
}

void BM_SceneUpdateHook(benchmark::State& state) {
  SceneWorld& world = World();
  const auto start = Clock::now();
  for (auto _ : state) world.scene->OnUpdate();
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  // The goal is at most 0.01 of a 60 Hz frame.
  state.counters["share_of_frame"] = ns / static_cast<double>(state.iterations()) / kFrameNs;
}
BENCHMARK(BM_SceneUpdateHook);

// Per-frame time of the blank frame, taken by the first benchmark and compared
// against by the second (same run, same device, frames of each kind in a row).
double g_blankFrameNs = 0;

template <class Frame>
double TimeFrames(benchmark::State& state, SceneWorld& world, Frame frame) {
  const auto start = Clock::now();
  for (auto _ : state) {
    frame();
    world.Finish();
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
         static_cast<double>(state.iterations());
}

void BM_BlankFrame(benchmark::State& state) {
  SceneWorld& world = World();
  g_blankFrameNs = TimeFrames(state, world, [&] { world.BlankFrame(); });
}
BENCHMARK(BM_BlankFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_SceneDrawHook(benchmark::State& state) {
  SceneWorld& world = World();
  const double ns = TimeFrames(state, world, [&] { world.SceneFrame(); });
  // The goal is at most 1.2.
  if (g_blankFrameNs > 0) state.counters["over_blank_frame"] = ns / g_blankFrameNs;
}
BENCHMARK(BM_SceneDrawHook)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // Headless, as the tests run.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
