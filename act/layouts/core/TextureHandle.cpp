#include "act/layouts/core/TextureHandle.h"

namespace Act {
namespace {

std::shared_ptr<const ResourceHandle> Hold(const ResourceHandle& texture) {
  if (texture.IsEmpty()) return nullptr;
  return std::make_shared<const ResourceHandle>(texture);
}

}  // namespace

TextureCell::TextureCell(const ResourceHandle& texture) : texture_(Hold(texture)) {}

ResourceHandle TextureCell::Get() const {
  std::shared_ptr<const ResourceHandle> held = texture_.load(std::memory_order_acquire);
  return held ? *held : ResourceHandle{};
}

bool TextureCell::HasTexture() const { return texture_.load(std::memory_order_acquire) != nullptr; }

void TextureCell::Put(const ResourceHandle& texture) { texture_.store(Hold(texture), std::memory_order_release); }

void TextureCell::Empty() { texture_.store(nullptr, std::memory_order_release); }

TextureHandle::TextureHandle() : cell_(std::make_shared<TextureCell>()) {}

TextureHandle::TextureHandle(int width, int height, std::shared_ptr<TextureCell> cell)
    : width(width), height(height), cell_(cell ? std::move(cell) : std::make_shared<TextureCell>()) {}

TextureHandle TextureHandle::Over(const ResourceHandle& texture) {
  if (texture.IsEmpty()) return TextureHandle();
  int w = static_cast<int>(texture.width);
  int h = static_cast<int>(texture.height);
  if (auto object = texture.Texture()) {
    w = static_cast<int>(object->Width(0));
    h = static_cast<int>(object->Height(0));
  }
  return TextureHandle(w, h, std::make_shared<TextureCell>(texture));
}

}  // namespace Act
