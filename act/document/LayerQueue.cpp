// A layer's draw queue: image blits that its scripts queue over its layout, handed to the draw
// thread by the player's update and drawn after the layout.

#include <atomic>

#include "act/document/ImageResource.h"
#include "act/document/Layer.h"

namespace Act {

namespace {

// Raised by every command a layer queues, in any act (see Layer::QueueEpoch).
std::atomic<uint64_t> g_queueEpoch{0};

}  // namespace

uint64_t Layer::QueueEpoch() { return g_queueEpoch.load(std::memory_order_relaxed); }

void Layer::Queue(DrawCommand&& command) {
  incomingCommands.push_back(std::move(command));
  g_queueEpoch.fetch_add(1, std::memory_order_relaxed);
}

int Layer::BitBlt(int x, int y, int width, int height, Resource* source, int srcX, int srcY, int blend, float alpha) {
  ImageResource* image = BlitSource(source);
  if (!image) return 0;
  DrawCommand c =
      ImageBlitCommand(*image, x, y, srcX, srcY, width, height, width, height, {blend, alpha, -1, bltOrder});
  Queue(std::move(c));
  return 0;
}

int Layer::BitBltPS(int x, int y, int width, int height, Resource* source, int srcX, int srcY, int shader) {
  ImageResource* image = BlitSource(source);
  if (!image) return 0;
  // The shader number is kept with the command; a layer's queue draws without pixel shaders.
  DrawCommand c =
      ImageBlitCommand(*image, x, y, srcX, srcY, width, height, width, height, {1, queueAlpha, shader, bltOrder});
  Queue(std::move(c));
  return 0;
}

int Layer::StretchBlt(int x, int y, int dstWidth, int dstHeight, Resource* source, int srcX, int srcY, int srcWidth,
                      int srcHeight) {
  ImageResource* image = BlitSource(source);
  if (!image) return 0;
  DrawCommand c = ImageBlitCommand(*image, x, y, srcX, srcY, srcWidth, srcHeight, dstWidth, dstHeight,
                                   {queueBlend, queueAlpha, -1, bltOrder});
  Queue(std::move(c));
  return 0;
}

bool Layer::SwapQueue() {
  if (incomingCommands.empty() && swappedCommands.empty()) return false;
  // The old swapped commands (and the resources they keep) go here, on the script thread.
  swappedCommands.swap(incomingCommands);
  incomingCommands.clear();
  return !swappedCommands.empty();
}

int Layer::PrepareQueue() {
  if (!visible) return 0;
  renderCommands.resize(swappedCommands.size());
  float wx = 0.0f, wy = 0.0f, wz = 0.0f;
  if (!swappedCommands.empty()) GetWorldPosition(&wx, &wy, &wz);
  for (size_t i = 0; i < swappedCommands.size(); ++i) renderCommands[i].Prepare(swappedCommands[i], wx, wy);
  return 0;
}

int Layer::RenderQueue(float x, float y) {
  if (!visible) return 0;
  for (const RenderCommand& c : renderCommands)
    if (c.bltOrder < 0) ExecuteCommand(c, x, y);
  for (const RenderCommand& c : renderCommands)
    if (c.bltOrder >= 0) ExecuteCommand(c, x, y);
  return 0;
}

void Layer::ExecuteCommand(const RenderCommand& command, float x, float y) {
  IGraphics* graphics = GetGraphics();
  if (!graphics) return;
  graphics->SetBlend(command.blend);
  if (command.type == kDrawImage && command.drawable)
    command.sprite.RenderTo(*graphics, x + command.x, y + command.y, 0.0f);
}

}  // namespace Act
