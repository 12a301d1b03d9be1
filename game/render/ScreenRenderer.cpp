/*
 * Implements the screen sprite whose command draws the sprite through a shared cell. Copies share
 * the original's cell and command, and only the original's destructor clears the cell. DrawScreen
 * rebuilds the transform so the scale centres on (ox, oy), draws at (x, y), and packs the float
 * channels into one ARGB colour. Registration binds the fields and a SetRenderTarget native into a
 * VM's root table.
 */
#include "game/render/ScreenRenderer.h"

#include "game/classes/ScriptInstance.h"
#include "game/render/Manager.h"

namespace Corvel::Renderer {

namespace {

// Each channel is scaled by 255 and truncated, then masked to one byte. Example: 0.5 gives 127.5,
// which becomes 127 (0x7F); 1.0 gives 255 (0xFF).
uint32_t Channel(float value) { return static_cast<uint32_t>(static_cast<int32_t>(value * 255.0f)) & 0xFFu; }

}  // namespace

ScreenRenderer::ScreenRenderer() : cell_(std::make_shared<Cell>()) {
  cell_->sprite = this;
  // The lambda captures the cell by value, not this; the atomic load pairs with the destructor's
  // exchange, so a cleared cell makes the command a no-op.
  command_ = std::make_shared<Command>([cell = cell_] {
    if (ScreenRenderer* sprite = cell->sprite.load()) sprite->DrawScreen();
  });
}

ScreenRenderer::ScreenRenderer(const ScreenRenderer& other)
    : QV4::Sprite(other),
      x(other.x),
      y(other.y),
      sx(other.sx),
      sy(other.sy),
      ox(other.ox),
      oy(other.oy),
      alpha(other.alpha),
      red(other.red),
      green(other.green),
      blue(other.blue),
      cell_(other.cell_),
      command_(other.command_) {}

ScreenRenderer::~ScreenRenderer() {
  ScreenRenderer* self = this;
  // The cell is cleared only when it still points at this sprite. A copy holds the same cell but
  // never appears in it, so destroying a copy leaves the original's pointer in place.
  cell_->sprite.compare_exchange_strong(self, nullptr);
}

uint32_t ScreenRenderer::Color() const {
  return Channel(alpha) << 24 | Channel(red) << 16 | Channel(green) << 8 | Channel(blue);
}

void ScreenRenderer::SetRenderTarget(const RenderTarget& target) {
  Setup(target.GetTexture(), 0, 0, target.width, target.height, 0.0f, 0.0f);
}

void ScreenRenderer::DrawScreen() {
  // Without a texture the sprite has no effect to draw through.
  if (alpha <= 0.0f || !IsDrawable()) return;
  // The transform is rebuilt from identity on every draw: moving (ox, oy) to the origin, scaling,
  // then moving back makes the scale centre on (ox, oy).
  SetIdentity();
  Translate(-ox, -oy, 0.0f);
  Scale(sx, sy, 1.0f);
  Translate(ox, oy, 0.0f);
  SetColor(Color());
  Render(x, y, 0.0f);
}

namespace {

SQInteger SetRenderTargetNative(HSQUIRRELVM v) {
  // Slot 1 is the sprite and slot 2 the target. If either is of the wrong type, the call does
  // nothing and raises no error.
  ScreenRenderer* self = InstanceAt<ScreenRenderer>(v, 1);
  const RenderTarget* target = InstanceAt<RenderTarget>(v, 2);
  if (self && target) self->SetRenderTarget(*target);
  return 0;
}

}  // namespace

void RegisterScreenRenderer(HSQUIRRELVM vm, Sqrat::Table& root) {
  Sqrat::Class<ScreenRenderer> sprite(vm, "ScreenRenderer");
  sprite.SquirrelFunc("SetRenderTarget", &SetRenderTargetNative)
      .Var("x", &ScreenRenderer::x)
      .Var("y", &ScreenRenderer::y)
      .Var("ox", &ScreenRenderer::ox)
      .Var("oy", &ScreenRenderer::oy)
      .Var("sx", &ScreenRenderer::sx)
      .Var("sy", &ScreenRenderer::sy)
      .Var("alpha", &ScreenRenderer::alpha)
      .Var("red", &ScreenRenderer::red)
      .Var("green", &ScreenRenderer::green)
      .Var("blue", &ScreenRenderer::blue);
  root.Bind("ScreenRenderer", sprite);
}

}  // namespace Corvel::Renderer
