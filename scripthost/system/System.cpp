#include "scripthost/system/System.h"

#include <cmath>

#include "platform/graphics/device/Graphics.h"
#include "platform/input/IInput.h"
#include "scripthost/script/SqFileReader.h"
#include "scripthost/system/GlobalFunctions.h"
#include "scripthost/system/ValueClasses.h"

namespace Corvel {

namespace {
constexpr int kFirstAxisCode = 256;
constexpr int kLastAxisCode = 263;
constexpr int kFirstJoyStateCode = 512;
constexpr int kLastJoyStateCode = 528;
constexpr int kButtonCodes = 32;
}  // namespace

std::shared_ptr<System> CreateSystem() { return std::make_shared<System>(); }

System::System() : background_(std::make_shared<Background>()) {
  entry_.type = &typeid(ISystem);
  thread_ = std::thread(&System::BackgroundThreadMain, background_);
}

System::~System() {
  StopBackgroundThread();
  // Without a Shutdown the VM may already be gone: never release into it here.
  std::lock_guard lock(pendingMutex_);
  pending_.clear();
  if (hooks_.load() == HookState::Attached) {
    table_.Detach();
    updateFunction_.Detach();
  }
}

std::shared_ptr<ISystem> System::GetSelf() { return weak_from_this().lock(); }

void System::BackgroundThreadMain(std::shared_ptr<Background> state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    // A hand-over that lands between emptying the queue and waiting is seen
    // by the predicate, so no wake-up is lost.
    state->wake.wait(lock, [&] { return state->stop || !state->queue.empty(); });
    if (state->stop) return;  // Shutdown deals with whatever is left
    std::shared_ptr<BackgroundObject> item = std::move(state->queue.front());
    state->queue.pop_front();
    std::shared_ptr<BackgroundObject> kept;
    for (auto it = state->keepAlive.begin(); it != state->keepAlive.end(); ++it) {
      if (it->get() == item.get()) {
        kept = std::move(*it);
        state->keepAlive.erase(it);
        break;
      }
    }
    // Destructors run outside the lock, so they may hand over or keep other
    // objects (or drop the system itself) without deadlocking.
    lock.unlock();
    kept.reset();
    item.reset();
    lock.lock();
  }
}

void System::StopBackgroundThread() {
  {
    std::lock_guard lock(background_->mutex);
    background_->stop = true;
  }
  background_->wake.notify_all();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Destroyed by the release thread itself: it holds its own share of the
    // state and ends at its next check.
    thread_.detach();
  } else {
    thread_.join();
  }
}

void System::Attach(const Sqrat::Table& table) {
  scriptThread_ = std::this_thread::get_id();
  if (vm_ && hooks_.load() == HookState::Attached) RemoveRegistryEntry(vm_, entry_);
  table_ = table;
  vm_ = table_.GetVM();
  entry_.object = static_cast<ISystem*>(this);
  AppendRegistryEntry(vm_, entry_);
  hooks_ = HookState::Attached;
  RegisterFunctions(table_);
  RegisterClasses(table_);
}

void System::AttachRoot(HSQUIRRELVM vm) {
  sq_pushroottable(vm);
  HSQOBJECT root;
  sq_getstackobj(vm, -1, &root);
  Sqrat::Table table(root, vm);
  sq_pop(vm, 1);
  Attach(table);
}

void System::RegisterClasses(Sqrat::Table& table) {
  HSQUIRRELVM vm = table.GetVM();
  RegisterValueClasses(vm, table);
  RegisterFileReaderClass(vm, table);
  // The game-object classes, through the hook the program installed.
  if (ClassRegistration registerGameClasses = GetClassRegistration()) registerGameClasses(vm, table);
}

void System::Update() {
  scriptThread_ = std::this_thread::get_id();
  if (input_) input_->Update();
  DrainPendingReleases();
  if (updateFunction_.IsNull()) return;
  // A copy: the function may replace or clear itself while it runs.
  Sqrat::Function function = updateFunction_;
  try {
    function.Execute();
  } catch (const Sqrat::Exception&) {
    // The VM's error handler has reported it; the frame goes on.
  }
}

void System::SetGlobalUpdateFunction(const Sqrat::Object& function) {
  updateFunction_.Release();
  if (function.GetType() != OT_CLOSURE || !function.GetVM()) return;
  updateFunction_ = Sqrat::Function(function.GetVM(), table_.GetObject(), function.GetObject());
}

std::shared_ptr<QV4::IGraphicsContext> System::GetContext() const {
  return graphics_ ? graphics_->GetContext() : nullptr;
}

bool System::IsKeyDown(int code) const { return input_ && input_->IsKeyDown(code); }

int System::GetKeyboardState() const {
  for (int code = 0; code < 256; ++code) {
    if (IsKeyDown(code)) return code;
  }
  return -1;
}

int System::GetJoyAxisState() const {
  if (!input_) return -1;
  const int count = input_->GetJoystickCount();
  for (int i = 0; i < count; ++i) {
    const QV4::JoystickState* state = input_->GetJoystickState(i);
    if (!state) continue;
    for (int code = kFirstAxisCode; code <= kLastAxisCode; ++code) {
      if (std::fabs(input_->GetAxisValue(state, code)) > 0.5f) return code;
    }
  }
  return -1;
}

int System::GetJoyButtonState() const {
  if (!input_) return -1;
  const int count = input_->GetJoystickCount();
  for (int i = 0; i < count; ++i) {
    const QV4::JoystickState* state = input_->GetJoystickState(i);
    if (!state) continue;
    for (int code = kFirstJoyStateCode; code <= kLastJoyStateCode; ++code) {
      if (input_->GetButtonValue(state, code) != 0) return code;
    }
    for (int code = 0; code < kButtonCodes; ++code) {
      if (input_->GetButtonValue(state, code) != 0) return code;
    }
  }
  return -1;
}

bool System::OnScriptThread() const { return scriptThread_.load() == std::this_thread::get_id(); }

bool System::MayReleaseHere() const {
  const HookState state = hooks_.load();
  return (state == HookState::Attached || state == HookState::Closing) && OnScriptThread();
}

void System::Defer(const HSQOBJECT& handle) {
  if (handle._type == OT_NULL) return;
  std::lock_guard lock(pendingMutex_);
  // Checked under the lock Shutdown switches the hooks with, so nothing is
  // queued after the last drain.
  if (hooks_.load() == HookState::Attached) pending_.push_back(handle);
}

void System::DrainPendingReleases() {
  std::vector<HSQOBJECT> pending;
  {
    std::lock_guard lock(pendingMutex_);
    pending.swap(pending_);
  }
  for (HSQOBJECT& handle : pending) sq_release(vm_, &handle);
}

std::size_t System::PendingReleaseCount() const {
  std::lock_guard lock(pendingMutex_);
  return pending_.size();
}

std::size_t System::BackgroundObjectCount() const {
  std::lock_guard lock(background_->mutex);
  return background_->keepAlive.size();
}

// Script handles are released in the VM only on the thread that runs its
// scripts; a game object dropped elsewhere (the release thread, a worker)
// queues its handles for the next Update. Before Attach and after Shutdown
// handles are only forgotten: the VM is not ours to touch (a host that keeps
// the VM after Shutdown lets its own thread release until DetachVm).
void System::ReleaseObject(Sqrat::Object& object) {
  if (MayReleaseHere()) return;  // releases itself
  HSQOBJECT handle = object.GetObject();
  object.Detach();
  if (hooks_.load() == HookState::Attached) Defer(handle);
}

void System::ReleaseFunction(Sqrat::Function& function) {
  if (MayReleaseHere()) return;  // releases itself
  HSQOBJECT env = function.GetEnv();
  HSQOBJECT fn = function.GetFunc();
  const bool held = function.GetVM() != nullptr;
  function.Detach();
  if (held && hooks_.load() == HookState::Attached) {
    Defer(env);
    Defer(fn);
  }
}

void System::ReleaseHandle(HSQOBJECT& handle) {
  if (MayReleaseHere()) {
    sq_release(vm_, &handle);
  } else if (hooks_.load() == HookState::Attached) {
    Defer(handle);
  }
  sq_resetobject(&handle);
}

void System::AddBackgroundObject(std::shared_ptr<BackgroundObject> object) {
  if (!object) return;
  std::lock_guard lock(background_->mutex);
  background_->keepAlive.push_back(std::move(object));
}

void System::ReleaseBackgroundObject(std::shared_ptr<BackgroundObject> object) {
  if (!object) return;
  // Once the object is queued the release thread may drop it, and with it the
  // last reference to this system: from then on only the local copy of the
  // shared state may be touched, never a member.
  const std::shared_ptr<Background> background = background_;
  {
    std::lock_guard lock(background->mutex);
    background->queue.push_back(std::move(object));
  }
  background->wake.notify_one();
}

void System::Shutdown() {
  scriptThread_ = std::this_thread::get_id();
  updateFunction_.Release();
  if (ShutdownHook hook = GetShutdownHook()) hook(this);

  // The release thread is stopped and joined before anything it touches goes.
  StopBackgroundThread();
  for (;;) {
    std::deque<std::shared_ptr<BackgroundObject>> queue;
    std::list<std::shared_ptr<BackgroundObject>> keepAlive;
    {
      std::lock_guard lock(background_->mutex);
      queue.swap(background_->queue);
      keepAlive.swap(background_->keepAlive);
    }
    if (queue.empty() && keepAlive.empty()) break;
    queue.clear();
    // Outside the lock: a final release may hand the object over itself.
    for (auto& object : keepAlive) object->FinalRelease();
  }

  {
    std::lock_guard lock(pendingMutex_);
    hooks_ = keepVm_ && hooks_.load() == HookState::Attached ? HookState::Closing : HookState::Detached;
  }
  DrainPendingReleases();

  table_.Release();
  DropRenderer();
  receiver_.reset();
  if (vm_) RemoveRegistryEntry(vm_, entry_);
  window_ = 0;
}

void System::DetachVm() {
  std::lock_guard lock(pendingMutex_);
  if (hooks_.load() == HookState::Closing) hooks_ = HookState::Detached;
}

}  // namespace Corvel

namespace Corvel {
void System::RegisterFunctions(Sqrat::Table& table) { RegisterGlobalFunctions(table.GetVM(), table); }
}  // namespace Corvel
