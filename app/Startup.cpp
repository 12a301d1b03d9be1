#include "app/Startup.h"

namespace app {
namespace {

void InitializeGraphics(GameWindow&) {}

bool ResetGraphics() { return true; }

void InstallActBackEnd() {}

bool LoadPackages() { return true; }

SceneHandle CreateScene(GameWindow&) {
  SceneHandle scene;
  scene.loop = std::make_shared<Dal::GameLoop>();
  return scene;
}

void SetBootStrings(SceneHandle&) {}

void ReleaseGraphics() {}

}  // namespace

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
