// Runs after boot.nut, in the root table.
::GAME_TITLE <- "demo";
function GetVersionText() {
  return ::GAME_TITLE + " " + ::VERSION;
}
