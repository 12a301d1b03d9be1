/*
 * Parses a material record into a scratch Material and copies its fields across only if the cursor
 * is still good. Textures are resolved later from the names by LoadTextures.
 */
#include "platform/graphics/mesh/Material.h"

#include "platform/graphics/device/Graphics.h"

namespace QV4 {

Material::Material() {
  // Every slot starts as the null texture, which LoadTextures treats as empty.
  for (auto& t : textures) t = TextureRef{GetNullTexture(), nullptr};
}

bool Material::Read(ByteCursor& in, std::uint32_t version) {
  Material read;
  in.Skip(8);
  // Version 12 and later store four names, version 15 adds a fifth, and version 11 or earlier
  // stores only the diffuse name (slot 1).
  if (version >= 12)
    for (int i = 0; i < 4; ++i) in.String(read.names[i]);
  if (version >= 15) in.String(read.names[4]);
  if (version <= 11) in.String(read.names[kDiffuseSlot]);
  if (version >= 14) {
    for (auto& c : read.colors) {
      c.x = in.F32();
      c.y = in.F32();
      c.z = in.F32();
      c.w = in.F32();
    }
  } else if (version == 13) {
    for (auto& c : read.colors) {
      c.x = in.U8() / 255.0f;
      c.y = in.U8() / 255.0f;
      c.z = in.U8() / 255.0f;
      c.w = in.U8() / 255.0f;
    }
  }
  if (version >= 16)
    for (auto& v : read.values) v = in.U32();
  if (version >= 17) read.value4 = in.U32();
  if (!in.ok()) return false;
  // Textures are not touched, so slots already loaded stay.
  names = std::move(read.names);
  colors = read.colors;
  values = read.values;
  value4 = read.value4;
  return true;
}

bool Material::LoadFromMemory(const std::uint8_t* data, std::size_t size) {
  ByteCursor in(data, size);
  const std::uint32_t version = in.U32();
  return in.ok() && Read(in, version);
}

bool Material::Load(const char* path) {
  std::vector<std::uint8_t> bytes;
  if (!ReadPackageEntry(path, bytes)) return false;
  return LoadFromMemory(bytes.data(), bytes.size());
}

void Material::LoadTextures(IGraphics* graphics, const char* directory) {
  if (!graphics) return;
  static const char* const kExtensions[] = {".dds", ".png", ".bmp"};
  for (int i = 0; i < kSlotCount; ++i) {
    // Filled or unnamed slots are skipped, so a second call reloads nothing.
    if (!IsNullTexture(textures[i]) || names[i].empty()) continue;
    const std::string base = directory ? std::string(directory) + names[i] : names[i];
    for (const char* ext : kExtensions) {
      TextureRef t = graphics->LoadTexture((base + ext).c_str(), nullptr);
      if (!IsNullTexture(t)) {
        textures[i] = std::move(t);
        break;
      }
    }
  }
}

}  // namespace QV4
