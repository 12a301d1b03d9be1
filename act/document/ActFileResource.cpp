/*
 * Makes an image resource out of a nested act: actInfo holds the nested document and its player,
 * which draws into drawTarget_, a render-target copy of this resource. Loading reads the record
 * and actInfo; LoadAct loads the nested act and sizes the buffer, and each CreateBuffer renews
 * drawTarget_ and hands it to the nested player. A resource and all its clones share one Family
 * list under a mutex, which AttachNestedPlayer consults to decide whether an already filled
 * root-table slot may be taken over. Stage, update and render hooks forward to the nested player,
 * and NestedRenderScope caps render nesting per thread.
 */
#include "act/document/ActFileResource.h"

#include <algorithm>

#include "act/document/ActData.h"
#include "act/document/Player.h"
#include "script/sqrat/FlexibleClass.h"

namespace Act {

namespace {

// Buffer side used when the nested act fails to load, so the resource still has a target.
constexpr int kFailedSize = 32;

// Per thread, so each thread that renders counts its own nesting.
thread_local int t_nestedRenders = 0;

// What the "pl" slot of a table names: no live player of this class, a player that is gone,
// or a live player.
enum class Served { Nothing, Gone, Live };

Served PlayerServedBy(const Sqrat::Object& table, Player** out) {
  *out = nullptr;
  // The stack top is saved here and restored at the end, so the caller's stack is unchanged
  // whatever sq_get does.
  HSQUIRRELVM v = table.GetVM();
  const SQInteger top = sq_gettop(v);
  Served served = Served::Nothing;
  table.Push();
  sq_pushstring(v, "pl", -1);
  SQUserPointer up = nullptr;
  // Anything but an instance carrying the Player type tag leaves the result Nothing.
  if (SQ_SUCCEEDED(sq_get(v, -2)) && sq_gettype(v, -1) == OT_INSTANCE &&
      SQ_SUCCEEDED(sq_getinstanceup(v, -1, &up, const_cast<Sqrat::TypeInfo*>(&Sqrat::ClassType<Player>::info))) && up) {
    const auto* ref = static_cast<const Sqrat::InstanceRef*>(up);
    // A ref whose life block reports the object ended is Gone and out stays null; a ref without a
    // life block counts as live when its type matches.
    if (ref->life && !ref->life->alive.load(std::memory_order_acquire)) {
      served = Served::Gone;
    } else if (ref->type == &Sqrat::ClassType<Player>::info) {
      *out = static_cast<Player*>(ref->object);
      served = Served::Live;
    }
  }
  sq_reseterror(v);
  sq_settop(v, top);
  return served;
}

}  // namespace

// The counter rises even when refused, so the destructor always balances it; the scope at depth
// kMaxDepth + 1 is the first refused.
NestedRenderScope::NestedRenderScope() : allowed_(++t_nestedRenders <= kMaxDepth) {}
NestedRenderScope::~NestedRenderScope() { --t_nestedRenders; }

Binder<ActFileResource>& ActFileResource::StaticBinder() {
  static Binder<ActFileResource> binder("ActFileResource", ".?AVCActFileResource@@",
                                        [](Binder<ActFileResource>& b) { DeclareImageProperties(b); });
  return binder;
}

// Each resource starts as the only member of its own family.
ActFileResource::ActFileResource() : family_(std::make_shared<Family>()) {
  std::lock_guard<std::mutex> lock(family_->lock);
  family_->members.push_back(this);
}

ActFileResource::~ActFileResource() {
  {
    std::lock_guard<std::mutex> lock(family_->lock);
    auto& m = family_->members;
    // Removed under the family's lock, so ServedByFamily never walks a destroyed member.
    m.erase(std::remove(m.begin(), m.end(), this), m.end());
  }
  // The nested player goes first: it may still hold its draw target.
  actInfo.Unload();
  if (drawTarget_) drawTarget_->DetachSelf();
  drawTarget_.reset();
}

bool ActFileResource::Save(IFileIO* stream) {
  // The record goes first; actInfo is written even if the record failed, and the result needs
  // both.
  const bool record = StaticBinder().SaveRecord(this, stream);
  return actInfo.Save(stream) && record;
}

bool ActFileResource::Load(IFileIO* stream, int version) {
  if (version != 1) return false;
  if (!StaticBinder().LoadRecord(this, stream, version)) return false;
  if (!actInfo.Load(stream, version)) return false;
  // A loaded resource never keeps autoSourceRect set, whatever its record held.
  autoSourceRect = false;
  return true;
}

HRESULT ActFileResource::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  // Registration happens once per VM; later calls return S_OK at once.
  if (const Sqrat::ClassData* data = Sqrat::FindClassData<ActFileResource>(vm); data && data->current.initialised)
    return S_OK;
  try {
    SqratEx::FlexibleClass<ActFileResource> cls(vm, "ActFileResource");
    cls.Func(
           "LoadTexture",
           +[](ActFileResource* self, const std::string& baseDir) { return self->LoadTexture(baseDir.c_str()); })
        .Func(
            "SetCapture", +[](ActFileResource* self) { self->SetCapture(); });
    cls.Var("resourceID", &Resource::resourceID)
        .Var("stName", &Resource::stName)
        .Var("image_width", &ImageResource::image_width)
        .Var("image_height", &ImageResource::image_height)
        .Var("src_x", &ImageResource::src_x)
        .Var("src_y", &ImageResource::src_y)
        .Var("src_width", &ImageResource::src_width)
        .Var("src_height", &ImageResource::src_height);
  } catch (const Sqrat::Exception&) {
    return E_FAIL;
  }
  return S_OK;
}

HRESULT ActFileResource::SetInTable(const Sqrat::Object& table, const char* name) {
  // The nested player is attached only once the resource sits in the table.
  const HRESULT put = PutInTable(this, table, name, false);
  if (put != S_OK) return put;
  return AttachNestedPlayer(table.GetVM());
}

HRESULT ActFileResource::BindToTable(const Sqrat::Object& table, const char* name) {
  const HRESULT put = PutInTable(this, table, name, true);
  if (put != S_OK) return put;
  return AttachNestedPlayer(table.GetVM());
}

bool ActFileResource::ServedByFamily(const Player* player) const {
  std::lock_guard<std::mutex> lock(family_->lock);
  for (const ActFileResource* member : family_->members)
    if (member->actInfo.player.get() == player) return true;
  return false;
}

HRESULT ActFileResource::AttachNestedPlayer(HSQUIRRELVM vm) {
  Player* nested = actInfo.player.get();
  if (!nested || !vm) return S_OK;
  // Same root VM: the player is attached already.
  if (nested->GetVM() && sq_getrootvm(nested->GetVM()) == sq_getrootvm(vm)) return S_OK;  // attached already
  const std::string name = actInfo.actData ? actInfo.actData->stName : std::string();
  // A nested act without a name always attaches with a new table.
  if (!name.empty()) {
    // Every stage binds a new copy whose player wants the root-table slot the first copy
    // filled. Its table is taken over when the player it served is gone or belongs to a copy
    // of this same resource; a slot serving another act, or holding anything else, stays.
    Sqrat::Object existing = Sqrat::RootTable(vm).GetSlot(name.c_str());
    if (!existing.IsNull()) {
      if (existing.GetType() != OT_TABLE) return E_FAIL;
      Player* served = nullptr;
      const Served kind = PlayerServedBy(existing, &served);
      // For example, a slot whose live player belongs to a resource of another act gives E_FAIL
      // and the slot keeps its table.
      if (kind == Served::Nothing || (kind == Served::Live && !ServedByFamily(served))) return E_FAIL;
      return Failed(nested->AttachVM(vm, &existing, false)) ? E_FAIL : S_OK;
    }
  }
  return Failed(nested->AttachVM(vm, nullptr, false)) ? E_FAIL : S_OK;
}

void ActFileResource::RenewDrawTarget() {
  std::shared_ptr<RenderTarget> made;
  try {
    made =
        std::static_pointer_cast<RenderTarget>((new RenderTarget(static_cast<const RenderTarget&>(*this)))->SelfRef());
  } catch (const std::bad_alloc&) {
  }
  std::shared_ptr<RenderTarget> old = std::move(drawTarget_);
  drawTarget_ = std::move(made);
  if (Player* nested = actInfo.player.get()) nested->SetRenderTarget(drawTarget_);
  // A frame the draw thread prepared may still hold the old one; it ends with that frame.
  if (old) old->DetachSelf();
}

bool ActFileResource::CreateBuffer(int width, int height, int format) {
  // The base buffer is made first so the new draw target copies the resized state; the result
  // reports only the base buffer.
  const bool made = RenderTarget::CreateBuffer(width, height, format);
  RenewDrawTarget();
  return made;
}

bool ActFileResource::LoadAct(const char* baseDir, const std::string& ownerPath) {
  bool loaded = false;
  {
    // The scope covers only the nested load and ends before CreateBuffer.
    ActFileResourceInfo::LoadingScope owner(ownerPath);
    loaded = actInfo.Load(baseDir, true);
  }
  if (!loaded) {
    // Even a failed load gets a small buffer, while the call still reports false.
    CreateBuffer(kFailedSize, kFailedSize, host::gpu::FMT_A8R8G8B8);
    return false;
  }
  CreateBuffer(actInfo.GetWidth(), actInfo.GetHeight(), host::gpu::FMT_A8R8G8B8);
  return true;
}

std::shared_ptr<Resource> ActFileResource::Clone() {
  try {
    auto* copy = new ActFileResource();
    // Only the RenderTarget part is copied here; actInfo is assigned below.
    static_cast<RenderTarget&>(*copy) = static_cast<const RenderTarget&>(*this);
    {
      // One family: the copy may take over the script table of this resource's player.
      std::lock_guard<std::mutex> lock(family_->lock);
      // The copy, made in a family of its own, joins this one: added to the shared list, its own
      // list cleared, then its pointer moved, so its destructor later removes it from the shared
      // family.
      family_->members.push_back(copy);
    }
    {
      std::lock_guard<std::mutex> lock(copy->family_->lock);
      copy->family_->members.clear();
    }
    copy->family_ = family_;
    std::shared_ptr<Resource> self = copy->SelfRef();
    // actInfo comes before RenewDrawTarget so the new target goes to the copy's nested player.
    copy->actInfo.Assign(actInfo);
    copy->RenewDrawTarget();
    return self;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void ActFileResource::OnPrepareRender() {
  Player* nested = actInfo.player.get();
  if (!nested) return;
  NestedRenderScope depth;
  // A refused depth skips the render without error; the scope still balances the counter.
  if (depth.Allowed()) nested->PrepareRender();
}

void ActFileResource::OnPreRender() {
  Player* nested = actInfo.player.get();
  if (!nested) return;
  NestedRenderScope depth;
  if (depth.Allowed()) nested->Render(0.0f, 0.0f);
}

void ActFileResource::OnUpdate(int timeMs) {
  Player* nested = actInfo.player.get();
  if (!nested) return;
  // The time is set before Update so the nested act advances to the outer clock; updates have no
  // depth guard.
  nested->SetCurrentTime(timeMs);
  nested->Update();
}

void ActFileResource::OnBeginStage(int) {
  Player* nested = actInfo.player.get();
  if (!nested) return;
  // The nested act always starts at its beginning; the outer clock drives it from the first
  // update on.
  nested->BeginStage(0);
  // The current draw target is handed over again at every stage start.
  nested->SetRenderTarget(drawTarget_);
}

void ActFileResource::OnEndStage() {
  if (Player* nested = actInfo.player.get()) nested->EndStage();
}

}  // namespace Act
