/*
 * Saves, loads and copies key frames. A saved key frame is its seven bound properties, then one
 * byte telling whether a layout follows and, when it does, the layout's type key and record. Load
 * reads the same order back and takes ownership of the layout.
 */
#include "act/document/KeyFrame.h"

namespace Act {

Binder<KeyFrame>& KeyFrame::StaticBinder() {
  static Binder<KeyFrame> binder("KeyFrame", ".?AVCActKey@@", [](Binder<KeyFrame>& b) {
    b.AddProperty("activeLength", &KeyFrame::activeLength);
    b.AddProperty("beginFrame", &KeyFrame::beginFrame);
    b.AddProperty("layerX", &KeyFrame::layerX);
    b.AddProperty("layerY", &KeyFrame::layerY);
    b.AddProperty("layerZ", &KeyFrame::layerZ);
    b.AddProperty("resourceID", &KeyFrame::resourceID);
    b.AddProperty("scriptFunction", &KeyFrame::scriptFunction);
  });
  return binder;
}

// Compared in 64 bits: beginFrame 10 with activeLength 5 is active at frames 10 to 14, and a span
// ending past the int range does not wrap.
bool KeyFrame::IsActiveAt(int frame) const { return beginFrame <= frame && int64_t(frame) < EndFrame(); }

bool KeyFrame::Save(IFileIO* stream) {
  if (!StaticBinder().SaveRecord(this, stream)) return false;
  const uint8_t hasLayout = layout ? 1 : 0;
  if (!stream->Write(&hasLayout, 1)) return false;
  if (!layout) return true;
  IPropertyBinder* binder = layout->GetBinder();
  if (!binder || !WriteTypeKey(stream, *binder)) return false;
  return layout->Save(stream);
}

bool KeyFrame::Load(IFileIO* stream, int version) {
  if (!StaticBinder().LoadRecord(this, stream, version)) return false;
  uint8_t hasLayout = 0;
  if (!stream->Read(&hasLayout, 1)) return false;
  if (hasLayout == 0) return true;
  // Reads back what Save wrote after the flag; null fails the whole load.
  ISerializable* object = ReadObject(stream, version);
  if (!object) return false;
  if (auto* loaded = dynamic_cast<LayerLayout*>(object)) {
    // Layouts are ended through their shared pointer, by Release as any saved object.
    layout = std::shared_ptr<LayerLayout>(loaded, [](LayerLayout* l) { l->Release(); });
  } else {
    // Not a layout: dropped, and the key frame shows nothing.
    object->Release();
  }
  return true;
}

KeyFrame* KeyFrame::Clone() const {
  auto* copy = new KeyFrame;
  copy->beginFrame = beginFrame;
  copy->activeLength = activeLength;
  copy->resourceID = resourceID;
  copy->layerX = layerX;
  copy->layerY = layerY;
  copy->layerZ = layerZ;
  copy->scriptFunction = scriptFunction;
  // The copy gets its own layout clone rather than sharing this key frame's layout.
  if (layout) copy->layout = layout->Clone();
  return copy;
}

}  // namespace Act
