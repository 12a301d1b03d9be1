#include "act/document/DrawCommand.h"

#include "act/document/RenderTarget.h"

namespace Act {

ImageResource* BlitSource(Resource* source) { return dynamic_cast<ImageResource*>(source); }

DrawCommand ImageBlitCommand(ImageResource& source, int x, int y, int srcX, int srcY, int srcWidth, int srcHeight,
                             int dstWidth, int dstHeight, const BlitStyle& style) {
  DrawCommand c;
  c.type = kDrawImage;
  c.blend = style.blend;
  c.alpha = ClampAlpha(style.alpha);
  c.shaderOrColor = style.shaderOrColor;
  c.bltOrder = style.bltOrder;
  c.x = static_cast<float>(x);
  c.y = static_cast<float>(y);
  c.srcX = srcX;
  c.srcY = srcY;
  c.srcWidth = srcWidth;
  c.srcHeight = srcHeight;
  c.dstWidth = dstWidth;
  c.dstHeight = dstHeight;
  // A render target's handle may be replaced by another thread's device functions: its copy is
  // taken under its lock.
  auto* target = dynamic_cast<RenderTarget*>(&source);
  c.texture = target ? target->CurrentTexture() : source.texture;
  c.source = source.SelfRef();
  return c;
}

void RenderCommand::Prepare(const DrawCommand& command, float tx, float ty) {
  // Render commands are reused frame after frame for the same queued commands: the shared
  // references are only copied when they change.
  DrawCommand& mine = *this;
  if (mine.source != command.source) mine.source = command.source;
  if (!mine.texture.SharesCellWith(command.texture)) mine.texture = command.texture;
  mine.texture.width = command.texture.width;
  mine.texture.height = command.texture.height;
  mine.type = command.type;
  mine.blend = command.blend;
  mine.alpha = command.alpha;
  mine.x = command.x;
  mine.y = command.y;
  mine.srcX = command.srcX;
  mine.srcY = command.srcY;
  mine.srcWidth = command.srcWidth;
  mine.srcHeight = command.srcHeight;
  mine.dstWidth = command.dstWidth;
  mine.dstHeight = command.dstHeight;
  mine.x2 = command.x2;
  mine.y2 = command.y2;
  mine.shaderOrColor = command.shaderOrColor;
  mine.bltOrder = command.bltOrder;
  if (type != kDrawImage) {
    drawable = false;
    return;
  }
  // The sprite is reused: its stack is emptied even when the cut below fails.
  sprite.ResetTransform();
  drawable = sprite.SetTexture(texture, static_cast<float>(srcX), static_cast<float>(srcY),
                               static_cast<float>(srcWidth), static_cast<float>(srcHeight), 0.0f, 0.0f);
  const float sx = srcWidth != 0 ? static_cast<float>(dstWidth) / static_cast<float>(srcWidth) : 1.0f;
  const float sy = srcHeight != 0 ? static_cast<float>(dstHeight) / static_cast<float>(srcHeight) : 1.0f;
  sprite.Scale(sx, sy, 1.0f, 0.0f, 0.0f, 0.0f);
  const auto a = static_cast<uint32_t>(static_cast<int>(ClampAlpha(alpha) * 255.0f));
  sprite.SetColor(a << 24 | 0xFFFFFFu);
  sprite.Translate(tx, ty, 0.0f);
  sprite.Transform(0.0f, 0.0f, 0.0f);
}

}  // namespace Act
