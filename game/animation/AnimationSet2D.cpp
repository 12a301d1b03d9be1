#include "game/animation/AnimationSet2D.h"

#include "platform/graphics/device/Graphics.h"
#include "platform/graphics/image/Palette.h"
#include "platform/host/gpu/MatrixMath.h"
#include "scripthost/system/System.h"

#include <LinearMath/btQuaternion.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace Corvel {

using QV4::ByteCursor;
using namespace host::gpu;

namespace {

// Smallest encodings, used to refuse counts the rest of the file cannot hold.
constexpr std::uint64_t kMinRecordBytes = 12;  // a key and two ids, or a key and a take header
constexpr std::uint64_t kMinFrameBytes = 85;   // a version 6 frame with no pieces, boxes or lists
constexpr std::uint64_t kBoxBytes = 18;
constexpr std::size_t kNameBytes = 128;

std::int16_t Low16(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xFFFF)); }

// Reads a run of fields whose bytes were taken from the cursor at once: one
// bounds check for the run instead of one per field.
class FieldRun {
 public:
  explicit FieldRun(const std::uint8_t* p) : p_(p) {}
  template <class T>
  T Get() {
    T v;
    std::memcpy(&v, p_, sizeof v);
    p_ += sizeof v;
    return v;
  }
  std::int8_t I8() { return Get<std::int8_t>(); }
  std::uint8_t U8() { return Get<std::uint8_t>(); }
  std::int16_t I16() { return Get<std::int16_t>(); }
  std::int32_t I32() { return Get<std::int32_t>(); }

 private:
  const std::uint8_t* p_;
};

std::string ParentFolder(const char* path) {
  const std::string p = path ? path : "";
  const std::size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : p.substr(0, cut);
}

// An empty folder joins to the bare name: a take file at the package root
// names its textures as they are stored.
std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// The upright box over pixels l..r, t..b (edges inclusive).
Actor2DCollisionBox UprightBox(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
  Actor2DCollisionBox box;
  box.basis = btMatrix3x3::getIdentity();
  box.center = btVector3(float(std::int64_t(l) + r + 1) * 0.5f, float(std::int64_t(t) + b + 1) * 0.5f, 0);
  box.halfExtents = btVector3(float(std::int64_t(r) - l + 1) * 0.5f, float(std::int64_t(b) - t + 1) * 0.5f, 1.0f);
  return box;
}

// Reads a collision list (a count, then the boxes) into boxes from index at on; false,
// with boxes unchanged, when the entry is too short for it.
bool ReadCollisionListAt(ByteCursor& in, Actor2DBoxArray& boxes, int at) {
  const std::int8_t count = in.I8();
  if (!in.ok() || count < 0 || !in.Fits(std::uint64_t(count), kBoxBytes)) return in.Fail();
  boxes.resize(at + count);
  FieldRun f(in.Take(std::size_t(count) * kBoxBytes));  // fits: checked above
  for (int i = 0; i < count; ++i) {
    const std::int32_t l = f.I32(), t = f.I32(), r = f.I32(), b = f.I32();
    const std::int16_t angle = f.I16();
    Actor2DCollisionBox& box = boxes[at + i];
    box = UprightBox(l, t, r, b);
    if (angle != 0) {
      // The box turns about the character's origin, carrying its centre along.
      const btMatrix3x3 turn(btQuaternion(btVector3(0, 0, 1), btScalar(angle * 0.017453292f)));
      box.basis = turn;
      box.center = turn * box.center;
    }
  }
  return in.ok();
}

}  // namespace

// Reads one take data file into temporaries and adds them to the set at the end.
class TakeDataReader {
 public:
  TakeDataReader(ByteCursor& in, int version, AnimationSet2D& set, AnimationSet2DEx* ex, const char* palette,
                 const char* path)
      : in_(in), version_(version), set_(set), ex_(ex), palette_(palette), folder_(ParentFolder(path)) {}

  bool Run() {
    if (!ReadTextures() || (version_ >= 7 && !ReadBMResources()) || !ReadRecords() || !in_.ok()) return false;
    SetUpSprites();
    Commit();
    return true;
  }

 private:
  bool ReadName(std::string& out) {
    const std::uint8_t* p = in_.Take(kNameBytes);
    if (!p) return false;
    const void* nul = std::memchr(p, 0, kNameBytes);
    if (!nul) return in_.Fail();
    out.assign(reinterpret_cast<const char*>(p), static_cast<const std::uint8_t*>(nul) - p);
    return true;
  }

  bool ReadTextures() {
    const std::int16_t count = in_.I16();
    if (count < 0 || !in_.Fits(std::uint64_t(count), kNameBytes)) return in_.Fail();
    const auto& system = set_.GetSystem();
    if (system) graphics_ = system->GetGraphics();
    QV4::IGraphics* graphics = graphics_.get();
    QV4::Palette palette;
    palette.kind = 16;  // textures made with it are A1R5G5B5
    bool withPalette = false;
    if (palette_) {
      std::vector<std::uint8_t> bytes;
      withPalette = QV4::ReadPackageEntry(palette_, bytes) && QV4::LoadPalette(palette, bytes);
    }
    textures_.resize(std::size_t(count));
    for (auto& texture : textures_) {
      std::string name;
      if (!ReadName(name)) return false;
      texture = graphics ? graphics->LoadTexture(Join(folder_, name).c_str(), withPalette ? &palette : nullptr)
                         : QV4::TextureRef{QV4::GetNullTexture(), nullptr};
    }
    return true;
  }

  bool ReadBMResources() {
    const std::int16_t count = in_.I16();
    if (count < 0 || !in_.Fits(std::uint64_t(count), kNameBytes)) return in_.Fail();
    const auto& system = set_.GetSystem();
    ITransformReceiver* receiver = system ? system->GetTransformReceiver().get() : nullptr;
    resources_.resize(std::size_t(count));
    for (auto& resource : resources_) {
      std::string name;
      if (!ReadName(name)) return false;
      // Without a receiver there is nothing to load BM resources: empty entries.
      if (receiver) resource = receiver->LoadResource(Join(folder_, "bmsln/" + name).c_str());
    }
    return true;
  }

  bool ReadRecords() {
    const std::int32_t count = in_.I32();
    if (count < 0 || !in_.Fits(std::uint64_t(count), kMinRecordBytes)) return in_.Fail();
    for (std::int32_t r = 0; r < count; ++r) {
      std::vector<std::shared_ptr<BMResource>> drawables;
      std::vector<PlacementMatrix> placements;
      std::int8_t attachments = 0;
      if (version_ >= 7) {
        attachments = in_.I8();
        // A negative count would read no entries yet still make an extended take.
        if (attachments < 0) return in_.Fail();
        for (std::int8_t a = 0; a < attachments; ++a) {
          const std::int16_t index = in_.I16();
          if (!in_.ok() || index < 0 || std::size_t(index) >= resources_.size()) return in_.Fail();
          drawables.push_back(resources_[std::size_t(index)]);
          PlacementMatrix m;
          in_.Bytes(m.data(), sizeof m);
          placements.push_back(m);
        }
      }
      const std::int32_t key = in_.I32();
      if (!in_.ok()) return false;
      if (key == -1) {
        const std::int32_t newId = in_.I32();
        const std::int32_t existing = in_.I32();
        aliases_.emplace_back(newId, existing);
        continue;
      }
      if (key < -2) return in_.Fail();
      Actor2DTakeData* take = nullptr;
      Actor2DTakeDataEx* extended = nullptr;
      if (attachments != 0) {
        extended = &exTakes_.emplace_back();
        extended->drawables = std::move(drawables);
        extended->placements = std::move(placements);
        take = extended;
      } else {
        take = &takes_.emplace_back();
      }
      if (key == -2 && !Chain(take)) return in_.Fail();
      if (key >= 0) motions_.emplace_back(key, take);
      lastInFile_ = take;
      if (!ReadTakeBody(*take, extended)) return false;
    }
    return in_.ok();
  }

  // Links a continuation take to the take before it: in version 7 the latest
  // take of this file, before that the latest take of the set's list (which
  // may come from an earlier file). With nothing before it the file is refused.
  bool Chain(Actor2DTakeData* take) {
    Actor2DTakeData* previous = nullptr;
    if (version_ >= 7) {
      previous = lastInFile_;
    } else if (takes_.size() > 1) {
      previous = &*std::prev(takes_.end(), 2);
    } else if (!set_.store_->takes.empty()) {
      previous = &set_.store_->takes.back();
      crossPrevious_ = previous;  // linked forward only when the file is accepted
      crossNext_ = take;
    }
    if (!previous) return false;
    take->previous = previous;
    if (previous != crossPrevious_) previous->next = take;
    return true;
  }

  bool ReadTakeBody(Actor2DTakeData& take, Actor2DTakeDataEx* extended) {
    take.takeValue0 = in_.I16();
    take.takeValue1 = in_.I16();
    take.loop = in_.U8();
    const std::int32_t frames = in_.I32();
    if (!in_.ok() || frames < 0 || !in_.Fits(std::uint64_t(frames), kMinFrameBytes)) return in_.Fail();
    take.frames.resize(std::size_t(frames));
    if (extended) extended->layerOrders.resize(std::size_t(frames));
    for (std::int32_t i = 0; i < frames; ++i) {
      Actor2DFrameData& f = take.frames[std::size_t(i)];
      if (version_ == 5) {
        if (!ReadVersion5Frame(f, take)) return false;
      } else if (!ReadFrame(f, take, extended ? &extended->layerOrders[std::size_t(i)] : nullptr)) {
        return false;
      }
    }
    PlaceBoxes(take);
    return in_.ok();
  }

  bool ReadFrame(Actor2DFrameData& f, Actor2DTakeData& take, Actor2DLayerOrder* order) {
    const std::int16_t duration = in_.I16();
    take.length = AddWrapped(take.length, std::int32_t(duration) * 100);
    f.endTime = Low16(take.length);
    if (order) {
      order->count = in_.U8();
      in_.Array(order->entries, order->count);
    }
    const std::uint8_t pieces = in_.U8();
    if (!in_.ok()) return false;
    f.pieceCount = pieces;
    f.pieces.resize(pieces);
    for (auto& piece : f.pieces) {
      Rect rect;
      if (!ReadRect(rect) || !ReadKind(piece, rect)) return false;
    }
    return ReadTail(f);
  }

  bool ReadVersion5Frame(Actor2DFrameData& f, Actor2DTakeData& take) {
    f.pieceCount = 1;
    f.pieces.resize(1);
    Rect rect;
    if (!ReadRect(rect)) return false;
    // Version 5 stores the frame's end as it is, not a duration.
    const std::int16_t end = in_.I16();
    f.endTime = end;
    take.length = AddWrapped(take.length, end);
    return ReadKind(f.pieces[0], rect) && ReadTail(f);
  }

  struct Rect {
    std::int32_t texture = 0;
    std::int16_t x = 0, y = 0, width = 0, height = 0, offsetX = 0, offsetY = 0;
  };

  bool ReadRect(Rect& r) {
    const std::uint8_t* bytes = in_.Take(16);
    if (!bytes) return false;
    FieldRun f(bytes);
    r.texture = f.I32();
    r.x = f.I16();
    r.y = f.I16();
    r.width = f.I16();
    r.height = f.I16();
    r.offsetX = f.I16();
    r.offsetY = f.I16();
    if (r.texture < 0 || std::size_t(r.texture) >= textures_.size()) return in_.Fail();
    return true;
  }

  // The kind byte and, for kind 2, its block; then the sprite and its matrix.
  bool ReadKind(Actor2DSpritePiece& piece, const Rect& r) {
    const std::uint8_t kind = in_.U8();
    float sx = 1, sy = 1;
    std::int16_t rx = 0, ry = 0, rz = 0;
    piece.blend = 1;
    piece.color = 0xFFFFFFFFu;
    if (!in_.ok()) return false;
    if (kind == 2) {
      const std::uint8_t* bytes = in_.Take(16);
      if (!bytes) return false;
      FieldRun f(bytes);
      const std::int16_t blend = f.I16();
      piece.blend = blend == 1 ? 2 : blend == 2 ? 3 : 1;
      const std::uint32_t a = f.U8(), red = f.U8(), g = f.U8(), b = f.U8();
      piece.color = a << 24 | red << 16 | g << 8 | b;
      sx = f.I16() * 0.01f;
      sy = f.I16() * 0.01f;
      rx = f.I16();
      ry = f.I16();
      rz = f.I16();
    }
    // The quad is made once the whole file has checked out (SetUpSprites).
    if (!QV4::IsNullTexture(textures_[std::size_t(r.texture)])) pending_.push_back({&piece, r});
    // The products are written out: a file makes thousands of pieces, and a turn is rare.
    const float tx = -float(r.offsetX), ty = -float(r.offsetY);
    Matrix m = MatrixTranslation(tx, ty, 0);
    if (kind == 0) {
      // Scaling(2, 2, 1) * move.
      m.m[0] = 2;
      m.m[5] = 2;
    } else if (kind == 2) {
      // move * Scaling(sx, sy, 1) * the turn.
      m.m[0] = sx;
      m.m[5] = sy;
      m.m[12] = tx * sx;
      m.m[13] = ty * sy;
      if (rx != 0 || ry != 0 || rz != 0)
        m = m * MatrixRotationYawPitchRoll(DegreesToRadians(ry), DegreesToRadians(rx), DegreesToRadians(rz));
    }
    piece.sprite.SetMatrix(m);
    return true;
  }

  // A frame's boxes are gathered with the rest of its take's (takeBoxes_, in frame
  // order: body, target, contact) and placed once the take is read (PlaceBoxes).
  struct FrameBoxCounts {
    int body = 0, target = 0, contact = 0;
  };

  bool ReadBoxes(int& count) {
    const int before = takeBoxes_.size();
    if (!ReadCollisionListAt(in_, takeBoxes_, before)) return false;
    count = takeBoxes_.size() - before;
    return true;
  }

  // Every box of the take goes into one block the take owns; each frame's arrays
  // view their part of it (one allocation a take instead of two or three a frame).
  void PlaceBoxes(Actor2DTakeData& take) {
    if (takeBoxes_.size() > 0) {
      take.boxStorage.copyFromArray(takeBoxes_);
      Actor2DCollisionBox* at = &take.boxStorage[0];
      auto view = [&at](Actor2DBoxArray& boxes, int count) {
        if (count == 0) return;
        boxes.initializeFromBuffer(at, count, count);
        at += count;
      };
      for (std::size_t i = 0; i < take.frames.size(); ++i) {
        Actor2DFrameData& f = take.frames[i];
        const FrameBoxCounts& counts = frameBoxCounts_[i];
        view(f.bodyBoxes, counts.body);
        view(f.targetBoxes, counts.target);
        view(f.contactBoxes, counts.contact);
      }
    }
    takeBoxes_.resize(0);
    frameBoxCounts_.clear();
  }

  bool ReadTail(Actor2DFrameData& f) {
    FrameBoxCounts& counts = frameBoxCounts_.emplace_back();
    const std::uint8_t* head = in_.Take(50);
    if (!head) return false;
    FieldRun h(head);
    for (int i = 0; i < 18; ++i) f.values[i] = h.I16();
    f.values[21] = h.I16();
    f.values[22] = h.I16();
    f.values[23] = h.I8();
    f.flags[0] = h.I32();
    f.flags[1] = h.I32();
    if (h.U8() != 0) {
      const std::uint8_t* body = in_.Take(16);
      if (!body) return false;
      FieldRun b4(body);
      const std::int32_t l = b4.I32(), t = b4.I32(), r = b4.I32(), b = b4.I32();
      takeBoxes_.push_back(UprightBox(l, t, r, b));
      counts.body = 1;
    }
    if (!ReadBoxes(counts.target) || !ReadBoxes(counts.contact)) return false;
    const std::uint8_t* tail = in_.Take(30);
    if (!tail) return false;
    FieldRun t(tail);
    for (int k = 0; k < 3; ++k) {
      f.pointX[k] = Low16(t.I32());
      f.pointY[k] = Low16(t.I32());
    }
    for (int i = 18; i < 21; ++i) f.values[i] = t.I16();
    return true;
  }

  // Gives each textured piece its quad, keeping the matrix read for it. Done
  // after the whole file is read: a damaged file makes no vertex buffers, and
  // the records read lie together in memory instead of between the buffers.
  //
  // The device lock is held around runs of set-ups (each sprite takes it again
  // cheaply, as the holder): one lock per run instead of one per buffer, while
  // the draw thread still gets the device between runs.
  void SetUpSprites() {
    constexpr std::size_t kRun = 256;
    const auto device = graphics_ ? graphics_->GetDevice() : nullptr;
    const auto device9 = device ? device->GetDevice9() : nullptr;
    // One source per texture, shared by every piece cut from it.
    std::vector<std::shared_ptr<const QV4::SpriteSource>> sources(textures_.size());
    for (std::size_t start = 0; start < pending_.size(); start += kRun) {
      std::unique_lock<DeviceLock> lock;
      if (device9) lock = std::unique_lock<DeviceLock>(device9->Mutex());
      const std::size_t end = std::min(pending_.size(), start + kRun);
      for (std::size_t i = start; i < end; ++i) {
        const auto& [piece, r] = pending_[i];
        const Matrix m = piece->sprite.GetWorld();
        auto& source = sources[std::size_t(r.texture)];
        if (!source) source = QV4::SpriteSource::Make(textures_[std::size_t(r.texture)]);
        piece->sprite.Setup(source, r.x, r.y, r.width, r.height, 0, 0);
        piece->sprite.SetMatrix(m);
      }
    }
  }

  void Commit() {
    set_.store_->takes.splice(set_.store_->takes.end(), takes_);
    if (ex_) set_.store_->exTakes.splice(set_.store_->exTakes.end(), exTakes_);
    if (crossPrevious_) crossPrevious_->next = crossNext_;
    for (const auto& [id, take] : motions_) set_.SetMotion(id, take);
    // In record order, against the table as it stands: a pair may use an id an
    // earlier pair made, not one a later pair makes.
    for (const auto& [newId, existing] : aliases_)
      if (Actor2DTakeData* take = set_.FindMotion(existing)) set_.SetMotion(newId, take);
  }

  ByteCursor& in_;
  const int version_;
  AnimationSet2D& set_;
  AnimationSet2DEx* ex_;
  const char* palette_;
  const std::string folder_;
  std::shared_ptr<QV4::IGraphics> graphics_;  // that textures are loaded with
  std::vector<QV4::TextureRef> textures_;
  std::vector<std::shared_ptr<BMResource>> resources_;
  std::list<Actor2DTakeData> takes_;
  std::list<Actor2DTakeDataEx> exTakes_;
  std::vector<std::pair<std::int32_t, Actor2DTakeData*>> motions_;
  std::vector<std::pair<std::int32_t, std::int32_t>> aliases_;
  std::vector<std::pair<Actor2DSpritePiece*, Rect>> pending_;  // textured pieces, in file order
  Actor2DBoxArray takeBoxes_;                                  // reused from take to take
  std::vector<FrameBoxCounts> frameBoxCounts_;                 // of the take being read
  Actor2DTakeData* lastInFile_ = nullptr;
  Actor2DTakeData* crossPrevious_ = nullptr;
  Actor2DTakeData* crossNext_ = nullptr;
};

// ---- AnimationSet2D ---------------------------------------------------------

AnimationSet2D::~AnimationSet2D() = default;

void AnimationSet2D::Clear() {
  motions_.clear();
  // Controllers and draw snapshots still showing a take keep the old block.
  store_ = std::make_shared<TakeStore>();
  ++generation_;
}

Actor2DTakeData* AnimationSet2D::FindMotion(std::int32_t id) const {
  auto it = std::lower_bound(motions_.begin(), motions_.end(), id,
                             [](const auto& entry, std::int32_t key) { return entry.first < key; });
  return it != motions_.end() && it->first == id ? it->second : nullptr;
}

void AnimationSet2D::SetMotion(std::int32_t id, Actor2DTakeData* take) {
  auto it = std::lower_bound(motions_.begin(), motions_.end(), id,
                             [](const auto& entry, std::int32_t key) { return entry.first < key; });
  if (it != motions_.end() && it->first == id) {
    it->second = take;
  } else {
    motions_.insert(it, {id, take});
  }
}

bool AnimationSet2D::ReadCollisionList(ByteCursor& in, Actor2DBoxArray& boxes) {
  return ReadCollisionListAt(in, boxes, 0);
}

bool AnimationSet2D::LoadVersion5(const char* palette, ByteCursor& reader, AnimationSet2D& set, const char* path) {
  return TakeDataReader(reader, 5, set, nullptr, palette, path).Run();
}

bool AnimationSet2D::LoadVersion6(const char* palette, ByteCursor& reader, AnimationSet2D& set, const char* path) {
  return TakeDataReader(reader, 6, set, nullptr, palette, path).Run();
}

bool AnimationSet2DEx::LoadVersion7(const char* palette, ByteCursor& reader, AnimationSet2DEx& set, const char* path) {
  return TakeDataReader(reader, 7, set, &set, palette, path).Run();
}

bool AnimationSet2D::Load(const char* path, const char* palette) {
  std::vector<std::uint8_t> bytes;
  if (!QV4::ReadPackageEntry(path, bytes)) return false;
  ByteCursor in(bytes);
  const std::int8_t version = in.I8();
  if (!in.ok()) return false;
  if (version == 6) return LoadVersion6(palette, in, *this, path);
  if (version == 5) return LoadVersion5(palette, in, *this, path);
  return false;
}

// ---- AnimationSet2DEx -------------------------------------------------------

AnimationSet2DEx::~AnimationSet2DEx() = default;

void AnimationSet2DEx::Clear() { AnimationSet2D::Clear(); }

bool AnimationSet2DEx::Load(const char* path, const char* palette) {
  std::vector<std::uint8_t> bytes;
  if (!QV4::ReadPackageEntry(path, bytes)) return false;
  ByteCursor in(bytes);
  const std::int8_t version = in.I8();
  if (!in.ok()) return false;
  if (version >= 7) return LoadVersion7(palette, in, *this, path);
  if (version == 6) return LoadVersion6(palette, in, *this, path);
  return false;
}

}  // namespace Corvel
