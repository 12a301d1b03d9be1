// The chip resource: its record, its chip table and the script classes "ChipResource" and
// "ChipInfo".

#include "act/document/ChipResource.h"

#include "script/sqrat/FlexibleClass.h"

namespace Act {

Binder<ChipResource>& ChipResource::StaticBinder() {
  static Binder<ChipResource> binder("ChipResource", ".?AVCActResourceChip@@", [](Binder<ChipResource>& b) {
    b.AddProperty("resourceID", &Resource::resourceID);
    b.AddProperty("stName", &Resource::stName);
    b.AddProperty("stChipFile", &ChipResource::stChipFile);
  });
  return binder;
}

bool ChipResource::Save(IFileIO* stream) { return StaticBinder().SaveRecord(this, stream); }

bool ChipResource::Load(IFileIO* stream, int version) { return StaticBinder().LoadRecord(this, stream, version); }

// Only allocation failure is caught and turned into a null result; other exceptions from the copy
// pass through.
std::shared_ptr<Resource> ChipResource::Clone() {
  try {
    auto* copy = new ChipResource(*this);
    return copy->SelfRef();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool ChipResource::LoadTexture(const char* baseDir) {
  // Fails without touching the current table when no chip file is named.
  if (stChipFile.empty()) return false;
  std::string dir = baseDir ? baseDir : "";
  // A trailing separator is added once: "maps" becomes "maps/", while "maps\" and "maps/" stay
  // unchanged.
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  auto table = std::make_shared<ChipData>();
  // The table is read into a new object and swapped in only on success, so a failed read keeps the
  // previous table and chipDir.
  if (!table->LoadFile((dir + stChipFile).c_str())) return false;
  chipData = std::move(table);
  chipDir = std::move(dir);
  return true;
}

// The argument is ignored: sheets resolve against chipDir, the folder LoadTexture read the chip
// file from. Only entries whose load flag is set are loaded, and with no table yet there is
// nothing to load, so the result is true.
bool ChipResource::ReloadTextures(const char*) {
  if (stChipFile.empty()) return false;
  if (!chipData) return true;
  return chipData->LoadTextures(chipDir.c_str());
}

bool ChipResource::SetTextureFlag(int textureID, bool on) {
  if (!chipData) return false;
  ChipData& d = *chipData;
  // Sets the flag of every texture entry with this id. An id that matches none still returns true.
  // A negative id is compared through its unsigned value, so -1 matches 0xFFFFFFFF.
  for (size_t i = 0; i < d.textures.size() && i < d.loadFlags.size(); ++i)
    if (d.textures[i] && d.textures[i]->resourceID == static_cast<uint32_t>(textureID)) d.loadFlags[i] = on;
  return true;
}

std::shared_ptr<ResourceInfo> ChipResource::GetTextureInfo(int textureID) const {
  return chipData ? chipData->FindTexture(textureID) : nullptr;
}

bool ChipResource::SetChipFlag(int chipID, int bit, bool on) {
  // Only bit 0 can be changed; any other bit returns false and changes nothing.
  if (!chipData || bit != 0) return false;
  ChipInfo* chip = chipData->Find(chipID);
  if (!chip) return false;
  if (on)
    chip->flags |= 1u;
  else
    chip->flags &= ~uint64_t{1};
  return true;
}

ChipInfo* ChipResource::GetChipInfo(int chipID) const { return chipData ? chipData->Find(chipID) : nullptr; }

namespace {

// A chip field as scripts see it: read and written through the handle's table.
template <class V>
V ChipGet(const ChipInfoRef* ref, V ChipInfo::*field) {
  // A null handle, or one whose chip is not found, reads as the value type's default, 0.
  const ChipInfo* c = ref ? ref->Get() : nullptr;
  return c ? c->*field : V{};
}
template <class V>
void ChipSet(ChipInfoRef* ref, V ChipInfo::*field, int value) {
  // The script's int is cast to the field's type; a null handle or a missing chip makes the write
  // do nothing.
  if (ChipInfo* c = ref ? ref->Get() : nullptr) c->*field = static_cast<V>(value);
}

HRESULT RegisterChipInfoClass(HSQUIRRELVM vm) {
  using R = ChipInfoRef;
  SqratEx::FlexibleClass<R> cls(vm, "ChipInfo");
#define QV_CHIP_FIELD(name, field)                                     \
  cls.Prop(                                                            \
      name, +[](R* r) -> int { return ChipGet(r, &ChipInfo::field); }, \
      +[](R* r, int v) { ChipSet(r, &ChipInfo::field, v); })
  QV_CHIP_FIELD("chipID", chipID);
  QV_CHIP_FIELD("textureID", textureID);
  // A second script name for textureID: reading or writing "resourceID" uses the same field.
  QV_CHIP_FIELD("resourceID", textureID);
  QV_CHIP_FIELD("left", left);
  QV_CHIP_FIELD("top", top);
  QV_CHIP_FIELD("width", width);
  QV_CHIP_FIELD("height", height);
  QV_CHIP_FIELD("boundType", boundType);
  QV_CHIP_FIELD("boundLeft", boundLeft);
  QV_CHIP_FIELD("boundTop", boundTop);
  QV_CHIP_FIELD("boundWidth", boundWidth);
  QV_CHIP_FIELD("boundHeight", boundHeight);
#undef QV_CHIP_FIELD
  // The flags go through ChipInfo's own accessors rather than the field macro.
  cls.Prop(
      "flag0",
      +[](R* r) -> int {
        const ChipInfo* c = r->Get();
        return c ? c->Flag0() : 0;
      },
      +[](R* r, int v) {
        if (ChipInfo* c = r->Get()) c->SetFlag0(v);
      });
  cls.Prop(
      "flag1",
      +[](R* r) -> int {
        const ChipInfo* c = r->Get();
        return c ? c->Flag1() : 0;
      },
      +[](R* r, int v) {
        if (ChipInfo* c = r->Get()) c->SetFlag1(v);
      });
  cls.Prop(
      "visible",
      +[](R* r) -> bool {
        const ChipInfo* c = r->Get();
        return c && c->visible;
      },
      +[](R* r, bool v) {
        if (ChipInfo* c = r->Get()) c->visible = v;
      });
  return S_OK;
}

// GetChipInfo for scripts: a handle on the chip in the current table, or null.
SQInteger GetChipInfoNative(HSQUIRRELVM v) {
  ChipResource* self = nullptr;
  SQInteger id = 0;
  try {
    // GetInstance throws when argument 1 is not a ChipResource; the throw becomes a script error.
    self = Sqrat::GetInstance<ChipResource>(v, 1);
  } catch (const Sqrat::Exception& e) {
    return sq_throwerror(v, e.Message().c_str());
  }
  if (sq_gettop(v) < 2 || SQ_FAILED(sq_getinteger(v, 2, &id)))
    return sq_throwerror(v, "an integer chip id is expected");
  // A handle is made only for a chip that exists; for an unknown id the script receives null.
  if (!self->GetChipInfo(static_cast<int>(id))) {
    sq_pushnull(v);
    return 1;
  }
  // The handle stores the table and the id rather than the chip's address, since Insert into the
  // sorted vector can move chips.
  Sqrat::PushInstanceShared(v, std::make_shared<ChipInfoRef>(ChipInfoRef{self->Data(), static_cast<int32_t>(id)}));
  return 1;
}

}  // namespace

HRESULT ChipResource::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  // Registered once per VM; later calls find the classes made by the first.
  if (const Sqrat::ClassData* data = Sqrat::FindClassData<ChipResource>(vm); data && data->current.initialised)
    return S_OK;
  SqratEx::ClassDataScope<ChipResource, ChipInfoRef> scope(vm);
  // ChipInfo is registered before ChipResource, whose GetChipInfo pushes ChipInfo handles.
  RegisterChipInfoClass(vm);
  SqratEx::FlexibleClass<ChipResource> cls(vm, "ChipResource");
  cls.Func(
         "SetChipFlag",
         +[](ChipResource* self, int chipID, int bit, bool on) { return self->SetChipFlag(chipID, bit, on); })
      .SquirrelFunc("GetChipInfo", &GetChipInfoNative);
  cls.Var("resourceID", &Resource::resourceID).Var("stName", &Resource::stName);
  // Bound in the root table, so scripts reach the class by the name "ChipResource".
  Sqrat::RootTable(vm).Bind("ChipResource", cls);
  return S_OK;
}

}  // namespace Act
