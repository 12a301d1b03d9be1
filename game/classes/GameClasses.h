#pragma once
// The game side of the script system's hooks: which game-object classes
// every system registers, and the renderer it makes on request.

#include "script/sqrat/sqrat.h"

namespace Corvel {

// Registers the game-object classes into table in their order: the input
// pads, the sound classes, (animation, actors, world), the cameras.
void RegisterGameClasses(HSQUIRRELVM vm, Sqrat::Table& table);

// Installs RegisterGameClasses and the renderer factory into the script
// system. The program calls it once at start-up.
void InstallGameHooks();

}  // namespace Corvel
