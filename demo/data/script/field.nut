// The field scene: the tile map of data/map/field.tmx with the player and the
// crystal drawn among its tiles, and the Hud's score on top.
//
// Frame plan (one update per frame; "update k" counts the updates that see
// the key down, from 1):
//   start     the logo (CircleLogo) fades in over about the first 30 frames,
//             holds, is gone by frame 91; the title shows from frame 103
//             (sys_frame 102) with its BGM and the plug-in's count.
//   Z         the title's update 1 asks for the field; the next update begins
//             it and that frame shows it: the player at its start cell facing
//             down, the crystal glinting three cells below it on screen.
//   Right     walks 1/32 of a cell per update, right and down on screen;
//             updates 1-103 move, from update 104 on the wall two cells ahead
//             stops it (the walk take keeps playing). Hold it 120 updates.
//   Down      from there, update 74 touches the crystal: the pickup sound
//             starts in that update, the crystal is gone and the Hud reads
//             "SCORE 1" in that frame. Hold it 90 updates.
//   Up        walks back along the column to the field's far border (row 1),
//             whose walls are drawn under the player. Hold it 300 updates.
//   Escape    update 1 asks for the title; the next update shows it and
//             starts its BGM again.
//   X         on the title, update 1 calls ExitApp.
//
// Coordinates are map units: x counts along the map's rows (Down), y along
// its columns (Right); a cell's middle is (row - 0.5, column - 0.5). Walls
// stop the player through its map entry's HitTest; the crystal is picked up
// by Bullet contact between the two actors' take boxes, scaled from pixels
// to map units.

::scenes.field <- {
  // Map units per update, and how far ahead of the player the wall test looks.
  kSpeed = 1.0 / 32.0
  kReach = 0.25
  // Take boxes are in pixels; a cell is 32 of them.
  kBoxScale = 1.0 / 32.0
  // The map's layer stands where the tile-map act puts it; moved by this much
  // the 16 x 16 field (rows and columns 1-16 of the map) is centred in the picture.
  kFieldOffsetX = 74
  kFieldOffsetY = -70
  // Bullet filter groups: the player's target box, the crystal's.
  kPlayerGroup = 1
  kCrystalGroup = 2
  // The crystal's motion among the drawn ones (MakeViews).
  kCrystalView = 20

  map = null
  layout = null
  world = null
  group = null
  playerTakes = null
  crystalTakes = null
  views = null
  player = null
  playerView = null
  playerEntry = null
  crystal = null
  crystalView = null
  crystalEntry = null
  pickup = null
  motion = 0
  facing = 0
  score = 0

  function Begin() {
    map = ::libact.LoadTMX("data/map/field.tmx");
    ::act.Field <- map;
    map.pl.BeginStage(0);
    // The act's offsets live in the staged copy: set before staging they are dropped.
    map.pl.offsetX = kFieldOffsetX;
    map.pl.offsetY = kFieldOffsetY;
    layout = map.chips.layout;
    // The ground takes part in height queries only, so HitTest meets walls alone.
    local tiles = [];
    layout.EnumLayoutInfo(tiles);
    // Its height 0 also sorts it before an actor standing on the same cell.
    foreach (tile in tiles) {
      if (tile.collision_type != 7) continue;
      tile.collision_group = 2;
      tile.collision_height = 0.0;
    }

    ::act.Hud <- ::libact.LoadAct("data/act/Hud.act");
    ::act.Hud.pl.BeginStage(0);
    score = 0;

    world = ::corvel.World2D();
    group = ::corvel.Actor2DGroup();
    group.SetWorld(world);
    // One manager per take file: both number their motions from 0.
    playerTakes = ::corvel.Actor2DManager();
    playerTakes.Init(group);
    playerTakes.LoadAnimationData("data/image/player.dat", 0);
    crystalTakes = ::corvel.Actor2DManager();
    crystalTakes.Init(group);
    crystalTakes.LoadAnimationData("data/image/crystal.dat", 0);

    local tmx = map.resource.tmx;
    local row = tmx.GetMapProperty("player_row").tointeger();
    local col = tmx.GetMapProperty("player_col").tointeger();
    player = playerTakes.CreateActor2D(row - 0.5, col - 0.5, 1.0, null, null);
    player.callbackGroup = kPlayerGroup;
    player.SetCollisionScaling(kBoxScale, kBoxScale, 1.0);
    MakeViews();
    playerView = views.CreateAnimationController2D();
    motion = -1;
    facing = 0;
    SetMotion(0);
    playerEntry = layout.AccosiateActor(0, player, playerView);

    row = tmx.GetMapProperty("crystal_row").tointeger();
    col = tmx.GetMapProperty("crystal_col").tointeger();
    crystal = crystalTakes.CreateActor2D(row - 0.5, col - 0.5, 1.0, null, null);
    crystal.callbackGroup = kCrystalGroup;
    crystal.callbackMask = kPlayerGroup;
    crystal.SetCollisionScaling(kBoxScale, kBoxScale, 1.0);
    crystal.SetMotion(0, 0);
    crystalView = views.CreateAnimationController2D();
    crystalView.SetMotion(kCrystalView, 0);
    crystalEntry = layout.AccosiateActor(0, crystal, crystalView);
    // Boxes follow the new scale and position at once.
    player.Warp(player.x, player.y);
    crystal.Warp(crystal.x, crystal.y);

    pickup = ::corvel.SoundPlayer();
    pickup.Open("data/sound/se/pickup.wav");
  }

  // The map draws an actor from its controller's cells (source rectangles),
  // which only animation data made from an Animation2DProperty keeps; the take
  // files give the actors their boxes. The same motions again, for drawing:
  // the player's 0-3 and 10-13 of player.txt, the crystal's glint as 20.
  function MakeViews() {
    views = ::corvel.Actor2DManager();
    local p = ::corvel.Animation2DProperty();
    p.width = 32;
    p.height = 48;
    p.offset_x = -16;  // from the point it stands on to the cell's corner
    p.offset_y = -48;
    p.isLoop = true;
    p.enable_src = true;
    p.left = 0;
    p.textureName = "data/image/character.png";
    for (local d = 0; d < 4; d++) {
      p.top = 48 * d;
      p.id = d;
      p.index = 1;
      p.frame = 60;
      views.CreateAnimationData(p);
      p.id = 10 + d;
      p.index = [1, 2, 3, 2];
      p.frame = 8;
      views.CreateAnimationData(p);
    }
    p.textureName = "data/image/crystal.png";
    p.top = 0;
    p.id = kCrystalView;
    p.index = 4;
    p.frame = 6;
    views.CreateAnimationData(p);
  }

  // Shows motion m on the actor (its boxes) and on its drawn controller.
  function SetMotion(m) {
    if (m == motion) return;
    motion = m;
    player.SetMotion(m, 0);
    playerView.SetMotion(m, 0);
  }

  function Update() {
    if (::escapePressed) {
      ::RequestScene("title");
      return;
    }
    local dx = 0.0, dy = 0.0;
    if (::pad.x > 0) {
      dy = kSpeed;
      facing = 2;
    } else if (::pad.x < 0) {
      dy = -kSpeed;
      facing = 1;
    } else if (::pad.y > 0) {
      dx = kSpeed;
      facing = 0;
    } else if (::pad.y < 0) {
      dx = -kSpeed;
      facing = 3;
    }
    local walking = dx != 0.0 || dy != 0.0;
    SetMotion(walking ? 10 + facing : facing);
    if (walking) {
      local ax = dx > 0.0 ? kReach : (dx < 0.0 ? -kReach : 0.0);
      local ay = dy > 0.0 ? kReach : (dy < 0.0 ? -kReach : 0.0);
      if (playerEntry.HitTest(player.x + dx + ax, player.y + dy + ay, 0.0) >= 0) dx = dy = 0.0;
    }
    player.vx = dx;
    player.vy = dy;

    group.Update();
    playerView.Update();
    if (crystal != null) {
      crystalView.Update();
      group.CacheContactTest();
      group.ContactTest(kCrystalGroup, kPlayerGroup, function(owner, other, points) {
        ::scenes.field.PickUp();
      });
    }
  }

  function PickUp() {
    if (crystal == null) return;
    pickup.Play(true);
    layout.RemoveActor(crystalEntry.layout_id);
    crystalEntry = null;
    crystal.Release();
    crystal = null;
    crystalView = null;
    score++;
    ::act.Hud.score.layout.SetText("SCORE " + score);
  }

  function End() {
    ::act.Field.pl.EndStage();
    ::act.Hud.pl.EndStage();
    delete ::act.Field;
    delete ::act.Hud;
    group.ClearAll();
    map = layout = playerEntry = crystalEntry = null;
    player = playerView = crystal = crystalView = null;
    playerTakes = crystalTakes = views = group = world = pickup = null;
  }
};
