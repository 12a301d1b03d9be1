#pragma once
// QV4::_Mesh: a 3-D model read from a mesh file of the packages. A tree of
// named nodes with transforms; nodes of kind 2 carry vertex data (indices,
// positions, further streams, subsets naming materials, a skin, morph shapes)
// whose device buffers are made while loading, so a loaded mesh is ready to
// draw (QV4::MeshDrawer draws it).
//
// File: a 32-bit format version that must be 17 (a first word "QVMS" is an
// empty mesh), a header, the root node and its children, depth first. Strings
// are a 32-bit length and that many bytes.
//
// Ownership and threads: held by shared pointer (QV4::Graphics::LoadMesh hands
// it out); loaded on the UI or update thread, then only read, by the draw
// thread. A mesh keeps its graphics system alive. No locks.
#include "platform/graphics/device/Resources.h"
#include "platform/graphics/mesh/ByteCursor.h"
#include "platform/graphics/mesh/Material.h"
#include "platform/host/gpu/MatrixMath.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace QV4 {

class IGraphics;

// One process-wide holder each with no buffer, made on first use.
std::shared_ptr<BufferHolder> GetNullVertexBuffer();
std::shared_ptr<BufferHolder> GetNullIndexBuffer();

inline constexpr std::uint32_t kMeshFormatVersion = 17;
inline constexpr std::uint32_t kMeshEmptyMagic = 0x534D5651;  // "QVMS"
// Deeper trees are refused rather than recursed into.
inline constexpr int kMaxMeshDepth = 256;
// "No material": a subset that names none is not drawn.
inline constexpr std::uint32_t kNoMaterial = 0xFFFFFFFFu;
// Lock flag the buffers are filled with (D3DLOCK_NOSYSLOCK).
inline constexpr std::uint32_t kLockNoSysLock = 0x800;

// Binds the streams of a piece of vertex data on a graphics context.
class ID3D9InputAssemblerBuffer {
 public:
  virtual ~ID3D9InputAssemblerBuffer() = default;
  virtual void SetIndexBuffer() = 0;
  virtual void SetPositionStream(std::uint32_t stream, std::uint32_t buffer) = 0;
  virtual void SetVectorStream(std::uint32_t stream, std::uint32_t set) = 0;
  virtual void SetSkinStream(std::uint32_t stream) = 0;
  virtual void SetColorStream(std::uint32_t stream, std::uint32_t set) = 0;
  virtual void SetTexCoordStream(std::uint32_t stream, std::uint32_t set) = 0;
};

struct MeshSubset {
  std::uint32_t startIndex = 0;
  std::uint32_t minVertexIndex = 0;
  std::uint32_t vertexCount = 0;
  std::uint32_t primitiveCount = 0;
  // The first is the material drawn; a file naming more than four keeps the
  // first four, one naming none leaves kNoMaterial.
  std::array<std::uint32_t, 4> materials{kNoMaterial, kNoMaterial, kNoMaterial, kNoMaterial};
};

// Vertex weights (16 bytes a vertex) and bones of skinned vertex data.
class Skin {
 public:
  virtual ~Skin() = default;
  virtual bool Read(IGraphics* graphics, ByteCursor& in);
  virtual bool ReadWeights(IGraphics* graphics, ByteCursor& in);

  std::vector<std::uint8_t> weights;
  std::shared_ptr<BufferHolder> weightBuffer = GetNullVertexBuffer();
  std::uint32_t boneCount = 0;
  std::vector<host::gpu::Matrix> boneMatrices;
  std::vector<std::string> boneNames;
};

// A morph shape: optional positions and second vectors, and keyed weights.
// Times and weights hold one element more than the key count: the time
// 0xFFFFFFFF and a copy of the last weight (0 when there are no keys).
class Shape {
 public:
  virtual ~Shape() = default;
  // Refuses a file whose weight count differs from its time count.
  virtual bool Read(ByteCursor& in, std::uint32_t vertexCount);
  virtual bool ReadVertices(ByteCursor& in, std::uint32_t vertexCount);

  std::vector<host::gpu::Vector3> positions;  // empty when absent
  std::vector<host::gpu::Vector3> vectors;
  std::uint32_t keyCount = 0;
  std::vector<std::uint32_t> keyTimes;
  std::vector<float> keyWeights;
};

class MeshVertex : public ID3D9InputAssemblerBuffer {
 public:
  MeshVertex() = default;
  ~MeshVertex() override;
  MeshVertex(const MeshVertex&) = delete;
  MeshVertex& operator=(const MeshVertex&) = delete;

  // Bindings go to the context of the graphics system that loaded the data.
  void SetIndexBuffer() override;
  void SetPositionStream(std::uint32_t stream, std::uint32_t buffer) override;
  void SetVectorStream(std::uint32_t stream, std::uint32_t set) override;
  void SetSkinStream(std::uint32_t stream) override;
  void SetColorStream(std::uint32_t stream, std::uint32_t set) override;
  void SetTexCoordStream(std::uint32_t stream, std::uint32_t set) override;

  // graphics may be null: the records are read and no buffers are made.
  virtual bool Read(IGraphics* graphics, ByteCursor& in, std::uint32_t version);
  virtual bool ReadGeometry(IGraphics* graphics, ByteCursor& in, std::uint32_t version);
  virtual bool ReadSubsets(ByteCursor& in, std::uint32_t version);

  bool HasPositions() const { return vertexCount != 0 && !vertexBuffers.empty(); }
  // True when stream set `set` has a texture-coordinate array with its buffer.
  bool HasTexCoords(std::uint32_t set) const;
  std::uint32_t IndexSize() const { return indexCount > 65535 ? 4 : 2; }

  IGraphics* graphics = nullptr;
  std::uint8_t flags = 0;
  host::gpu::Vector3 boxMin, boxMax;
  std::array<host::gpu::Vector3, 8> boxCorners{};
  host::gpu::Vector3 sphereCenter;
  float sphereRadius = 0;
  std::uint32_t indexCount = 0;
  std::vector<std::uint8_t> indices;  // 2 bytes an index up to 65535 indices, 4 above
  std::uint32_t vertexCount = 0;
  std::vector<host::gpu::Vector3> positions;
  std::uint32_t vectorSetCount = 0, firstVectorBuffer = 0;
  std::vector<std::vector<std::uint8_t>> vectorSets;  // vertexCount x 12 bytes each
  std::uint32_t texCoordSetCount = 0, firstTexCoordBuffer = 0;
  std::vector<std::vector<std::uint8_t>> texCoordSets;  // vertexCount x 8 bytes each
  std::uint32_t colorSetCount = 0, firstColorBuffer = 0;
  std::vector<std::vector<std::uint8_t>> colorSets;  // vertexCount x 4 bytes each
  std::vector<std::unique_ptr<Shape>> shapes;
  std::uint32_t skinFlag = 0;
  std::unique_ptr<Skin> skin;
  std::vector<std::uint8_t> extraRecords;  // count x 12 bytes
  std::uint32_t extraCount = 0;
  std::vector<std::string> materialNames;  // with ".mat" appended
  std::vector<std::unique_ptr<Material>> materials;
  std::vector<MeshSubset> subsets;
  std::shared_ptr<BufferHolder> indexBuffer = GetNullIndexBuffer();
  std::vector<std::shared_ptr<BufferHolder>> vertexBuffers;

 private:
  bool ReadStreamSets(IGraphics* graphics, ByteCursor& in);
  void ComputeCorners();
};

class MeshNode {
 public:
  MeshNode() = default;
  virtual ~MeshNode() = default;
  MeshNode(const MeshNode&) = delete;
  MeshNode& operator=(const MeshNode&) = delete;

  virtual bool Read(IGraphics* graphics, ByteCursor& in, std::uint32_t version);
  virtual void SetParent(MeshNode* node) { parent = node; }

  std::uint32_t index = 0;
  MeshNode* parent = nullptr;
  std::uint32_t id = 0;
  std::string name;
  host::gpu::Matrix transform;
  std::unique_ptr<MeshVertex> vertex;  // set only for nodes of kind 2
};

class _Mesh {
 public:
  _Mesh() = default;
  virtual ~_Mesh();
  _Mesh(const _Mesh&) = delete;
  _Mesh& operator=(const _Mesh&) = delete;

  // Reads the mesh file of the package set. False (with the mesh left empty)
  // when it cannot be opened, its version is not 17, or it is damaged.
  virtual bool Load(std::shared_ptr<IGraphics> graphics, const char* name);
  // Writes two 32-bit zeros; meshes are never written beyond that.
  virtual bool Save(const char* path);
  // Parses a whole mesh file held in memory (graphics may be null).
  bool LoadFromMemory(std::shared_ptr<IGraphics> graphics, const std::uint8_t* data, std::size_t size);

  std::shared_ptr<IGraphics> owner;
  std::vector<MeshNode*> nodes;  // owned; root first, then depth first
  std::uint32_t nodeCount = 0;
  std::vector<MeshNode*> vertexNodes;  // not owned; nodes with vertex data, in reading order
  std::uint32_t vertexNodeCount = 0;

 private:
  void Clear();
  bool ReadChildren(IGraphics* graphics, ByteCursor& in, std::uint32_t version, MeshNode* parent, int depth);
};

// Makes QV4::Graphics::LoadMesh and LoadTake load through this library.
void InstallMeshLoaders();

}  // namespace QV4
