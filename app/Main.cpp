#include "app/Entry.h"
#include "game/classes/GameClasses.h"

#include <libxml/parser.h>

int main() {
  // Once, before any thread parses a tile map.
  xmlInitParser();
  // Every script system registers the game-object classes through these.
  Corvel::InstallGameHooks();
  return app::WinMain();
}
