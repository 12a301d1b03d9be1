#pragma once
// Key frames: a span of a layer's frames with the layer's position, the resource it shows and
// the layout that draws it while the span is current.

#include <cstdint>
#include <memory>
#include <string>

#include "act/binding/Serializable.h"
#include "act/layouts/core/LayerLayout.h"

namespace Act {

// Owned by its layer, which ends it with Release; the layout is shared with whoever else holds
// it and refers back to the layer weakly.
class KeyFrame : public ISerializable {
 public:
  static Binder<KeyFrame>& StaticBinder();

  bool Save(IFileIO* stream) override;
  bool Load(IFileIO* stream, int version) override;
  // A new key frame owned by the caller, with a new copy of the layout; the caller sets the
  // copy's layer.
  KeyFrame* Clone() const;

  // beginFrame <= frame < beginFrame + activeLength, without overflow.
  bool IsActiveAt(int frame) const;
  int64_t EndFrame() const { return int64_t(beginFrame) + int64_t(activeLength); }

  std::shared_ptr<LayerLayout> layout;
  std::string scriptFunction;
  int32_t resourceID = -1;
  int32_t beginFrame = 0;
  int32_t activeLength = 1;
  float layerX = 0.0f;
  float layerY = 0.0f;
  float layerZ = 0.0f;
};

}  // namespace Act
