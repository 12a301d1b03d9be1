/*
 * Owns one rendering device and routes every device operation through numbered messages, which
 * SendMessage hands to the host's UI-thread runner (or runs in place) and DispatchMessage
 * executes. Create fills the present parameters and sends the create message, and Destroy sends
 * release. Reset and the screen-mode switches test the cooperative level, run the lost callbacks,
 * reset the device and then run the restored callbacks. The device pointer, present parameters and
 * requested size are shared with other threads under paramsMutex_. The restore-callback list has
 * its own mutex and a same-thread path so callbacks can register or unregister while they are
 * being notified.
 */
#include "platform/graphics/device/D3D9Device.h"

#include <algorithm>
#include <cstdio>

#include "platform/graphics/device/DeviceBoxTexts.h"
#include "platform/host/window/MessageBox.h"

namespace QV4 {

using namespace host::gpu;

namespace {
// Holds the first device whose Create succeeded; Create sets it only while it is null, and Destroy
// clears it only when it still points at that device.
std::atomic<D3D9Device*> gFirstDevice{nullptr};

constexpr uint32_t kShaderModel2 = 0x200;

void DebugString(const char* text) { std::fputs(text, stderr); }
}  // namespace

D3D9Device* GetFirstD3D9Device() { return gFirstDevice.load(); }

// Worked example: a 1280x720 request on a 1920x1200 monitor gives an aspect height of
// 1280*1200/1920 = 800, so with modes 1280x720 and 1280x800 the result is 1280x800 with
// SWAPEFFECT_COPY. On a 1920x1080 monitor the aspect height is 720, and the 1280x720 mode gives
// DISCARD.
FullscreenChoice ChooseFullscreenBackBuffer(uint32_t reqW, uint32_t reqH, const DisplayInfo& display) {
  // The product is computed in 64 bits so that large widths times heights cannot wrap, and a zero
  // monitor width yields 0, leaving the requested height as the minimum.
  uint32_t aspectHeight =
      display.monitorWidth ? uint32_t(uint64_t(reqW) * display.monitorHeight / display.monitorWidth) : 0;
  uint32_t minHeight = std::max(reqH, aspectHeight);
  uint32_t chosen = 0;
  for (const auto& m : display.modes)
    if (m.width == reqW && m.height >= minHeight && (chosen == 0 || m.height < chosen)) chosen = m.height;
  // When no mode has the requested width and a tall enough height, the minimum height is used even
  // though no display mode matches it.
  if (chosen == 0) chosen = minHeight;
  // DISCARD is chosen only when the buffer height equals the requested height; a taller buffer
  // gets COPY.
  return {reqW, chosen, chosen == reqH ? uint32_t(SWAPEFFECT_DISCARD) : uint32_t(SWAPEFFECT_COPY)};
}

D3D9Device::D3D9Device(DeviceHost host) : host_(std::move(host)) {
  // Without a host query, the system display query is used, so queryDisplay is never empty after
  // construction.
  if (!host_.queryDisplay) host_.queryDisplay = [](DisplayInfo* out) { return QueryDisplay(out); };
}

D3D9Device::~D3D9Device() { Destroy(); }

std::shared_ptr<Device> D3D9Device::GetDevice9() const {
  std::lock_guard lock(paramsMutex_);
  return device_;
}

PresentParameters D3D9Device::GetPresentParameters() const {
  std::lock_guard lock(paramsMutex_);
  return params_;
}

bool D3D9Device::DesktopFormat(uint32_t* format) const {
  DisplayInfo info;
  // The display query is made only so that failure can be reported; the format itself is fixed and
  // does not depend on the result.
  if (!host_.queryDisplay(&info)) return false;
  // Desktops here are 24-bit colour; the back buffer's alpha is not shown.
  *format = FMT_X8R8G8B8;
  return true;
}

bool D3D9Device::Create(SDL_Window* window, uint32_t width, uint32_t height, bool vsync) {
  uint32_t format;
  if (!DesktopFormat(&format)) return false;
  window_ = window;
  PresentParameters p;
  // When either dimension is zero, the window's current size is used for the back buffer, while
  // requestedWidth_ and requestedHeight_ still hold the values as passed.
  if (width && height) {
    p.backBufferWidth = width;
    p.backBufferHeight = height;
  } else {
    WindowSize(window, &p.backBufferWidth, &p.backBufferHeight);
  }
  p.backBufferFormat = format;
  p.backBufferCount = 1;
  p.swapEffect = SWAPEFFECT_DISCARD;
  p.windowed = true;
  p.enableAutoDepthStencil = true;
  p.autoDepthStencilFormat = FMT_D24S8;
  p.flags = kPresentFlagDiscardDepthStencil;
  p.refreshRate = 0;
  p.presentationInterval = vsync ? kPresentIntervalOne : kPresentIntervalImmediate;
  {
    std::lock_guard lock(paramsMutex_);
    params_ = p;
    requestedWidth_ = width;
    requestedHeight_ = height;
  }
  created_ = true;
  // The create message returns 1 only when CreateDevice produced a device; on failure the release
  // message clears any partial state and created_ goes back to false.
  if (SendMessage(kMsgCreate) > 0) {
    D3D9Device* none = nullptr;
    gFirstDevice.compare_exchange_strong(none, this);
    return true;
  }
  SendMessage(kMsgRelease);
  created_ = false;
  return false;
}

void D3D9Device::Destroy() {
  if (!created_) return;
  D3D9Device* self = this;
  gFirstDevice.compare_exchange_strong(self, nullptr);
  SendMessage(kMsgRelease);
  created_ = false;
}

// No message is sent: the given device is adopted directly, its own present parameters become
// params_, and this device is not registered as the first device.
bool D3D9Device::AttachDevice(std::shared_ptr<Device> device) {
  if (!device) return false;
  std::lock_guard lock(paramsMutex_);
  device_ = std::move(device);
  params_ = device_->GetPresentParameters();
  created_ = true;
  return true;
}

// This requires the object to be owned by a shared_ptr, because shared_from_this throws otherwise.
// The token's deleter unregisters the callback and then frees it, and it holds the device alive
// until the last token copy is gone.
RestoreToken D3D9Device::RegisterRestoreCallback(std::function<void()> onLost, std::function<void()> onRestored) {
  auto* callback = new RestoreCallback{std::move(onLost), std::move(onRestored)};
  AddRestoreCallback(callback);
  auto self = shared_from_this();
  return RestoreToken(callback, [self](RestoreCallback* c) {
    self->RemoveRestoreCallback(c);
    delete c;
  });
}

void D3D9Device::AddRestoreCallback(RestoreCallback* callback) {
  // During NotifyLost or NotifyRestore, the notifying thread already holds callbackMutex_, so
  // locking it again would deadlock. Entries added on this path are appended past the loop's fixed
  // count and are not called in the current pass.
  if (notifying_.load() == std::this_thread::get_id()) {  // lock already held by this thread
    if (std::find(callbacks_.begin(), callbacks_.end(), callback) == callbacks_.end()) callbacks_.push_back(callback);
    return;
  }
  std::lock_guard lock(callbackMutex_);
  if (std::find(callbacks_.begin(), callbacks_.end(), callback) == callbacks_.end()) callbacks_.push_back(callback);
}

void D3D9Device::RemoveRestoreCallback(RestoreCallback* callback) {
  if (notifying_.load() == std::this_thread::get_id()) {
    // Mark, do not erase: the notification loop is walking the list.
    auto it = std::find(callbacks_.begin(), callbacks_.end(), callback);
    if (it != callbacks_.end()) *it = nullptr;
    return;
  }
  std::lock_guard lock(callbackMutex_);
  callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), callback), callbacks_.end());
}

size_t D3D9Device::RestoreCallbackCount() const {
  std::lock_guard lock(callbackMutex_);
  return callbacks_.size();
}

void D3D9Device::NotifyLost() {
  std::lock_guard lock(callbackMutex_);
  notifying_ = std::this_thread::get_id();
  // n is fixed before the loop, so callbacks appended during the pass are skipped, and entries
  // nulled during the pass are skipped by the null check.
  for (size_t i = 0, n = callbacks_.size(); i < n; ++i)
    if (callbacks_[i] && callbacks_[i]->onLost) callbacks_[i]->onLost();
  // This sweeps out the entries that RemoveRestoreCallback nulled while the loop was running.
  callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), nullptr), callbacks_.end());
  notifying_ = std::thread::id{};
}

void D3D9Device::NotifyRestore() {
  std::lock_guard lock(callbackMutex_);
  notifying_ = std::this_thread::get_id();
  for (size_t i = 0, n = callbacks_.size(); i < n; ++i)
    if (callbacks_[i] && callbacks_[i]->onRestored) callbacks_[i]->onRestored();
  callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), nullptr), callbacks_.end());
  notifying_ = std::thread::id{};
}

// These return true only when the dispatched message reports success, that is, a positive result.
bool D3D9Device::Reset() { return SendMessage(kMsgReset) > 0; }
bool D3D9Device::SetFullscreen(bool on) { return SendMessage(on ? kMsgFullscreen : kMsgWindowed) > 0; }
bool D3D9Device::ToggleFullscreen() { return SendMessage(kMsgToggle) > 0; }

bool D3D9Device::IsFullscreen() const {
  std::lock_guard lock(paramsMutex_);
  return !params_.windowed;
}

// This reports the size given to Create (possibly 0), not the back-buffer size, which can differ
// in fullscreen.
void D3D9Device::GetScreenSize(uint32_t* width, uint32_t* height) const {
  std::lock_guard lock(paramsMutex_);
  if (width) *width = requestedWidth_;
  if (height) *height = requestedHeight_;
}

void D3D9Device::GetBackBufferSize(uint32_t* width, uint32_t* height) const {
  std::lock_guard lock(paramsMutex_);
  if (width) *width = params_.backBufferWidth;
  if (height) *height = params_.backBufferHeight;
}

bool D3D9Device::ResetDevice() {
  auto device = GetDevice9();
  if (!device) return false;
  NotifyLost();
  // When Reset fails, the lost callbacks have run but the restored ones have not, so listeners
  // remain in their lost state.
  if (device->Reset(GetPresentParameters()) != kOk) return false;
  NotifyRestore();
  return true;
}

void D3D9Device::SimulateDeviceLost() {
  if (auto d = GetDevice9()) d->SimulateLoss();
}

void D3D9Device::PostDeviceLost() {
  if (host_.postDeviceLost) host_.postDeviceLost();
}

int32_t D3D9Device::SendMessage(uint32_t id) {
  // The message runs on the UI thread through the host runner; without a runner it runs on the
  // calling thread.
  if (host_.runOnUiThread) return host_.runOnUiThread([this, id] { return DispatchMessage(id); });
  return DispatchMessage(id);
}

int32_t D3D9Device::DispatchMessage(uint32_t id) {
  switch (id) {
    case kMsgCreate:
      return CreateDevice() ? 1 : 0;
    case kMsgRelease:
      ReleaseDevice();
      return 0;
    case kMsgTestCooperativeLevel: {
      auto d = GetDevice9();
      // A missing device reports a driver-internal error, which makes the reset and mode-switch
      // paths refuse to reset.
      return int32_t(d ? d->TestCooperativeLevel() : kErrDriverInternal);
    }
    case kMsgReset:
      return ResetWithParameters() ? 1 : 0;
    case kMsgFullscreen:
      return SwitchScreenMode(true) ? 1 : 0;
    case kMsgWindowed:
      return SwitchScreenMode(false) ? 1 : 0;
    case kMsgToggle:
      return SwitchScreenMode(!IsFullscreen()) ? 1 : 0;
    // Unknown message ids do nothing and report failure.
    default:
      return 0;
  }
}

bool D3D9Device::CreateDevice() {
  DeviceOptions o;
  o.backend = host_.backend;
  o.window = window_;
  o.params = GetPresentParameters();
  o.recordingCaps = host_.recordingCaps;
  std::string error;
  auto device = Device::Create(o, &error);
  if (!device) {
    std::fprintf(stderr, "graphics device: %s\n", error.c_str());
    return false;
  }
  // Below shader model 2.0 the engine's effects may draw wrongly: say so, then go on.
  // The limits are known only once a context exists, so the warning follows the
  // creation; a device that cannot be made at all is reported by its caller.
  const ShaderCaps caps = device->GetShaderCaps();
  // The warning is only shown, and creation still succeeds when the shader versions are low.
  if (caps.vertexShaderVersion < kShaderModel2 || caps.pixelShaderVersion < kShaderModel2) {
    host::ShowMessageBox(WindowIdOf(window_), kLowShaderModelText, kLowShaderModelCaption, host::kMessageBoxOk);
  }
  // device_ is published only after the capability check, so readers never see a device that is
  // still being checked.
  std::lock_guard lock(paramsMutex_);
  device_ = std::move(device);
  return true;
}

void D3D9Device::ReleaseDevice() {
  std::shared_ptr<Device> device;
  {
    std::lock_guard lock(paramsMutex_);
    // The device is swapped out under the lock but released when the local goes out of scope, so
    // its destructor runs after paramsMutex_ is unlocked.
    device.swap(device_);
  }
}

bool D3D9Device::ResetWithParameters() {
  uint32_t level = uint32_t(DispatchMessage(kMsgTestCooperativeLevel));
  // A reset is attempted only when the device is usable or is waiting for a reset; a device that
  // is still lost makes this return false.
  if (level != kOk && level != kErrDeviceNotReset) return false;
  auto device = GetDevice9();
  // The lost callbacks run before Reset so that listeners drop their device-bound objects first.
  NotifyLost();
  PresentParameters p = GetPresentParameters();
  if (device->Reset(p) != kOk) return false;
  NotifyRestore();
  DebugString("restore\n");
  return true;
}

bool D3D9Device::SwitchScreenMode(bool fullscreen) {
  PresentParameters p = GetPresentParameters();
  // Example: a fullscreen request while params_.windowed is false returns true without any reset.
  if (p.windowed == !fullscreen) return true;
  uint32_t reqW, reqH;
  GetScreenSize(&reqW, &reqH);
  if (fullscreen) {
    DisplayInfo info;
    if (!host_.queryDisplay(&info)) return false;
    // In fullscreen the width stays at the requested width, and only the height and swap effect
    // are chosen from the monitor's modes.
    FullscreenChoice c = ChooseFullscreenBackBuffer(reqW, reqH, info);
    p.backBufferWidth = c.width;
    p.backBufferHeight = c.height;
    p.backBufferFormat = FMT_X8R8G8B8;
    p.swapEffect = c.swapEffect;
    p.windowed = false;
  } else {
    uint32_t format;
    if (!DesktopFormat(&format)) return false;
    p.backBufferWidth = reqW;
    p.backBufferHeight = reqH;
    p.backBufferFormat = format;
    p.swapEffect = SWAPEFFECT_DISCARD;
    p.windowed = true;
  }
  uint32_t level = uint32_t(DispatchMessage(kMsgTestCooperativeLevel));
  if (level != kOk && level != kErrDeviceNotReset) return false;
  auto device = GetDevice9();
  NotifyLost();
  if (device->Reset(p) != kOk) return false;
  {
    // params_ is replaced only after a successful Reset, so after a failure IsFullscreen and the
    // back-buffer size still describe the old mode.
    std::lock_guard lock(paramsMutex_);
    params_ = p;
  }
  NotifyRestore();
  DebugString("restore\n");
  // The window is resized only after the device has been reset and the listeners restored.
  if (host_.placeWindow)
    host_.placeWindow(fullscreen, p.backBufferWidth, p.backBufferHeight);
  else
    PlaceWindow(window_, fullscreen, p.backBufferWidth, p.backBufferHeight);
  return true;
}

}  // namespace QV4
