/*
 * Serializes mesh, material and take descriptions into little-endian byte vectors through
 * ByteWriter. WriteMesh writes a fixed header and the root's fields, then each child through
 * PutNode. PutNode recurses depth-first and adds a vertex block via PutVertex for nodes of kind 2.
 * WriteMaterial picks its fields from the version number, and WriteMeshTake writes the take table
 * before the node tree via PutTakeNode. Fields the descriptions don't carry are written as zeros
 * or empty strings.
 */
#include "tools/meshwriter/MeshWriter.h"

#include "tools/meshwriter/ByteWriter.h"

namespace QV4::tools {

namespace {

void PutFloat3(ByteWriter& out, const Float3& v) {
  for (float f : v) out.F32(f);
}

void PutMatrix(ByteWriter& out, const Float4x4& m) {
  for (float f : m) out.F32(f);
}

void PutVertex(ByteWriter& out, const MeshVertexDesc& v) {
  out.U8(v.flags);
  PutFloat3(out, v.boxMin);
  PutFloat3(out, v.boxMax);
  PutFloat3(out, v.sphereCenter);
  out.F32(v.sphereRadius);
  out.U32(std::uint32_t(v.indices.size()));
  // Index width follows the count: up to 65535 indices are written as 16 bits each, and more as 32
  // bits. A reader therefore picks the width from the count written just before; for example,
  // 70000 indices take 280000 bytes.
  const bool wide = v.indices.size() > 65535;
  for (std::uint32_t i : v.indices) {
    if (wide)
      out.U32(i);
    else
      out.Put(std::uint16_t(i));
  }
  out.U32(std::uint32_t(v.positions.size()));
  for (const auto& p : v.positions) PutFloat3(out, p);
  out.U32(std::uint32_t(v.extra.size()));
  // Each extra entry's bytes are written raw, with no length of their own.
  for (const auto& e : v.extra) out.Raw(e.data(), e.size());
  out.U32(std::uint32_t(v.materials.size()));
  for (const auto& m : v.materials) out.String(m);
  out.U32(std::uint32_t(v.subsets.size()));
  for (const auto& s : v.subsets) {
    out.U32(s.startIndex);
    out.U32(s.minVertexIndex);
    out.U32(s.vertexCount);
    out.U32(s.primitiveCount);
    out.U32(std::uint32_t(s.materials.size()));
    for (std::uint32_t m : s.materials) out.U32(m);
  }
  out.U32(std::uint32_t(v.streamSets.size()));
  for (const auto& set : v.streamSets) {
    // Each stream is preceded by a 0 or 1 flag instead of a count, and its values follow only when
    // the flag is 1.
    out.U32(set.vectors.empty() ? 0 : 1);
    for (const auto& p : set.vectors) PutFloat3(out, p);
    out.U32(set.texCoords.empty() ? 0 : 1);
    for (const auto& t : set.texCoords) {
      out.F32(t[0]);
      out.F32(t[1]);
    }
    out.U32(set.colors.empty() ? 0 : 1);
    for (std::uint32_t c : set.colors) out.U32(c);
  }
  out.U32(v.skin ? 1 : 0);
  if (v.skin) {
    out.U32(std::uint32_t(v.skin->weights.size()));
    for (const auto& w : v.skin->weights) out.Raw(w.data(), w.size());
    out.U32(std::uint32_t(v.skin->bones.size()));
    for (const auto& b : v.skin->bones) {
      out.String(b.name);
      PutMatrix(out, b.matrix);
    }
  }
  out.U32(std::uint32_t(v.shapes.size()));
  for (const auto& s : v.shapes) {
    out.U32(s.positions.empty() ? 0 : 1);
    if (!s.positions.empty()) {
      for (const auto& p : s.positions) PutFloat3(out, p);
      // One offset is written per position, and missing vectors are padded with zero triples so
      // both arrays match in length.
      for (std::size_t i = 0; i < s.positions.size(); ++i)
        PutFloat3(out, i < s.vectors.size() ? s.vectors[i] : Float3{});
    }
    out.U32(std::uint32_t(s.times.size()));
    for (std::uint32_t t : s.times) out.U32(t);
    out.U32(std::uint32_t(s.weights.size()));
    for (float w : s.weights) out.F32(w);
  }
}

void PutNode(ByteWriter& out, const MeshNodeDesc& node) {
  out.U32(node.kind);
  out.Zeros(11);
  out.String("");
  // A kind-2 node without a vertex gets an empty default block, so the layout still holds.
  if (node.kind == 2) PutVertex(out, node.vertex ? *node.vertex : MeshVertexDesc{});
  out.String(node.name);
  PutMatrix(out, node.transform);
  out.U32(node.id);
  out.U32(0);
  out.U32(std::uint32_t(node.children.size()));
  // Children follow their parent's fields depth-first, preceded by their count.
  for (const auto& child : node.children) PutNode(out, child);
}

}  // namespace

std::vector<std::uint8_t> WriteMesh(const MeshFileDesc& mesh) {
  ByteWriter out;
  out.U32(mesh.version);
  out.Zeros(4 + 1);
  out.String("");
  out.Zeros(16 + 1 + 16 + 1);
  out.String("");
  out.String(mesh.root.name);
  PutMatrix(out, mesh.root.transform);
  out.U32(mesh.root.id);
  out.U32(0);
  out.U32(std::uint32_t(mesh.root.children.size()));
  for (const auto& child : mesh.root.children) PutNode(out, child);
  return out.Take();
}

// This writes only a four-byte magic, with no body.
std::vector<std::uint8_t> WriteEmptyMesh() { return {'Q', 'V', 'M', 'S'}; }

std::vector<std::uint8_t> WriteMaterial(const MaterialFileDesc& m) {
  ByteWriter out;
  out.U32(m.version);
  out.Zeros(8);
  // Versions 12 and up write names 0..3, version 15 and up adds name 4, and versions 11 or lower
  // write only name 1.
  if (m.version >= 12)
    for (int i = 0; i < 4; ++i) out.String(m.names[i]);
  if (m.version >= 15) out.String(m.names[4]);
  if (m.version <= 11) out.String(m.names[1]);
  // Colours are floats from version 14 and bytes at version 13, rounded half up (0.5 gives 128);
  // before version 13 they are absent.
  if (m.version >= 14) {
    for (const auto& c : m.colors)
      for (float f : c) out.F32(f);
  } else if (m.version == 13) {
    for (const auto& c : m.colors)
      for (float f : c) out.U8(std::uint8_t(f * 255.0f + 0.5f));
  }
  if (m.version >= 16)
    for (std::uint32_t v : m.values) out.U32(v);
  if (m.version >= 17) out.U32(m.value4);
  return out.Take();
}

namespace {

void PutTrack(ByteWriter& out, const MeshTakeTrackDesc& track, std::size_t width) {
  out.U32(std::uint32_t(track.times.size()));
  for (std::uint32_t t : track.times) out.U32(t);
  // The key count is the value count divided by the floats per key; for example, 12 floats at
  // width 4 give 3 keys. An explicit valueCount overrides it.
  const std::size_t keys = width ? track.values.size() / width : 0;
  out.U32(track.valueCount ? *track.valueCount : std::uint32_t(keys));
  for (float f : track.values) out.F32(f);
}

void PutTakeNode(ByteWriter& out, const MeshTakeNodeDesc& node, std::size_t takes) {
  out.String(node.name);
  out.U8(node.animated);
  if (node.animated) {
    for (std::size_t t = 0; t < takes; ++t) {
      // A shared empty track stands in for takes the node has no tracks for, so each animated node
      // writes exactly `takes` sets of three tracks.
      static const MeshTakeTrackDesc kEmpty;
      const bool has = t < node.tracks.size();
      // The three tracks of a take have widths 3, 4 and 3 floats per key.
      PutTrack(out, has ? node.tracks[t][0] : kEmpty, 3);
      PutTrack(out, has ? node.tracks[t][1] : kEmpty, 4);
      PutTrack(out, has ? node.tracks[t][2] : kEmpty, 3);
    }
  }
  out.U32(std::uint32_t(node.children.size()));
  for (const auto& child : node.children) PutTakeNode(out, child, takes);
}

}  // namespace

std::vector<std::uint8_t> WriteMeshTake(const MeshTakeFileDesc& take) {
  ByteWriter out;
  const std::size_t f = take.takes.size();
  out.U32(std::uint32_t(f));
  for (const auto& [name, value] : take.takes) {
    out.String(name);
    out.U32(value);
  }
  // If takeValues is shorter than the take table, it is padded with zeros, so one value is written
  // per take.
  for (std::size_t i = 0; i < f; ++i) out.U32(i < take.takeValues.size() ? take.takeValues[i] : 0);
  out.String(take.root.name);
  // The root's flag is written, but its tracks never are; only children go through PutTakeNode.
  out.U8(take.root.animated);
  out.U32(std::uint32_t(take.root.children.size()));
  for (const auto& child : take.root.children) PutTakeNode(out, child, f);
  return out.Take();
}

}  // namespace QV4::tools
