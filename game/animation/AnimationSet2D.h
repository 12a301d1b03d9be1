#pragma once
// Corvel::AnimationSet2D: the takes of a group of 2-D characters and the
// motion table that names their first takes. Take data files are read into
// it by Load (versions 5 and 6); Corvel::AnimationSet2DEx, the actor manager's
// set, also reads version 7 and later, whose takes may carry BM drawables.
//
// Take data file (little-endian): a version byte; an int16 texture count and
// 128-byte names relative to the file's folder; from version 7 an int16 BM
// resource count and 128-byte names relative to "<folder>/bmsln"; an int32
// record count and the records. A record (from version 7 after an attachment
// block) has an int32 key: -1 an alias (new id, existing id), -2 a take that
// continues the previous one, 0 or more a motion id and its first take.
//
// A file is read whole into temporaries and added to the set only when every
// count, index and name in it checks out: a damaged file leaves the set as it
// was. Loading adds; Clear empties.
//
// Ownership and threads: held by a script or the actor manager. Load and Clear
// run on the script thread (UI at start-up, update afterwards) and must not run
// while frames of the set are being drawn; there is no lock. Takes never move
// in their lists, so pointers to takes and frames stay valid until Clear.
#include "app/system/Object.h"
#include "game/animation/TakeData.h"
#include "platform/graphics/mesh/ByteCursor.h"

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

namespace Corvel {

class AnimationSet2D : public Object {
 public:
  // Ordered by id, ids unique; the controllers search it with a lower bound.
  using MotionTable = std::vector<std::pair<std::int32_t, Actor2DTakeData*>>;

  AnimationSet2D() = default;
  ~AnimationSet2D() override;
  AnimationSet2D(const AnimationSet2D&) = delete;
  AnimationSet2D& operator=(const AnimationSet2D&) = delete;

  // Empties the motion table (keeping its storage) and destroys every take.
  virtual void Clear();
  // Reads a take data file of the package set; palette names a palette file
  // for 8-bit textures (null or one that does not load: none). False, with
  // the set unchanged, when the file cannot be opened, its version is not
  // accepted or it is damaged.
  virtual bool Load(const char* path, const char* palette);

  // Read the rest of a file (after its version byte) into the set; false,
  // with the set unchanged, for a damaged file.
  static bool LoadVersion5(const char* palette, QV4::ByteCursor& reader, AnimationSet2D& set, const char* path);
  static bool LoadVersion6(const char* palette, QV4::ByteCursor& reader, AnimationSet2D& set, const char* path);
  // Reads one box list (int8 count, then left, top, right, bottom, angle) into boxes.
  static bool ReadCollisionList(QV4::ByteCursor& reader, Actor2DBoxArray& boxes);

  const MotionTable& GetMotionTable() const { return motions_; }
  // The first take of a motion, or null.
  Actor2DTakeData* FindMotion(std::int32_t id) const;
  // Adds id or replaces its take.
  void SetMotion(std::int32_t id, Actor2DTakeData* take);
  std::list<Actor2DTakeData>& GetTakes() { return takes_; }
  const std::list<Actor2DTakeData>& GetTakes() const { return takes_; }

 protected:
  friend class TakeDataReader;
  MotionTable motions_;
  std::list<Actor2DTakeData> takes_;
};

class AnimationSet2DEx : public AnimationSet2D {
 public:
  ~AnimationSet2DEx() override;
  void Clear() override;
  // Versions 6 and 7 to 127; 5 is refused.
  bool Load(const char* path, const char* palette) override;

  static bool LoadVersion7(const char* palette, QV4::ByteCursor& reader, AnimationSet2DEx& set, const char* path);

  std::list<Actor2DTakeDataEx>& GetExTakes() { return exTakes_; }
  const std::list<Actor2DTakeDataEx>& GetExTakes() const { return exTakes_; }

 private:
  friend class TakeDataReader;
  std::list<Actor2DTakeDataEx> exTakes_;
};

}  // namespace Corvel
