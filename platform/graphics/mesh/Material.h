#pragma once
// QV4::Material: the material file a mesh names (its name with ".mat"
// appended): five texture names, four colours and four values kept as read.
// Owned by the mesh vertex data that named it; read once while the mesh loads,
// then only read by the drawers.
#include "platform/graphics/device/Resources.h"
#include "platform/graphics/mesh/ByteCursor.h"

#include <array>
#include <cstdint>
#include <string>

namespace QV4 {

class IGraphics;

class Material {
 public:
  static constexpr int kSlotCount = 5;
  // The slot the drawers show as the diffuse texture.
  static constexpr int kDiffuseSlot = 1;

  Material();
  virtual ~Material() = default;

  // Fills every slot that holds no texture from its name: directory (or
  // nothing) + name, tried with ".dds", ".png" and ".bmp" in that order.
  virtual void LoadTextures(IGraphics* graphics, const char* directory);
  // The fields after the version word; false on a short or refused record.
  virtual bool Read(ByteCursor& in, std::uint32_t version);
  // Opens the path in the package set and reads it. True once the file is
  // open and read, whatever its version; a file cut short fails and leaves
  // the material as it was made (no names, no textures).
  virtual bool Load(const char* path);
  // Reads a whole material file held in memory (version word first).
  bool LoadFromMemory(const std::uint8_t* data, std::size_t size);

  std::array<TextureRef, kSlotCount> textures;
  std::array<std::string, kSlotCount> names;
  std::array<host::gpu::Vector4, 4> colors{};
  std::array<std::uint32_t, 3> values{};
  std::uint32_t value4 = 0;
};

}  // namespace QV4
