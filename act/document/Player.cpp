// The player's staging, act time, per-update step, sleep and suspension.

#include "act/document/Player.h"

#include <chrono>
#include <thread>

#include "platform/actgraphics/ActGraphics.h"
#include "platform/host/window/Clock.h"

namespace Act {

namespace {

std::atomic<bool> g_renderWhenNotStaged{false};
std::atomic<bool> g_ignoreSuspendResume{false};

constexpr size_t kCommandReserve = 1024;

}  // namespace

void Player::SetRenderWhenNotStaged(bool on) { g_renderWhenNotStaged.store(on); }
bool Player::RenderWhenNotStaged() { return g_renderWhenNotStaged.load(); }
void Player::SetIgnoreSuspendResume(bool on) { g_ignoreSuspendResume.store(on); }
bool Player::IgnoreSuspendResume() { return g_ignoreSuspendResume.load(); }

Player::Player(ActController* c) : controller(c) {}

Player::~Player() {
  EndStage();
  Detach();
  findEntries.clear();
  ClearQueues();
  {
    std::lock_guard<std::recursive_mutex> layers(layerLock);
    retiredLayers.clear();
    renderList.clear();
  }
  retiredCopies.clear();
  frame = DrawFrame();
  {
    std::lock_guard<std::recursive_mutex> swap(swapLock);
    pixelShaders.clear();
  }
  workingController.reset();
  workingData.reset();
}

int Player::ResolutionMs() const {
  const ActData* data = controller ? controller->GetData() : nullptr;
  // A document without a positive resolution would divide by zero: one millisecond per frame.
  return data && data->resolutionMs > 0 ? data->resolutionMs : 1;
}

void Player::ClearQueues() {
  std::lock_guard<std::recursive_mutex> queue(queueLock);
  std::lock_guard<std::recursive_mutex> swap(swapLock);
  incomingCommands.clear();
  swappedCommands.clear();
  renderCommands.clear();
}

void Player::RetireWorkingCopy() {
  if (!workingData && !workingController) return;
  // The draw thread's list points into the old copy: it draws nothing until it rebuilds it.
  {
    std::lock_guard<std::recursive_mutex> layers(layerLock);
    renderList.clear();
  }
  retiredCopies.emplace_back(std::move(workingData), std::move(workingController));
  if (scriptCallDepth == 0) retiredCopies.clear();
}

void Player::EndScriptCall() {
  if (--scriptCallDepth == 0) retiredCopies.clear();
}

HRESULT Player::BeginStage(int time) {
  // queueLock before swapLock, as everywhere else.
  {
    std::lock_guard<std::recursive_mutex> queue(queueLock);
    std::lock_guard<std::recursive_mutex> swap(swapLock);
    swappedCommands.clear();
    swappedCommands.reserve(kCommandReserve);
    incomingCommands.clear();
    incomingCommands.reserve(kCommandReserve);
    renderCommands.clear();
  }
  stageGeneration.fetch_add(1);
  ++scriptCallDepth;
  HRESULT result = E_FAIL;
  {
    std::lock_guard<std::recursive_mutex> layers(layerLock);
    ActData* loaded = controller ? controller->GetData() : nullptr;
    if (loaded) loaded->RestoreTextures();

    Sqrat::Object global, resources;
    if (!staging.load() && loaded && vm && actTable.GetType() == OT_TABLE) {
      global = actTable.GetSlot("global");
      resources = actTable.GetSlot("resource");
    }
    if (global.GetType() == OT_TABLE && resources.GetType() == OT_TABLE) {
      if (time >= 0) SetCurrentTime(time);

      ActData* copy = loaded->Clone();
      RetireWorkingCopy();
      workingData.reset(copy);
      workingController = std::make_unique<ActController>(workingData.get());
      layersHeldCommands = true;  // the new copy's layers are handed over at the first update
      BindActProperties(workingData.get());
      if (workingData) {
        // The copy starts at the key frames the loaded document was seeked to.
        const auto& from = loaded->layers;
        auto& to = workingData->layers;
        for (size_t i = 0; i < from.size() && i < to.size(); ++i)
          if (from[i] && to[i] && from[i]->layerID == to[i]->layerID) to[i]->currentKeyIndex = from[i]->currentKeyIndex;
      }
      if (workingData) {
        // Held: a resource's hooks may run scripts that delete resources.
        const ResourceList staged = workingData->resources;
        for (const std::shared_ptr<Resource>& r : staged) {
          if (!r) continue;
          r->BindToTable(resources, nullptr);
          r->OnBeginStage(time);
        }
        const std::vector<std::shared_ptr<Layer>> roots = workingData->layers;
        for (const std::shared_ptr<Layer>& layer : roots) {
          if (!layer || layer->parentID >= 0) continue;
          layer->BindScript(actTable);
          if (!layer->keyFrames.empty() && layer->keyFrames.front() && layer->keyFrames.front()->layout)
            layer->keyFrames.front()->layout->BindScript();
        }
      }
      staging.store(true);
      result = S_OK;
      if (workingData) workingData->globalScript.Run(global);
      if (Failed(loaded->globalScript.CallInit())) {
        EndStage();
        result = E_FAIL;
      } else {
        // Held: an Init may delete layers or stage the act again.
        const std::vector<std::shared_ptr<Layer>> all =
            workingData ? workingData->layers : std::vector<std::shared_ptr<Layer>>();
        // Children's script tables delegate to their parents': a layer whose script defines no
        // callback takes its parent's look-ups while no callback has run in between.
        CallbackBindingRun bindings;
        for (const std::shared_ptr<Layer>& layer : all) {
          if (!layer) continue;
          if (Failed(layer->script.CallInit())) {
            EndStage();
            result = E_FAIL;
            break;
          }
        }
      }
    }
  }
  EndScriptCall();
  return result;
}

HRESULT Player::EndStage() {
  if (!staging.exchange(false)) return E_FAIL;
  stageGeneration.fetch_add(1);
  if (workingData) {
    const ResourceList staged = workingData->resources;
    for (const std::shared_ptr<Resource>& r : staged)
      if (r) r->OnEndStage();
  }
  BindActProperties(nullptr);
  ClearQueues();
  if (workingData) {
    std::lock_guard<std::recursive_mutex> layers(layerLock);
    const std::vector<std::shared_ptr<Layer>> all = workingData->layers;
    const ScriptNames* names = vm ? &ScriptNamesOf(vm) : nullptr;
    LayerMemberHandles members;
    const bool haveMembers = vm && Layer::MemberHandlesOf(vm, &members);
    for (const std::shared_ptr<Layer>& layer : all) {
      if (!layer) continue;
      // The act's layers are bound in its VM: its names and member handles serve them all.
      if (names && layer->scriptObject.GetVM() == vm)
        layer->UnbindScript(*names, haveMembers ? &members : nullptr);
      else
        layer->UnbindScript();
    }
    workingData->globalScript.ReleaseCallbacks();
  }
  return S_OK;
}

HRESULT Player::Update() {
  if (suspended.load()) return S_OK;
  if (!staging.load() || !workingController) return E_FAIL;

  // Hand-over: what scripts queued since the last update, the player's and every layer's, goes
  // to the draw thread. The commands replaced (and what they keep alive) go here, on the script
  // thread.
  {
    std::lock_guard<std::recursive_mutex> queue(queueLock);
    std::lock_guard<std::recursive_mutex> swap(swapLock);
    swappedCommands.swap(incomingCommands);
    incomingCommands.clear();
    const uint64_t epoch = Layer::QueueEpoch();
    if (workingData && (epoch != layerQueueEpochSeen || layersHeldCommands)) {
      bool held = false;
      for (const std::shared_ptr<Layer>& layer : workingData->layers)
        if (layer && layer->SwapQueue()) held = true;
      layersHeldCommands = held;
      layerQueueEpochSeen = epoch;
    }
  }

  // Retire step: the draw thread has rebuilt its list without the retired layers, so they can
  // die here, on the script thread.
  {
    std::shared_ptr<void> graphics;
    bool release = false;
    {
      std::lock_guard<std::recursive_mutex> layers(layerLock);
      release = retireState == 1;
    }
    if (release) {
      graphics = LockGraphics();
      std::vector<std::shared_ptr<Layer>> dying;
      {
        std::lock_guard<std::recursive_mutex> layers(layerLock);
        dying.swap(retiredLayers);
        retireState = 2;
      }
      // Their script tables delegate up the act's tables: cut that before they go.
      for (const std::shared_ptr<Layer>& layer : dying)
        if (layer) layer->UnbindScript();
      dying.clear();
    }
  }

  // Sleep gate, safe across the clock's wrap.
  if (sleeping.load()) {
    if (static_cast<int32_t>(sleepDeadline.load() - timeGetTime()) >= 0) return S_OK;
    sleeping.store(false);
  }

  ++scriptCallDepth;
  HRESULT result = S_OK;
  if (workingData) workingData->globalScript.CallUpdate();
  if (workingData) {
    const ResourceList staged = workingData->resources;
    for (const std::shared_ptr<Resource>& r : staged)
      if (r) r->OnUpdate(currentTime.load());
  }
  // The count is read again before each layer: scripts add and delete layers. workingData is
  // the document of workingController (they are replaced together).
  for (size_t i = 0; workingController && i < workingData->layers.size(); ++i) {
    if (!staging.load()) continue;
    // Not copied: a layer its own script deletes is kept by retiredLayers, and a working copy
    // its script replaces by retiredCopies, until this call has returned.
    Layer* layer = workingData->layers[i].get();
    if (!layer) break;
    const size_t count = workingData->layers.size();
    if (i + 2 < count && workingData->layers[i + 2]) workingData->layers[i + 2]->PrefetchForUpdate();
    if (i + 1 < count && workingData->layers[i + 1]) workingData->layers[i + 1]->PrefetchUpdateCallee();
    if (Failed(layer->Update())) {
      result = E_FAIL;
      break;
    }
  }
  EndScriptCall();
  return result;
}

HRESULT Player::SetCurrentTime(int ms) { return SetCurrentFrame(ms / ResolutionMs()); }

HRESULT Player::SetCurrentFrame(int frame) {
  if (frame < 0) frame = 0;
  ActController* source = staging.load() ? workingController.get() : controller;
  if (!source || !source->GetData()) return S_OK;
  std::lock_guard<std::recursive_mutex> layers(layerLock);
  ActData* data = source->GetData();
  int ended = 0;
  // Held: seeking applies key frames, which may replace what the list holds.
  const std::vector<std::shared_ptr<Layer>> all = data->layers;
  for (const std::shared_ptr<Layer>& layer : all)
    if (layer && layer->SeekFrame(frame, data->resources) == 1) ++ended;
  currentTime.store(static_cast<int32_t>(static_cast<uint32_t>(frame) * static_cast<uint32_t>(ResolutionMs())));
  if (!all.empty() && ended == static_cast<int>(all.size())) {
    const ActData* loaded = controller ? controller->GetData() : nullptr;
    if (loaded && loaded->loop) return frame == 0 ? 1 : SetCurrentFrame(0);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT Player::IncrementFrame() {
  // Wrapping addition: act time near the top of the range must not overflow.
  const uint32_t next = static_cast<uint32_t>(currentTime.load()) + static_cast<uint32_t>(ResolutionMs());
  return SetCurrentTime(static_cast<int32_t>(next));
}

uint32_t Player::timeGetTime() const { return host::Milliseconds(); }

void Player::Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint32_t Player::SleepTo(uint32_t ms) {
  const uint32_t deadline = timeGetTime() + ms;
  sleepDeadline.store(deadline);
  sleeping.store(true);
  return deadline;
}

void Player::Suspend() {
  if (IgnoreSuspendResume()) return;
  std::shared_ptr<void> graphics = LockGraphics();
  {
    std::lock_guard<std::recursive_mutex> layers(layerLock);
    renderList.clear();
  }
  ClearQueues();
  suspended.store(true);
  if (workingData) {
    workingData->ReleaseTextures();
    for (const std::shared_ptr<Layer>& layer : workingData->layers) {
      if (!layer) continue;
      for (const KeyFramePtr& key : layer->keyFrames)
        if (key && key->layout) key->layout->ReleaseGlyphCache();
    }
  }
  if (ActData* loaded = controller ? controller->GetData() : nullptr) loaded->ReleaseTextures();
}

void Player::Resume() {
  if (IgnoreSuspendResume()) return;
  std::shared_ptr<void> graphics = LockGraphics();
  {
    std::lock_guard<std::recursive_mutex> layers(layerLock);
    renderList.clear();
  }
  ClearQueues();
  sleeping.store(false);
  sleepDeadline.store(0);
  if (workingData) workingData->RestoreTextures();
  suspended.store(false);
}

void Player::BindActProperties(ActData* data) {
  if (!data) {
    actPropertyRefs = ActPropertyRefs();
    return;
  }
  actPropertyRefs.marginLeft = &data->marginLeft;
  actPropertyRefs.marginRight = &data->marginRight;
  actPropertyRefs.marginTop = &data->marginTop;
  actPropertyRefs.marginBottom = &data->marginBottom;
  actPropertyRefs.offsetX = &data->offsetX;
  actPropertyRefs.offsetY = &data->offsetY;
  actPropertyRefs.visible = &data->visible;
  actPropertyRefs.resolutionMs = &data->resolutionMs;
  actPropertyRefs.screenWidth = &data->screenWidth;
  actPropertyRefs.screenHeight = &data->screenHeight;
  actPropertyRefs.stName = &data->stName;
  actPropertyRefs.templateLayerID = &data->templateLayerID;
}

void Player::NoteRenderListRebuilt() {
  std::lock_guard<std::recursive_mutex> layers(layerLock);
  if (retireState == 0) retireState = 1;
}

}  // namespace Act
