#include "act/layouts/core/TextureHandle.h"

namespace Act {
namespace {

std::shared_ptr<const ResourceHandle> Hold(const ResourceHandle& texture) {
  // Only textures go into a cell: a shader handle or an empty one leaves it empty.
  if (!texture.Texture()) return nullptr;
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
  if (!texture.Texture()) return TextureHandle();
  const auto object = texture.Texture();
  return TextureHandle(static_cast<int>(object->Width(0)), static_cast<int>(object->Height(0)),
                       std::make_shared<TextureCell>(texture));
}

}  // namespace Act
