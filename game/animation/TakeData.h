#pragma once
// The records of 2-D animation that take data files are read into: takes
// (chained into motions), their frames, the sprite pieces a frame draws and the
// collision boxes it carries. The animation sets own them; the controllers and
// actors read them and never change them.
//
// Time is counted in hundredths of a game frame: a take's length is the sum of
// its frame durations x 100, and a frame's end time is the low 16 bits of the
// length after it (signed: a take longer than 32,767 wraps to negative ends).
#include "platform/graphics/sprite/Sprite.h"
#include "scripthost/system/TransformReceiver.h"

#include <LinearMath/btAlignedObjectArray.h>
#include <LinearMath/btMatrix3x3.h>
#include <LinearMath/btVector3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Corvel {

// Frame and take times wrap as 32-bit integers, never as undefined behaviour.
inline std::int32_t AddWrapped(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// An abstract take; the type tells the controllers which record it is.
class IAnimationTake {
 public:
  static constexpr std::int32_t kType2D = 1;
  static constexpr std::int32_t kTypeBM = 3;
  static constexpr std::int32_t kType2DEx = 4;
  virtual std::int32_t GetType() const = 0;
  virtual ~IAnimationTake() = default;
};

// A collision box in Bullet's types: basis and centre form the box's
// transform relative to the character's origin; half extents have z = 1.
ATTRIBUTE_ALIGNED16(struct) Actor2DCollisionBox {
  BT_DECLARE_ALIGNED_ALLOCATOR();
  btMatrix3x3 basis = btMatrix3x3::getIdentity();
  btVector3 center{0, 0, 0};
  btVector3 halfExtents{0, 0, 1};
};
using Actor2DBoxArray = btAlignedObjectArray<Actor2DCollisionBox>;

// The source rectangle of a piece built from a simple description (kept for
// the tile-map actor renderer). Records come from a process-wide pool whose
// first chunk holds 32 and each further chunk twice the one before; the pool's
// own lock guards its free list, so pieces may be made and destroyed on any thread.
struct Actor2DPieceSource {
  std::int32_t sourceX = 0, sourceY = 0, width = 0, height = 0;
  float offsetX = 0, offsetY = 0;

  static Actor2DPieceSource* Acquire();
  static void Release(Actor2DPieceSource* record);
  // Records the pool has made so far, in use or free.
  static std::size_t PoolCapacity();
};

// One sprite of a frame. The sprite's matrix is the piece's local transform.
// Copies get a source record of their own (with the same values), so no two
// pieces ever release the same record.
struct Actor2DSpritePiece {
  Actor2DSpritePiece() = default;
  Actor2DSpritePiece(const Actor2DSpritePiece& other);
  Actor2DSpritePiece& operator=(const Actor2DSpritePiece& other);
  ~Actor2DSpritePiece();

  // Gives the piece a source record (taken from the pool on first use).
  void SetSource(const Actor2DPieceSource& values);

  QV4::Sprite sprite;
  std::int32_t blend = 1;                // 1 alpha blending, 2 additive, 3 subtractive
  std::uint32_t color = 0xFFFFFFFFu;     // ARGB
  Actor2DPieceSource* source = nullptr;  // owned
};

struct Actor2DFrameData {
  std::vector<Actor2DSpritePiece> pieces;
  std::uint8_t pieceCount = 0;
  std::int16_t endTime = 0;
  std::array<std::int32_t, 2> flags{};
  std::array<std::int16_t, 24> values{};
  std::array<std::int16_t, 3> pointX{};
  std::array<std::int16_t, 3> pointY{};
  Actor2DBoxArray bodyBoxes;  // 0 or 1 box
  Actor2DBoxArray contactBoxes;
  Actor2DBoxArray targetBoxes;
};

class Actor2DTakeData : public IAnimationTake {
 public:
  std::int32_t GetType() const override { return kType2D; }

  Actor2DTakeData* next = nullptr;
  Actor2DTakeData* previous = nullptr;
  std::vector<Actor2DFrameData> frames;
  // The frames' collision boxes in one block, when a reader placed them so: the
  // frames' box arrays view their parts of it (a copied take's frames own theirs).
  Actor2DBoxArray boxStorage;
  std::uint8_t loop = 0;
  std::int32_t length = 0;
  std::int16_t takeValue0 = 0, takeValue1 = 0;
};

// The drawing order of one frame: 0 draws the next sprite piece, anything else
// the next drawable.
struct Actor2DLayerOrder {
  std::vector<std::uint8_t> entries;
  std::uint8_t count = 0;
};

using PlacementMatrix = std::array<float, 16>;  // row-major, row vectors

// A take with BM drawables attached (take data version 7 and later).
class Actor2DTakeDataEx : public Actor2DTakeData {
 public:
  std::int32_t GetType() const override { return kType2DEx; }

  std::vector<std::shared_ptr<BMResource>> drawables;
  std::vector<PlacementMatrix> placements;     // one per drawable
  std::vector<Actor2DLayerOrder> layerOrders;  // one per frame
};

}  // namespace Corvel
