// libFuzzer target: chip-file bodies read into a chip table. The first byte picks the version
// (0, 1 or 2); the rest is the body behind the file's header. What was read is then used the
// way a chip map uses it (flags, lookups, sheet loads without a device).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "act/binding/MemoryFileIO.h"
#include "act/document/ActData.h"
#include "act/document/ChipResource.h"
#include "tests/act/binding/BothWaysStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    Act::RegisterDocumentClasses();
    return true;
  }();
  (void)registered;
  if (size < 1) return 0;
  auto table = std::make_shared<Act::ChipData>();
  // A stream that seeks both ways, as a package reader does underneath: a skip the reader means
  // as forward must never become a step back.
  ActTest::BothWaysStream in(std::span<const std::uint8_t>(data + 1, size - 1));
  table->Read(&in, data[0] % 3u);
  Act::ChipResource resource;
  resource.stChipFile = "fuzz.chip";
  resource.chipData = table;
  for (const Act::ChipInfo& chip : table->chips) {
    const int id = chip.chipID;
    resource.SetTextureFlag(chip.textureID, true);
    resource.SetChipFlag(id, 0, true);
    resource.GetTextureInfo(chip.textureID);
  }
  resource.ReloadTextures(nullptr);
  // Read plans are kept per class between reads; dropping them here keeps every run's
  // allocations within the run, so the fuzzer need not hunt leaks after each one.
  for (auto& [key, binder] : Act::GetBinderRegistry()) binder->ClearReadPlan();
  return 0;
}
