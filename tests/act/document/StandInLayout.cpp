#include "tests/act/document/StandInLayout.h"

#include "act/document/ActData.h"

namespace ActTest {

Act::Binder<StandInLayout>& StandInLayout::StaticBinder() {
  static Act::Binder<StandInLayout> binder("StandInLayout", nullptr, [](Act::Binder<StandInLayout>& b) {
    b.AddProperty("alpha", &StandInLayout::alpha);
    b.AddProperty("label", &StandInLayout::label);
  });
  return binder;
}

Act::Binder<StandInSprite>& StandInSprite::StaticBinder() {
  static Act::Binder<StandInSprite> binder(
      "SpriteLayout", nullptr, [](Act::Binder<StandInSprite>& b) { b.AddProperty("alpha", &StandInLayout::alpha); });
  return binder;
}

// Only the bound properties are copied; updates, failSave and the layer keep their defaults.
std::shared_ptr<Act::LayerLayout> StandInLayout::Clone() {
  auto copy = std::make_shared<StandInLayout>();
  copy->alpha = alpha;
  copy->label = label;
  return copy;
}

Act::HRESULT StandInLayout::SetLayer(const std::shared_ptr<Act::Layer>& layer) {
  if (!layer) return Act::E_FAIL;
  layer_ = layer;
  return Act::S_OK;
}

Act::HRESULT StandInLayout::Update() {
  ++updates;
  // Every call is counted, but the result is failure once the layer has expired or was never set.
  return layer_.lock() ? Act::S_OK : Act::E_FAIL;
}

void RegisterTestClasses() {
  Act::RegisterDocumentClasses();
  StandInLayout::StaticBinder();
  // Only where no real sprite layout is registered: the stand-in must never displace it.
  if (!Act::FindBinderByName("SpriteLayout")) StandInSprite::StaticBinder();
  // Clears the read plan of every registered binder, not only the ones registered here.
  for (auto& [key, binder] : Act::GetBinderRegistry()) binder->ClearReadPlan();
}

}  // namespace ActTest
