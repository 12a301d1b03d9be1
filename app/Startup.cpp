#include "app/Startup.h"

#include "app/Entry.h"
#include "app/Scene.h"

#include <SDL.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "act/document/ActData.h"
#include "act/layouts/registry/LayoutClasses.h"
#include "platform/actgraphics/ActGraphics.h"
#include "platform/actgraphics/CActDX_QVCommon.h"
#include "platform/files/PackageFileSystem.h"
#include "platform/graphics/device/D3D9Device.h"
#include "platform/graphics/device/Graphics.h"
#include "platform/graphics/mesh/Mesh.h"
#include "platform/graphics/resources/D3D9Resource.h"
#include "platform/host/window/Window.h"
#include "tilemap/TileMapClasses.h"

namespace app {
namespace {

// What the game threads draw with: the graphics object of the run (the
// current-graphics holder keeps it too) and the act back end over its device.
// Shut-down releases both after the threads have stopped. The holder itself is
// never destroyed, so no exit handler can free them under a thread that still runs.
struct DrawingObjects {
  std::shared_ptr<QV4::Graphics> graphics;
  std::unique_ptr<Act::CActDX_QVCommon_QV027> actBackEnd;
  std::mutex graphicsLock;  // the device-loss timer reads `graphics` off the UI thread
  SDL_TimerID lossTimer = 0;
};

DrawingObjects& Drawing() {
  static auto* objects = new DrawingObjects;
  return *objects;
}

// One device-lost notice per loss: set by the first Present that finds the device
// lost, cleared by the reset that ends the handshake. A Present that reported the
// loss again while the UI thread was already handling it would leave a notice
// queued behind the reset, and that notice would start a second, needless reset.
std::atomic<bool> g_deviceLossNoticed{false};

// SIGUSR1 marks the device lost, as a driver reset would: a way to exercise the
// device-loss handshake of a running game from outside. The signal only raises
// a flag; a timer hands it to the device, whose state is guarded by its own lock.
std::atomic<bool> g_deviceLossRequested{false};
constexpr Uint32 kLossCheckMs = 50;

extern "C" void RequestDeviceLoss(int) { g_deviceLossRequested = true; }

Uint32 CheckDeviceLossRequest(Uint32 interval, void*) {
  if (!g_deviceLossRequested.exchange(false)) return interval;
  DrawingObjects& drawing = Drawing();
  std::lock_guard lock(drawing.graphicsLock);
  if (drawing.graphics != nullptr) {
    if (const auto device = drawing.graphics->GetDevice()) device->SimulateDeviceLost();
  }
  return interval;
}

// The handler goes in before the window shows: whoever sees the window may send
// the signal, and until then its default action would end the process. A request
// that comes before the device exists is handed over once the timer starts.
void WatchDeviceLossSignal() {
  struct sigaction action {};
  action.sa_handler = &RequestDeviceLoss;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, nullptr);
}

void StartDeviceLossTimer() {
  DrawingObjects& drawing = Drawing();
  if (drawing.lossTimer != 0) return;
  drawing.lossTimer = SDL_AddTimer(kLossCheckMs, &CheckDeviceLossRequest, nullptr);
}

// Device commands run on the UI thread: they travel as message 2024 whose
// wParam points at the command, and the window's filter runs it.
bool InitializeGraphics(GameWindow& window) {
  const host::WindowId id = window.GetHandle();
  g_deviceLossNoticed = false;
  window.Host().AddMessageFilter([](std::uint32_t message, host::WParam wParam, host::LParam, host::LResult& result) {
    if (message != host::wm::kDeviceCommand) return false;
    result = (*reinterpret_cast<const std::function<std::int32_t()>*>(wParam))();
    return true;
  });
  QV4::DeviceHost deviceHost;
  deviceHost.runOnUiThread = [id](const std::function<std::int32_t()>& command) -> std::int32_t {
    host::LResult result = 0;
    // A window that is gone answers nothing: the command failed.
    if (!host::SendMessage(id, host::wm::kDeviceCommand, reinterpret_cast<host::WParam>(&command), 0, &result))
      return 0;
    return static_cast<std::int32_t>(result);
  };
  deviceHost.postDeviceLost = [id] {
    if (g_deviceLossNoticed.exchange(true)) return;
    if (!host::IsMessagePosted(id, host::wm::kDeviceLost)) host::PostMessage(id, host::wm::kDeviceLost, 0, 0);
  };

  QV4::InstallResourceFactory();
  QV4::InstallMeshLoaders();
  auto graphics = QV4::CreateGraphics();
  graphics->SetDeviceHost(std::move(deviceHost));
  if (!graphics->Initialize(window.Host().GetSdlWindow(), kClientWidth, kClientHeight, true)) return false;
  QV4::SetCurrentGraphics(graphics);
  {
    std::lock_guard lock(Drawing().graphicsLock);
    Drawing().graphics = std::move(graphics);
  }
  StartDeviceLossTimer();
  return true;
}

bool ResetGraphics() {
  const auto& graphics = Drawing().graphics;
  if (graphics == nullptr || !graphics->Reset()) return false;
  g_deviceLossNoticed = false;
  return true;
}

// Act files are read from the packages and written to plain files; acts draw
// through one back end over the run's device.
void InstallActBackEnd() {
  // Acts are read by the classes registered here; no act is read before this.
  RegisterActClasses();
  DrawingObjects& drawing = Drawing();
  Act::CreateActGraphics(nullptr, drawing.graphics.get());
  const QV4::CurrentGraphics& current = QV4::GetCurrentGraphics();
  if (!current.device) return;
  *Act::GetGraphicsRef() = nullptr;
  drawing.actBackEnd =
      std::make_unique<Act::CActDX_QVCommon_QV027>(current.device->GetDevice9(), drawing.graphics.get());
  *Act::GetGraphicsRef() = drawing.actBackEnd.get();
}

// The package set lives until the process ends; readers on any thread hold
// plain pointers into it.
bool LoadPackages() {
  static auto* packages = new QV4::PackageFileSystem;
  if (!QV4::LoadGamePackages(*packages)) return false;
  QV4::SetPackageFileSystem(packages);
  return true;
}

// The scene: the script world over the main window's 1280 x 720 client area.
SceneHandle CreateScene(GameWindow& window) {
  return MakeSceneHandle(std::make_shared<CScene>(&window, kClientWidth, kClientHeight));
}

void SetBootStrings(SceneHandle& handle) {
  auto scene = std::dynamic_pointer_cast<CScene>(handle.loop);
  if (!scene) return;
  scene->SetBootScript(kBootScript);
  scene->SetStartScript(kStartScript);
}

// The act back end draws on the graphics object's device, so it goes first.
void ReleaseGraphics() {
  DrawingObjects& drawing = Drawing();
  if (*Act::GetGraphicsRef() == drawing.actBackEnd.get()) *Act::GetGraphicsRef() = nullptr;
  drawing.actBackEnd.reset();
  {
    std::lock_guard lock(drawing.graphicsLock);
    drawing.graphics.reset();
  }
  QV4::SetCurrentGraphics(nullptr);
}

}  // namespace

void RegisterActClasses() {
  Act::RegisterDocumentClasses();
  Act::RegisterLayoutClasses();
  ActEx::RegisterTileMapClasses();
}

StartupStages StartupStages::Default() {
  StartupStages stages;
  stages.watchSignals = &WatchDeviceLossSignal;
  stages.initializeGraphics = &InitializeGraphics;
  stages.resetGraphics = &ResetGraphics;
  stages.installActBackEnd = &InstallActBackEnd;
  stages.loadPackages = &LoadPackages;
  stages.createScene = &CreateScene;
  stages.setBootStrings = &SetBootStrings;
  stages.releaseGraphics = &ReleaseGraphics;
  return stages;
}

}  // namespace app
