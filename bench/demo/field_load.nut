// The demo bench's load, run in the root table of the game's VM on the update
// thread, between two updates. Nothing here is part of the game.

// Whether the game has reached the scene the bench measures.
function BenchFieldRunning() {
  return ("act" in getroottable()) && ("CircleLogo" in ::act);
}

// Adds count crystals to the field.
function BenchAddCrystals(count) {
}

// Puts a page of text on screen.
function BenchAddTextPage() {
}
