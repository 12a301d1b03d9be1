// Loading a 2048 x 2048 texture from a package (read, unmask, decode, hand to the
// texture) and uploading one to the GPU, in megapixels per second; and the cost of a
// load next to decoding alone plus uploading alone, measured in the same run
// (`load/(decode+upload)`, which should stay at or below 1.3).
//
// The upload runs on OpenGL through a hidden window; run headless with
// SDL_VIDEODRIVER=offscreen.
#include "platform/files/PackageFileSystem.h"
#include "platform/graphics/image/ImageData.h"
#include "platform/graphics/image/QvbmImage.h"
#include "platform/graphics/resources/D3D9Resource.h"
#include "tools/qvpack/PackageWriter.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

using namespace host::gpu;
constexpr uint32_t kSide = 2048;
using Bytes = std::vector<uint8_t>;

// Smooth gradients with a little noise: compresses about as well as game art.
Bytes TestPixels() {
  Bytes bgra(size_t(kSide) * kSide * 4);
  uint32_t noise = 12345;
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x) {
      noise = noise * 1664525u + 1013904223u;
      uint8_t* p = bgra.data() + (size_t(y) * kSide + x) * 4;
      p[0] = uint8_t(x / 8 + (noise >> 29));
      p[1] = uint8_t(y / 8);
      p[2] = uint8_t((x + y) / 16);
      p[3] = (x / 64 + y / 64) % 2 ? 255 : 128;
    }
  return bgra;
}

Bytes Png(const Bytes& bgra) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kSide;
  image.height = kSide;
  image.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, bgra.data(), kSide * 4, nullptr);
  Bytes out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, bgra.data(), kSide * 4, nullptr);
  out.resize(size);
  return out;
}

Bytes Qvbm(const Bytes& bgra) {
  QV4::ImageData image;
  image.depth = 32;
  image.width = image.height = image.pitch = int32_t(kSide);
  image.pixels = std::make_unique<uint8_t[]>(bgra.size());
  std::memcpy(image.pixels.get(), bgra.data(), bgra.size());
  return QV4::EncodeQvbmImage(image);
}

// A package with both images, installed as the process-wide set.
struct Package {
  std::filesystem::path dir;
  QV4::PackageFileSystem set;
  Bytes png, qvbm;  // the files as stored
  Package() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvbench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    const Bytes pixels = TestPixels();
    png = Png(pixels);
    qvbm = Qvbm(pixels);
    QV4::PackageWriter writer;
    writer.AddFile("data/big.png", png);
    writer.AddFile("data/big.qvbm", qvbm);
    const QV4::PackageKeyFile keys = QV4::GeneratePackageKeyPair();
    const Bytes bytes = writer.Build(*QV4::MakeSigningKey(keys));
    std::ofstream(dir / "bench.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const QV4::PackageKey key{keys.blockSize, keys.exponent, keys.modulus};
    set.Load((dir / "bench.dat").string(), &key);
    QV4::SetPackageFileSystem(&set);
  }
  ~Package() {
    QV4::SetPackageFileSystem(nullptr);
    std::filesystem::remove_all(dir);
  }
};

struct Gpu {
  SDL_Window* window = nullptr;
  std::shared_ptr<QV4::D3D9Device> device;
  std::shared_ptr<QV4::D3D9Resource> factory;
  explicit Gpu(BackendKind backend) {
    QV4::DeviceHost host;
    host.backend = backend;
    host.queryDisplay = [](DisplayInfo* out) {
      *out = DisplayInfo{1920, 1080, {{1280, 720}}};
      return true;
    };
    host.placeWindow = [](bool, uint32_t, uint32_t) { return true; };
    if (backend == BackendKind::OpenGL) {
      if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
      window = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
      if (!window) return;
    }
    device = std::make_shared<QV4::D3D9Device>(host);
    if (!device->Create(window, 64, 64, false)) {
      device.reset();
      return;
    }
    factory = std::make_shared<QV4::D3D9Resource>();
    factory->Initialize(device);
  }
  ~Gpu() {
    factory.reset();
    device.reset();
    if (window) SDL_DestroyWindow(window);
  }
};

void ReportPixels(benchmark::State& state) {
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(kSide) * kSide * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

Package& ThePackage() {
  static Package package;
  return package;
}

// Page faults taken by this thread so far. Each first touch of fresh memory costs one
// per 4 KiB page, which on some machines costs as much as decoding the bytes: a
// load that copies its pixels into new buffers shows it here.
long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

void LoadTexture(benchmark::State& state, const char* name) {
  ThePackage();
  Gpu gpu(BackendKind::Recording);
  if (!gpu.factory) {
    state.SkipWithError("no device");
    return;
  }
  const long faults = MinorFaults();
  for (auto _ : state) {
    // Dropped at once, so every round misses the cache and decodes.
    auto ref = gpu.factory->LoadTexture(name);
    if (QV4::IsNullTexture(ref)) {
      state.SkipWithError("load failed");
      return;
    }
    benchmark::DoNotOptimize(ref.resource.get());
  }
  ReportPixels(state);
  state.counters["faults/load"] = double(MinorFaults() - faults) / double(state.iterations());
}
void BM_LoadTexturePng(benchmark::State& state) { LoadTexture(state, "data/big.png"); }
void BM_LoadTextureQvbm(benchmark::State& state) { LoadTexture(state, "data/big.qvbm"); }
BENCHMARK(BM_LoadTexturePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadTextureQvbm)->Unit(benchmark::kMillisecond);

// Fill a managed texture through its lock and wait until the GPU thread has it.
void BM_UploadTexture(benchmark::State& state) {
  Gpu gpu(BackendKind::OpenGL);
  if (!gpu.factory) {
    state.SkipWithError("no OpenGL device (set SDL_VIDEODRIVER=offscreen when headless)");
    return;
  }
  const Bytes pixels = TestPixels();
  auto ref = gpu.factory->CreateTexture(kSide, kSide, FMT_A8R8G8B8);
  auto device9 = gpu.device->GetDevice9();
  for (auto _ : state) {
    LockedRect locked;
    ref.Texture()->LockRect(0, &locked);
    for (uint32_t y = 0; y < kSide; ++y)
      std::memcpy(locked.bits + size_t(y) * locked.pitch, pixels.data() + size_t(y) * kSide * 4, kSide * 4);
    ref.Texture()->UnlockRect(0);
    device9->Finish();
  }
  ReportPixels(state);
}
BENCHMARK(BM_UploadTexture)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each round decodes the file alone, uploads a decoded picture alone (OpenGL, waiting
// for the GPU thread) and loads the texture from the package through the factory;
// the reported time is the load's.
void LoadCost(benchmark::State& state, const char* name, const Bytes& file) {
  using Clock = std::chrono::steady_clock;
  Package& package = ThePackage();
  (void)package;
  Gpu recording(BackendKind::Recording);
  Gpu gl(BackendKind::OpenGL);
  if (!recording.factory || !gl.factory) {
    state.SkipWithError("no OpenGL device (set SDL_VIDEODRIVER=offscreen when headless)");
    return;
  }
  auto target = gl.factory->CreateTexture(kSide, kSide, FMT_A8R8G8B8);
  auto device9 = gl.device->GetDevice9();
  double decode = 0, upload = 0, load = 0;
  long faults = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    QV4::ImageData image;
    if (!QV4::LoadImage(image, file, nullptr)) {
      state.SkipWithError("decode failed");
      return;
    }
    auto t1 = Clock::now();
    LockedRect locked;
    target.Texture()->LockRect(0, &locked);
    for (uint32_t y = 0; y < kSide; ++y)
      std::memcpy(locked.bits + size_t(y) * locked.pitch, image.Row(int32_t(y)), kSide * 4);
    target.Texture()->UnlockRect(0);
    device9->Finish();
    const long faults0 = MinorFaults();
    auto t2 = Clock::now();
    auto ref = recording.factory->LoadTexture(name);
    auto t3 = Clock::now();
    faults += MinorFaults() - faults0;
    if (QV4::IsNullTexture(ref)) {
      state.SkipWithError("load failed");
      return;
    }
    const double seconds = std::chrono::duration<double>(t3 - t2).count();
    decode += std::chrono::duration<double>(t1 - t0).count();
    upload += std::chrono::duration<double>(t2 - t1).count();
    load += seconds;
    state.SetIterationTime(seconds);
  }
  const double n = double(state.iterations());
  state.counters["decode_ms"] = decode / n * 1e3;
  state.counters["upload_ms"] = upload / n * 1e3;
  state.counters["load/(decode+upload)"] = load / (decode + upload);
  state.counters["faults/load"] = double(faults) / n;
}
void BM_LoadCostPng(benchmark::State& state) { LoadCost(state, "data/big.png", ThePackage().png); }
void BM_LoadCostQvbm(benchmark::State& state) { LoadCost(state, "data/big.qvbm", ThePackage().qvbm); }
BENCHMARK(BM_LoadCostPng)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_LoadCostQvbm)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
