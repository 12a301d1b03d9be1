// The script side of 2-D animation: Animation2DProperty, AnimationSet2D's
// Create forms and the script classes AnimationSet2D and AnimationController2D.
#include "game/animation/AnimationControllers.h"
#include "game/animation/AnimationSet2D.h"
#include "platform/files/FileSearch.h"
#include "platform/files/PackageFileSystem.h"
#include "platform/graphics/device/Graphics.h"
#include "platform/graphics/image/Palette.h"
#include "scripthost/system/PoolAllocator.h"
#include "scripthost/system/System.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>

namespace Corvel {

namespace {

// Adds in unsigned 32-bit arithmetic, so a sum past the int32 range wraps modulo 2^32 instead of
// overflowing, and b keeps only its low 32 bits. For example, a = 2147483600 and b = 100 give
// -2147483596.
std::int32_t AddWrapped(std::int32_t a, std::int64_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Only a true integer counts here, so a float is refused by ReadInteger even though ReadIntegers
// accepts float elements.
bool IsInteger(const Sqrat::Object& value) { return value.GetType() == OT_INTEGER; }
bool IsArray(const Sqrat::Object& value) { return value.GetType() == OT_ARRAY; }

// The elements of an array read as integers (floats truncated); nothing when
// an element is of another kind.
std::optional<std::vector<std::int32_t>> ReadIntegers(const Sqrat::Object& array) {
  HSQUIRRELVM v = array.GetVM();
  if (!v || !IsArray(array)) return std::nullopt;
  std::vector<std::int32_t> out;
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, array.GetObject());
  const SQInteger size = sq_getsize(v, -1);
  // A negative size from sq_getsize is treated as a failure, which leaves the loop body unrun.
  bool ok = size >= 0;
  for (SQInteger i = 0; ok && i < size; ++i) {
    sq_pushinteger(v, i);
    if (SQ_FAILED(sq_get(v, -2))) {
      ok = false;
      break;
    }
    const SQObjectType type = sq_gettype(v, -1);
    SQInteger value = 0;
    // Floats are converted by sq_getinteger (e.g. [1, 2.7] reads as {1, 2}). Any other element
    // type clears ok, which ends the loop after this element is popped, and the whole result is
    // then discarded.
    if ((type != OT_INTEGER && type != OT_FLOAT) || SQ_FAILED(sq_getinteger(v, -1, &value))) ok = false;
    // Squirrel integers wider than 32 bits keep only their low bits here.
    out.push_back(static_cast<std::int32_t>(value));
    sq_pop(v, 1);
  }
  sq_settop(v, top);
  if (!ok) return std::nullopt;
  return out;
}

// The value comes back as 64 bits so that callers can range-check it before narrowing it. Only
// OT_INTEGER is accepted, so a float scalar gives nothing.
std::optional<std::int64_t> ReadInteger(const Sqrat::Object& value) {
  HSQUIRRELVM v = value.GetVM();
  if (!v || !IsInteger(value)) return std::nullopt;
  sq_pushobject(v, value.GetObject());
  SQInteger n = 0;
  sq_getinteger(v, -1, &n);
  sq_pop(v, 1);
  return std::int64_t(n);
}

// Durations in game frames for count cells, or nothing.
std::optional<std::vector<std::int32_t>> Durations(const Sqrat::Object& frame, std::size_t count) {
  // An array must hold at least count entries, and extra entries are dropped. For example, count 3
  // with [4,5,6,7] gives {4,5,6}, while [4,5] gives nothing.
  if (IsArray(frame)) {
    auto values = ReadIntegers(frame);
    if (!values || values->size() < count) return std::nullopt;
    values->resize(count);
    return values;
  }
  auto each = ReadInteger(frame);
  if (!each) return std::nullopt;
  // A single integer becomes the same duration for every cell, truncated to 32 bits.
  return std::vector<std::int32_t>(count, static_cast<std::int32_t>(*each));
}

// The palette named by the property, when it loads.
bool LoadPropertyPalette(const Animation2DProperty& p, QV4::Palette& palette) {
  // The kind is set before the name is checked, so it holds even when no palette loads; an empty
  // name fails without touching the package.
  palette.kind = 16;
  if (p.paletteName.empty()) return false;
  std::vector<std::uint8_t> bytes;
  return QV4::ReadPackageEntry(p.paletteName.c_str(), bytes) && QV4::LoadPalette(palette, bytes);
}

// Cell numbers from the property's index: an array, a count, or (null) fallback cells.
std::optional<std::vector<std::int32_t>> Cells(const Animation2DProperty& p, std::int64_t nullCount,
                                               std::int64_t maxCount) {
  // Array cells are returned unchecked; callers must handle out-of-range numbers. A null index
  // gives nullCount cells and an integer index gives that many, both numbered 0..n-1, so index 3
  // becomes {0,1,2}.
  if (IsArray(p.index)) return ReadIntegers(p.index);
  std::int64_t n = 0;
  if (p.index.IsNull()) {
    n = nullCount;
  } else if (auto count = ReadInteger(p.index)) {
    n = *count;
    // Counts below zero or above maxCount refuse the whole property rather than being clamped.
    if (n < 0 || n > maxCount) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // A negative nullCount is clamped to an empty list.
  std::vector<std::int32_t> cells(std::size_t(std::max<std::int64_t>(n, 0)));
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = std::int32_t(i);
  return cells;
}

}  // namespace

AnimationSet2D::AnimationSet2D(HSQUIRRELVM vm) { AttachSystem(vm); }

bool AnimationSet2D::Create(const Animation2DProperty* property) {
  // Every check that needs no loading runs first: property present, positive cell size, and frame
  // either an integer or an array.
  if (!property || property->width <= 0 || property->height <= 0) return false;
  const Animation2DProperty& p = *property;
  if (!IsInteger(p.frame) && !IsArray(p.frame)) return false;
  std::error_code error;
  // The error_code overload turns a failing filesystem query into false instead of an exception,
  // so a name that is a directory takes the one-texture-per-file path.
  if (!p.textureName.empty() && std::filesystem::is_directory(p.textureName, error))
    return CreateFromDirectory(property);

  QV4::IGraphics* graphics = GetSystem() ? GetSystem()->GetGraphics().get() : nullptr;
  if (!graphics) return false;
  QV4::Palette palette;
  const bool withPalette = LoadPropertyPalette(p, palette);
  std::uint32_t width = 0, height = 0;
  QV4::TextureRef texture =
      graphics->LoadTexture(p.textureName.c_str(), withPalette ? &palette : nullptr, nullptr, nullptr, &width, &height);
  // A texture that failed to load or loaded as the null texture ends Create before any take is
  // added to the store.
  if (!texture.resource || QV4::IsNullTexture(texture)) return false;
  std::printf("width = %d,height = %d\n", int(width), int(height));
  std::fflush(stdout);

  // A huge count would only make pieces past the texture; cap what a script can ask for.
  constexpr std::int64_t kMaxCells = 1 << 16;
  // With a null index, the cells are the texture's columns of p.width pixels. For example, a width
  // of 256 with p.width 32 gives cells {0..7}.
  auto cells = Cells(p, std::int64_t(width) / p.width, kMaxCells);
  if (!cells) return false;
  auto durations = Durations(p.frame, cells->size());
  if (!durations) return false;

  // The take is appended only after every validation has passed, so a failed Create leaves the
  // store as it was.
  Actor2DTakeData& take = store_->takes.emplace_back();
  take.loop = p.loop ? 1 : 0;
  take.frames.resize(cells->size());
  for (std::size_t j = 0; j < cells->size(); ++j) {
    Actor2DFrameData& frame = take.frames[j];
    frame.pieceCount = 1;
    frame.pieces.resize(1);
    // Durations are in game frames and become hundredths, so {4,6} makes lengths 400 and then
    // 1000. Each endTime is the running end of its frame, cut to the low 16 bits.
    take.length = AddWrapped(take.length, std::int64_t((*durations)[j]) * 100);
    frame.endTime = static_cast<std::int16_t>(static_cast<std::uint16_t>(take.length & 0xFFFF));
    // Cells lie in a row starting at p.left: left 0, width 32 and cell 3 give x = 96. The sprite
    // gets negated offsets, while the kept source stores them unnegated.
    const std::int32_t x = AddWrapped(p.left, std::int64_t((*cells)[j]) * p.width);
    Actor2DSpritePiece& piece = frame.pieces[0];
    piece.sprite.Setup(texture, x, p.top, p.width, p.height, -p.offsetX, -p.offsetY);
    if (p.keepSource) piece.SetSource({x, p.top, p.width, p.height, p.offsetX, p.offsetY});
  }
  // The new take becomes take data for motion p.id.
  SetMotion(p.id, &take);
  return true;
}

bool AnimationSet2D::CreateFromDirectory(const Animation2DProperty* property) {
  if (!property || property->width <= 0 || property->height <= 0) return false;
  const Animation2DProperty& p = *property;
  if (!IsInteger(p.frame) && !IsArray(p.frame)) return false;
  std::string pattern;
  // The pattern is used only when regex is a string; any other value searches without one.
  const bool withPattern = p.regex.GetType() == OT_STRING;
  if (withPattern) pattern = p.regex.Cast<std::string>();
  QV4::FileSearch search;
  if (!QV4::FileSearch::FindFirst(QV4::GetPackageFileSystem(), search, p.textureName,
                                  withPattern ? pattern.c_str() : nullptr))
    return false;
  QV4::IGraphics* graphics = GetSystem() ? GetSystem()->GetGraphics().get() : nullptr;
  if (!graphics) return false;
  QV4::Palette palette;
  const bool withPalette = LoadPropertyPalette(p, palette);
  std::vector<QV4::TextureRef> textures;
  // Files are loaded in search order. Any that fail are skipped, so cell numbers index only the
  // textures that loaded.
  do {
    QV4::TextureRef texture = graphics->LoadTexture(search.Current().c_str(), withPalette ? &palette : nullptr);
    if (texture.resource && !QV4::IsNullTexture(texture)) textures.push_back(std::move(texture));
  } while (QV4::FileSearch::FindNext(search));
  if (textures.empty()) return false;

  const auto count = std::int64_t(textures.size());
  // A null index gives one cell per loaded texture, and a count larger than the texture count is
  // refused.
  auto cells = Cells(p, count, count);
  if (!cells) return false;
  auto durations = Durations(p.frame, cells->size());
  if (!durations) return false;

  Actor2DTakeData& take = store_->takes.emplace_back();
  take.loop = p.loop ? 1 : 0;
  take.frames.resize(cells->size());
  for (std::size_t j = 0; j < cells->size(); ++j) {
    Actor2DFrameData& frame = take.frames[j];
    frame.pieceCount = 1;
    frame.pieces.resize(1);
    take.length = AddWrapped(take.length, std::int64_t((*durations)[j]) * 100);
    frame.endTime = static_cast<std::int16_t>(static_cast<std::uint16_t>(take.length & 0xFFFF));
    const std::int32_t cell = (*cells)[j];
    // An array cell outside the loaded textures still counts its duration but leaves its single
    // piece empty.
    if (cell < 0 || cell >= count) continue;  // no texture: the piece stays empty
    Actor2DSpritePiece& piece = frame.pieces[0];
    // Every piece uses the same rectangle, each within its own texture.
    piece.sprite.Setup(textures[std::size_t(cell)], p.left, p.top, p.width, p.height, -p.offsetX, -p.offsetY);
    if (p.keepSource) piece.SetSource({p.left, p.top, p.width, p.height, p.offsetX, p.offsetY});
  }
  SetMotion(p.id, &take);
  return true;
}

/* ---- script classes ---- */

namespace {

// Create(property) and Load(path, palette) fail by their result, never by a script error: an
// argument of the wrong kind is treated like a missing one (no property, no path: false).
SQInteger CreateNative(HSQUIRRELVM v) {
  AnimationSet2D* set = nullptr;
  try {
    // A bad self raises a script error; only the argument checks below fail through the result.
    set = Sqrat::GetSelf<AnimationSet2D>(v);
  } catch (const Sqrat::Exception& e) {
    return Sqrat::RaiseError(v, e.Message());
  }
  const Animation2DProperty* property = nullptr;
  if (sq_gettop(v) >= 2) {
    // Only an Animation2DProperty instance as the second argument is used; anything else leaves
    // property null, which makes Create return false.
    Sqrat::InstanceRef* ref = Sqrat::FindInstanceRef(v, 2, &Sqrat::ClassType<Animation2DProperty>::info);
    if (ref && ref->object) property = static_cast<const Animation2DProperty*>(ref->object);
  }
  sq_pushbool(v, set->Create(property));
  return 1;
}

// A palette that is not a string means none.
SQInteger LoadNative(HSQUIRRELVM v) {
  AnimationSet2D* set = nullptr;
  try {
    set = Sqrat::GetSelf<AnimationSet2D>(v);
  } catch (const Sqrat::Exception& e) {
    return Sqrat::RaiseError(v, e.Message());
  }
  const SQChar* path = nullptr;
  if (sq_gettop(v) < 2 || sq_gettype(v, 2) != OT_STRING || SQ_FAILED(sq_getstring(v, 2, &path))) {
    sq_pushbool(v, SQFalse);
    return 1;
  }
  const SQChar* palette = nullptr;
  // A missing or non-string third argument leaves palette null.
  if (sq_gettop(v) >= 3 && sq_gettype(v, 3) == OT_STRING) sq_getstring(v, 3, &palette);
  sq_pushbool(v, set->Load(path, palette));
  return 1;
}

// Init(set): anything but an AnimationSet2D instance changes nothing.
SQInteger InitNative(HSQUIRRELVM v) {
  AnimationController2D* controller = nullptr;
  try {
    controller = Sqrat::GetSelf<AnimationController2D>(v);
  } catch (const Sqrat::Exception& e) {
    return Sqrat::RaiseError(v, e.Message());
  }
  if (sq_gettop(v) >= 2) {
    Sqrat::InstanceRef* ref = Sqrat::FindInstanceRef(v, 2, &Sqrat::ClassType<AnimationSet2D>::info);
    // The set is accepted only when its instance is shared-owned, so the aliasing shared_ptr keeps
    // the script's set alive as long as the controller holds it.
    if (ref && ref->object && ref->kind == Sqrat::InstanceRef::Shared && ref->owner) {
      controller->Init(std::shared_ptr<AnimationSet2D>(ref->owner, static_cast<AnimationSet2D*>(ref->object)));
    }
  }
  return 0;
}

}  // namespace

void AnimationSet2D::RegisterScriptClass(HSQUIRRELVM vm, Sqrat::Table& table) {
  // Both the camelCase and snake_case names bind the same fields.
  Sqrat::Class<Animation2DProperty> property(vm, "Animation2DProperty");
  property.Var("textureName", &Animation2DProperty::textureName)
      .Var("texture_name", &Animation2DProperty::textureName)
      .Var("paletteName", &Animation2DProperty::paletteName)
      .Var("palette_name", &Animation2DProperty::paletteName)
      .Var("id", &Animation2DProperty::id)
      .Var("left", &Animation2DProperty::left)
      .Var("top", &Animation2DProperty::top)
      .Var("width", &Animation2DProperty::width)
      .Var("height", &Animation2DProperty::height)
      .Var("offset_x", &Animation2DProperty::offsetX)
      .Var("offset_y", &Animation2DProperty::offsetY)
      .Var("isLoop", &Animation2DProperty::loop)
      .Var("is_loop", &Animation2DProperty::loop)
      .Var("enable_src", &Animation2DProperty::keepSource)
      .Var("index", &Animation2DProperty::index)
      .Var("frame", &Animation2DProperty::frame)
      .Var("regex", &Animation2DProperty::regex);
  table.Bind("Animation2DProperty", property);

  // Sets are created through SharedPoolAllocator, and InitNative accepts a set only when its
  // instance ref is of Shared kind with an owner.
  Sqrat::Class<AnimationSet2D, Sqrat::SharedPoolAllocator<AnimationSet2D>> set(vm, "AnimationSet2D");
  set.SquirrelFunc("Create", &CreateNative).SquirrelFunc("Load", &LoadNative);
  table.Bind("AnimationSet2D", set);
}

void AnimationController2D::RegisterScriptClass(HSQUIRRELVM vm, Sqrat::Table& table) {
  using C = AnimationController2D;
  Sqrat::Class<C, Sqrat::SharedPoolAllocator<C>> controller(vm, "AnimationController2D");
  // frame reads and writes whole game frames (time divided by 100), while frame_total is read-only
  // and reports the take length in hundredths.
  controller.SquirrelFunc("Init", &InitNative)
      .Func("Update", &C::Update)
      .Func("SetMotion", &C::SetMotion)
      .Func("SetTake", &C::SetTake)
      .Func("SetKeyFrame", &C::SetKeyFrame)
      .Prop("frame_total", &C::GetTakeLength)
      .Prop("frame", &C::GetFrame, &C::SetFrame)
      .Prop("speed", &C::GetSpeed, &C::SetSpeed)
      .Prop("red", &C::GetRed, &C::SetRed)
      .Prop("green", &C::GetGreen, &C::SetGreen)
      .Prop("blue", &C::GetBlue, &C::SetBlue)
      .Prop("alpha", &C::GetAlpha, &C::SetAlpha)
      .Prop("filter", &C::GetFilter, &C::SetFilter)
      .Var("motion", &C::motion)
      .Var("keyTake", &C::keyTake)
      .Var("keyFrame", &C::keyFrame);
  table.Bind("AnimationController2D", controller);
}

}  // namespace Corvel
