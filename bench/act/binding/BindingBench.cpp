// Loading speed of binder records: a stream of many objects read through their type keys, the
// way an act file's layers and resources are read.

#include <benchmark/benchmark.h>

#include "act/binding/MemoryFileIO.h"
#include "act/binding/RecordWriter.h"
#include "act/binding/Serializable.h"
#include "tests/act/binding/SampleClasses.h"

namespace {

// count objects, each a type key and a record; renamed stores a pattern-matched name so that
// every schema entry goes through the pattern path.
std::vector<uint8_t> ManyRecords(int count, bool renamed) {
  ActTest::RegisterSampleClasses();
  Act::ActBytesWriter w;
  for (int i = 0; i < count; ++i) {
    w.TypeKeyOf(i % 2 ? ".?AVSampleImage@@" : "SampleAll");
    if (i % 2) {
      Act::RecordBuilder()
          .Int("image_height", 64)
          .Int("image_width", 128)
          .Int("resourceID", i)
          .Float("src_height", 1)
          .Float("src_width", 2)
          .Float("src_x", 3)
          .Float("src_y", 4)
          .Str("stName", "image")
          .Str("stTextureName", "data/texture.png")
          .WriteTo(w);
    } else {
      Act::RecordBuilder()
          .Int("count", i)
          .Bool("flag", true)
          .Str("label", "label")
          .Unsigned("mask", 3)
          .Float("ratio", 0.5f)
          .Float(renamed ? "roll_x" : "roll.x", 1)
          .Float(renamed ? "roll_y" : "roll.y", 2)
          .WriteTo(w);
      w.U32(2).U32(1).U32(2).U32(3).U32(4);
    }
  }
  return w.Take();
}

void LoadAll(benchmark::State& state, bool renamed) {
  const int count = static_cast<int>(state.range(0));
  const std::vector<uint8_t> bytes = ManyRecords(count, renamed);
  for (auto _ : state) {
    Act::MemoryFileIO in(bytes);
    for (int i = 0; i < count; ++i) {
      Act::ISerializable* object = Act::ReadObject(&in, 1);
      if (!object) {
        state.SkipWithError("record did not load");
        return;
      }
      object->Release();
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_ReadObjects(benchmark::State& state) { LoadAll(state, false); }
void BM_ReadObjectsWithPatternNames(benchmark::State& state) { LoadAll(state, true); }

BENCHMARK(BM_ReadObjects)->Arg(1000);
BENCHMARK(BM_ReadObjectsWithPatternNames)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
