#pragma once
// Writers of the mesh file (format version 17), the material file and the
// mesh take file, from plain descriptions. Tests, fuzz seeds and the demo make
// their meshes with these; fields the engine skips are written as zeros.
// Every count is written from its list, unless a field below overrides it
// (damaged files).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace QV4::tools {

using Float3 = std::array<float, 3>;
using Float4x4 = std::array<float, 16>;
inline constexpr Float4x4 kIdentity4x4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct MeshSubsetDesc {
  std::uint32_t startIndex = 0, minVertexIndex = 0, vertexCount = 0, primitiveCount = 0;
  std::vector<std::uint32_t> materials;
};

struct MeshStreamSetDesc {
  std::vector<Float3> vectors;                  // empty: absent
  std::vector<std::array<float, 2>> texCoords;  // empty: absent
  std::vector<std::uint32_t> colors;            // empty: absent
};

struct MeshSkinDesc {
  std::vector<std::array<std::uint8_t, 16>> weights;
  struct Bone {
    std::string name;
    Float4x4 matrix = kIdentity4x4;
  };
  std::vector<Bone> bones;
};

struct MeshShapeDesc {
  std::vector<Float3> positions;  // empty: no vertices (vectors written only with positions)
  std::vector<Float3> vectors;
  std::vector<std::uint32_t> times;
  std::vector<float> weights;
};

struct MeshVertexDesc {
  std::uint8_t flags = 0;
  Float3 boxMin{}, boxMax{}, sphereCenter{};
  float sphereRadius = 0;
  std::vector<std::uint32_t> indices;  // 16-bit in the file up to 65,535 indices
  std::vector<Float3> positions;
  std::vector<std::array<std::uint8_t, 12>> extra;
  std::vector<std::string> materials;  // names without ".mat"
  std::vector<MeshSubsetDesc> subsets;
  std::vector<MeshStreamSetDesc> streamSets;
  std::optional<MeshSkinDesc> skin;
  std::vector<MeshShapeDesc> shapes;
};

struct MeshNodeDesc {
  std::uint32_t kind = 0;  // 2 carries vertex data
  std::string name;
  Float4x4 transform = kIdentity4x4;
  std::uint32_t id = 0;
  std::optional<MeshVertexDesc> vertex;  // written only for kind 2
  std::vector<MeshNodeDesc> children;
};

struct MeshFileDesc {
  std::uint32_t version = 17;
  MeshNodeDesc root;
};

std::vector<std::uint8_t> WriteMesh(const MeshFileDesc& mesh);
// A file of only the word "QVMS": an empty mesh.
std::vector<std::uint8_t> WriteEmptyMesh();

struct MaterialFileDesc {
  std::uint32_t version = 17;
  std::array<std::string, 5> names;              // slot 1 to 5; version 11 and older store only names[1]
  std::array<std::array<float, 4>, 4> colors{};  // version 13 stores bytes (x 255)
  std::array<std::uint32_t, 3> values{};
  std::uint32_t value4 = 0;
};

std::vector<std::uint8_t> WriteMaterial(const MaterialFileDesc& material);

struct MeshTakeTrackDesc {
  std::vector<std::uint32_t> times;
  std::vector<float> values;                // 3 or 4 floats a key
  std::optional<std::uint32_t> valueCount;  // K2 when it should differ from the key count
};

struct MeshTakeNodeDesc {
  std::string name;
  std::uint8_t animated = 0;
  // Per take: first vector, rotation, second vector.
  std::vector<std::array<MeshTakeTrackDesc, 3>> tracks;
  std::vector<MeshTakeNodeDesc> children;
};

struct MeshTakeFileDesc {
  std::vector<std::pair<std::string, std::uint32_t>> takes;
  std::vector<std::uint32_t> takeValues;  // one per take
  MeshTakeNodeDesc root;
};

std::vector<std::uint8_t> WriteMeshTake(const MeshTakeFileDesc& take);

}  // namespace QV4::tools
