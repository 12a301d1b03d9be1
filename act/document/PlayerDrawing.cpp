// The player's drawing: the commands scripts queue, the hand-over to the draw thread
// (PrepareRender), the frame (Render), render targets, snapshots and pixel shaders.

#include <thread>

#include "act/document/ImageResource.h"
#include "act/document/Player.h"
#include "act/document/RenderTarget.h"
#include "act/document/ScriptInstances.h"
#include "platform/host/window/Clock.h"

namespace Act {

namespace {

using host::gpu::CLEAR_TARGET;
using host::gpu::RS_ALPHABLENDENABLE;
using host::gpu::RS_BLENDOP;
using host::gpu::RS_DESTBLEND;
using host::gpu::RS_SRCBLEND;
using host::gpu::SAMP_ADDRESSU;
using host::gpu::SAMP_ADDRESSV;
using host::gpu::TADDRESS_CLAMP;

constexpr int kSceneAttempts = 65535;
constexpr int kSceneAttemptsPerYield = 256;

// The optional parts of the process-wide act graphics, looked up once per back end and thread
// rather than once per command.
struct GraphicsParts {
  IGraphics* graphics = nullptr;
  IGraphics3D* space = nullptr;
  IGraphicsShape* shape = nullptr;
  IGraphicsShader* shader = nullptr;
};

const GraphicsParts& Parts() {
  thread_local GraphicsParts parts;
  IGraphics* graphics = GetGraphics();
  if (parts.graphics != graphics) {
    parts.graphics = graphics;
    parts.space = dynamic_cast<IGraphics3D*>(graphics);
    parts.shape = dynamic_cast<IGraphicsShape*>(graphics);
    parts.shader = dynamic_cast<IGraphicsShader*>(graphics);
  }
  return parts;
}

// The render target the players made current on this thread (empty: the one the host set). A
// nested act drawn into its own target, inside an act drawn into another, puts the outer one back.
thread_local ResourceHandle t_currentTarget;

// Within one pass of command runs: no pixel shader is set since this pass last cleared it, so
// clearing it again can be left out (most commands have none). Unknown outside a pass: layouts
// and resources drawn between passes may set shaders of their own.
thread_local bool t_noShaderSet = false;

// Likewise the blend set last in this pass (-1: unknown).
thread_local int t_passBlend = -1;

void SetPassBlend(IGraphics& graphics, int blend) {
  if (blend == t_passBlend && blend >= 0) return;
  graphics.SetBlend(blend);
  t_passBlend = blend;
}

void ClearPixelShader(IGraphicsShader& shader) {
  if (t_noShaderSet) return;
  shader.SetPixelShader(ResourceHandle());
  t_noShaderSet = true;
}

Matrix MatrixOf(const float (&m)[4][4]) {
  Matrix out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out(r, c) = m[r][c];
  return out;
}

// Shown: its own flag and every ancestor's, except that the template layer ignores its ancestors.
bool IsShown(const Layer& layer, int32_t templateLayerID) {
  if (!layer.visible) return false;
  if (layer.layerID == templateLayerID) return true;
  for (std::shared_ptr<Layer> at = layer.parent.lock(); at; at = at->parent.lock())
    if (!at->visible) return false;
  return true;
}

}  // namespace

/* ---- queueing (script thread) ---- */

int Player::BitBlt(int x, int y, int width, int height, Resource* source, int srcX, int srcY, int blend, float alpha) {
  ImageResource* image = BlitSource(source);
  if (!image) return 0;
  DrawCommand c =
      ImageBlitCommand(*image, x, y, srcX, srcY, width, height, width, height, {blend, alpha, -1, bltOrder});
  std::lock_guard<std::recursive_mutex> queue(queueLock);
  incomingCommands.push_back(std::move(c));
  return 0;
}

int Player::BitBltPS(int x, int y, int width, int height, Resource* source, int srcX, int srcY, int shader) {
  ImageResource* image = BlitSource(source);
  if (!image) return 0;
  DrawCommand c =
      ImageBlitCommand(*image, x, y, srcX, srcY, width, height, width, height, {1, blendAlpha, shader, bltOrder});
  std::lock_guard<std::recursive_mutex> queue(queueLock);
  incomingCommands.push_back(std::move(c));
  return 0;
}

int Player::StretchBlt(int x, int y, int dstWidth, int dstHeight, Resource* source, int srcX, int srcY, int srcWidth,
                       int srcHeight) {
  ImageResource* image = BlitSource(source);
  if (!image) return 0;
  int shader = -1;
  {
    std::lock_guard<std::recursive_mutex> swap(swapLock);
    shader = currentPixelShader;
  }
  DrawCommand c = ImageBlitCommand(*image, x, y, srcX, srcY, srcWidth, srcHeight, dstWidth, dstHeight,
                                   {blendMode, blendAlpha, shader, bltOrder});
  std::lock_guard<std::recursive_mutex> queue(queueLock);
  incomingCommands.push_back(std::move(c));
  return 0;
}

void Player::DrawLine(float x1, float y1, float x2, float y2, int argb) {
  DrawCommand c;
  c.type = kDrawLine;
  c.blend = blendMode;
  c.alpha = 0.0f;
  c.x = x1;
  c.y = y1;
  c.x2 = x2;
  c.y2 = y2;
  c.shaderOrColor = argb;
  c.bltOrder = bltOrder;
  std::lock_guard<std::recursive_mutex> queue(queueLock);
  incomingCommands.push_back(std::move(c));
}

void Player::SetBlend(int mode, float alpha) {
  blendMode = mode;
  blendAlpha = alpha;
}

int Player::SetBltOrder(int order) {
  const int previous = bltOrder;
  bltOrder = order;
  return previous;
}

/* ---- render target and new resources (script thread) ---- */

bool Player::SetRenderTarget(const std::shared_ptr<RenderTarget>& target) {
  std::lock_guard<std::recursive_mutex> swap(swapLock);
  renderTarget = target;
  return true;
}

std::shared_ptr<RenderTarget> Player::GetRenderTarget() const {
  std::lock_guard<std::recursive_mutex> swap(swapLock);
  return renderTarget.lock();
}

namespace {

// Adds a new resource of kind T to the working copy under a new name; null when that fails.
template <class T>
std::shared_ptr<T> AddNewResource(ActController& working) {
  auto* made = new T;
  std::shared_ptr<T> resource = std::static_pointer_cast<T>(made->SelfRef());
  if (working.AddResource(resource) < 0) {
    resource->DetachSelf();
    return nullptr;
  }
  resource->stName = Player::NewResourceName();
  return resource;
}

// Removes a resource again from the working copy (it ends with the caller's reference).
void RemoveResource(ActController& working, const std::shared_ptr<Resource>& resource) {
  const ResourceList& list = working.GetData()->resources;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == resource) {
      working.DeleteResource(static_cast<int>(i));
      return;
    }
}

}  // namespace

void Player::BindNewResource(Resource& resource) {
  if (actTable.GetType() != OT_TABLE) return;
  Sqrat::Object resources = actTable.GetSlot("resource");
  if (resources.GetType() == OT_TABLE) resource.BindToTable(resources, nullptr);
}

std::shared_ptr<ImageResource> Player::CreateResource2D(const std::string& textureName) {
  if (!staging.load() || !workingController || textureName.empty()) return nullptr;
  std::shared_ptr<ImageResource> image = AddNewResource<ImageResource>(*workingController);
  if (!image) return nullptr;
  image->stTextureName = textureName;
  if (!image->LoadTexture(nullptr)) {
    RemoveResource(*workingController, image);
    return nullptr;
  }
  BindNewResource(*image);
  return image;
}

std::shared_ptr<RenderTarget> Player::CreateBackbufferSnap() {
  if (!staging.load() || !workingController) return nullptr;
  std::shared_ptr<RenderTarget> target = AddNewResource<RenderTarget>(*workingController);
  if (!target) return nullptr;
  target->stTextureName.clear();
  if (!target->PrepareBackbufferSnap()) {
    RemoveResource(*workingController, target);
    return nullptr;
  }
  BindNewResource(*target);
  return target;
}

std::shared_ptr<RenderTarget> Player::CreateLayerSnap(const Layer* wanted) {
  if (!staging.load() || !workingController || !wanted) return nullptr;
  std::shared_ptr<void> graphicsLock = LockGraphics();
  // Only a layer of the working copy, and only one that has a first key frame with a layout.
  std::shared_ptr<Layer> layer;
  for (const std::shared_ptr<Layer>& l : workingData->layers)
    if (l.get() == wanted) layer = l;
  if (!layer || layer->keyFrames.empty() || !layer->keyFrames.front() || !layer->keyFrames.front()->layout)
    return nullptr;
  const std::shared_ptr<LayerLayout> layout = layer->keyFrames.front()->layout;

  // The layer is cut from its parent (and shown) only under layerLock, which the draw thread
  // holds whenever it reads the tree.
  auto alone = [&](bool show, auto&& step) {
    std::lock_guard<std::recursive_mutex> layers(layerLock);
    const std::weak_ptr<Layer> parent = layer->parent;
    const int32_t parentID = layer->parentID;
    const bool visible = layer->visible;
    layer->parent.reset();
    layer->parentID = -1;
    if (show) layer->visible = true;
    step();
    layer->parent = parent;
    layer->parentID = parentID;
    layer->visible = visible;
  };
  alone(false, [&] { layout->Update(); });

  int width = 0, height = 0;
  if (!layout->GetTextAreaSize(&width, &height)) width = height = 0;
  std::shared_ptr<RenderTarget> target = AddNewResource<RenderTarget>(*workingController);
  if (!target) return nullptr;
  target->stTextureName.clear();
  if (!target->CreateBuffer(width, height, host::gpu::FMT_A8R8G8B8)) {
    RemoveResource(*workingController, target);
    return nullptr;
  }

  // The scene first: it cannot begin while the draw thread is inside its own, so the layer is
  // drawn between two frames. The processor is given up after every run of attempts, not after
  // each: on a loaded machine a yield can cost a whole time slice, and 65535 of them minutes.
  IGraphics* graphics = GetGraphics();
  bool began = false;
  for (int i = 0; graphics && i < kSceneAttempts; ++i) {
    if (graphics->BeginScene() == S_OK) {
      began = true;
      break;
    }
    if (i % kSceneAttemptsPerYield == kSceneAttemptsPerYield - 1) std::this_thread::yield();
  }
  if (!began) {
    host::DebugOutput("Faild to create snapshot.\n");
  } else {
    const ResourceHandle buffer = target->CurrentTexture().Get();
    // A target without a buffer (nothing to draw into) stays empty: drawing on would land on
    // the back buffer.
    if (buffer.Texture()) {
      const uint32_t addressU = graphics->SetSamplerState(0, SAMP_ADDRESSU, TADDRESS_CLAMP);
      const uint32_t addressV = graphics->SetSamplerState(0, SAMP_ADDRESSV, TADDRESS_CLAMP);
      const uint32_t srcBlend = graphics->GetRenderState(RS_SRCBLEND);
      const uint32_t destBlend = graphics->GetRenderState(RS_DESTBLEND);
      const uint32_t blendOp = graphics->GetRenderState(RS_BLENDOP);
      const uint32_t blendEnable = graphics->SetRenderState(RS_ALPHABLENDENABLE, 1);
      graphics->SetRenderTarget(buffer, 0);
      graphics->Clear(0, nullptr, CLEAR_TARGET, 0, 1.0f, 0);
      alone(true, [&] { layout->Render(-layer->dst_x, -layer->dst_y); });
      target->BackupContents();
      graphics->SetRenderTarget(ResourceHandle(), 0);
      graphics->SetRenderState(RS_SRCBLEND, srcBlend);
      graphics->SetRenderState(RS_DESTBLEND, destBlend);
      graphics->SetRenderState(RS_BLENDOP, blendOp);
      graphics->SetRenderState(RS_ALPHABLENDENABLE, blendEnable);
      graphics->SetSamplerState(0, SAMP_ADDRESSU, addressU);
      graphics->SetSamplerState(0, SAMP_ADDRESSV, addressV);
    }
    graphics->EndScene();
  }
  BindNewResource(*target);
  return target;
}

/* ---- pixel shaders ---- */

int Player::CreatePixelShader(const char* text) {
  if (!text) return -1;
  IGraphicsShader* shader = Parts().shader;
  if (!shader) return -1;
  const ResourceHandle made = shader->CreatePixelShader(text);
  if (!made.Shader()) return -1;
  std::lock_guard<std::recursive_mutex> swap(swapLock);
  pixelShaders.push_back(made);
  return static_cast<int>(pixelShaders.size()) - 1;
}

HRESULT Player::ReleasePixelShader(int index) {
  std::lock_guard<std::recursive_mutex> swap(swapLock);
  if (index < 0 || index >= static_cast<int>(pixelShaders.size())) return E_FAIL;
  if (index == currentPixelShader) currentPixelShader = -1;
  if (!pixelShaders[size_t(index)].Shader()) return E_FAIL;
  pixelShaders[size_t(index)] = ResourceHandle();
  return S_OK;
}

int Player::SetCurrentPixelShader(int index) {
  std::lock_guard<std::recursive_mutex> swap(swapLock);
  if (index >= static_cast<int>(pixelShaders.size())) return static_cast<int>(E_FAIL);
  const int previous = currentPixelShader;
  currentPixelShader = index;
  return previous;
}

/* ---- draw thread ---- */

HRESULT Player::PrepareRender() {
  if (suspended.load()) return S_OK;
  const bool staged = staging.load();
  ActData* document = staged ? workingData.get() : controller ? controller->GetData() : nullptr;
  if (!document) return E_FAIL;
  if (!staged && !RenderWhenNotStaged()) return S_OK;

  // What Render reads of the document, taken here where no script runs. The references of the
  // previous frame drop here too.
  frame.target.reset();
  frame.resources.clear();
  frame.prepared = true;
  frame.generation = stageGeneration.load();
  frame.visible = document->visible;
  frame.offsetX = document->offsetX;
  frame.offsetY = document->offsetY;
  frame.canvas = static_cast<uint32_t>(document->canvasA) << 24 | static_cast<uint32_t>(document->canvasR & 255) << 16 |
                 static_cast<uint32_t>(document->canvasG & 255) << 8 | static_cast<uint32_t>(document->canvasB & 255);
  frame.view = MatrixOf(document->viewMatrix);
  frame.projection = MatrixOf(document->projectionMatrix);
  frame.resources = document->resources;
  {
    std::lock_guard<std::recursive_mutex> swap(swapLock);
    frame.target = renderTarget.lock();
  }
  if (!document->visible) return S_OK;

  HRESULT result = S_OK;
  {
    // swapLock as well: a layer's swapped commands are written by the update of its player, which
    // for a nested act may run while this runs.
    std::lock_guard<std::recursive_mutex> layers(layerLock);
    std::lock_guard<std::recursive_mutex> swap(swapLock);
    if (retireState == 0) retireState = 1;
    renderList.clear();
    const int32_t templateID = document->templateLayerID;
    for (int i = static_cast<int>(document->layers.size()) - 1; i >= 0; --i) {
      const std::shared_ptr<Layer>& layer = document->layers[size_t(i)];
      if (!layer || !IsShown(*layer, templateID)) continue;
      if (layer->PrepareQueue() < 0) result = E_FAIL;
      LayerLayout* layout = GetActiveLayout(i);
      if (!layout) continue;
      renderList.push_back(RenderListEntry{layer, layout});
      if (Failed(layout->Update())) result = E_FAIL;
    }
  }
  {
    std::lock_guard<std::recursive_mutex> swap(swapLock);
    renderCommands.resize(swappedCommands.size());
    for (size_t i = 0; i < swappedCommands.size(); ++i) renderCommands[i].Prepare(swappedCommands[i]);
  }
  for (const std::shared_ptr<Resource>& r : frame.resources)
    if (r) r->OnPrepareRender();
  return result;
}

HRESULT Player::Render(float x, float y) {
  if (suspended.load()) return S_OK;
  if (!controller || !controller->GetData()) return E_FAIL;
  if (!staging.load() && !RenderWhenNotStaged()) return S_OK;
  // Nothing prepared for this stage yet.
  if (!frame.prepared || frame.generation != stageGeneration.load()) return S_OK;
  const GraphicsParts& parts = Parts();
  IGraphics* graphics = parts.graphics;
  if (!graphics) return S_OK;

  const uint32_t addressU = graphics->SetSamplerState(0, SAMP_ADDRESSU, TADDRESS_CLAMP);
  const uint32_t addressV = graphics->SetSamplerState(0, SAMP_ADDRESSV, TADDRESS_CLAMP);
  const uint32_t srcBlend = graphics->GetRenderState(RS_SRCBLEND);
  const uint32_t destBlend = graphics->GetRenderState(RS_DESTBLEND);
  const uint32_t blendEnable = graphics->GetRenderState(RS_ALPHABLENDENABLE);
  const uint32_t blendOp = graphics->GetRenderState(RS_BLENDOP);
  auto restoreStates = [&] {
    graphics->SetRenderState(RS_SRCBLEND, srcBlend);
    graphics->SetRenderState(RS_DESTBLEND, destBlend);
    graphics->SetRenderState(RS_BLENDOP, blendOp);
    graphics->SetRenderState(RS_ALPHABLENDENABLE, blendEnable);
    graphics->SetSamplerState(0, SAMP_ADDRESSU, addressU);
    graphics->SetSamplerState(0, SAMP_ADDRESSV, addressV);
  };

  bool shaderSet = false;
  if (parts.shader) {
    ResourceHandle actShader;
    {
      std::lock_guard<std::recursive_mutex> swap(swapLock);
      if (currentPixelShader >= 0 && currentPixelShader < static_cast<int>(pixelShaders.size()))
        actShader = pixelShaders[size_t(currentPixelShader)];
    }
    shaderSet = actShader.Shader() != nullptr;
    parts.shader->SetPixelShader(shaderSet ? actShader : ResourceHandle());
  }
  if (suspended.load()) {
    if (parts.shader) parts.shader->SetPixelShader(ResourceHandle());
    restoreStates();
    return E_FAIL;
  }

  const ResourceHandle previousTarget = t_currentTarget;
  bool targetSet = false;
  bool ownTarget = frame.target != nullptr;
  if (ownTarget) {
    // A target taken away since PrepareRender (an act layout drawing this player into the
    // target current now) draws the act where it would be drawn without one.
    std::lock_guard<std::recursive_mutex> swap(swapLock);
    ownTarget = !renderTarget.expired();
  }
  if (ownTarget) {
    const ResourceHandle buffer = frame.target->CurrentTexture().Get();
    if (!buffer.Texture()) {
      // The target has no buffer (lost with the device, or never made): nothing to draw into.
      if (shaderSet) parts.shader->SetPixelShader(ResourceHandle());
      restoreStates();
      return S_OK;
    }
    graphics->SetRenderTarget(buffer, 0);
    t_currentTarget = buffer;
    targetSet = true;
    graphics->Clear(0, nullptr, CLEAR_TARGET, frame.canvas, 1.0f, 0);
    x = 0.0f;
    y = 0.0f;
  }
  if (parts.space) {
    const Matrix identity;
    parts.space->SetWorld(&identity);
    parts.space->SetProjection(&frame.projection);
    parts.space->SetView(&frame.view);
  }

  HRESULT result = S_OK;
  if (frame.visible) {
    const float px = x + frame.offsetX;
    const float py = y + frame.offsetY;
    // Runs: a line with the lines of the same blend right after it, or one image; the order of
    // a run's first command decides its pass.
    auto drawRuns = [&](bool below) {
      std::lock_guard<std::recursive_mutex> swap(swapLock);
      t_noShaderSet = false;
      t_passBlend = -1;
      const size_t n = renderCommands.size();
      for (size_t i = 0; i < n;) {
        const RenderCommand& first = renderCommands[i];
        size_t extra = 0;
        if (first.type == kDrawLine)
          while (i + 1 + extra < n && renderCommands[i + 1 + extra].type == kDrawLine &&
                 renderCommands[i + 1 + extra].blend == first.blend)
            ++extra;
        if ((first.bltOrder < 0) == below) ExecuteDrawCommand(&first, px, py, static_cast<int>(extra));
        i += 1 + extra;
      }
      t_noShaderSet = false;
      t_passBlend = -1;
    };
    drawRuns(true);
    for (const std::shared_ptr<Resource>& r : frame.resources)
      if (r) r->OnPreRender();
    {
      std::lock_guard<std::recursive_mutex> layers(layerLock);
      for (const RenderListEntry& entry : renderList) {
        if (!entry.layer || !entry.layout) continue;
        if (Failed(entry.layout->Render(px, py))) result = E_FAIL;
        // Chip and tile maps draw their layer's queue between their own rows.
        if (!entry.layout->DrawsLayerQueue() && entry.layer->RenderQueue(px, py) < 0) result = E_FAIL;
      }
    }
    drawRuns(false);
    for (const std::shared_ptr<Resource>& r : frame.resources)
      if (r) r->OnPostRender();
  }

  if (shaderSet) parts.shader->SetPixelShader(ResourceHandle());
  restoreStates();
  if (targetSet) {
    graphics->SetRenderTarget(previousTarget, 0);
    t_currentTarget = previousTarget;
  }
  return result;
}

void Player::ExecuteDrawCommand(const RenderCommand* command, float px, float py, int extra) {
  const GraphicsParts& parts = Parts();
  if (!command || !parts.graphics) return;
  SetPassBlend(*parts.graphics, command->blend);
  bool shaderSet = false;
  if (parts.shader) {
    if (command->type == kDrawLine) {
      // A line's colour is no shader index.
      ClearPixelShader(*parts.shader);
    } else {
      const int index = command->shaderOrColor;
      std::lock_guard<std::recursive_mutex> swap(swapLock);
      if (index >= 0 && index < static_cast<int>(pixelShaders.size())) {
        if (pixelShaders[size_t(index)].Shader()) {
          parts.shader->SetPixelShader(pixelShaders[size_t(index)]);
          t_noShaderSet = false;
          shaderSet = true;
        }
      } else {
        ClearPixelShader(*parts.shader);
      }
    }
  }
  if (command->type == kDrawImage) {
    if (command->drawable) command->sprite.RenderTo(*parts.graphics, px + command->x, py + command->y, 0.0f);
  } else if (command->type == kDrawLine && parts.shape) {
    for (int k = 0; k <= extra; ++k) {
      const RenderCommand& line = command[k];
      parts.shape->DrawLine(px + line.x, py + line.y, px + line.x2, py + line.y2,
                            static_cast<uint32_t>(line.shaderOrColor));
    }
  }
  if (shaderSet) ClearPixelShader(*parts.shader);
}

/* ---- script members ---- */

namespace {

Player* SelfOf(HSQUIRRELVM v) { return Sqrat::GetSelf<Player>(v); }

template <Blit kind>
SQInteger PlayerBlitNative(HSQUIRRELVM v) {
  return Sqrat::detail::Guard(v, [v]() -> SQInteger { return CallBlit<kind>(v, SelfOf(v)); });
}

// A resource the player made, or null.
SQInteger PushResource(HSQUIRRELVM v, Resource* resource) {
  if (!resource || resource->PushInstance(v) != 1) sq_pushnull(v);
  return 1;
}

SQInteger SetRenderTargetNative(HSQUIRRELVM v) {
  return Sqrat::detail::Guard(v, [v]() -> SQInteger {
    Player* self = SelfOf(v);
    auto* target = dynamic_cast<RenderTarget*>(sq_gettop(v) >= 2 ? ResourceFromInstance(v, 2) : nullptr);
    sq_pushbool(v, self->SetRenderTarget(target ? std::static_pointer_cast<RenderTarget>(target->SelfRef()) : nullptr));
    return 1;
  });
}

SQInteger CreateResource2DNative(HSQUIRRELVM v) {
  return Sqrat::detail::Guard(v, [v]() -> SQInteger {
    Player* self = SelfOf(v);
    std::string name;
    if (sq_gettop(v) >= 2 && sq_gettype(v, 2) == OT_STRING) name = Sqrat::GetArg<std::string>(v, 2);
    return PushResource(v, self->CreateResource2D(name).get());
  });
}

SQInteger CreateBackbufferSnapNative(HSQUIRRELVM v) {
  return Sqrat::detail::Guard(v,
                              [v]() -> SQInteger { return PushResource(v, SelfOf(v)->CreateBackbufferSnap().get()); });
}

SQInteger CreateLayerSnapNative(HSQUIRRELVM v) {
  return Sqrat::detail::Guard(v, [v]() -> SQInteger {
    Player* self = SelfOf(v);
    const Layer* layer = sq_gettop(v) >= 2 ? LayerFromInstance(v, 2) : nullptr;
    return PushResource(v, self->CreateLayerSnap(layer).get());
  });
}

SQInteger CreatePixelShaderNative(HSQUIRRELVM v) {
  return Sqrat::detail::Guard(v, [v]() -> SQInteger {
    Player* self = SelfOf(v);
    int index = -1;
    if (sq_gettop(v) >= 2 && sq_gettype(v, 2) == OT_STRING)
      index = self->CreatePixelShader(Sqrat::GetArg<std::string>(v, 2).c_str());
    sq_pushinteger(v, index);
    return 1;
  });
}

}  // namespace

void Player::BindDrawingMembers(Sqrat::Class<Player, Sqrat::NoConstructor<Player>>& cls) {
  RenderTarget::StaticBinder();
  cls.SquirrelFunc("BitBlt", &PlayerBlitNative<Blit::Plain>)
      .SquirrelFunc("BitBltPS", &PlayerBlitNative<Blit::Shader>)
      .SquirrelFunc("StretchBlt", &PlayerBlitNative<Blit::Stretch>)
      .Func(
          "DrawLine",
          +[](Player* p, float x1, float y1, float x2, float y2, int argb) { p->DrawLine(x1, y1, x2, y2, argb); })
      .SquirrelFunc("SetRenderTarget", &SetRenderTargetNative)
      .Func(
          "SetBlend", +[](Player* p, int mode, float alpha) { p->SetBlend(mode, alpha); })
      .Func(
          "SetBltOrder", +[](Player* p, int order) { return p->SetBltOrder(order); })
      .SquirrelFunc("CreateResource2D", &CreateResource2DNative)
      .SquirrelFunc("CreateBackbufferSnap", &CreateBackbufferSnapNative)
      .SquirrelFunc("CreateLayerSnap", &CreateLayerSnapNative)
      .SquirrelFunc("CreatePixelShader", &CreatePixelShaderNative)
      .Func(
          "ReleasePixelShader", +[](Player* p, int index) { return static_cast<int>(p->ReleasePixelShader(index)); })
      .Func(
          "SetCurrentPixelShader", +[](Player* p, int index) { return p->SetCurrentPixelShader(index); });
}

}  // namespace Act
