/*
 * Supplies the script system with the game's class registration function, renderer factory and
 * shutdown hook, and fixes the order in which the game classes register.
 */
#include "game/classes/GameClasses.h"

#include "game/actors/Actor2D.h"
#include "game/actors/Actor2DGroup.h"
#include "game/actors/Actor2DManager.h"
#include "game/animation/AnimationControllers.h"
#include "game/animation/AnimationSet2D.h"
#include "game/camera/Cameras.h"
#include "game/collision/World2D.h"
#include "game/input/InputPads.h"
#include "game/render/Manager.h"
#include "game/sound/SoundPlayers.h"
#include "scripthost/system/GameHooks.h"

namespace Corvel {

void RegisterGameClasses(HSQUIRRELVM vm, Sqrat::Table& table) {
  RegisterInputClasses(vm, table);
  RegisterSoundClasses(vm, table);
  AnimationController2D::RegisterScriptClass(vm, table);
  AnimationSet2D::RegisterScriptClass(vm, table);
  Actor2D::RegisterScriptClass(vm, table);
  Actor2DGroup::RegisterScriptClass(vm, table);
  Actor2DManager::RegisterScriptClass(vm, table);
  World2D::RegisterScriptClass(vm, table);
  // Cameras register last, after input, sound, animation, actors and the world.
  RegisterCameraClasses(vm, table);
}

// Each setter stores a function pointer; the shutdown hook routes system shutdown to
// Actor2DManager.
void InstallGameHooks() {
  SetClassRegistration(&RegisterGameClasses);
  SetRendererFactory(&Renderer::CreateManager);
  SetShutdownHook(&Actor2DManager::OnSystemShutdown);
}

}  // namespace Corvel
