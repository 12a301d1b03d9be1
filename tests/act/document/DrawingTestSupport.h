#pragma once
// Helpers for the player's drawing tests: a layout that fills its rectangle (and notes each
// draw), and a call log that also records the optional 3-D, shape and shader parts.

#include <memory>
#include <string>
#include <vector>

#include "act/document/Layer.h"
#include "act/layouts/core/LayerLayout.h"
#include "tests/act/layouts/RecordingActGraphics.h"

namespace ActTest {

// "FillLayout": fills width x height at its layer's world position with colour, through the
// shape part of the act graphics; each Render and Update is noted in *notes when set.
class FillLayout : public Act::LayerLayout {
 public:
  static Act::Binder<FillLayout>& StaticBinder();
  static std::vector<std::string>* notes;

  bool Save(Act::IFileIO* stream) override { return StaticBinder().SaveRecord(this, stream); }
  bool Load(Act::IFileIO* stream, int version) override { return StaticBinder().LoadRecord(this, stream, version); }
  Act::IPropertyBinder* GetBinder() override { return &StaticBinder(); }
  std::shared_ptr<Act::LayerLayout> Clone() override;
  Act::HRESULT SetLayer(const std::shared_ptr<Act::Layer>& layer) override;
  Act::HRESULT Update() override;
  Act::HRESULT Render(float x, float y) override;
  Act::HRESULT BindScript() override { return Act::S_OK; }
  bool DrawsLayerQueue() const override { return drawsQueue; }
  bool GetTextAreaSize(int* w, int* h) override {
    *w = width;
    *h = height;
    return textArea;
  }

  int width = 8;
  int height = 8;
  int color = -1;  // ARGB
  std::string label = "fill";
  bool drawsQueue = false;
  bool textArea = false;

 private:
  std::weak_ptr<Act::Layer> layer_;
};

// GraphicsCallLog with the optional parts, forwarding to the real back end:
// "SetPixelShader tex|none", "DrawLine x1 y1 x2 y2 argb", "FillRect ...", "SetWorld",
// "SetProjection", "SetView".
class FullCallLog : public Act::test::GraphicsCallLog,
                    public Act::IGraphics3D,
                    public Act::IGraphicsShape,
                    public Act::IGraphicsShader {
 public:
  explicit FullCallLog(Act::CActDX_QVCommon& inner) : GraphicsCallLog(inner), common_(inner) {}
  Act::HRESULT SetProjection(const Act::Matrix* m) override;
  Act::HRESULT GetProjection(Act::Matrix* m) override { return common_.GetProjection(m); }
  Act::HRESULT SetView(const Act::Matrix* m) override;
  Act::HRESULT GetView(Act::Matrix* m) override { return common_.GetView(m); }
  Act::HRESULT SetWorld(const Act::Matrix* m) override;
  Act::HRESULT GetWorld(Act::Matrix* m) override { return common_.GetWorld(m); }
  void DrawLine(float x1, float y1, float x2, float y2, std::uint32_t argb) override;
  void DrawRect(float x1, float y1, float x2, float y2, std::uint32_t argb) override;
  void FillRect(float x1, float y1, float x2, float y2, std::uint32_t argb) override;
  Act::HRESULT SetPixelShader(const Act::ResourceHandle& shader) override;
  Act::ResourceHandle CreatePixelShader(const char* assembly) override;

 private:
  Act::CActDX_QVCommon& common_;
};

// Registers the player's test classes and FillLayout; forgets read plans.
void RegisterDrawingTestClasses();

}  // namespace ActTest
