// Runs the layout record fuzz entry over its seeds with every byte flipped in turn, so every
// build checks what the fuzzer checks.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "act/layouts/core/LayerLayout.h"
#include "act/layouts/registry/LayoutClasses.h"
#include "tests/fuzz/layout_records/LayoutRecordSeeds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(LayoutRecordFuzzInputs, FlippedBytesNeverBreakReadUpdateCloneOrSave) {
  Act::RegisterLayoutClasses();
  for (auto& [key, binder] : Act::GetBinderRegistry()) binder->ClearReadPlan();
  for (const auto& [name, seed] : layoutfuzz::Seeds()) {
    SCOPED_TRACE(name);
    // Each seed is a layout the registry reads whole.
    Act::MemoryFileIO in(seed);
    Act::ISerializable* object = Act::ReadObject(&in, 1);
    EXPECT_NE(dynamic_cast<Act::LayerLayout*>(object), nullptr);
    EXPECT_EQ(in.Remaining(), 0u);
    if (object) object->Release();
    EXPECT_EQ(LLVMFuzzerTestOneInput(seed.data(), seed.size()), 0);
    for (size_t i = 0; i < seed.size(); ++i) {
      for (std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
        std::vector<std::uint8_t> damaged = seed;
        damaged[i] ^= flip;
        LLVMFuzzerTestOneInput(damaged.data(), damaged.size());
      }
    }
    // Cut short anywhere.
    for (size_t n = 0; n < seed.size(); ++n) LLVMFuzzerTestOneInput(seed.data(), n);
  }
}

}  // namespace
