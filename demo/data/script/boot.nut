// Runs first at start-up, in the root table: the version (the window's
// caption shows it), the table the game keeps its acts in, and the pad.
VERSION <- "0.1";

// Every act the game shows, by name; an act lives while its table is held here.
::act <- {};

// The keyboard pad: arrows move, Z (b0) confirms, X (b1) leaves. Escape is
// no pad button; global.nut reads it as a key.
::pad <- ::corvel.InputSingle();
::pad.SetDeviceAssignDefault(-1);
