#include "act/layouts/core/TextureHandle.h"

#include <thread>

namespace Act {
namespace {

std::shared_ptr<const ResourceHandle> Hold(const ResourceHandle& texture) {
  // Only textures go into a cell: a shader handle or an empty one leaves it empty.
  if (!texture.Texture()) return nullptr;
  return std::make_shared<const ResourceHandle>(texture);
}

}  // namespace

TextureCell::TextureCell(const ResourceHandle& texture) : texture_(Hold(texture)) {}

void TextureCell::Acquire() const {
  while (busy_.exchange(true, std::memory_order_acquire)) {
    while (busy_.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
}

std::shared_ptr<const ResourceHandle> TextureCell::Load() const {
  Acquire();
  std::shared_ptr<const ResourceHandle> held = texture_;
  Release();
  return held;
}

ResourceHandle TextureCell::Get() const {
  const std::shared_ptr<const ResourceHandle> held = Load();
  return held ? *held : ResourceHandle{};
}

bool TextureCell::HasTexture() const {
  Acquire();
  const bool has = texture_ != nullptr;
  Release();
  return has;
}

std::shared_ptr<const ResourceHandle> TextureCell::Swap(std::shared_ptr<const ResourceHandle> next) {
  Acquire();
  texture_.swap(next);
  Release();
  return next;
}

// The old texture goes when the returned pointer does, outside the lock: releasing
// a texture takes the device's lock.
void TextureCell::Put(const ResourceHandle& texture) { Swap(Hold(texture)); }

void TextureCell::Empty() { Swap(nullptr); }

TextureHandle::TextureHandle() : cell_(std::make_shared<TextureCell>()) {}

TextureHandle::TextureHandle(int width, int height, std::shared_ptr<TextureCell> cell)
    : width(width), height(height), cell_(cell ? std::move(cell) : std::make_shared<TextureCell>()) {}

TextureHandle TextureHandle::Over(const ResourceHandle& texture) {
  if (!texture.Texture()) return TextureHandle();
  const auto object = texture.Texture();
  return TextureHandle(static_cast<int>(object->Width(0)), static_cast<int>(object->Height(0)),
                       std::make_shared<TextureCell>(texture));
}

}  // namespace Act
