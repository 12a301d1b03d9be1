/*
 * Builds act bytes from nested pieces: an ActFile writes a header, then its body: the document
 * record, the global script record, and counted lists of layers and resources, each entry prefixed
 * by its type key. A LayerRecord carries counted key records and timeline records plus its script
 * record, and a KeyRecord may embed one layout record behind a presence byte. Each builder returns
 * finished bytes, so callers can alter any piece before nesting it.
 */
#pragma once
// Act data written byte by byte with the record writer, apart from the classes' own Save, so a
// fault shared by a Save and its Load cannot hide.

#include <cstdint>
#include <string>
#include <vector>

#include "act/binding/RecordWriter.h"

namespace ActTest {

using Bytes = std::vector<uint8_t>;

// A record with compiled false and an empty filePath, then a length that counts a terminating
// zero, the text and that zero: "ab" gives length 3, then 'a', 'b', 0.
inline Bytes ScriptRecord(const std::string& text) {
  Act::ActBytesWriter w;
  Act::RecordBuilder().Bool("compiled", false).Str("filePath", "").WriteTo(w);
  w.U32(static_cast<uint32_t>(text.size() + 1)).Raw(text.data(), text.size()).U8(0);
  return w.Take();
}

struct KeyRecord {
  int begin = 0;
  int length = 1;
  int resourceID = -1;
  float x = 0, y = 0, z = 0;
  std::string layoutClass{};  // empty: no layout
  Bytes layoutRecord{};

  Bytes Write() const {
    Act::ActBytesWriter w;
    Act::RecordBuilder()
        .Int("activeLength", length)
        .Int("beginFrame", begin)
        .Float("layerX", x)
        .Float("layerY", y)
        .Float("layerZ", z)
        .Int("resourceID", resourceID)
        .Str("scriptFunction", "")
        .WriteTo(w);
    // A presence byte follows the record: 0 means no layout; 1 is followed by the layout's type
    // key and layoutRecord unchanged, so that must already be a whole record for layoutClass.
    if (layoutClass.empty()) {
      w.U8(0);
    } else {
      w.U8(1).TypeKeyOf(layoutClass).Raw(layoutRecord);
    }
    return w.Take();
  }
};

// After the record come the pair count and each pair as two u32, first then second: {{1, 2}} gives
// count 1, then 1, 2.
inline Bytes TimeLineRecord(std::vector<std::pair<uint32_t, uint32_t>> pairs, int begin = 0) {
  Act::ActBytesWriter w;
  Act::RecordBuilder().Int("beginTime", begin).Int("keyIndex", 0).Int("timeLength", 0).WriteTo(w);
  w.U32(static_cast<uint32_t>(pairs.size()));
  for (auto [a, b] : pairs) w.U32(a).U32(b);
  return w.Take();
}

struct LayerRecord {
  int layerID = -1;
  int parentID = -1;
  int resourceID = -1;
  std::string name = "Layer_";
  float x = 0, y = 0, z = 0;
  bool debugOnly = false;
  bool withKeyTimeline = true;
  std::vector<Bytes> keys{};          // key-frame records
  std::string keyClass = "KeyFrame";  // the type key in front of each
  std::vector<Bytes> timeLines{};
  std::string script{};

  Bytes Write() const {
    Act::RecordBuilder r;
    r.Bool("debugOnly", debugOnly)
        .Float("dst_x", x)
        .Float("dst_y", y)
        .Float("dst_z", z)
        .Bool("expand", true)
        .Int("layerID", layerID)
        .Float("ox", 0)
        .Float("oy", 0)
        .Float("oz", 0)
        .Int("parentID", parentID)
        .Float("prev_x", 0)
        .Float("prev_y", 0)
        .Float("prev_z", 0)
        .Int("resourceID", resourceID)
        .Str("stName", name);
    // When withKeyTimeline is false the property is left out entirely rather than written false.
    if (withKeyTimeline) r.Bool("useKeyTimeline", true);
    r.Bool("visible", true);
    Act::ActBytesWriter w;
    r.WriteTo(w);
    // Each key record gets keyClass as its type key and each timeline record gets "TimeLine"; both
    // lists are preceded by their counts, and the script record always comes last.
    w.U32(static_cast<uint32_t>(keys.size()));
    for (const Bytes& k : keys) w.TypeKeyOf(keyClass).Raw(k);
    w.U32(static_cast<uint32_t>(timeLines.size()));
    for (const Bytes& t : timeLines) w.TypeKeyOf("TimeLine").Raw(t);
    w.Raw(ScriptRecord(script));
    return w.Take();
  }
};

// Sizes and source rectangle are fixed, so only id and the two names vary between images.
inline Bytes ImageRecord(int id, const std::string& name, const std::string& texture) {
  return Act::RecordBuilder()
      .Int("image_height", 16)
      .Int("image_width", 32)
      .Int("resourceID", id)
      .Float("src_height", 8)
      .Float("src_width", 4)
      .Float("src_x", 1)
      .Float("src_y", 2)
      .Str("stName", name)
      .Str("stTextureName", texture)
      .Bytes();
}

struct ActFile {
  uint32_t magic = 0x31544341;
  uint32_t version = 1;
  // Written after its own byte count, between the version and the body.
  Bytes extra;
  bool externalScripts = false;
  std::string globalScript;
  std::vector<std::pair<std::string, Bytes>> layers;     // type key name, record
  std::vector<std::pair<std::string, Bytes>> resources;  // type key name, record

  ActFile& Layer(const LayerRecord& l) {
    layers.emplace_back("Layer", l.Write());
    return *this;
  }
  ActFile& Image(int id, const std::string& name, const std::string& texture = "img/a.png") {
    resources.emplace_back("ImageResource", ImageRecord(id, name, texture));
    return *this;
  }

  // The document from its record onward.
  Bytes Body() const {
    Act::ActBytesWriter w;
    Act::RecordBuilder()
        .Str("stName", "fixture")
        .Int("screenWidth", 640)
        .Bool("use_external_script", externalScripts)
        .WriteTo(w);
    w.Raw(ScriptRecord(globalScript));
    w.U32(static_cast<uint32_t>(layers.size()));
    for (const auto& [key, record] : layers) w.TypeKeyOf(key).Raw(record);
    w.U32(static_cast<uint32_t>(resources.size()));
    for (const auto& [key, record] : resources) w.TypeKeyOf(key).Raw(record);
    return w.Take();
  }
  Bytes Write() const {
    Act::ActBytesWriter w;
    // Header order: magic, version, the byte count of extra, extra itself, then the body.
    w.U32(magic).U32(version).U32(static_cast<uint32_t>(extra.size())).Raw(extra).Raw(Body());
    return w.Take();
  }
};

}  // namespace ActTest
