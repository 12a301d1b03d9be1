// libFuzzer target: a text layout record loaded, then plotted over several Updates with
// rebuilds, pops and a clone, through a fake rasteriser and a fake clock (no device).

#include <cstddef>
#include <cstdint>
#include <memory>

#include "act/binding/MemoryFileIO.h"
#include "act/document/Layer.h"
#include "act/layouts/text/StringLayout.h"
#include "tests/act/layouts/text/FakeRasteriser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static texttest::FakeRasteriser fonts;
  static std::shared_ptr<Act::Layer> layer = Act::Layer::Create();
  std::uint32_t now = 0;
  Act::StringLayout::StaticBinder().ClearReadPlan();
  Act::StringLayout layout(nullptr, fonts, [&now] { return now; });
  Act::MemoryFileIO in(std::span<const std::uint8_t>(data, size));
  if (!layout.Load(&in, 1)) return 0;
  layout.SetLayer(layer);
  for (int i = 0; i < 4; ++i) {
    layout.Update();
    now += 250;
  }
  layout.Rebuild();
  layout.Update();
  std::shared_ptr<Act::LayerLayout> clone = layout.Clone();
  clone->Update();
  layout.PopFront(2);
  layout.PopBack(3);
  layout.Update();
  Act::MemoryFileIO out;
  layout.Save(&out);
  return 0;
}
