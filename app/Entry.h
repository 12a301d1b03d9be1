#pragma once

#include <cstdint>

#include "app/GameWindow.h"
#include "app/Startup.h"

namespace app {

inline constexpr const char* kInstanceLockName = "qv027-melna_qx";
inline constexpr const char* kWindowClassName = "QV027-melna_qx";
inline constexpr const char* kProductTitle = "QV027";
inline constexpr int kClientWidth = 1280;
inline constexpr int kClientHeight = 720;
inline constexpr std::uint32_t kMainWindowStyle = 0x100A0000;  // visible, system menu, minimise box

struct EntryOptions {
  StartupStages stages = StartupStages::Default();
  const char* instanceLockName = kInstanceLockName;
  // After a normal run the process ends at once with exit code 0, without static
  // destructors. Tests that run the entry in-process clear this and get 0 back.
  bool endProcess = true;
};

// The program: start-up checks, main window, scene and game loop, message loop,
// shut-down. Returns 1 when start-up is refused or fails, with a box; 0 without
// one when another client destroyed the window and a step that needs it
// (making it, the device on it) failed for that.
int WinMain(const EntryOptions& options = EntryOptions());

// The main window while WinMain runs, else null. UI thread.
GameWindow* MainWindow();

}  // namespace app
