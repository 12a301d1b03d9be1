// The demo bench's load, run in the root table of the game's VM on the update
// thread between two updates. Nothing here is part of the game: it goes to the
// field through the game's own scene switch, and adds what it measures the way
// the field makes its own crystal and score text.

// The extra crystals: [actor, drawn controller] pairs, updated after the
// field's own update, as the field updates its crystal.
::benchCrystals <- [];

// Whether the field runs; asks for it once the title is up.
function BenchFieldRunning() {
  if (::sceneName == "field") return true;
  if (::sceneName == "title" && ::nextSceneName == null) ::RequestScene("field");
  return false;
}

// Adds count crystals on the field's floor inside its border walls (rows and
// columns 2-15 of the map), spread over the cells away from the player's
// start, so the player's contact test meets none of them.
function BenchAddCrystals(count) {
  local field = ::scenes.field;
  local tmx = field.map.resource.tmx;
  local startRow = tmx.GetMapProperty("player_row").tointeger();
  local startCol = tmx.GetMapProperty("player_col").tointeger();
  local cells = [];
  for (local row = 2; row <= 15; row++) {
    for (local col = 2; col <= 15; col++) {
      local dr = row - startRow, dc = col - startCol;
      if (dr >= -2 && dr <= 2 && dc >= -2 && dc <= 2) continue;
      cells.append([row, col]);
    }
  }
  for (local i = 0; i < count; i++) {
    local cell = cells[i % cells.len()];
    // Several to a cell, a little apart.
    local k = (i / cells.len()) % 9;
    local x = cell[0] - 0.8 + (k % 3) * 0.3;
    local y = cell[1] - 0.8 + (k / 3) * 0.3;
    local crystal = field.crystalTakes.CreateActor2D(x, y, 1.0, null, null);
    crystal.callbackGroup = field.kCrystalGroup;
    crystal.callbackMask = field.kPlayerGroup;
    crystal.SetCollisionScaling(field.kBoxScale, field.kBoxScale, 1.0);
    crystal.SetMotion(0, 0);
    local view = field.views.CreateAnimationController2D();
    view.SetMotion(field.kCrystalView, 0);
    field.layout.AccosiateActor(0, crystal, view);
    crystal.Warp(crystal.x, crystal.y);
    ::benchCrystals.append([crystal, view]);
  }
  local update = field.Update;
  field.Update = function() {
    update.call(this);
    foreach (pair in ::benchCrystals) pair[1].Update();
  };
}

// A page of text in the Hud's score layer: 24 lines of 64 characters, one of
// them Japanese.
function BenchAddTextPage() {
  local line = "";
  for (local i = 0; line.len() < 64; i++) line += ("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ").slice(i % 37, i % 37 + 1);
  local page = "";
  for (local i = 0; i < 24; i++) {
    if (i == 12) {
      // "クリスタルをあつめよう" in code page 932, three times.
      local japanese = "\x83\x4E\x83\x8A\x83\x58\x83\x5E\x83\x8B\x82\xF0\x82\xA0\x82\xC2\x82\xDF\x82\xE6\x82\xA4";
      page += japanese + japanese + japanese + "\n";
    } else {
      page += line + "\n";
    }
  }
  ::act.Hud.score.layout.SetText(page);
}
