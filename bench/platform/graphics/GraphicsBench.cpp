// 10,000 textured quads a frame, one draw call each, drawn the way sprites draw
// (effect pass, World and colour through the shared parameters, commit, layout,
// stream, draw) with texture, blend and filter changes between them as the act
// player makes them. The measured time is the CPU time the submitting thread spends
// recording a frame (its own clock, so other load on the machine does not count);
// wall_ms is the same span on the wall clock, and gpu_frame_ms what the GPU thread
// spent on the last frame it finished.
#include "platform/graphics/device/Graphics.h"
#include "platform/host/gpu/RecordingBackend.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

using namespace QV4;
using namespace host::gpu;

constexpr int kQuads = 10000;

struct Scene {
  SDL_Window* window = nullptr;
  std::shared_ptr<Graphics> graphics;
  std::shared_ptr<IGraphicsContext> context;
  std::vector<TextureRef> textures;
  std::shared_ptr<BufferHolder> quad;

  bool Open(BackendKind backend) {
    if (backend == BackendKind::OpenGL) {
      if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
      window = SDL_CreateWindow("bench", 0, 0, 1280, 720, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
      if (!window) return false;
    }
    graphics = CreateGraphics();
    DeviceHost host;
    host.backend = backend;
    host.queryDisplay = [](DisplayInfo* d) {
      *d = DisplayInfo{1280, 720, {{1280, 720}}};
      return true;
    };
    graphics->SetDeviceHost(host);
    if (!graphics->Initialize(window, 1280, 720, false)) return false;
    context = graphics->GetContext();
    if (backend == BackendKind::Recording) {
      auto device = graphics->GetDevice()->GetDevice9();
      device->Finish();
      static_cast<RecordingBackend&>(device->GetBackend()).keepLog = false;
    }
    for (int i = 0; i < 8; ++i) {
      auto t = graphics->CreateTexture(64, 64, FMT_A8R8G8B8);
      LockedRect lr;
      t.Texture()->LockRect(0, &lr);
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
          reinterpret_cast<uint32_t*>(lr.bits + y * lr.pitch)[x] = 0xFF000000u | (i * 0x1F1F1Fu) | uint32_t(x * 4);
      t.Texture()->UnlockRect(0);
      textures.push_back(t);
    }
    struct V {
      float x, y, z, u, v;
    } v[4] = {{0, 0, 0, 0, 0}, {32, 0, 0, 1, 0}, {0, 32, 0, 0, 1}, {32, 32, 0, 1, 1}};
    quad = graphics->CreateVertexBuffer(sizeof v);
    void* p;
    quad->object->Lock(0, 0, &p);
    std::memcpy(p, v, sizeof v);
    quad->object->Unlock();
    return true;
  }
  ~Scene() {
    textures.clear();
    quad.reset();
    context.reset();
    graphics.reset();
    if (window) SDL_DestroyWindow(window);
  }

  static double ThreadSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
  }

  // One frame's recording; returns the thread's CPU seconds spent, and the wall time.
  double Record(double* wall = nullptr) {
    auto t0 = std::chrono::steady_clock::now();
    double c0 = ThreadSeconds();
    auto effect = context->GetEffect();
    auto& b = *effect->builtin;
    auto device = graphics->GetDevice()->GetDevice9();
    context->BeginScene();
    context->Clear(0xFF000000);
    context->SetZTest(false);
    context->SetCullMode(CULL_NONE);
    context->SetAlphaBlend(true);
    for (int i = 0; i < kQuads; ++i) {
      if (i % 16 == 0) context->SetBlend((i / 16) % 3);
      if (i % 64 == 0) context->SetFilter((i / 64) % 2 ? TEXF_LINEAR : TEXF_POINT);
      // One device lock per sprite, as a drawer holds it around its calls.
      std::lock_guard lock(device->Mutex());
      Matrix world;
      world(3, 0) = float((i * 37) % 1248);
      world(3, 1) = float((i * 53) % 688);
      uint32_t passes;
      effect->effect->Begin(&passes, host::gpu::Effect::kDoNotSaveState);
      effect->effect->BeginPass(kPassGeneralTex1);
      b.effect->SetMatrix(b.world, world);
      b.effect->SetVector(b.colorDiffuse0, {1, 1, 1, (i % 4) / 4.0f + 0.25f});
      b.effect->SetTexture(b.textureDiffuse0, textures[i % textures.size()].Texture());
      effect->effect->CommitChanges();
      context->SetInputLayout(context->GetDefaultInputLayout(0));
      context->SetVertexBuffer(0, quad, 20);
      context->DrawPrimitive(PT_TRIANGLESTRIP, 0, 2);
      effect->effect->EndPass();
      effect->effect->End();
    }
    context->EndScene();
    double cpu = ThreadSeconds() - c0;
    if (wall) *wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    context->Present();
    return cpu;
  }
};

void Run(benchmark::State& state, BackendKind backend) {
  Scene scene;
  if (!scene.Open(backend)) {
    state.SkipWithError("no device");
    return;
  }
  scene.Record();  // warm up: programs, uploads
  double wallTotal = 0;
  for (auto _ : state) {
    double wall = 0;
    state.SetIterationTime(scene.Record(&wall));
    wallTotal += wall;
  }
  state.counters["wall_ms"] = 1000.0 * wallTotal / double(state.iterations());
  auto device = scene.graphics->GetDevice()->GetDevice9();
  device->Finish();
  state.counters["gpu_frame_ms"] = device->GetGpuStats().lastFrameMs;
  state.counters["quads"] = kQuads;
}

void BM_TenThousandQuadsOpenGL(benchmark::State& state) { Run(state, BackendKind::OpenGL); }
void BM_TenThousandQuadsRecording(benchmark::State& state) { Run(state, BackendKind::Recording); }

BENCHMARK(BM_TenThousandQuadsOpenGL)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TenThousandQuadsRecording)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
