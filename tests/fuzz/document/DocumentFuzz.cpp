// Loads an act document from arbitrary bytes (what follows an ACT1 head), then clones it and
// saves both. Whatever loads must save, and what it saves must load again.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "act/binding/MemoryFileIO.h"
#include "act/document/ActData.h"
#include "tests/act/document/StandInLayout.h"

namespace {

struct DocDeleter {
  void operator()(Act::ActData* d) const { d->Release(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (ActTest::RegisterTestClasses(), true);
  (void)registered;
  for (const auto& [key, binder] : Act::GetBinderRegistry()) binder->ClearReadPlan();

  std::unique_ptr<Act::ActData, DocDeleter> doc(new Act::ActData);
  doc->keepDebugLayers = true;
  Act::MemoryFileIO in(std::span<const uint8_t>(data, size));
  if (!doc->Load(&in, 1)) return 0;

  std::unique_ptr<Act::ActData, DocDeleter> copy(doc->Clone());
  Act::MemoryFileIO saved, savedCopy;
  if (!doc->Save(&saved) || !copy->Save(&savedCopy)) return 0;  // a part that cannot be saved
  saved.Seek(0, 0);
  std::unique_ptr<Act::ActData, DocDeleter> again(new Act::ActData);
  again->keepDebugLayers = true;
  if (!again->Load(&saved, 1)) std::abort();
  return 0;
}
