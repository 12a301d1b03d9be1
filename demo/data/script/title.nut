// The title scene: the Title act with the version, the looping BGM and the
// demo plug-in's frame count. Z starts the field, X ends the program.

// The plug-in's table: held for the whole run, so the plug-in is loaded
// once and released once, at exit.
::demoPlugin <- null;

::scenes.title <- {
  bgm = null

  function Begin() {
    if (::demoPlugin == null) ::demoPlugin = ::libact.LoadPlugin("demo_frames.dll");
    ::act.Title <- ::libact.LoadAct("data/act/Title.act");
    ::act.Title.pl.BeginStage(0);
    ::act.Title.version.layout.SetText(::GetVersionText());
    bgm = ::corvel.StreamingSoundPlayer();
    if (bgm.Open("data/sound/bgm/title.ogg", true)) bgm.Play();
  }

  function Update() {
    if (::pad.b0 == 1) {
      ::RequestScene("field");
    } else if (::pad.b1 == 1) {
      ::ExitApp();
    }
  }

  function End() {
    if (bgm != null) bgm.Stop();
    bgm = null;
    ::act.Title.pl.EndStage();
    delete ::act.Title;
  }
};
