/*
 * Implements the drawing-test helpers. FillLayout has a binder, a copy, layer binding, update and
 * render. FullCallLog has logging overrides that each append a call line and then forward to the
 * wrapped back end. FillLayout holds its layer through a weak pointer set by SetLayer, so Update
 * and Render fail once that layer is gone. When the static notes vector is set, every Update and
 * Render appends a line to it.
 */
#include "tests/act/document/DrawingTestSupport.h"

#include "tests/act/document/PlayerStandIns.h"

namespace ActTest {

// Null means no notes are kept; a test points this at its own vector to collect them.
std::vector<std::string>* FillLayout::notes = nullptr;

Act::Binder<FillLayout>& FillLayout::StaticBinder() {
  // The binder is built on the first call, which is what registers the class. Its bound properties
  // are the ones records read and write, and textArea is not among them.
  static Act::Binder<FillLayout> binder("FillLayout", nullptr, [](Act::Binder<FillLayout>& b) {
    b.AddProperty("width", &FillLayout::width);
    b.AddProperty("height", &FillLayout::height);
    b.AddProperty("color", &FillLayout::color);
    b.AddProperty("label", &FillLayout::label);
    b.AddProperty("drawsQueue", &FillLayout::drawsQueue);
  });
  return binder;
}

// layer_ is not copied, so the copy stays unbound until its own SetLayer.
std::shared_ptr<Act::LayerLayout> FillLayout::Clone() {
  auto copy = std::make_shared<FillLayout>();
  copy->width = width;
  copy->height = height;
  copy->color = color;
  copy->label = label;
  copy->drawsQueue = drawsQueue;
  copy->textArea = textArea;
  return copy;
}

Act::HRESULT FillLayout::SetLayer(const std::shared_ptr<Act::Layer>& layer) {
  if (!layer) return Act::E_FAIL;
  layer_ = layer;
  return Act::S_OK;
}

Act::HRESULT FillLayout::Update() {
  if (notes) notes->push_back("Update " + label);
  return layer_.lock() ? Act::S_OK : Act::E_FAIL;
}

Act::HRESULT FillLayout::Render(float x, float y) {
  std::shared_ptr<Act::Layer> layer = layer_.lock();
  if (!layer) return Act::E_FAIL;
  // A hidden layer draws nothing but still reports success.
  if (!layer->visible) return Act::S_OK;
  float wx = 0, wy = 0, wz = 0;
  layer->GetWorldPosition(&wx, &wy, &wz);
  // The world position is added to the offset passed in; for example, x 10 with a world x of 5
  // draws from 15.
  const float left = x + wx, top = y + wy;
  if (notes) notes->push_back("Render " + label + " " + std::to_string(int(left)) + " " + std::to_string(int(top)));
  // A rectangle is filled only when the current graphics back end also offers the shape part.
  if (auto* shape = dynamic_cast<Act::IGraphicsShape*>(Act::GetGraphics()))
    shape->FillRect(left, top, left + float(width), top + float(height), static_cast<std::uint32_t>(color));
  return Act::S_OK;
}

namespace {
// Logs coordinates truncated to integers, so 2.9 is written as 2.
std::string N(float v) { return std::to_string(static_cast<int>(v)); }
}  // namespace

Act::HRESULT FullCallLog::SetProjection(const Act::Matrix* m) {
  calls.push_back("SetProjection");
  return common_.SetProjection(m);
}
Act::HRESULT FullCallLog::SetView(const Act::Matrix* m) {
  calls.push_back("SetView");
  return common_.SetView(m);
}
Act::HRESULT FullCallLog::SetWorld(const Act::Matrix* m) {
  calls.push_back("SetWorld");
  return common_.SetWorld(m);
}
void FullCallLog::DrawLine(float x1, float y1, float x2, float y2, std::uint32_t argb) {
  calls.push_back("DrawLine " + N(x1) + " " + N(y1) + " " + N(x2) + " " + N(y2) + " " + std::to_string(argb));
  common_.DrawLine(x1, y1, x2, y2, argb);
}
void FullCallLog::DrawRect(float x1, float y1, float x2, float y2, std::uint32_t argb) {
  calls.push_back("DrawRect");
  common_.DrawRect(x1, y1, x2, y2, argb);
}
void FullCallLog::FillRect(float x1, float y1, float x2, float y2, std::uint32_t argb) {
  calls.push_back("FillRect " + N(x1) + " " + N(y1) + " " + N(x2) + " " + N(y2));
  common_.FillRect(x1, y1, x2, y2, argb);
}
Act::HRESULT FullCallLog::SetPixelShader(const Act::ResourceHandle& shader) {
  calls.push_back(std::string("SetPixelShader ") + (shader.Shader() ? "ps" : "none"));
  return common_.SetPixelShader(shader);
}
Act::ResourceHandle FullCallLog::CreatePixelShader(const char* assembly) { return common_.CreatePixelShader(assembly); }

void RegisterDrawingTestClasses() {
  RegisterPlayerTestClasses();
  FillLayout::StaticBinder();
  // Once registration is done, the read plan of every registered binder is cleared.
  for (auto& [key, binder] : Act::GetBinderRegistry()) binder->ClearReadPlan();
}

}  // namespace ActTest
