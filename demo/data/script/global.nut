// Runs after boot.nut, in the root table: the scenes, the switching between
// them and the global update function. The start statement then puts
// ::act.CircleLogo on stage.
//
// A scene is a table with Begin(), Update() and End(). A switch asked for
// with RequestScene takes effect at the start of the next global update, so
// no act ends its own stage while its script runs. Nothing here reads the
// clock: every wait counts updates.
::GAME_TITLE <- "demo";
function GetVersionText() {
  return ::GAME_TITLE + " " + ::VERSION;
}

// DirectInput key codes the pad does not cover.
::KEY_ESCAPE <- 0x01;

::scenes <- {};
::scene <- null;
::sceneName <- "";
::nextSceneName <- null;
// Updates since the current scene began.
::sceneFrame <- 0;
// Whether Escape was down at the last update, so a press counts once.
::escapeWasDown <- false;
::escapePressed <- false;

function RequestScene(name) {
  ::nextSceneName = name;
}

function SwitchScene(name) {
  if (::scene != null) ::scene.End();
  ::scene = ::scenes[name];
  ::sceneName = name;
  ::sceneFrame = 0;
  ::scene.Begin();
}

function GlobalUpdate() {
  ::pad.Update();
  local escapeDown = ::corvel.IsKeyDown(::KEY_ESCAPE);
  ::escapePressed = escapeDown && !::escapeWasDown;
  ::escapeWasDown = escapeDown;
  if (::nextSceneName != null) {
    local name = ::nextSceneName;
    ::nextSceneName = null;
    SwitchScene(name);
  }
  if (::scene != null) {
    ::scene.Update();
    ::sceneFrame++;
  }
}

// The start-up scene: CircleLogo plays by itself and asks for the title.
::scenes.logo <- {
  function Begin() {}
  function Update() {}
  function End() {
    ::act.CircleLogo.pl.EndStage();
    delete ::act.CircleLogo;
  }
};

::CompileFile("data/script/title.nut", ::getroottable());
::CompileFile("data/script/field.nut", ::getroottable());

// Runs at exit, on the UI thread, after every act is gone: the game's own
// objects go before the VM closes.
function clear() {
  ::scene = null;
  ::scenes.clear();
  ::act.clear();
  ::pad = null;
}

::act.CircleLogo <- ::libact.LoadAct("data/act/CircleLogo.act");
::scene = ::scenes.logo;
::sceneName = "logo";
::corvel.SetGlobalUpdateFunction(GlobalUpdate);
