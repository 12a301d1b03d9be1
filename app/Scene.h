#pragma once
// CScene: the game loop bound to the script world. Its init hook opens the
// script VM, makes the script system, input, sound and the act host, and runs
// the boot scripts through an embedded act ("SystemAct"); its update hook runs
// the script system, the boot act and every act once a frame; its draw hooks
// draw the acts letterboxed into the 1280 x 720 picture, switch screen modes,
// save screenshots and present; its exit hook tears the script world down.
//
// Owned by the entry (through a shared pointer in its SceneHandle), released
// after the loop has stopped and before the graphics go.
//
// Threads: OnInit and OnExit run on the UI thread while no game thread runs;
// OnUpdate on the update thread inside the loop lock; OnPrepareDraw on the
// draw thread inside the loop lock; OnDraw on the draw thread outside it. The
// VM is touched by the UI thread before Start and after Stop, and by the
// update thread in between, never by the draw thread. The five flags are
// atomics written by one thread and read by others: requested mode and reset
// pending by the UI thread, update parked by the update thread, current mode
// and draw parked by the draw thread (the UI thread clears both parked flags
// while the threads are parked or not yet asked). The device reset of a
// screen-mode switch, like that of a device loss, runs while no script does:
// the draw thread starts it only once the update thread stands still.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "act/document/ActController.h"
#include "act/document/ActData.h"
#include "act/document/Player.h"
#include "app/GameLoop.h"
#include "app/GameWindow.h"
#include "app/Startup.h"
#include "app/act/ScriptAPI.h"
#include "platform/input/Input.h"
#include "script/squirrel/squirrel.h"

namespace host::audio {
class Device;
}
namespace QV4 {
class IGraphics;
class Sound;
}  // namespace QV4
namespace Corvel {
class System;
}

class CScene : public Dal::GameLoop {
 public:
  // What a drawn frame offers the after-draw callback (draw thread, after EndScene).
  struct DrawnFrame {
    std::uint64_t frame = 0;  // 1 for the first frame that reached EndScene
    // Reads the whole back buffer: A8R8G8B8 pixels (0xAARRGGBB values), row 0 on top.
    std::function<bool(std::vector<std::uint32_t>& pixels, std::uint32_t& width, std::uint32_t& height)> readPixels;
  };

  // Seams for tests; a scene made without them uses the machine's. Nothing here
  // is reachable by a user.
  struct Hooks {
    // The loop's environment (clock, sleeps, processor count, Stop's wait).
    std::optional<Dal::GameLoop::Environment> loop;
    // Paces the update thread by drawing instead of by the clock: after the init
    // hook exactly one update is due, and each draw the loop has finished (a
    // parked one too) makes the next one due.
    bool lockstep = false;
    // Opens a VM with the given initial stack; closes a VM set aside because its
    // address was handed out before.
    std::function<HSQUIRRELVM(SQInteger)> openVm;
    std::function<void(HSQUIRRELVM)> closeSetAsideVm;
    // Runs on the UI thread right after the VM's libraries are registered (tests
    // set their print and error functions here).
    std::function<void(HSQUIRRELVM)> vmOpened;
    // Raw input devices for the input system (fake devices in tests).
    QV4::Input::BackendFactory inputBackend;
    // The sound output (a manual mixer in tests) in place of the system's device.
    std::shared_ptr<host::audio::Device> soundDevice;
    // Whether a virtual key is held (PrintScreen).
    std::function<bool(int)> keyDown;
    // Whether a file exists (the screenshot's free-name search).
    std::function<bool(const std::string&)> pathExists;
    // Sleeps between screen-mode switch attempts.
    std::function<void(int)> sleepMs;
    // Every frame that reached EndScene.
    std::function<void(const DrawnFrame&)> afterDraw;
    // Runs on the draw thread as each draw hook begins.
    std::function<void()> beforeDraw;
  };

  // window is not owned and must outlive the scene; width and height are the client size.
  CScene(GameWindow* window, int width, int height, std::shared_ptr<Hooks> hooks = nullptr);
  ~CScene() override;

  void SetBootScript(std::string text) { bootScript_ = std::move(text); }
  void SetStartScript(std::string text) { startScript_ = std::move(text); }

  // UI thread (Alt+Enter): asks for the other screen mode; nothing while a change is pending.
  void ToggleScreenMode();
  // UI thread: raises the reset request; true once both game threads have parked.
  bool RequestDeviceReset();
  // UI thread: releases the parked threads.
  bool EndDeviceReset();

  // The five hooks, in the loop's order of installation. The loop calls them;
  // tests may drive them one by one while the loop is not started.
  void OnUpdate();
  void OnInit();
  void OnExit();
  void OnPrepareDraw();
  void OnDraw();

  HSQUIRRELVM GetVM() const { return vm_; }
  Act::ScriptAPI_Ex& GetActHost() { return actHost_; }
  bool IsFullscreenRequested() const { return requestedFullscreen_.load(); }
  bool IsFullscreen() const { return currentFullscreen_.load(); }

 private:
  class LockstepClock;
  CScene(GameWindow* window, int width, int height, std::shared_ptr<Hooks> hooks, std::shared_ptr<LockstepClock> clock);
  static Dal::GameLoop::Environment MakeEnvironment(const std::shared_ptr<Hooks>& hooks,
                                                    const std::shared_ptr<LockstepClock>& clock);

  HSQUIRRELVM OpenUniqueVm();
  void SetRootValues();
  void SetViewTransform();
  void RunBootAct();
  void AppendVersionToCaption();
  void SetRootInteger(const char* name, SQInteger value);
  // The screen-mode switch: true when the current mode is the requested one.
  // It runs only while the update thread stands still for the requested mode.
  bool SwitchScreenMode();
  void TakeScreenshot();
  bool ReadBackBuffer(std::vector<std::uint32_t>& pixels, std::uint32_t& width, std::uint32_t& height);
  // A box from any thread, shown by the UI thread while the caller waits.
  void ShowBox(const char* text);
  bool PathExists(const std::string& path) const;
  void ShowInputViewport();

  std::shared_ptr<Hooks> hooks_;
  std::shared_ptr<LockstepClock> clock_;
  GameWindow* window_;
  host::WindowId windowId_ = 0;
  int clientWidth_;
  int clientHeight_;
  int boxFilter_ = 0;
  int eventObserver_ = 0;

  // Script thread only (see the class comment), from here to player_.
  std::shared_ptr<Corvel::System> system_;
  std::shared_ptr<QV4::Input> input_;
  std::shared_ptr<QV4::Sound> sound_;
  std::shared_ptr<QV4::IGraphics> graphics_;
  std::string bootScript_;
  std::string startScript_;
  HSQUIRRELVM vm_ = nullptr;
  std::unique_ptr<Act::ActData> bootAct_;
  std::unique_ptr<Act::ActController> bootController_;
  std::unique_ptr<Act::Player> bootPlayer_;

  // Draw thread only.
  int printScreenCount_ = 0;
  std::uint64_t drawnFrames_ = 0;

  // The handshake and screen-mode flags (writers in the class comment).
  std::atomic<bool> requestedFullscreen_{false};
  std::atomic<bool> currentFullscreen_{false};
  std::atomic<bool> updateParked_{false};
  std::atomic<bool> drawParked_{false};
  std::atomic<bool> resetPending_{false};
  // Written by the update thread, read by the draw thread: the mode the last
  // update that saw a pending switch stood still for. Requests alternate, so a
  // value left from the switch before never matches the next request.
  static constexpr int kParkedForNone = 0;
  static constexpr int kParkedForWindow = 1;
  static constexpr int kParkedForFullscreen = 2;
  std::atomic<int> updateParkedForMode_{kParkedForNone};

  // Declared last, so destroyed first; the exit hook has cleared it while the VM
  // was open, and its destruction unloads the plug-in modules.
  Act::ScriptAPI_Ex actHost_;
};

namespace app {
// The handle the entry's window handlers use, over a scene.
SceneHandle MakeSceneHandle(std::shared_ptr<CScene> scene);
}  // namespace app
