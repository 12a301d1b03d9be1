#include "game/classes/GameClasses.h"

#include "app/system/GameHooks.h"
#include "game/camera/Cameras.h"
#include "game/input/InputPads.h"
#include "game/render/Manager.h"
#include "game/sound/SoundPlayers.h"

namespace Corvel {

void RegisterGameClasses(HSQUIRRELVM vm, Sqrat::Table& table) {
  RegisterInputClasses(vm, table);
  RegisterSoundClasses(vm, table);
  // AnimationController2D; Animation2DProperty, AnimationSet2D; Actor2D;
  // Actor2DGroup; Actor2DManager; World2D go here, in this order.
  RegisterCameraClasses(vm, table);
}

void InstallGameHooks() {
  SetClassRegistration(&RegisterGameClasses);
  SetRendererFactory(&Renderer::CreateManager);
}

}  // namespace Corvel
