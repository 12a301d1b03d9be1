/*
 * Creates actors for scripts and keeps the manager's three animation sets. Each new actor gets its
 * script instance, a controller of the requested kind and, after Init, the group that then counts
 * it. The script class binds these as natives, and Native turns a Sqrat exception, such as a bad
 * self, into a script error. A single test render command lives in a process-wide slot, replaced
 * on each creation and emptied at system shutdown when it belongs to that system.
 */
#include "game/actors/Actor2DManager.h"

#include "game/actors/Actor2DGroup.h"
#include "game/classes/ScriptInstance.h"
#include "platform/host/gpu/MatrixMath.h"
#include "scripthost/system/PoolAllocator.h"
#include "scripthost/system/System.h"

#include <mutex>

namespace Corvel {

namespace {

// The one command corvel.CreateTestRenderCommand keeps.
struct TestCommandSlot {
  std::mutex mutex;
  std::shared_ptr<Renderer::Command> command;  // guarded by mutex
  ISystem* system = nullptr;                   // guarded by mutex; never dereferenced
};

TestCommandSlot& Slot() {
  // Never destroyed: the command must not outlive the system it draws with,
  // so Shutdown empties it, and nothing is left for exit to tear down.
  static TestCommandSlot* slot = new TestCommandSlot();
  return *slot;
}

}  // namespace

Actor2DManager::Actor2DManager(HSQUIRRELVM vm) {
  AttachSystem(vm);
  // The sets are made once the system is known, since each takes the manager's system.
  MakeSets();
}

Actor2DManager::Actor2DManager(const std::shared_ptr<ISystem>& system) {
  SetSystem(system);
  MakeSets();
}

void Actor2DManager::MakeSets() {
  // Every controller this manager creates is given one of these sets, so the manager's actors
  // share them.
  setBM_ = Sqrat::MakePooledShared<AnimationSetBM>();
  setBM_->SetSystem(GetSystem());
  set2D_ = Sqrat::MakePooledShared<AnimationSet2DEx>();
  set2D_->SetSystem(GetSystem());
  set3D_ = Sqrat::MakePooledShared<AnimationSet3D>();
  set3D_->SetSystem(GetSystem());
}

Actor2DManager::~Actor2DManager() {
  // The group is released before the sets.
  group_.reset();
  set2D_.reset();
  set3D_.reset();
  setBM_.reset();
}

std::shared_ptr<Actor2D> Actor2DManager::CreateActor(HSQUIRRELVM v, std::int32_t kind, float x, float y,
                                                     float direction, const Sqrat::Object& initialiser,
                                                     const Sqrat::Object& arg) {
  const Sqrat::ClassData* data = Sqrat::FindClassData<Actor2D>(v);
  // Without initialised Actor2D class data, null is pushed as the script result and no actor is
  // made.
  if (!data || !data->current.initialised) {
    sq_pushnull(v);
    return nullptr;
  }
  auto actor = Sqrat::MakePooledShared<Actor2D>(GetSystem());
  // The pushed instance stays on the stack as the script's result, and SetInstance binds the actor
  // to it.
  Sqrat::PushInstanceShared(v, actor);
  actor->SetInstance(v, -1);
  if (std::shared_ptr<Object> self = weak_from_this().lock())
    actor->manager_ = std::shared_ptr<Actor2DManager>(self, this);
  // Without a group from Init, the actor belongs to no group and is not updated or drawn by one.
  if (group_) group_->AddActor(actor);
  std::shared_ptr<AnimationControllerBase> controller;
  // The 3D and BM controllers get their system after construction. Any unknown kind gets a null
  // controller.
  switch (kind) {
    case k2D:
      controller = Sqrat::MakePooledShared<AnimationController2DEx>(GetSystem(), actor.get(), set2D_);
      break;
    case kTrail:
      controller = Sqrat::MakePooledShared<AnimationControllerTrail>(GetSystem(), actor.get(), set2D_);
      break;
    case k3D: {
      auto c = Sqrat::MakePooledShared<AnimationController3D>(nullptr, actor.get(), set3D_);
      c->SetSystem(GetSystem());
      controller = c;
      break;
    }
    case kBM: {
      auto c = Sqrat::MakePooledShared<AnimationControllerBM>(nullptr, actor.get(), setBM_);
      c->SetSystem(GetSystem());
      controller = c;
      break;
    }
    default:
      controller = Sqrat::MakePooledShared<AnimationControllerNull>();
      controller->SetSystem(GetSystem());
      break;
  }
  actor->SetController(std::move(controller));
  actor->Initialize(x, y, direction, initialiser, arg);
  return actor;
}

std::shared_ptr<AnimationController2D> Actor2DManager::CreateAnimationController2D() {
  return Sqrat::MakePooledShared<AnimationController2D>(GetSystem(), nullptr, set2D_);
}

void Actor2DManager::DropTestRenderCommand(ISystem* system) {
  std::shared_ptr<Renderer::Command> command;
  {
    TestCommandSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    // Only a command recorded for another system is kept. A null system, or a slot with no
    // recorded system, always lets the command go.
    if (slot.system && system && slot.system != system) return;
    // Swapping moves the command out, so it is destroyed after the lock is released.
    command.swap(slot.command);
    slot.system = nullptr;
  }
  // Released outside the lock: it takes the controller (and its takes) along.
}

void Actor2DManager::OnSystemShutdown(ISystem* system) {
  // The test command goes before the handles it may still reach through its controller.
  DropTestRenderCommand(system);
  ScriptHandleHolder::DropAll(system);
}

std::shared_ptr<Renderer::Command> Actor2DManager::GetTestRenderCommand() {
  TestCommandSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  // A copy of the shared pointer is taken under the lock, so the command stays alive for the
  // caller.
  return slot.command;
}

/* ---- script class ---- */

namespace {

Actor2DManager* Self(HSQUIRRELVM v) { return Sqrat::GetSelf<Actor2DManager>(v); }

template <class Body>
SQInteger Native(HSQUIRRELVM v, Body&& body) {
  try {
    // Self throws when the call's self is not an Actor2DManager, which becomes a script error.
    return body(Self(v));
  } catch (const Sqrat::Exception& e) {
    return Sqrat::RaiseError(v, e.Message());
  }
}

// Init(group): anything but an Actor2DGroup instance is ignored.
SQInteger InitNative(HSQUIRRELVM v) {
  return Native(v, [v](Actor2DManager* m) -> SQInteger {
    if (sq_gettop(v) >= 2) {
      // Index 1 is the instance itself, so the group is at index 2.
      if (std::shared_ptr<Actor2DGroup> group = SharedInstanceAt<Actor2DGroup>(v, 2)) m->Init(group);
    }
    return 0;
  });
}

// LoadAnimationData(path, palette): a palette that is not a string means none.
SQInteger LoadAnimationDataNative(HSQUIRRELVM v) {
  return Native(v, [v](Actor2DManager* m) -> SQInteger {
    const SQChar* path = nullptr;
    // A missing or non-string path gives false without loading anything.
    if (sq_gettop(v) < 2 || SQ_FAILED(sq_getstring(v, 2, &path))) {
      sq_pushbool(v, SQFalse);
      return 1;
    }
    const SQChar* palette = nullptr;
    if (sq_gettop(v) >= 3 && sq_gettype(v, 3) == OT_STRING) sq_getstring(v, 3, &palette);
    sq_pushbool(v, m->LoadAnimationData(path, palette));
    return 1;
  });
}

SQInteger CreateAnimationDataNative(HSQUIRRELVM v) {
  return Native(v, [v](Actor2DManager* m) -> SQInteger {
    // A missing argument, or one that is not an Animation2DProperty, passes null.
    const Animation2DProperty* property = sq_gettop(v) >= 2 ? InstanceAt<Animation2DProperty>(v, 2) : nullptr;
    sq_pushbool(v, m->CreateAnimationData(property));
    return 1;
  });
}

SQInteger LoadMotionDataNative(HSQUIRRELVM v) {
  return Native(v, [v](Actor2DManager* m) -> SQInteger {
    sq_pushbool(v, m->LoadMotionData());
    return 1;
  });
}

template <bool Mesh>
SQInteger LoadByIdNative(HSQUIRRELVM v) {
  return Native(v, [v](Actor2DManager* m) -> SQInteger {
    SQInteger id = 0;
    const SQChar* path = nullptr;
    bool ok = false;
    // Both the id and the path must be read, or false is returned. The id is cut to 32 bits.
    if (sq_gettop(v) >= 3 && SQ_SUCCEEDED(sq_getinteger(v, 2, &id)) && SQ_SUCCEEDED(sq_getstring(v, 3, &path)))
      ok = Mesh ? m->LoadMesh(std::int32_t(id), path) : m->LoadBMBinary(std::int32_t(id), path);
    sq_pushbool(v, ok);
    return 1;
  });
}

SQInteger CreateControllerNative(HSQUIRRELVM v) {
  return Native(v, [v](Actor2DManager* m) -> SQInteger {
    Sqrat::PushInstanceShared(v, m->CreateAnimationController2D());
    return 1;
  });
}

// corvel.CreateTestRenderCommand(controller): null for anything but a controller.
SQInteger CreateTestRenderCommandNative(HSQUIRRELVM v) {
  std::shared_ptr<AnimationController2D> controller =
      sq_gettop(v) >= 2 ? SharedInstanceAt<AnimationController2D>(v, 2) : nullptr;
  if (!controller) {
    sq_pushnull(v);
    return 1;
  }
  // The lambda holds the controller, so it stays alive as long as the command does. It always
  // draws at translation (400, 400).
  auto command = std::make_shared<Renderer::Command>([controller] {
    controller->SetWorldMatrix(host::gpu::MatrixTranslation(400, 400, 0));
    controller->Snapshot();
    controller->Draw();
  });
  std::shared_ptr<Renderer::Command> previous;
  {
    TestCommandSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    // The previous command is released after the lock, at the reset below.
    previous.swap(slot.command);
    slot.command = command;
    // The system recorded here is what DropTestRenderCommand compares against.
    slot.system = controller->GetSystem().get();
  }
  previous.reset();
  // The slot keeps owning the command, and the script gets the pushed instance.
  Renderer::PushCommandInstance(v, command.get());
  return 1;
}

}  // namespace

// The factories, also reached through the actors' forwarders (ActorScript.cpp).
SQInteger CreateActorNative(HSQUIRRELVM v, Actor2DManager* manager, std::int32_t kind) {
  if (!manager) {
    sq_pushnull(v);
    return 1;
  }
  const SQInteger top = sq_gettop(v);
  // Only integers and floats are read. Anything else gives the fallback, so the defaults are x 0,
  // y 0 and direction 1.
  auto number = [&](SQInteger idx, float fallback) {
    SQFloat f = fallback;
    if (top >= idx && (sq_gettype(v, idx) == OT_INTEGER || sq_gettype(v, idx) == OT_FLOAT)) sq_getfloat(v, idx, &f);
    return float(f);
  };
  Sqrat::Object initialiser, arg;
  // Optional initialiser and argument objects are taken from indexes 5 and 6.
  if (top >= 5) initialiser.AttachToStackObject(v, 5);
  if (top >= 6) arg.AttachToStackObject(v, 6);
  try {
    // CreateActor leaves the instance, or null, on the stack as the one result.
    manager->CreateActor(v, kind, number(2, 0), number(3, 0), number(4, 1), initialiser, arg);
  } catch (const Sqrat::Exception& e) {
    // The stack goes back to its entry height before the error is raised.
    sq_settop(v, top);
    return Sqrat::RaiseError(v, e.Message());
  }
  return 1;
}

namespace {

template <std::int32_t Kind>
SQInteger CreateActorMethod(HSQUIRRELVM v) {
  Actor2DManager* m = nullptr;
  try {
    m = Self(v);
  } catch (const Sqrat::Exception& e) {
    return Sqrat::RaiseError(v, e.Message());
  }
  return CreateActorNative(v, m, Kind);
}

}  // namespace

void Actor2DManager::RegisterScriptClass(HSQUIRRELVM vm, Sqrat::Table& table) {
  // Instances come from the shared pool allocator.
  Sqrat::Class<Actor2DManager, Sqrat::SharedPoolAllocator<Actor2DManager>> manager(vm, "Actor2DManager");
  manager.SquirrelFunc("Init", &InitNative)
      .SquirrelFunc("LoadAnimationData", &LoadAnimationDataNative)
      .SquirrelFunc("CreateAnimationData", &CreateAnimationDataNative)
      .SquirrelFunc("LoadMotionData", &LoadMotionDataNative)
      .SquirrelFunc("LoadMesh", &LoadByIdNative<true>)
      .SquirrelFunc("LoadBMBinary", &LoadByIdNative<false>)
      .SquirrelFunc("CreateActor2D", &CreateActorMethod<k2D>)
      .SquirrelFunc("CreateActor2DTrail", &CreateActorMethod<kTrail>)
      .SquirrelFunc("CreateActor3D", &CreateActorMethod<k3D>)
      .SquirrelFunc("CreateActorBM", &CreateActorMethod<kBM>)
      .SquirrelFunc("CreateAnimationController2D", &CreateControllerNative);
  table.Bind("Actor2DManager", manager);
  // CreateTestRenderCommand is bound on the table itself, not on the class.
  table.SquirrelFunc("CreateTestRenderCommand", &CreateTestRenderCommandNative);
}

}  // namespace Corvel
