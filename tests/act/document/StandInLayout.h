#pragma once
// A layout class of the tests' own ("StandInLayout"), so documents, layers and key frames are
// tested without the real layouts, which stand on this folder.

#include <memory>
#include <string>

#include "act/document/Layer.h"
#include "act/layouts/core/LayerLayout.h"

namespace ActTest {

class StandInLayout : public Act::LayerLayout {
 public:
  static Act::Binder<StandInLayout>& StaticBinder();

  bool Save(Act::IFileIO* stream) override { return !failSave && StaticBinder().SaveRecord(this, stream); }
  bool Load(Act::IFileIO* stream, int version) override { return StaticBinder().LoadRecord(this, stream, version); }
  Act::IPropertyBinder* GetBinder() override { return &StaticBinder(); }
  std::shared_ptr<Act::LayerLayout> Clone() override;
  Act::HRESULT SetLayer(const std::shared_ptr<Act::Layer>& layer) override;
  Act::HRESULT Update() override;
  Act::HRESULT Render(float, float) override { return Act::S_OK; }
  Act::HRESULT BindScript() override { return Act::S_OK; }

  std::shared_ptr<Act::Layer> Layer() const { return layer_.lock(); }

  float alpha = 1.0f;
  std::string label;
  int updates = 0;
  bool failSave = false;

 private:
  std::weak_ptr<Act::Layer> layer_;
};

// A second class under the name SpriteLayout, so LoadResources's sprite step can be seen in a
// binary without the real layouts.
class StandInSprite : public StandInLayout {
 public:
  static Act::Binder<StandInSprite>& StaticBinder();
  Act::IPropertyBinder* GetBinder() override { return &StaticBinder(); }
};

// Registers the document classes and the stand-ins; forgets every read plan.
void RegisterTestClasses();

}  // namespace ActTest
