/*
 * Sets up and drives the game-object renderer. Init opens a separate render VM and registers the
 * manager on it, so that its natives find the manager's graphics. It binds the state functions and
 * render classes into both VMs, creates the shared queue and the default render function, and then
 * runs an optional boot script. Render wraps each frame in BeginScene/EndScene, resets a fixed set
 * of device states and calls the render function captured at Init. Shutdown undoes Init and is run
 * by both Init and the destructor, so Init may be repeated; render targets and screen sprites
 * reach the queue through OwnedCommandAt.
 */
#include "game/render/Manager.h"

#include "game/classes/ScriptInstance.h"
#include "game/render/ScreenRenderer.h"
#include "platform/graphics/device/Graphics.h"
#include "platform/graphics/device/GraphicsContext.h"
#include "scripthost/script/ScriptFiles.h"
#include "scripthost/system/PoolAllocator.h"
#include "scripthost/system/System.h"

namespace Corvel::Renderer {

namespace {

constexpr uint32_t kFormatA8R8G8B8 = 21;
constexpr const char* kQueueName = "__renderqueue";
// Compiled only into the render VM; it reaches the queue through the root slot that Init sets
// under kQueueName.
constexpr const char* kDefaultRender = "function __RenderDefault(){__renderqueue.Proc();}";
constexpr const char* kBootScript = "data/script/boot_renderer.nut";

std::shared_ptr<QV4::IGraphicsContext> ContextOf(HSQUIRRELVM v) {
  std::shared_ptr<QV4::IGraphics> graphics = FindRenderGraphics(v);
  return graphics ? graphics->GetContext() : nullptr;
}

// The bool state functions read only a bool argument and ignore others.
template <void (QV4::IGraphicsContext::*Set)(bool)>
SQInteger SetBoolState(HSQUIRRELVM v) {
  // Slot 1 is the receiver, so the value is slot 2. A missing argument or a non-bool one, e.g.
  // SetZTest(1), changes nothing.
  if (sq_gettop(v) < 2 || sq_gettype(v, 2) != OT_BOOL) return 0;
  SQBool on = SQFalse;
  sq_getbool(v, 2, &on);
  if (auto context = ContextOf(v)) ((*context).*Set)(on != SQFalse);
  return 0;
}

SQInteger SetBlend(HSQUIRRELVM v) {
  SQInteger kind = 0;
  // A missing argument, or one that sq_getinteger cannot read, is ignored without raising an
  // error.
  if (sq_gettop(v) < 2 || SQ_FAILED(sq_getinteger(v, 2, &kind))) return 0;
  if (auto context = ContextOf(v)) context->SetBlend(static_cast<int>(kind));
  return 0;
}

SQInteger SetFilter(HSQUIRRELVM v) {
  SQInteger filter = 0;
  if (sq_gettop(v) < 2 || SQ_FAILED(sq_getinteger(v, 2, &filter))) return 0;
  if (auto context = ContextOf(v)) context->SetFilter(static_cast<uint32_t>(filter));
  return 0;
}

// The three slots of RENDERER: each returns its last argument.
SQInteger ReturnLastArgument(HSQUIRRELVM v) {
  // sq_push duplicates the value at the top index, which is the last argument, and returning 1
  // hands it back. RENDERER.a <- 5 yields 5, while reading RENDERER.a passes only the key to _get,
  // which yields "a".
  sq_push(v, sq_gettop(v));
  return 1;
}

// Runs for both the render VM and the main VM, so scripts on either side see the same RenderTarget
// and ScreenRenderer classes.
void RegisterRenderClasses(HSQUIRRELVM vm) {
  RegisterCommandClasses(vm);
  Sqrat::RootTable root(vm);
  Sqrat::Class<RenderTarget, Sqrat::SharedPoolAllocator<RenderTarget>> target(vm, "RenderTarget");
  target.Func("Create", &RenderTarget::Create);
  root.Bind("RenderTarget", target);
  RegisterScreenRenderer(vm, root);
}

}  // namespace

bool Manager::Init(const Sqrat::Table& table, std::shared_ptr<QV4::IGraphics> graphics) {
  // Shutdown runs first, so a repeated Init closes the earlier render VM and drops the old queue
  // before building new ones.
  Shutdown();
  graphics_ = std::move(graphics);

  renderVM_ = OpenScriptVM();
  entry_.type = &typeid(Manager);
  entry_.object = this;
  // The registry entry lets FindRegistered<Manager> find this manager from renderVM_, so the state
  // functions there use graphics_.
  AppendRegistryEntry(renderVM_, entry_);
  Sqrat::RootTable renderRoot(renderVM_);
  RegisterCompileFile(renderRoot);
  renderRoot.SquirrelFunc("SetAlphaTest", &SetBoolState<&QV4::IGraphicsContext::SetAlphaTest>)
      .SquirrelFunc("SetAlphaBlend", &SetBoolState<&QV4::IGraphicsContext::SetAlphaBlend>)
      .SquirrelFunc("SetZTest", &SetBoolState<&QV4::IGraphicsContext::SetZTest>)
      .SquirrelFunc("SetZWrite", &SetBoolState<&QV4::IGraphicsContext::SetZWrite>)
      .SquirrelFunc("SetBlend", &SetBlend)
      .SquirrelFunc("SetFilter", &SetFilter);

  RegisterRenderClasses(renderVM_);
  mainVM_ = table.GetVM();
  // Without a main VM, only the render VM gets the classes, the queue and the default function.
  if (mainVM_) RegisterRenderClasses(mainVM_);

  // The map holds a weak reference only. The local pointer keeps the queue alive until queue_
  // takes its strong reference from the map's entry, and the reset then leaves queue_ as the sole
  // owner. Both root slots receive the raw pointer, so script values borrow the queue and do not
  // own it.
  auto queue = std::make_shared<CommandQueue>();
  commands_[kQueueName] = queue;
  if (mainVM_) Sqrat::RootTable(mainVM_).SetValue(kQueueName, queue.get());
  renderRoot.SetValue(kQueueName, queue.get());
  queue_ = std::static_pointer_cast<CommandQueue>(commands_[kQueueName].lock());
  queue.reset();

  try {
    Sqrat::Script script(renderVM_);
    // A compile or run failure is swallowed here; GetFunction then finds no __RenderDefault and
    // Render skips the call.
    script.CompileString(kDefaultRender, "__RenderDefault");
    script.Run();
  } catch (const Sqrat::Exception&) {
  }
  renderFunction_ = renderRoot.GetFunction("__RenderDefault");

  if (mainVM_) {
    Sqrat::Table renderer(mainVM_);
    renderer.SquirrelFunc("_newslot", &ReturnLastArgument)
        .SquirrelFunc("_set", &ReturnLastArgument)
        .SquirrelFunc("_get", &ReturnLastArgument);
    // The RENDERER table in the main VM answers every slot creation, assignment and read with the
    // last argument its metamethod receives.
    Sqrat::RootTable(mainVM_).Bind("RENDERER", renderer);
  }

  // Optional: without it the render VM keeps only the built-in functions.
  CompileFile(renderVM_, kBootScript, Sqrat::Object());
  return true;
}

bool Manager::Render() {
  std::shared_ptr<QV4::IGraphicsContext> context = graphics_ ? graphics_->GetContext() : nullptr;
  // Returns false without a scene when there is no graphics, no context or BeginScene fails;
  // EndScene is called only after BeginScene has succeeded.
  if (!context || !context->BeginScene()) return false;
  if (auto deviceContext = context->GetDeviceContext()) {
    // These states are reset every frame, so each frame's commands start with depth off, no
    // culling, alpha blending on, alpha test off and texture alpha modulated.
    if (const std::shared_ptr<host::gpu::Device>& device = deviceContext->GetDevice9()) {
      device->SetRenderState(host::gpu::RS_ZENABLE, 0);
      device->SetRenderState(host::gpu::RS_ZWRITEENABLE, 0);
      device->SetRenderState(host::gpu::RS_CULLMODE, host::gpu::CULL_NONE);
      device->SetRenderState(host::gpu::RS_ALPHABLENDENABLE, 1);
      device->SetRenderState(host::gpu::RS_ALPHATESTENABLE, 0);
      device->SetTextureStageState(0, host::gpu::TSS_ALPHAOP, host::gpu::TOP_MODULATE);
    }
  }
  if (!renderFunction_.IsNull()) {
    try {
      renderFunction_.Execute();
    } catch (const Sqrat::Exception&) {
      // The render VM's error handler has seen it; the scene still ends.
    }
  }
  // Reached even when the render function threw, so every successful BeginScene is matched.
  context->EndScene();
  return true;
}

void Manager::Shutdown() {
  graphics_.reset();
  // The render function is released while its VM is still open, and the registry entry is removed
  // before the VM is closed.
  renderFunction_.Release();
  if (renderVM_) {
    RemoveRegistryEntry(renderVM_, entry_);
    sq_close(renderVM_);
    renderVM_ = nullptr;
  }
  // The queue is dropped after the VM is closed; script values only borrowed it.
  queue_.reset();
  commands_.clear();
}

std::shared_ptr<QV4::IGraphics> FindRenderGraphics(HSQUIRRELVM vm) {
  // The manager is checked first, so on the render VM its graphics win over any system registered
  // there.
  if (Manager* manager = FindRegistered<Manager>(vm)) return manager->GetGraphics();
  if (ISystem* system = FindRegistered<ISystem>(vm)) return system->GetGraphics();
  return nullptr;
}

/* ---- RenderTarget ---- */

RenderTarget::RenderTarget(HSQUIRRELVM vm) : graphics_(FindRenderGraphics(vm)) {
  // The command captures this. It does nothing until Create has made a texture, or when no
  // graphics was found, and otherwise sets the texture as target 0.
  command_ = std::make_shared<Command>([this] {
    if (!texture_.resource || !graphics_) return;
    if (auto context = graphics_->GetContext()) context->SetRenderTarget(0, texture_.resource);
  });
}

void RenderTarget::Create(int w, int h) {
  width = w;
  height = h;
  // width and height still record the requested values. Create(0, 100) leaves width 0, height 100
  // and an empty texture.
  if (!graphics_ || w <= 0 || h <= 0) {
    texture_ = {};
    return;
  }
  texture_ = graphics_->CreateRenderTarget(static_cast<uint32_t>(w), static_cast<uint32_t>(h), kFormatA8R8G8B8);
}

std::shared_ptr<Command> OwnedCommandAt(HSQUIRRELVM v, SQInteger idx) {
  // A RenderTarget is tried before a ScreenRenderer; any other value yields null.
  if (RenderTarget* target = InstanceAt<RenderTarget>(v, idx)) return target->GetCommand();
  if (ScreenRenderer* sprite = InstanceAt<ScreenRenderer>(v, idx)) return sprite->GetCommand();
  return nullptr;
}

std::shared_ptr<IRenderer> CreateManager(const Sqrat::Table& table, std::shared_ptr<QV4::IGraphics> graphics) {
  auto manager = std::make_shared<Manager>();
  manager->Init(table, std::move(graphics));
  return manager;
}

}  // namespace Corvel::Renderer
