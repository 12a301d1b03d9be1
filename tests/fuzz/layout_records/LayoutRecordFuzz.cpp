// libFuzzer target: a layout record read by type key through Act::ReadObject (the way a key
// frame reads its layout), then bound to a layer, updated, drawn without a device, cloned and
// saved. No graphics are published, so nothing reaches a device, and text layouts draw with
// the text tests' fake rasteriser: the real one reads the system's font configuration, whose
// allocations the leak checker reports at random.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "act/binding/MemoryFileIO.h"
#include "act/document/ActData.h"
#include "act/document/ImageResource.h"
#include "act/document/Layer.h"
#include "act/layouts/core/LayerLayout.h"
#include "act/layouts/mesh/IFSMeshLayout.h"
#include "act/layouts/registry/LayoutClasses.h"
#include "act/layouts/text/StringLayout.h"
#include "tests/act/layouts/text/FakeRasteriser.h"

namespace {

// The text layout's binder with one change: the layouts it makes use the fake rasteriser.
class FakeFontStringLayoutBinder final : public Act::IPropertyBinder {
 public:
  const std::type_info& GetType() const override { return real_.GetType(); }
  const std::string& GetName() const override { return real_.GetName(); }
  bool ReadSchema(Act::IFileIO* stream, bool extended) override { return real_.ReadSchema(stream, extended); }
  bool WriteSchema(Act::IFileIO* stream, bool extended) override { return real_.WriteSchema(stream, extended); }
  bool CreateArray(void** out, int count) override { return false; }
  bool Create(Act::ISerializable** out) override {
    if (!out) return false;
    *out = new Act::StringLayout(nullptr, fonts_, [] { return 0u; });
    return true;
  }
  bool CreateObject(void** out) override {
    Act::ISerializable* object = nullptr;
    const bool ok = Create(&object);
    if (out) *out = object;
    return ok;
  }
  void ClearReadPlan() override { real_.ClearReadPlan(); }

 private:
  Act::Binder<Act::StringLayout>& real_ = Act::StringLayout::StaticBinder();
  texttest::FakeRasteriser fonts_;
};

void UseFakeFonts() {
  static FakeFontStringLayoutBinder binder;
  for (auto& [key, registered] : Act::GetBinderRegistry())
    if (registered == &Act::StringLayout::StaticBinder()) registered = &binder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    Act::RegisterDocumentClasses();
    Act::RegisterLayoutClasses();
    UseFakeFonts();
    return true;
  }();
  (void)registered;
  static std::shared_ptr<Act::Layer> layer = [] {
    std::shared_ptr<Act::Layer> l = Act::Layer::Create();
    auto* image = new Act::ImageResource;
    image->src_width = 20;
    image->src_height = 10;
    l->AssociateResource(image->SelfRef());
    image->DetachSelf();
    return l;
  }();
  for (auto& [key, binder] : Act::GetBinderRegistry()) binder->ClearReadPlan();

  Act::MemoryFileIO in(std::span<const std::uint8_t>(data, size));
  Act::ISerializable* object = Act::ReadObject(&in, 1);
  if (!object) return 0;
  auto* read = dynamic_cast<Act::LayerLayout*>(object);
  if (!read) {
    object->Release();
    return 0;
  }
  std::shared_ptr<Act::LayerLayout> layout(read, [](Act::LayerLayout* l) { l->Release(); });
  layout->SetLayer(layer);
  if (auto* mesh = dynamic_cast<Act::IFSMeshLayout*>(layout.get())) {
    mesh->Resize(3, 6);
    mesh->indices[4] = 7;  // a corner past the positions
  }
  layout->Update();
  layout->Render(3, 4);
  std::shared_ptr<Act::LayerLayout> clone = layout->Clone();
  clone->SetLayer(layer);
  clone->Update();
  clone->Render(0, 0);
  Act::MemoryFileIO out;
  layout->Save(&out);
  return 0;
}
