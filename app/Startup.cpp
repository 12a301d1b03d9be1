#include "app/Startup.h"

#include "app/Entry.h"
#include "app/Scene.h"

#include <atomic>
#include <cstdint>
#include <memory>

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

// The graphics object of the run; the current-graphics holder keeps it too.
std::shared_ptr<QV4::Graphics> g_graphics;

// One device-lost notice per loss: set by the first Present that finds the device
// lost, cleared by the reset that ends the handshake. A Present that reported the
// loss again while the UI thread was already handling it would leave a notice
// queued behind the reset, and that notice would start a second, needless reset.
std::atomic<bool> g_deviceLossNoticed{false};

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
  g_graphics = std::move(graphics);
  return true;
}

bool ResetGraphics() {
  if (g_graphics == nullptr || !g_graphics->Reset()) return false;
  g_deviceLossNoticed = false;
  return true;
}

// Act files are read from the packages and written to plain files; acts draw
// through one back end over the device. A run makes it once; it is made again
// only when a later run in the same process has a new device.
void InstallActBackEnd() {
  // Acts are read by the classes registered here; no act is read before this.
  RegisterActClasses();
  Act::CreateActGraphics(nullptr, g_graphics.get());
  const QV4::CurrentGraphics& current = QV4::GetCurrentGraphics();
  if (!current.device) return;
  static std::unique_ptr<Act::CActDX_QVCommon_QV027> backEnd;
  if (!backEnd || backEnd->Device() != current.device->GetDevice9() || backEnd->Graphics() != g_graphics.get()) {
    *Act::GetGraphicsRef() = nullptr;
    backEnd = std::make_unique<Act::CActDX_QVCommon_QV027>(current.device->GetDevice9(), g_graphics.get());
  }
  *Act::GetGraphicsRef() = backEnd.get();
}

// The package set lives until the process ends; readers on any thread hold
// plain pointers into it.
bool LoadPackages() {
  static QV4::PackageFileSystem packages;
  if (!QV4::LoadGamePackages(packages)) return false;
  QV4::SetPackageFileSystem(&packages);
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

void ReleaseGraphics() {
  g_graphics.reset();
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
