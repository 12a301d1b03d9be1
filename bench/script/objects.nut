class Actor {
  x = 0.0; y = 0.0; vx = 0.0; vy = 0.0; alive = true;
  constructor(i) { x = i * 1.0; y = i * 0.5; vx = 1.0; vy = -0.5; }
  function update(dt) {
    x += vx * dt; y += vy * dt;
    if (x > 1000.0) vx = -vx;
    if (y < 0.0) vy = -vy;
  }
}
local actors = [];
for (local i = 0; i < 2000; i++) actors.append(Actor(i));
for (local frame = 0; frame < 600; frame++)
  foreach (a in actors) a.update(0.016);
return actors[0].x;
