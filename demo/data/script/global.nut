// Runs after boot.nut, in the root table: loads the start-up act, which the
// start statement then puts on stage.
::GAME_TITLE <- "demo";
function GetVersionText() {
  return ::GAME_TITLE + " " + ::VERSION;
}
::act <- {};
::act.CircleLogo <- ::libact.LoadAct("data/act/CircleLogo.act");
