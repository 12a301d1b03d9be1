#include "app/Entry.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/BoxTexts.h"
#include "app/CursorAutoHide.h"
#include "platform/host/font/Font.h"
#include "platform/host/window/Clock.h"
#include "platform/host/window/MessageBox.h"
#include "platform/host/window/Process.h"
#include "platform/host/window/Window.h"

namespace app {
namespace {

constexpr int kDeviceLostRetryMs = 10;

// Everything the entry keeps for the life of the run.
struct Application {
  StartupStages stages;
  GameWindow window;
  SceneHandle scene;
  std::unique_ptr<CursorAutoHide> cursor;
  bool closing = false;  // a close arrived while the game loop ran; shut-down destroys the window
};

Application* g_application = nullptr;

// How start-up ended.
enum class StartUpResult {
  Started,
  Refused,  // a box said why: the run ends with 1
  Closed,   // another client destroyed the window, which failed a step that needs it: a close, with 0
};

// A refusal that has nothing to do with the window keeps its box, the window's
// going or not.
StartUpResult FailWithBox(host::WindowId owner, const char* text, const char* caption) {
  host::ShowMessageBox(owner, text, caption, host::kMessageBoxIconError);
  return StartUpResult::Refused;
}

// A step that needs the window (making it, the device on it) fails when another
// client has destroyed it: that failure was a close, with no box.
StartUpResult FailOnWindow(host::WindowId owner, const char* text, const char* caption) {
  if (host::WindowDestroyedElsewhere()) return StartUpResult::Closed;
  return FailWithBox(owner, text, caption);
}

// The small icon: a 32 x 32 dark badge with a light diamond.
void SetWindowIcon(host::Window& window) {
  constexpr int kSize = 32;
  std::array<std::uint32_t, kSize * kSize> pixels{};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const int distance = std::abs(x * 2 + 1 - kSize) + std::abs(y * 2 + 1 - kSize);
      pixels[static_cast<std::size_t>(y * kSize + x)] = distance < kSize - 8 ? 0xFFE8E0F0u : 0xFF202030u;
    }
  }
  window.SetIcon(pixels.data(), kSize, kSize);
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return path;
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void RegisterHandlers(Application& app) {
  GameWindow& window = app.window;
  const host::WindowId id = window.GetHandle();

  window.AddHandler(host::wm::kSysKeyDown, [&app, id](host::WParam key, host::LParam) {
    if (key == static_cast<host::WParam>(host::vk::kReturn)) {
      if (app.scene && app.scene.toggleScreenMode) app.scene.toggleScreenMode();
    } else if (key == static_cast<host::WParam>(host::vk::kF4)) {
      host::SendMessage(id, host::wm::kClose, 0, 0);
    }
    // Every system key counts as handled: no menu opens on Alt or F10.
    return true;
  });
  window.AddHandler(host::wm::kClose, [&app, id](host::WParam, host::LParam) {
    host::DebugOutput("OnClose\n");
    // The draw thread presents to this window until the game loop stops, so while
    // it runs the window must outlive it: the loop ends here and shut-down destroys
    // the window once nothing draws any more. A close sent by a game thread
    // (ExitApp) lands here too, and must not wait for that thread.
    if (app.scene && app.scene.loop->IsRunning()) {
      app.closing = true;
      host::PostQuitMessage(0);
      return true;
    }
    host::DestroyWindow(id);
    return false;
  });
  window.AddHandler(host::wm::kDestroy, [](host::WParam, host::LParam) {
    host::DebugOutput("OnDestroy\n");
    host::PostQuitMessage(0);
    return false;
  });
  window.AddHandler(host::wm::kMouseMove, [&app](host::WParam, host::LParam position) {
    app.cursor->OnMouseMove(host::LowWord(position), host::HighWord(position));
    return false;
  });
  window.AddHandler(host::wm::kTimer, [&app](host::WParam timerId, host::LParam) {
    app.cursor->OnTimer(timerId);
    return false;
  });
  window.AddHandler(host::wm::kDeviceLost, [&app, id](host::WParam, host::LParam) {
    if (!app.scene) return false;
    if (app.scene.requestDeviceReset && app.scene.requestDeviceReset() && app.stages.resetGraphics()) {
      if (app.scene.endDeviceReset) app.scene.endDeviceReset();
      return true;
    }
    // The game threads have not both parked yet: let one message through (it may be
    // the device command they wait on) and ask again shortly.
    app.window.Run(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(kDeviceLostRetryMs));
    host::PostMessage(id, host::wm::kDeviceLost, 0, 0);
    return true;
  });
  window.AddHandler(host::wm::kEraseBackground, [](host::WParam, host::LParam) { return true; });
  // The device presents a full frame every refresh; nothing else may draw on its window.
  window.AddHandler(host::wm::kPaint, [](host::WParam, host::LParam) { return true; });
}

std::unique_ptr<CursorAutoHide> MakeCursor(GameWindow& window) {
  CursorAutoHide::Operations ops;
  ops.showCursor = [](bool visible) { host::ShowCursor(visible); };
  ops.startTimer = [&window] { window.Host().SetTimer(CursorAutoHide::kTimerId, CursorAutoHide::kTickMs); };
  ops.stopTimer = [&window] { window.Host().KillTimer(CursorAutoHide::kTimerId); };
  ops.cursorPosition = [&window](int& x, int& y) { return window.Host().GetCursorPosition(x, y); };
  return std::make_unique<CursorAutoHide>(std::move(ops));
}

// Start-up up to the running message loop.
StartUpResult StartUp(Application& app, const EntryOptions& options) {
  if (!host::Process::AcquireSingleInstanceLock(options.instanceLockName)) {
    return FailWithBox(0, kAlreadyRunningText, kAlreadyRunningCaption);
  }
  // From here on SIGINT and SIGTERM take the close path instead of killing the process.
  host::InitEvents();
  if (app.stages.watchSignals) app.stages.watchSignals();

  const std::string directory = DirectoryOf(host::Process::ModulePath());
  if (host::Process::IsOnOpticalMedia(directory)) {
    return FailWithBox(0, kInstallRequiredText, kInstallRequiredCaption);
  }
  host::Process::SetCurrentDirectory(directory);
  host::Process::SetExecutableDirectory(directory);

  GameWindow& window = app.window;
  window.SetBackgroundColor(0);
  window.Create(kWindowClassName, kClientWidth, kClientHeight, kMainWindowStyle);
  if (window.GetValidHandle() == 0) {
    return FailOnWindow(0, kWindowFailedText, kErrorCaption);
  }
  window.Host().SetTitle(kProductTitle);
  SetWindowIcon(window.Host());
  window.Host().SetClientSize(kClientWidth, kClientHeight);

  app.cursor = MakeCursor(window);
  RegisterHandlers(app);

  // Without a device nothing can be shown; say so instead of running blind.
  if (!app.stages.initializeGraphics(window)) {
    return FailOnWindow(window.GetHandle(), kGraphicsFailedText, kErrorCaption);
  }
  app.stages.installActBackEnd();
  if (!app.stages.loadPackages()) {
    return FailWithBox(window.GetHandle(), kStartFailedText, kErrorCaption);
  }
  app.scene = app.stages.createScene(window);
  if (!app.scene) {
    return FailWithBox(window.GetHandle(), kStartFailedText, kErrorCaption);
  }
  app.stages.setBootStrings(app.scene);
  app.scene.loop->Start();

  window.Host().Raise();
  host::ShowCursor(false);
  return StartUpResult::Started;
}

// Ends a run. The window goes first, while everything its handlers use still exists.
// The video system stays up: the process ends next, and closing it first would
// unload the GL driver while its own allocations are still being counted.
void EndRun(std::unique_ptr<Application>& app) {
  if (app->window.GetValidHandle() != 0) host::DestroyWindow(app->window.GetHandle());
  g_application = nullptr;
  app.reset();
}

}  // namespace

GameWindow* MainWindow() { return g_application != nullptr ? &g_application->window : nullptr; }

int WinMain(const EntryOptions& options) {
  auto app = std::make_unique<Application>();
  app->stages = options.stages;
  g_application = app.get();

  if (const StartUpResult result = StartUp(*app, options); result != StartUpResult::Started) {
    // A scene made before the failure has not started; it goes with everything else.
    EndRun(app);
    return result == StartUpResult::Closed ? 0 : 1;
  }

  while (!app->closing && app->window.Run(0)) {
  }

  if (app->scene && !app->scene.loop->Stop()) {
    // A game thread did not stop: it may hold anything the rest of shut-down would
    // release, so end the process here, as shut-down would next anyway.
    host::DebugOutput("a game thread did not stop; ending the process\n");
    host::Process::Terminate(0, false);
  }
  app->scene = SceneHandle{};
  app->stages.releaseGraphics();

  EndRun(app);
  // Nothing draws text any more. The process ends without static destructors
  // and is checked for leaks first, so the shared rasteriser closes fontconfig
  // now; a later run in this process opens it again.
  host::font::SharedRasteriser().ReleaseFontconfig();
  // A run the display ended with an error took the same path, but did not end well.
  const int code = host::DisplayFailed() ? 1 : 0;
  if (options.endProcess) host::Process::Terminate(code, true);
  return code;
}

}  // namespace app
