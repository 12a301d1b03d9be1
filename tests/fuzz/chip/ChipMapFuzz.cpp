// libFuzzer target: a stored chip-map layout (its type key, property record and record
// stream) read through the binder registry, then attached to a layer with a small chip table,
// arranged, selected, searched and saved again (no device: nothing is drawn).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "act/binding/MemoryFileIO.h"
#include "act/document/ActData.h"
#include "act/document/Layer.h"
#include "act/layouts/chipmap/Map2DLayout.h"
#include "tests/act/binding/BothWaysStream.h"

namespace {

// One chip table for every run: chips 1 to 3 on sheet 5.
std::shared_ptr<Act::Layer> FuzzLayer() {
  Act::RegisterDocumentClasses();
  Act::Map2DLayout::StaticBinder();
  auto table = std::make_shared<Act::ChipData>();
  for (int id = 1; id <= 3; ++id) {
    Act::ChipInfo c;
    c.chipID = id;
    c.textureID = 5;
    c.width = static_cast<int16_t>(id * 8);
    c.height = 16;
    c.offsetX = id == 3 ? 0x7FFFFFFF : 0;
    table->Insert(std::move(c));
  }
  auto sheet = std::make_shared<Act::TextureResourceInfo>();
  sheet->resourceID = 5;
  table->textures.push_back(sheet);
  table->loadFlags.assign(1, false);
  auto* resource = new Act::ChipResource;
  resource->stChipFile = "fuzz.chip";
  resource->chipData = table;
  std::shared_ptr<Act::Layer> layer = Act::Layer::Create();
  layer->AssociateResource(resource->SelfRef());
  resource->DetachSelf();
  return layer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::shared_ptr<Act::Layer> layer = FuzzLayer();
  Act::Map2DLayout::StaticBinder().ClearReadPlan();
  // A stream that seeks both ways, as a package reader does underneath: a skip the layout means
  // as forward must never become a step back.
  ActTest::BothWaysStream in(std::span<const std::uint8_t>(data, size));
  Act::ISerializable* object = Act::ReadObject(&in, 1);
  auto* map = dynamic_cast<Act::Map2DLayout*>(object);
  if (!map) {
    if (object) object->Release();
    return 0;
  }
  std::shared_ptr<Act::Map2DLayout> layout(map, [](Act::Map2DLayout* m) { m->Release(); });
  layout->SetLayer(layer);
  layout->Update();
  layout->PreArrangement();
  layout->Update();
  layout->UpdateRegion(-100, -100, 100, 100);
  layout->GetChipByPosition(0, 0);
  layout->Right();
  std::shared_ptr<Act::LayerLayout> clone = layout->Clone();
  clone->SetLayer(layer);
  clone->Update();
  Act::MemoryFileIO out;
  layout->Save(&out);
  // Read plans are kept per class between reads; dropping them here keeps every run's
  // allocations within the run, so the fuzzer need not hunt leaks after each one.
  for (auto& [key, binder] : Act::GetBinderRegistry()) binder->ClearReadPlan();
  return 0;
}
