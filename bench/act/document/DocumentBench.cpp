// Loading and cloning an act of 1,000 layers with 4,000 key frames, held in memory.
// Goals: BM_LoadDocument within 1.5x BM_ReadLayerRecords (the same layer records read by
// Act::ReadObject alone, without the document's linking); BM_CloneDocument within 25% of a
// 16.67 ms frame (4.2 ms).

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "act/binding/MemoryFileIO.h"
#include "act/document/ActData.h"
#include "act/document/ImageResource.h"

namespace {

struct DocDeleter {
  void operator()(Act::ActData* d) const { d->Release(); }
};
using DocPtr = std::unique_ptr<Act::ActData, DocDeleter>;

constexpr int kLayers = 1000;
constexpr int kKeysPerLayer = 4;

// The document's bytes (from its record on) and where its layer entries begin.
struct Fixture {
  std::vector<uint8_t> bytes;
  size_t layersAt = 0;
};

const Fixture& Act1000() {
  static const Fixture fixture = [] {
    Act::RegisterDocumentClasses();
    DocPtr doc(new Act::ActData);
    doc->globalScript.SetSource("function Init() {}", 18);
    for (int i = 0; i < kLayers; ++i) {
      std::shared_ptr<Act::Layer> layer = Act::Layer::Create();
      layer->layerID = i;
      layer->parentID = i == 0 ? -1 : (i - 1) / 4;
      layer->resourceID = i % 10;
      layer->stName = "layer" + std::to_string(i);
      for (int k = 0; k < kKeysPerLayer; ++k) {
        auto* key = new Act::KeyFrame;
        key->beginFrame = k * 30;
        key->activeLength = 30;
        key->resourceID = (i + k) % 10;
        layer->keyFrames.emplace_back(key);
      }
      layer->script.SetSource("function Update() {}", 20);
      doc->layers.push_back(layer);
    }
    for (int r = 0; r < 10; ++r) {
      auto* image = new Act::ImageResource;
      image->resourceID = r;
      image->stTextureName = "img/" + std::to_string(r) + ".png";
      doc->resources.push_back(image->SelfRef());
    }
    Fixture f;
    Act::MemoryFileIO out;
    doc->Save(&out);
    f.bytes = out.Bytes();
    // Where the layer count stands: after the document record and the global script.
    Act::MemoryFileIO probe(f.bytes);
    DocPtr reader(new Act::ActData);
    Act::ActData::StaticBinder().LoadRecord(reader.get(), &probe, 1);
    reader->globalScript.Load(&probe, 1);
    f.layersAt = probe.Position();
    return f;
  }();
  return fixture;
}

void BM_LoadDocument(benchmark::State& state) {
  const Fixture& f = Act1000();
  for (auto _ : state) {
    Act::MemoryFileIO in(f.bytes);
    DocPtr doc(new Act::ActData);
    if (!doc->Load(&in, 1)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(doc.get());
  }
}
BENCHMARK(BM_LoadDocument)->Unit(benchmark::kMillisecond);

void BM_ReadLayerRecords(benchmark::State& state) {
  const Fixture& f = Act1000();
  for (auto _ : state) {
    Act::MemoryFileIO in(f.bytes);
    in.Seek(static_cast<unsigned>(f.layersAt), 0);
    uint32_t count = 0;
    in.ReadInt32(&count);
    for (uint32_t i = 0; i < count; ++i) {
      Act::ISerializable* object = Act::ReadObject(&in, 1);
      if (!object) {
        state.SkipWithError("read failed");
        break;
      }
      object->Release();
    }
  }
}
BENCHMARK(BM_ReadLayerRecords)->Unit(benchmark::kMillisecond);

void BM_CloneDocument(benchmark::State& state) {
  const Fixture& f = Act1000();
  Act::MemoryFileIO in(f.bytes);
  DocPtr doc(new Act::ActData);
  doc->Load(&in, 1);
  for (auto _ : state) {
    DocPtr copy(doc->Clone());
    benchmark::DoNotOptimize(copy.get());
  }
}
BENCHMARK(BM_CloneDocument)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
