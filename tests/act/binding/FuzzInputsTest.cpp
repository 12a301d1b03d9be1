// Runs the record-loading fuzz entry over systematically damaged records, so every build checks
// what the fuzzer checks.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "act/binding/RecordWriter.h"
#include "tests/act/binding/SampleClasses.h"

// Only damaged input is fed to the fuzz entry here. Apart from the seeds' own check, its return
// value is ignored; only a crash or a sanitizer report fails these tests.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

// Valid inputs of the fuzz entry: mode byte, then a stored object.
std::vector<Bytes> Seeds() {
  // Sample classes are registered before their binders and type keys are used.
  ActTest::RegisterSampleClasses();
  std::vector<Bytes> seeds;
  auto viaKey = [&](ActTest::SampleHolder& holder) {
    Act::MemoryFileIO out;
    // The first byte is the mode byte; both seeds use mode 1, followed by a type key and a stored
    // object.
    const uint8_t mode = 1;
    out.Write(&mode, 1);
    Act::WriteTypeKey(&out, ActTest::SampleHolder::StaticBinder());
    holder.Save(&out);
    seeds.push_back(out.Bytes());
  };
  ActTest::SampleHolder holder;
  auto* child = new ActTest::SampleAll;
  // The child gets one pair, so the holder's stored object has nested content.
  child->pairs = {{1, 2}};
  holder.child = child;
  viaKey(holder);

  Act::ActBytesWriter direct;
  direct.U8(1).TypeKeyOf("SampleAll");
  // The record holds a string, an eight-byte entry and a float. Three 32-bit values follow it.
  Act::RecordBuilder().Str("label", "x").Entry("skipped", 11, Bytes(8, 1)).Float("roll_y", 2.0f).WriteTo(direct);
  direct.U32(1).U32(3).U32(4);
  seeds.push_back(direct.Take());
  return seeds;
}

TEST(FuzzInputs, DamagedRecordsNeverCrash) {
  for (const Bytes& seed : Seeds()) {
    // Intact seeds must load and return 0.
    ASSERT_EQ(LLVMFuzzerTestOneInput(seed.data(), seed.size()), 0);
    // Every prefix is tried, from the empty input up to one byte short.
    for (size_t cut = 0; cut < seed.size(); ++cut) LLVMFuzzerTestOneInput(seed.data(), cut);
    // The mode byte at index 0 is kept. Each later byte is set in turn to 0, 0xFF, itself with the
    // top bit flipped, and itself plus one.
    for (size_t i = 1; i < seed.size(); ++i) {
      for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(seed[i] ^ 0x80), uint8_t(seed[i] + 1)}) {
        Bytes damaged = seed;
        damaged[i] = value;
        LLVMFuzzerTestOneInput(damaged.data(), damaged.size());
      }
    }
  }
}

TEST(FuzzInputs, EveryClassFromEveryPrefix) {
  const Bytes body = Act::RecordBuilder().Int("count", 1).Str("name", "n").Int("id", 2).Bytes();
  for (int cls = 0; cls < 32; ++cls) {
    // Shifting left by one keeps the mode byte's low bit at 0 while the upper bits count from 0 to
    // 31.
    Bytes input{static_cast<uint8_t>(cls << 1)};
    input.insert(input.end(), body.begin(), body.end());
    input.insert(input.end(), {1, 0, 0, 0, 0});
    // Cuts start at one byte, so every input has at least the mode byte.
    for (size_t cut = 1; cut <= input.size(); ++cut) LLVMFuzzerTestOneInput(input.data(), cut);
  }
}

}  // namespace
