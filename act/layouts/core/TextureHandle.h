#pragma once
// Act::TextureHandle: the act framework's reference to one device texture that
// may come and go. A handle is a value (width, height and a shared cell); copies
// share the cell, so when device loss empties it, or a reset puts a new texture
// into it, every resource, descriptor and sprite holding a copy sees the change.
//
// Threads: the restore callbacks (UI thread), loads (update or loading thread)
// and Sprite::Render (draw thread) all reach one cell, so its content is swapped
// atomically; a reader gets either the old texture or the new one, never a torn
// value. Width and height belong to each copy and are plain values.
#include "platform/actgraphics/ActGraphics.h"

#include <atomic>
#include <memory>

namespace Act {

// The shared slot behind every copy of a handle: one device texture or none.
// Layouts compare cells by identity (the same cell means the same texture slot).
class TextureCell {
 public:
  TextureCell() = default;
  // A cell holding `texture` (nothing when the ResourceHandle holds no texture).
  explicit TextureCell(const ResourceHandle& texture);
  TextureCell(const TextureCell&) = delete;
  TextureCell& operator=(const TextureCell&) = delete;

  // A copy of what the cell holds; an empty ResourceHandle when it holds nothing.
  ResourceHandle Get() const;
  // What the cell holds now, kept alive by the result; null when nothing. Cheaper
  // than Get for a caller that only passes the texture on (one draw per sprite).
  std::shared_ptr<const ResourceHandle> Load() const;
  bool HasTexture() const;
  // Replaces the content; the previous texture is released when its last user lets go.
  void Put(const ResourceHandle& texture);
  void Empty();

 private:
  // A spin lock rather than std::atomic<std::shared_ptr>, whose loads cost several
  // times more and every sprite draw loads once. Held only to copy or swap the
  // pointer: nothing is released and no other lock is taken while it is held.
  void Acquire() const;
  void Release() const { busy_.store(false, std::memory_order_release); }
  std::shared_ptr<const ResourceHandle> Swap(std::shared_ptr<const ResourceHandle> next);

  mutable std::atomic<bool> busy_{false};
  // Null or a handle holding a texture; replaced whole, never changed in place.
  std::shared_ptr<const ResourceHandle> texture_;  // guarded by busy_
};

class TextureHandle {
 public:
  // Width and height 0 and a new cell holding no texture.
  TextureHandle();
  // Over an existing cell (shared with whoever holds it); a null cell gets a new, empty one.
  TextureHandle(int width, int height, std::shared_ptr<TextureCell> cell);
  // A handle over a texture the caller already holds (CreateTexture, LoadTexture or
  // a texture kept elsewhere): it takes its own reference and the size of the
  // texture's top level. A ResourceHandle holding no texture gives an empty handle.
  static TextureHandle Over(const ResourceHandle& texture);

  int width = 0;
  int height = 0;

  // What the cell holds now (empty when nothing).
  ResourceHandle Get() const { return cell_->Get(); }
  bool HasTexture() const { return cell_->HasTexture(); }
  // Reach every copy of this handle.
  void Put(const ResourceHandle& texture) const { cell_->Put(texture); }
  void Empty() const { cell_->Empty(); }

  const std::shared_ptr<TextureCell>& Cell() const { return cell_; }
  bool SharesCellWith(const TextureHandle& other) const { return cell_ == other.cell_; }

 private:
  std::shared_ptr<TextureCell> cell_;  // never null
};

}  // namespace Act
