#pragma once
// The immediate drawing that act scripts queue on a player or a layer: one image blit or line
// per command, handed from the script thread to the draw thread once per update, and its
// draw-thread form with a prepared sprite.

#include <cstdint>
#include <memory>

#include "act/layouts/core/LayerLayout.h"
#include "act/layouts/core/Sprite.h"
#include "act/layouts/core/TextureHandle.h"

namespace Act {

class Layer;
class Resource;

inline constexpr int kDrawImage = 0;
inline constexpr int kDrawLine = 1;

// One queued drawing step. Made on the script thread; copied, never changed, afterwards.
struct DrawCommand {
  int type = kDrawImage;
  // A BLEND_* code.
  int blend = 0;
  // 0..1 for an image; 0 for a line.
  float alpha = 0.0f;
  // Destination of an image; first end point of a line. Act coordinates.
  float x = 0.0f, y = 0.0f;
  int srcX = 0, srcY = 0;
  int srcWidth = 0, srcHeight = 0;
  int dstWidth = 0, dstHeight = 0;
  // A line's second end point (an image keeps its source size in these places instead).
  float x2 = 0.0f, y2 = 0.0f;
  // Image: index into the player's pixel shaders, -1 none. Line: its ARGB colour.
  int shaderOrColor = -1;
  // The source's texture handle (its width and height are the texture's); empty for a line.
  TextureHandle texture;
  // Keeps the source resource alive as long as the command exists.
  std::shared_ptr<Resource> source;
  // Negative: drawn before the layouts; zero or more: after them.
  int bltOrder = 0;
};

// A command with the sprite the draw thread prepares from it. Render commands are reused from
// frame to frame, so their sprites persist and only texture, scale, colour and vertices are redone.
struct RenderCommand : DrawCommand {
  Sprite sprite;
  // False when the sprite could not be cut (no texture): the command then draws nothing rather
  // than a reused sprite's old quad.
  bool drawable = false;

  // Copies command in and prepares the sprite: cut, scaled to the destination size, coloured
  // with the alpha, translated by (tx, ty), transformed at the origin.
  void Prepare(const DrawCommand& command, float tx = 0.0f, float ty = 0.0f);
};

// One visible layer of a player's draw list, with the layout it shows (owned by the layer's key
// frame, which the layer reference keeps alive).
struct RenderListEntry {
  std::shared_ptr<Layer> layer;
  LayerLayout* layout = nullptr;
};

class ImageResource;

// The image a blit may draw: an image resource or a render target (or a kind derived from
// them); null for anything else.
ImageResource* BlitSource(Resource* source);
// How a queued blit is drawn: blend kind, alpha (clamped to 0..1 when the command is made),
// pixel shader index or -1, and order against the layout.
struct BlitStyle {
  int blend;
  float alpha;
  int shaderOrColor;
  int bltOrder;
};
// An image blit of source's current texture (type, position, rectangles, texture, source) drawn
// in the given style.
DrawCommand ImageBlitCommand(ImageResource& source, int x, int y, int srcX, int srcY, int srcWidth, int srcHeight,
                             int dstWidth, int dstHeight, const BlitStyle& style);

// Clamps an alpha to 0..1 (NaN gives 0).
inline float ClampAlpha(float alpha) { return alpha >= 1.0f ? 1.0f : alpha > 0.0f ? alpha : 0.0f; }

}  // namespace Act
