#pragma once
// Stand-ins for the layouts a player creates by name ("SpriteLayout" is StandInSprite of
// StandInLayout.h; "StringLayout" is StandInText here), so the player is tested before the real
// layouts exist. StandInText also binds to scripts as a layout does: "layout" in its layer's
// script table, and the layer's alpha alias pointing at its own alpha.

#include <memory>
#include <string>

#include "act/document/ActController.h"
#include "act/document/Player.h"
#include "tests/act/document/StandInLayout.h"

namespace ActTest {

class StandInText : public StandInLayout {
 public:
  static Act::Binder<StandInText>& StaticBinder();
  Act::IPropertyBinder* GetBinder() override { return &StaticBinder(); }
  std::shared_ptr<Act::LayerLayout> Clone() override;
  Act::HRESULT BindScript() override;
  bool GetTextAreaSize(int* width, int* height) override {
    *width = textWidth;
    *height = textHeight;
    return true;
  }
  void ReleaseGlyphCache() override { ++glyphReleases; }

  int textWidth = 120;
  int textHeight = 24;
  int glyphReleases = 0;
  int binds = 0;
};

// RegisterTestClasses and the text stand-in.
void RegisterPlayerTestClasses();

// The bytes of the act a description builds (qvact); fails the test when it does not build.
std::vector<uint8_t> BuildActBytes(const std::string& description);

// A document loaded from a qvact description, with its controller.
struct LoadedAct {
  explicit LoadedAct(const std::string& description);
  ~LoadedAct();
  Act::ActData* data = nullptr;
  std::unique_ptr<Act::ActController> controller;
};

}  // namespace ActTest
