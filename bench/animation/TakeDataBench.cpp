// Take data loading and sprite drawing on the recording device (no GL).
//
// Loading a take file of 500 takes x 8 frames x 3 pieces is compared with
// making its 12,000 sprite vertex buffers alone (the loader's goal: at most
// 1.5 times that). 10,000 Sprite::Render calls are compared with the same
// draws issued by hand at the device: stream, constants, texture and
// DrawPrimitive under the pass's program (goal: at most 1.25 times).
// BM_SameDrawsByHandLockEach issues the same draws each under its own device
// lock, as a self-contained draw call must (argument 1: also binding the
// pass's program and layout and unbinding the program after, as a pass does):
// what the lock a self-contained draw must take adds to the hand-issued draws.
#include "game/animation/AnimationSet2D.h"
#include "platform/files/PackageFileSystem.h"
#include "platform/graphics/device/Graphics.h"
#include "platform/graphics/resources/D3D9Resource.h"
#include "platform/graphics/sprite/Sprite.h"
#include "platform/host/gpu/RecordingBackend.h"
#include "scripthost/system/System.h"
#include "tools/qvpack/PackageWriter.h"
#include "tools/qvtake/TakeDataWriter.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using namespace QV4;
using namespace host::gpu;

constexpr int kTakes = 500, kFrames = 8, kPieces = 3;
constexpr int kSprites = 10000;

// A PNG is not needed: the bench's texture is a 1 x 1 BMP written here.
std::vector<std::uint8_t> TinyBmp() {
  std::vector<std::uint8_t> b(58, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, 58);
  put32(10, 54);
  put32(14, 40);
  put32(18, 1);
  put32(22, 1);
  b[26] = 1;
  b[28] = 24;
  put32(34, 4);
  b[54] = 255;
  return b;
}

struct Bench {
  std::filesystem::path dir;
  std::unique_ptr<PackageFileSystem> packages;
  std::shared_ptr<Graphics> graphics;
  std::shared_ptr<Corvel::System> system;

  Bench() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvtakebench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    tools::TakeDataDesc desc;
    desc.textures = {"tex.bmp"};
    for (int t = 0; t < kTakes; ++t) {
      tools::TakeRecordDesc r;
      r.key = t;
      for (int f = 0; f < kFrames; ++f) {
        tools::TakeFrameDesc frame;
        frame.duration = 4;
        for (int p = 0; p < kPieces; ++p) {
          tools::TakePieceDesc piece;
          piece.width = 1;
          piece.height = 1;
          piece.kind = std::uint8_t(p);
          frame.pieces.push_back(piece);
        }
        frame.body = std::array<std::int32_t, 4>{0, 0, 15, 31};
        frame.targets = {{0, 0, 7, 7, 30}};
        r.frames.push_back(frame);
      }
      desc.records.push_back(r);
    }
    const PackageKeyFile key = GeneratePackageKeyPair();
    PackageWriter writer;
    writer.AddFile("chara/take.dat", tools::WriteTakeData(desc));
    writer.AddFile("chara/tex.bmp", TinyBmp());
    const auto bytes = writer.Build(*MakeSigningKey(key));
    const std::string path = (dir / "bench.dat").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    packages = std::make_unique<PackageFileSystem>();
    const PackageKey publicKey{key.blockSize, key.exponent, key.modulus};
    packages->Load(path, &publicKey);
    SetPackageFileSystem(packages.get());

    InstallResourceFactory();
    graphics = CreateGraphics();
    DeviceHost host;
    host.backend = BackendKind::Recording;
    host.queryDisplay = [](DisplayInfo* d) {
      *d = DisplayInfo{1280, 720, {{1280, 720}}};
      return true;
    };
    graphics->SetDeviceHost(host);
    graphics->Initialize(nullptr, 1280, 720, false);
    auto device = graphics->GetDevice()->GetDevice9();
    device->Finish();
    static_cast<RecordingBackend&>(device->GetBackend()).keepLog = false;
    system = Corvel::CreateSystem();
    system->SetGraphics(graphics);
  }
  ~Bench() {
    system->Shutdown();
    system.reset();
    graphics.reset();
    SetPackageFileSystem(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

void BM_LoadTakeFile(benchmark::State& state) {
  Bench& b = TheBench();
  for (auto _ : state) {
    auto set = std::make_shared<Corvel::AnimationSet2D>();
    set->SetSystem(std::shared_ptr<Corvel::ISystem>(b.system));
    if (!set->Load("chara/take.dat", nullptr)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(set->GetMotionTable().size());
  }
  b.graphics->GetDevice()->GetDevice9()->Finish();
}
BENCHMARK(BM_LoadTakeFile)->Unit(benchmark::kMillisecond);

void BM_CreateSpriteBuffersAlone(benchmark::State& state) {
  Bench& b = TheBench();
  const float quad[20] = {};
  for (auto _ : state) {
    std::vector<std::shared_ptr<BufferHolder>> buffers;
    buffers.reserve(kTakes * kFrames * kPieces);
    for (int i = 0; i < kTakes * kFrames * kPieces; ++i) {
      auto holder = b.graphics->CreateVertexBuffer(sizeof quad);
      void* p = nullptr;
      holder->object->Lock(0, 0, &p, 0x800);
      std::memcpy(p, quad, sizeof quad);
      holder->object->Unlock();
      buffers.push_back(std::move(holder));
    }
    benchmark::DoNotOptimize(buffers.data());
  }
  b.graphics->GetDevice()->GetDevice9()->Finish();
}
BENCHMARK(BM_CreateSpriteBuffersAlone)->Unit(benchmark::kMillisecond);

struct DrawScene {
  Bench& b = TheBench();
  TextureRef texture = b.graphics->CreateTexture(16, 16, FMT_A8R8G8B8);
  std::vector<Sprite> sprites;
  DrawScene() {
    sprites.resize(64);
    for (std::size_t i = 0; i < sprites.size(); ++i) {
      sprites[i].Setup(texture, 0, 0, 16, 16, 8, 8);
      sprites[i].Translate(float(i * 7 % 1200), float(i * 11 % 700), 0);
    }
  }
};

void BM_SpriteRender(benchmark::State& state) {
  DrawScene scene;
  auto device = scene.b.graphics->GetDevice()->GetDevice9();
  for (auto _ : state) {
    for (int i = 0; i < kSprites; ++i) scene.sprites[std::size_t(i) % scene.sprites.size()].Render();
    device->Flush();
  }
  device->Finish();
}
BENCHMARK(BM_SpriteRender)->Unit(benchmark::kMillisecond);

// What the sprites' draws are made of, issued straight at the device: the
// pass's program (taken as the effect binds it), the default layout, the
// constants and each sprite's stream.
struct HandDraws {
  explicit HandDraws(DrawScene& scene) : scene(scene) {
    auto context = scene.b.graphics->GetContext();
    auto effect = context->GetEffect();
    effect->effect->Begin(nullptr, Effect::kDoNotSaveState);
    effect->effect->BeginPass(kPassGeneralTex1);
    program = device->GetProgram();
    effect->effect->EndPass();
    effect->effect->End();
    for (auto& s : scene.sprites) buffers.push_back(s.GetVertexBuffer()->object);
    layout = context->GetDefaultInputLayout(0)->declaration;
  }
  void Bind() {
    device->SetProgram(program);
    device->SetVertexDeclaration(layout);
  }
  // Sprite i's draw; the caller holds the device lock.
  void Draw(int i) {
    const std::size_t k = std::size_t(i) % scene.sprites.size();
    std::memcpy(constants.data() + 16, scene.sprites[k].GetWorld().m.data(), 64);
    constants[32] = float(k);
    device->SetProgramConstants(constants.data(), uint32_t(constants.size()));
    device->SetTexture(0, scene.texture.Texture());
    device->SetStreamSource(0, buffers[k], 0, 20);
    device->DrawPrimitive(PT_TRIANGLESTRIP, 0, 2);
  }

  DrawScene& scene;
  std::shared_ptr<Device> device = scene.b.graphics->GetDevice()->GetDevice9();
  std::shared_ptr<Program> program;
  std::shared_ptr<VertexDeclaration> layout;
  std::vector<float> constants = std::vector<float>(36, 0.0f);
  std::vector<std::shared_ptr<Buffer>> buffers;
};

void BM_SameDrawsByHand(benchmark::State& state) {
  DrawScene scene;
  HandDraws hand(scene);
  auto& device = hand.device;
  for (auto _ : state) {
    std::lock_guard lock(device->Mutex());
    hand.Bind();
    for (int i = 0; i < kSprites; ++i) hand.Draw(i);
    device->SetProgram(nullptr);
    device->Flush();
  }
  device->Finish();
}
BENCHMARK(BM_SameDrawsByHand)->Unit(benchmark::kMillisecond);

void BM_SameDrawsByHandLockEach(benchmark::State& state) {
  DrawScene scene;
  HandDraws hand(scene);
  auto& device = hand.device;
  const bool bind = state.range(0) != 0;
  {
    std::lock_guard lock(device->Mutex());
    hand.Bind();
  }
  for (auto _ : state) {
    for (int i = 0; i < kSprites; ++i) {
      std::lock_guard lock(device->Mutex());
      if (bind) hand.Bind();
      hand.Draw(i);
      if (bind) device->SetProgram(nullptr);
    }
    device->Flush();
  }
  device->SetProgram(nullptr);
  device->Finish();
}
BENCHMARK(BM_SameDrawsByHandLockEach)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
