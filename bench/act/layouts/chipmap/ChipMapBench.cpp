// Chip files and chip maps of 20,000 chips.
//   BM_ReadChipFile within 2x BM_ReadChipRecordsPlain (the same 56-byte records and end
//   positions read from the same stream, nothing kept);
//   BM_ChipMapUpdateRender (sprites built, 1280 x 720 target) within a tenth of a 60 Hz frame;
//   BM_ChipMapRender500Of20000 within 1.5x BM_ChipMapRenderOnly500 (the same 500 chips on
//   screen, alone in their map): chips off the target are not submitted.
//   chipmap_bench --benchmark_filter='Chip'

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

#include "act/binding/MemoryFileIO.h"
#include "act/document/ActData.h"
#include "act/document/Layer.h"
#include "act/layouts/chipmap/Map2DLayout.h"
#include "bench/act/RecordingBackEnd.h"
#include "tools/qvact/ChipFile.h"

namespace {

using namespace host::gpu;

constexpr int kChips = 20000;
constexpr double kFrameMs = 1000.0 / 60.0;

double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A version-2 file of 20,000 chips on four sheets, as the writer makes it; the body only.
const std::vector<uint8_t>& ChipFileBody() {
  static const std::vector<uint8_t> body = [] {
    Act::RegisterDocumentClasses();
    qvact::ChipFileDesc desc;
    for (int i = 0; i < kChips; ++i) {
      qvact::ChipFileChip c;
      c.record.chipID = i;
      c.record.textureID = i % 4;
      c.record.left = static_cast<int16_t>((i % 8) * 32);
      c.record.width = c.record.height = 32;
      c.record.visible = 1;
      desc.chips.push_back(c);
    }
    for (uint32_t t = 0; t < 4; ++t) desc.textures.push_back({t, "sheets/s" + std::to_string(t)});
    std::vector<uint8_t> file;
    std::string error;
    qvact::WriteChipFile(desc, file, error);
    return std::vector<uint8_t>(file.begin() + 12, file.end());
  }();
  return body;
}

void BM_ReadChipFile(benchmark::State& state) {
  const std::vector<uint8_t>& body = ChipFileBody();
  for (auto _ : state) {
    Act::MemoryFileIO in(body);
    Act::ChipData table;
    if (!table.Read(&in, 2)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(table.chips.data());
  }
  state.SetItemsProcessed(state.iterations() * kChips);
}

void BM_ReadChipRecordsPlain(benchmark::State& state) {
  const std::vector<uint8_t>& body = ChipFileBody();
  for (auto _ : state) {
    Act::MemoryFileIO in(body);
    int32_t count = 0;
    uint32_t size = 0;
    in.ReadInt32(&count);
    in.ReadInt32(&size);
    uint8_t record[56];
    uint32_t end = 0, sum = 0;
    for (int i = 0; i < count; ++i) {
      in.Read(record, 56);
      in.ReadInt32(&end);
      sum += record[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kChips);
}

using ActBench::RecordingBackEnd;

// A map of 32 x 32 chips on a grid `columns` wide, sprites built; the layer's resource holds
// a table whose four sheets hold textures.
struct Map {
  std::shared_ptr<Act::Layer> layer = Act::Layer::Create();
  Act::Map2DLayout layout;

  Map(RecordingBackEnd& d, int chips, int columns, int rowSpacing = 32) {
    auto table = std::make_shared<Act::ChipData>();
    for (int i = 0; i < 4; ++i) {
      Act::ChipInfo c;
      c.chipID = i;
      c.textureID = i;
      c.width = c.height = 32;
      table->Insert(std::move(c));
      auto sheet = std::make_shared<Act::TextureResourceInfo>();
      sheet->resourceID = static_cast<uint32_t>(i);
      sheet->texture = d.Texture();
      table->textures.push_back(sheet);
    }
    table->loadFlags.assign(4, false);
    auto* resource = new Act::ChipResource;
    resource->stChipFile = "bench.chip";
    resource->chipData = table;
    layer->AssociateResource(resource->SelfRef());
    resource->DetachSelf();
    for (int i = 0; i < chips; ++i) {
      Act::Map2DLayout::_ r;
      r.chipID = i % 4;
      r.left = (i % columns) * 32;
      r.top = (i / columns) * rowSpacing;
      layout.records.push_back(r);
    }
    layout.SetLayer(layer);
    layout.PreArrangement();
    layout.SetLayer(layer);  // the caches again, in the arranged order
    layout.Update();         // builds every sprite
  }
  ~Map() { layer->DetachSelf(); }
};

template <class Step>
void Frames(benchmark::State& state, RecordingBackEnd& d, Step&& step) {
  auto frame = [&] {
    const double c0 = ThreadSeconds();
    d.act->BeginScene();
    step();
    d.act->EndScene();
    const double cpu = ThreadSeconds() - c0;
    d.act->Present(nullptr, nullptr, 0, nullptr, 0);
    return cpu;
  };
  frame();
  for (auto _ : state) state.SetIterationTime(frame());
}

void BM_ChipMapUpdateRender(benchmark::State& state) {
  RecordingBackEnd d;
  if (!d.Open()) return state.SkipWithError("no device");
  Map map(d, kChips, 200);  // 6400 x 3200: about 900 chips on the 1280 x 720 target
  Frames(state, d, [&] {
    map.layout.Update();
    map.layout.Render(0, 0);
  });
  state.counters["budget_ms"] = kFrameMs * 0.1;
  state.counters["selected"] = double(map.layout.DrawList().size());
}

// 500 chips on screen: 20 rows of 25 columns, rows 36 apart (the 21st row starts at the
// target's bottom edge); the rest of the larger map lies below the target.
void BM_ChipMapRender500Of20000(benchmark::State& state) {
  RecordingBackEnd d;
  if (!d.Open()) return state.SkipWithError("no device");
  Map map(d, kChips, 25, 36);
  Frames(state, d, [&] { map.layout.Render(0, 0); });
}

void BM_ChipMapRenderOnly500(benchmark::State& state) {
  RecordingBackEnd d;
  if (!d.Open()) return state.SkipWithError("no device");
  Map map(d, 500, 25, 36);
  Frames(state, d, [&] { map.layout.Render(0, 0); });
}

BENCHMARK(BM_ReadChipFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadChipRecordsPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChipMapUpdateRender)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChipMapRender500Of20000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChipMapRenderOnly500)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
