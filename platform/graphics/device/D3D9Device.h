#pragma once
// QV4::D3D9Device: the one rendering device of the process with its present
// parameters, its device messages and its device-loss callbacks.
//
// Device messages (create, release, cooperative-level test, reset, screen-mode
// switches) run on the UI thread: the device hands them to the host's "run on the
// UI thread and wait" function (the window's message 2024); without one they run
// on the calling thread.
#include "platform/host/gpu/Device.h"
#include "platform/host/gpu/Display.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct SDL_Window;

namespace QV4 {

// Called when the device is lost and after it has been reset; either may be empty.
struct RestoreCallback {
  std::function<void()> onLost;
  std::function<void()> onRestored;
};
// The registration: dropping the last copy unregisters the pair. It keeps the device alive.
using RestoreToken = std::shared_ptr<RestoreCallback>;

// What the device needs from the program around it; every member may be left empty.
struct DeviceHost {
  // Runs the function on the UI thread and returns its result, at once when called there.
  std::function<int32_t(const std::function<int32_t()>&)> runOnUiThread;
  // Posts the device-lost message (0x10017) to the main window.
  std::function<void()> postDeviceLost;
  // The primary monitor and its modes; defaults to the system's.
  std::function<bool(host::gpu::DisplayInfo*)> queryDisplay;
  // Sizes the window for the new screen mode; defaults to the SDL window's.
  std::function<bool(bool fullscreen, uint32_t width, uint32_t height)> placeWindow;
  host::gpu::BackendKind backend = host::gpu::BackendKind::OpenGL;
  // The shader models a recording backend reports.
  host::gpu::ShaderCaps recordingCaps{0x300, 0x300};
};

// The fullscreen back buffer for a requested size on a monitor: the smallest mode
// as wide as requested and at least as tall as both the requested height and the
// monitor's aspect demands, else that minimum height itself.
struct FullscreenChoice {
  uint32_t width = 0, height = 0;
  uint32_t swapEffect = host::gpu::SWAPEFFECT_DISCARD;
};
FullscreenChoice ChooseFullscreenBackBuffer(uint32_t requestedWidth, uint32_t requestedHeight,
                                            const host::gpu::DisplayInfo& display);

// Device message ids.
enum DeviceMessage : uint32_t {
  kMsgCreate = 0,
  kMsgRelease = 1,
  kMsgTestCooperativeLevel = 2,
  kMsgReset = 3,
  kMsgFullscreen = 4,
  kMsgWindowed = 5,
  kMsgToggle = 6,
};
inline constexpr uint32_t kDeviceCommandMessage = 2024;  // the window message that carries them
inline constexpr uint32_t kDeviceLostMessage = 0x10017;

class ID3D9Device {
 public:
  virtual ~ID3D9Device() = default;
  virtual std::shared_ptr<host::gpu::Device> GetDevice9() const = 0;
  virtual bool Create(SDL_Window* window, uint32_t width, uint32_t height, bool vsync) = 0;
  virtual void Destroy() = 0;
  virtual bool AttachDevice(std::shared_ptr<host::gpu::Device> device) = 0;
  virtual RestoreToken RegisterRestoreCallback(std::function<void()> onLost, std::function<void()> onRestored) = 0;
  virtual void NotifyLost() = 0;
  virtual void NotifyRestore() = 0;
  virtual bool Reset() = 0;
  virtual bool IsFullscreen() const = 0;
  virtual bool SetFullscreen(bool on) = 0;
  virtual bool ToggleFullscreen() = 0;
  virtual void GetScreenSize(uint32_t* width, uint32_t* height) const = 0;
  virtual void GetBackBufferSize(uint32_t* width, uint32_t* height) const = 0;
};

class D3D9Device : public ID3D9Device, public std::enable_shared_from_this<D3D9Device> {
 public:
  explicit D3D9Device(DeviceHost host = {});
  ~D3D9Device() override;

  std::shared_ptr<host::gpu::Device> GetDevice9() const override;
  bool Create(SDL_Window* window, uint32_t width, uint32_t height, bool vsync) override;
  void Destroy() override;
  bool AttachDevice(std::shared_ptr<host::gpu::Device> device) override;
  RestoreToken RegisterRestoreCallback(std::function<void()> onLost, std::function<void()> onRestored) override;
  void NotifyLost() override;
  void NotifyRestore() override;
  bool Reset() override;
  bool IsFullscreen() const override;
  bool SetFullscreen(bool on) override;
  bool ToggleFullscreen() override;
  void GetScreenSize(uint32_t* width, uint32_t* height) const override;
  void GetBackBufferSize(uint32_t* width, uint32_t* height) const override;

  void AddRestoreCallback(RestoreCallback* callback);
  void RemoveRestoreCallback(RestoreCallback* callback);
  size_t RestoreCallbackCount() const;
  // NotifyLost, reset with the current parameters, NotifyRestore; no message, no cooperative test.
  bool ResetDevice();
  // Runs one device message on the UI thread (see DeviceHost) and returns its result.
  int32_t SendMessage(uint32_t id);
  // Runs one device message here; the window's handler of message 2024 calls this.
  int32_t DispatchMessage(uint32_t id);

  host::gpu::PresentParameters GetPresentParameters() const;
  // Test hook: the device reports itself lost until it is reset.
  void SimulateDeviceLost();
  // Posts the device-lost message through the host, when it has one.
  void PostDeviceLost();

 private:
  bool CreateDevice();
  void ReleaseDevice();
  bool ResetWithParameters();
  bool SwitchScreenMode(bool fullscreen);
  bool DesktopFormat(uint32_t* format) const;

  DeviceHost host_;
  SDL_Window* window_ = nullptr;
  bool created_ = false;
  // Written by device messages (UI thread); read by any thread under paramsMutex_.
  mutable std::mutex paramsMutex_;
  std::shared_ptr<host::gpu::Device> device_;
  host::gpu::PresentParameters params_;
  uint32_t requestedWidth_ = 0, requestedHeight_ = 0;

  // The callback list, guarded by callbackMutex_. While the list is being notified
  // the notifying thread may add or drop registrations (they are deferred), so a
  // callback that releases a token does not deadlock.
  mutable std::mutex callbackMutex_;
  std::vector<RestoreCallback*> callbacks_;
  std::atomic<std::thread::id> notifying_{};
};

// The first device created in the process (null when it has been destroyed).
D3D9Device* GetFirstD3D9Device();

}  // namespace QV4
