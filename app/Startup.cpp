#include "app/Startup.h"

#include "act/binding/PackageFileIO.h"
#include "platform/files/PackageFileSystem.h"

namespace app {
namespace {

void InitializeGraphics(GameWindow&) {}

bool ResetGraphics() { return true; }

// Act files are read from the packages and written to plain files; the drawing
// half of the act back end joins here when it exists.
void InstallActBackEnd() { Act::InstallPackageFileFactories(); }

// The package set lives until the process ends; readers on any thread hold
// plain pointers into it.
bool LoadPackages() {
  static QV4::PackageFileSystem packages;
  if (!QV4::LoadGamePackages(packages)) return false;
  QV4::SetPackageFileSystem(&packages);
  return true;
}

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
