#include "app/Entry.h"
#include "game/classes/GameClasses.h"

int main() {
  // Every script system registers the game-object classes through these.
  Corvel::InstallGameHooks();
  return app::WinMain();
}
