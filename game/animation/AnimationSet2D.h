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
#include "game/animation/TakeData.h"
#include "platform/graphics/mesh/ByteCursor.h"
#include "script/sqrat/sqrat.h"
#include "scripthost/system/Object.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Corvel {

// A simple description of an animation that needs no take data file: a strip
// of equal cells of one texture, or one cell from each image of a directory.
// A plain record copied by value; index, frame and regex hold any script value
// (owned by the script instance that holds the record).
struct Animation2DProperty {
  std::string textureName;
  std::string paletteName;
  std::int32_t id = 0;
  std::int32_t left = 0, top = 0, width = 0, height = 0;
  float offsetX = 0, offsetY = 0;
  bool loop = true;
  bool keepSource = false;
  Sqrat::Object index;  // array of cells, a count, or null (as many as fit)
  Sqrat::Object frame;  // one duration in game frames, or one per cell
  Sqrat::Object regex;  // file-name filter of the directory form
};

class AnimationSet2D : public Object {
 public:
  // Ordered by id, ids unique; the controllers search it with a lower bound.
  using MotionTable = std::vector<std::pair<std::int32_t, Actor2DTakeData*>>;

  AnimationSet2D() = default;
  // The script constructor: attaches to vm's system.
  explicit AnimationSet2D(HSQUIRRELVM vm);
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

  // Builds one take from a description and names it property->id. False,
  // with the set unchanged, for a null property, a width or height <= 0, a
  // frame that is neither integer nor array, an index of another kind or a
  // negative count, a texture that does not load, or a frame array shorter
  // than the cells. A texture name that is a directory on disk takes the
  // directory form. Writes "width = W,height = H" to standard output.
  bool Create(const Animation2DProperty* property);
  // One cell from each image the package set holds in the directory
  // property->textureName whose name matches property->regex (a string).
  bool CreateFromDirectory(const Animation2DProperty* property);

  // Registers Animation2DProperty, then AnimationSet2D, into table.
  static void RegisterScriptClass(HSQUIRRELVM vm, Sqrat::Table& table);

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
  std::list<Actor2DTakeData>& GetTakes() { return store_->takes; }
  const std::list<Actor2DTakeData>& GetTakes() const { return store_->takes; }

  // The block every take of the set lives in. Clear starts a new block; the
  // old one lives on while a controller or a draw snapshot still holds it.
  struct TakeStore {
    std::list<Actor2DTakeData> takes;
    std::list<Actor2DTakeDataEx> exTakes;  // extended sets only
  };
  const std::shared_ptr<TakeStore>& GetStore() const { return store_; }
  // Counts Clear calls: controllers bound to an older generation drop their take.
  std::uint64_t GetGeneration() const { return generation_; }

 protected:
  friend class TakeDataReader;
  MotionTable motions_;
  std::shared_ptr<TakeStore> store_ = std::make_shared<TakeStore>();
  std::uint64_t generation_ = 0;
};

class AnimationSet2DEx : public AnimationSet2D {
 public:
  ~AnimationSet2DEx() override;
  void Clear() override;
  // Versions 6 and 7 to 127; 5 is refused.
  bool Load(const char* path, const char* palette) override;

  static bool LoadVersion7(const char* palette, QV4::ByteCursor& reader, AnimationSet2DEx& set, const char* path);

  std::list<Actor2DTakeDataEx>& GetExTakes() { return store_->exTakes; }
  const std::list<Actor2DTakeDataEx>& GetExTakes() const { return store_->exTakes; }

 private:
  friend class TakeDataReader;
};

}  // namespace Corvel
