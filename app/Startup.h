#pragma once

#include <functional>
#include <memory>

#include "app/GameLoop.h"
#include "app/GameWindow.h"

namespace app {

// The scene as the main window's handlers see it.
struct SceneHandle {
  std::shared_ptr<Dal::GameLoop> loop;
  std::function<void()> toggleScreenMode;    // Alt+Enter; does nothing while a change is pending
  std::function<bool()> requestDeviceReset;  // raises the request; true once both game threads have parked
  std::function<void()> endDeviceReset;      // releases the parked threads

  explicit operator bool() const { return loop != nullptr; }
};

// Boot strings handed to the scene.
inline constexpr const char* kBootScript = "";
inline constexpr const char* kStartScript = "::act.CircleLogo.pl.BeginStage(0);";

// Registers every class an act file or a script may create by name (act documents and their
// resources, layouts, tile maps) with the binder registry. The act back end's installation
// calls it before any act is read; calling it again changes nothing.
void RegisterActClasses();

// The start-up steps that belong to the graphics, act, package and scene layers,
// each a seam of its own. The defaults are the program's: the real device, act
// back end, packages beside the program and the script scene.
struct StartupStages {
  // Installs the handlers of the signals the program answers, before the window shows.
  std::function<void()> watchSignals;
  // Graphics system over the window (1280 x 720, vertical sync), published as the
  // current graphics; false when no device could be made.
  std::function<bool(GameWindow& window)> initializeGraphics;
  // Resets the device during the device-lost handshake; true on success.
  std::function<bool()> resetGraphics;
  // Act file factories and the act drawing back end over the current graphics.
  std::function<void()> installActBackEnd;
  // Mounts "lumie_t.dat" (required) and the optional packages; false when the required one fails.
  std::function<bool()> loadPackages;
  // The scene for the window with a 1280 x 720 client area; an empty handle when it cannot be made.
  std::function<SceneHandle(GameWindow& window)> createScene;
  // Gives the scene its boot script and start statement.
  std::function<void(SceneHandle& scene)> setBootStrings;
  // Drops the act back end and the graphics system and clears the current graphics.
  std::function<void()> releaseGraphics;

  static StartupStages Default();
};

}  // namespace app
