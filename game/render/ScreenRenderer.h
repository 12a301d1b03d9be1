#pragma once
// A sprite that shows a render target on the screen, as a render command.
// Scripts make it (plain allocation) and copies share the original's
// command, which draws the original: when the original goes, the shared
// command draws nothing rather than reach a destroyed sprite.

#include <atomic>
#include <memory>

#include "game/render/Command.h"
#include "platform/graphics/sprite/Sprite.h"

namespace Corvel::Renderer {

class RenderTarget;

class ScreenRenderer : public QV4::Sprite {
 public:
  ScreenRenderer();
  ScreenRenderer(const ScreenRenderer& other);
  ScreenRenderer& operator=(const ScreenRenderer&) = delete;
  ~ScreenRenderer();

  // Shows target's texture, its whole area, origin (0, 0).
  void SetRenderTarget(const RenderTarget& target);
  // What the command does: nothing at alpha <= 0 or before a texture was set.
  void DrawScreen();
  // The colour the command draws with: each channel x 255, truncated.
  uint32_t Color() const;

  const std::shared_ptr<Command>& GetCommand() const { return command_; }

  float x = 0.0f, y = 0.0f;
  float sx = 1.0f, sy = 1.0f;
  float ox = 0.0f, oy = 0.0f;
  float alpha = 1.0f, red = 1.0f, green = 1.0f, blue = 1.0f;

 private:
  // The sprite the shared command draws; cleared by that sprite's destructor.
  struct Cell {
    std::atomic<ScreenRenderer*> sprite{nullptr};
  };
  std::shared_ptr<Cell> cell_;
  std::shared_ptr<Command> command_;
};

// Binds ScreenRenderer into root (the render VM's or the main VM's).
void RegisterScreenRenderer(HSQUIRRELVM vm, Sqrat::Table& root);

}  // namespace Corvel::Renderer
