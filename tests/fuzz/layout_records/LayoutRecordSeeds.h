#pragma once
// Seed inputs of the layout record fuzzer: a type key and the record behind it, as
// RecordBuilder writes them. Shared by the seed writer and the flipped-byte test.
#include <string>
#include <utility>
#include <vector>

#include "act/binding/RecordWriter.h"

namespace layoutfuzz {

inline std::vector<std::pair<std::string, std::vector<std::uint8_t>>> Seeds() {
  auto keyed = [](const char* key, const Act::RecordBuilder& record) {
    Act::ActBytesWriter w;
    w.TypeKeyOf(key);
    record.WriteTo(w);
    return w.Take();
  };
  Act::RecordBuilder sprite;
  sprite.Float("roll.z", 30)
      .Float("cor_x", 4)
      .Float("scale.x", 2)
      .Float("alpha", 0.5f)
      .Int("blend", 2)
      .Int("textureFilter", 1)
      .Int("colorR", 300)
      .SortByName();
  Act::RecordBuilder underscored;
  underscored.Float("roll_x", 1).Float("scale_y", -1).Float("alpha", 2).SortByName();
  Act::RecordBuilder mesh;
  mesh.Float("roll.y", 5).Int("blend", 3).Int("colorB", -4).SortByName();
  return {
      {"sprite", keyed("SpriteLayout", sprite)},
      {"sprite_alias", keyed(".?AVC2DLayout@@", sprite)},
      {"sprite_underscores", keyed("SpriteLayout", underscored)},
      {"mesh", keyed("IFSMeshLayout", mesh)},
  };
}

}  // namespace layoutfuzz
