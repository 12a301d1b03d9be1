/*
 * Builds a mesh from the engine's binary mesh file: a root node record and then a recursive tree
 * of child nodes. Each node of kind 2 carries a MeshVertex with indices, positions, materials,
 * subsets, per-vertex stream sets, an optional skin and shapes. Each count is checked against the
 * cursor's remaining bytes before allocation, and array data is uploaded to GPU buffers when a
 * graphics object is given. Vertex buffers live in one list, positions first when there are
 * vertices, then vectors, texture coordinates and colours. The first*Buffer offsets recorded while
 * reading tell the Set*Stream calls where each kind begins.
 */
#include "platform/graphics/mesh/Mesh.h"

#include "platform/files/FileWriter.h"
#include "platform/graphics/device/Graphics.h"

#include <cstring>

namespace QV4 {

using host::gpu::Matrix;
using host::gpu::Vector3;

// The same empty holder is returned on every call, as a placeholder for no buffer.
std::shared_ptr<BufferHolder> GetNullVertexBuffer() {
  static const std::shared_ptr<BufferHolder> holder = std::make_shared<BufferHolder>();
  return holder;
}

std::shared_ptr<BufferHolder> GetNullIndexBuffer() {
  static const std::shared_ptr<BufferHolder> holder = std::make_shared<BufferHolder>();
  return holder;
}

namespace {

// Copies bytes into a freshly made buffer; a failed creation gives a holder of no buffer.
std::shared_ptr<BufferHolder> Filled(std::shared_ptr<BufferHolder> holder, const void* bytes, std::size_t n) {
  // A failed creation still yields a non-null holder, so callers never get null.
  if (!holder) return std::make_shared<BufferHolder>();
  if (holder->object && n) {
    void* p = nullptr;
    // If the lock fails, the buffer is returned unfilled.
    if (holder->object->Lock(0, 0, &p, kLockNoSysLock) == host::gpu::kOk && p) {
      std::memcpy(p, bytes, n);
      holder->object->Unlock();
    }
  }
  return holder;
}

std::shared_ptr<BufferHolder> MakeVertexBuffer(IGraphics* graphics, const void* bytes, std::size_t n) {
  // Creation takes a 32-bit size, so a size of zero or more than 32 bits, or no graphics object,
  // gives an empty holder.
  if (!graphics || n == 0 || n > 0xFFFFFFFFu) return std::make_shared<BufferHolder>();
  return Filled(graphics->CreateVertexBuffer(std::uint32_t(n)), bytes, n);
}

// The matrix is 16 raw floats (64 bytes) in file order.
bool ReadMatrix(ByteCursor& in, Matrix& m) { return in.Bytes(m.m.data(), sizeof(float) * 16); }

bool ReadVector(ByteCursor& in, Vector3& v) {
  v.x = in.F32();
  v.y = in.F32();
  v.z = in.F32();
  return in.ok();
}

std::shared_ptr<IGraphicsContext> ContextOf(IGraphics* graphics) { return graphics ? graphics->GetContext() : nullptr; }

// An index past the list, such as a colour set when none were read, gives a shared empty holder
// instead of reading out of bounds.
const std::shared_ptr<BufferHolder>& BufferAt(const std::vector<std::shared_ptr<BufferHolder>>& list, std::uint32_t i) {
  static const std::shared_ptr<BufferHolder> none = std::make_shared<BufferHolder>();
  return i < list.size() ? list[i] : none;
}

}  // namespace

// ---- Skin and Shape -------------------------------------------------------

bool Skin::ReadWeights(IGraphics* graphics, ByteCursor& in) {
  const std::uint32_t n = in.U32();
  // The count is checked before it is multiplied by 16, so the 64-bit product below always fits
  // what remains.
  if (!in.Fits(n, 16)) return in.Fail();
  // With zero weights, weightBuffer is left as it was.
  if (n == 0) return in.ok();
  in.Array(weights, std::uint64_t(n) * 16);
  if (!in.ok()) return false;
  weightBuffer = MakeVertexBuffer(graphics, weights.data(), weights.size());
  return true;
}

bool Skin::Read(IGraphics* graphics, ByteCursor& in) {
  if (!ReadWeights(graphics, in)) return false;
  boneCount = in.U32();
  // A bone is at least a length word and a matrix.
  if (!in.Fits(boneCount, 4 + 64)) return in.Fail();
  boneNames.resize(boneCount);
  boneMatrices.resize(boneCount);
  // The loop stops once the cursor fails; any names and matrices not read stay default, and false
  // is returned.
  for (std::uint32_t i = 0; i < boneCount && in.ok(); ++i) {
    in.String(boneNames[i]);
    ReadMatrix(in, boneMatrices[i]);
  }
  return in.ok();
}

bool Shape::ReadVertices(ByteCursor& in, std::uint32_t vertexCount) {
  // A zero presence word means the shape has keys but no vertex data.
  if (in.U32() == 0) return in.ok();
  // Each vertex takes 24 bytes: a 12-byte position plus a 12-byte vector.
  if (!in.Fits(vertexCount, 24)) return in.Fail();
  in.Array(positions, vertexCount);
  in.Array(vectors, vertexCount);
  return in.ok();
}

bool Shape::Read(ByteCursor& in, std::uint32_t vertexCount) {
  if (!ReadVertices(in, vertexCount)) return false;
  const std::uint32_t k = in.U32();
  // k + 1 is computed in 64 bits so a count of 0xFFFFFFFF cannot wrap; the extra word is the
  // weight count that follows.
  if (!in.Fits(std::uint64_t(k) + 1, 4)) return in.Fail();
  in.Array(keyTimes, k);
  const std::uint32_t k2 = in.U32();
  // Times and weights must pair up: the consumers index both by one key.
  if (k2 != k) return in.Fail();
  in.Array(keyWeights, k2);
  if (!in.ok()) return false;
  keyCount = k2;
  // The first key time is forced to zero.
  if (k > 0) keyTimes[0] = 0;
  // A sentinel key is appended, so both arrays hold keyCount + 1 entries; for example, weights
  // {0.3, 0.8} become times {0, t1, 0xFFFFFFFF} and weights {0.3, 0.8, 0.8}.
  keyTimes.push_back(0xFFFFFFFFu);
  keyWeights.push_back(k2 > 0 ? keyWeights.back() : 0.0f);
  return true;
}

// ---- MeshVertex -------------------------------------------------------------

MeshVertex::~MeshVertex() = default;

void MeshVertex::SetIndexBuffer() {
  if (auto c = ContextOf(graphics)) c->SetIndexBuffer(indexBuffer);
}

// Strides are 12 bytes for Vector3 positions and vectors, 8 for texture coordinates, 4 for colours
// and 16 for skin weights.
void MeshVertex::SetPositionStream(std::uint32_t stream, std::uint32_t buffer) {
  if (auto c = ContextOf(graphics)) c->SetVertexBuffer(stream, BufferAt(vertexBuffers, buffer), 12);
}

void MeshVertex::SetVectorStream(std::uint32_t stream, std::uint32_t set) {
  if (auto c = ContextOf(graphics)) c->SetVertexBuffer(stream, BufferAt(vertexBuffers, firstVectorBuffer + set), 12);
}

void MeshVertex::SetSkinStream(std::uint32_t stream) {
  // Without a skin, the stream is left untouched.
  if (!skin) return;
  if (auto c = ContextOf(graphics)) c->SetVertexBuffer(stream, skin->weightBuffer, 16);
}

void MeshVertex::SetColorStream(std::uint32_t stream, std::uint32_t set) {
  if (auto c = ContextOf(graphics)) c->SetVertexBuffer(stream, BufferAt(vertexBuffers, firstColorBuffer + set), 4);
}

void MeshVertex::SetTexCoordStream(std::uint32_t stream, std::uint32_t set) {
  if (auto c = ContextOf(graphics)) c->SetVertexBuffer(stream, BufferAt(vertexBuffers, firstTexCoordBuffer + set), 8);
}

// A set whose buffer creation failed, or that was read with no graphics object, reports false.
bool MeshVertex::HasTexCoords(std::uint32_t set) const {
  return set < texCoordSetCount && firstTexCoordBuffer + set < vertexBuffers.size() &&
         vertexBuffers[firstTexCoordBuffer + set]->object != nullptr;
}

bool MeshVertex::ReadGeometry(IGraphics* g, ByteCursor& in, std::uint32_t) {
  indexCount = in.U32();
  if (indexCount > 0) {
    const std::uint32_t size = IndexSize();
    // indexCount indices of IndexSize() bytes each are read as raw bytes.
    if (!in.Fits(indexCount, size)) return in.Fail();
    in.Array(indices, std::uint64_t(indexCount) * size);
    if (!in.ok()) return false;
    if (g) {
      // More than 65,535 indices need a 32-bit buffer, which only the factory
      // makes; the graphics system's own call always makes 16-bit ones.
      std::shared_ptr<BufferHolder> holder;
      if (size == 4) {
        if (auto factory = g->GetResource()) holder = factory->CreateIndexBuffer(std::uint32_t(indices.size()), 32);
      } else {
        holder = g->CreateIndexBuffer(std::uint32_t(indices.size()));
      }
      indexBuffer = Filled(std::move(holder), indices.data(), indices.size());
    }
  }
  vertexCount = in.U32();
  // With no vertices, no position buffer is pushed, so later offsets start at zero.
  if (vertexCount == 0) return in.ok();
  in.Array(positions, vertexCount);
  if (!in.ok()) return false;
  vertexBuffers.push_back(MakeVertexBuffer(g, positions.data(), positions.size() * sizeof(Vector3)));
  return true;
}

bool MeshVertex::ReadSubsets(ByteCursor& in, std::uint32_t) {
  const std::uint32_t count = in.U32();
  // A subset is at least five 32-bit words (20 bytes).
  if (!in.Fits(count, 20)) return in.Fail();
  subsets.resize(count);
  for (auto& s : subsets) {
    s.startIndex = in.U32();
    s.minVertexIndex = in.U32();
    s.vertexCount = in.U32();
    s.primitiveCount = in.U32();
    const std::uint32_t n = in.U32();
    if (!in.Fits(n, 4)) return in.Fail();
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t m = in.U32();
      // Only as many indices as s.materials holds are kept; the rest are still read so the cursor
      // stays aligned.
      if (i < s.materials.size()) s.materials[i] = m;
    }
  }
  return in.ok();
}

bool MeshVertex::ReadStreamSets(IGraphics* g, ByteCursor& in) {
  const std::uint32_t sets = in.U32();
  // A set is at least its three presence words.
  if (!in.Fits(sets, 12)) return in.Fail();
  for (std::uint32_t i = 0; i < sets && in.ok(); ++i) {
    struct Part {
      std::vector<std::vector<std::uint8_t>>* list;
      std::uint32_t unit;
    } parts[3] = {{&vectorSets, 12}, {&texCoordSets, 8}, {&colorSets, 4}};
    for (auto& p : parts) {
      // An absent part adds nothing, so the three lists can differ in length.
      if (in.U32() == 0) continue;
      std::vector<std::uint8_t> bytes;
      // This check uses vertexCount from ReadGeometry, which must therefore run first.
      if (!in.Fits(vertexCount, p.unit)) return in.Fail();
      in.Array(bytes, std::uint64_t(vertexCount) * p.unit);
      p.list->push_back(std::move(bytes));
    }
  }
  if (!in.ok()) return false;
  vectorSetCount = std::uint32_t(vectorSets.size());
  texCoordSetCount = std::uint32_t(texCoordSets.size());
  colorSetCount = std::uint32_t(colorSets.size());
  // With zero sets, the first*Buffer offsets keep their prior values.
  if (sets == 0) return true;
  // For example, with a position buffer and two vector sets and one texture-coordinate set, the
  // offsets become firstVectorBuffer 1, firstTexCoordBuffer 3 and firstColorBuffer 4 (no colours).
  auto append = [&](const std::vector<std::vector<std::uint8_t>>& list, std::uint32_t& first) {
    first = std::uint32_t(vertexBuffers.size());
    for (const auto& bytes : list) vertexBuffers.push_back(MakeVertexBuffer(g, bytes.data(), bytes.size()));
  };
  append(vectorSets, firstVectorBuffer);
  append(texCoordSets, firstTexCoordBuffer);
  append(colorSets, firstColorBuffer);
  return true;
}

void MeshVertex::ComputeCorners() {
  const Vector3 a = boxMin, b = boxMax;
  // The eight box corners come from min and max, with min and max themselves first.
  boxCorners = {Vector3{a.x, a.y, a.z}, Vector3{b.x, b.y, b.z}, Vector3{a.x, a.y, b.z}, Vector3{a.x, b.y, a.z},
                Vector3{a.x, b.y, b.z}, Vector3{b.x, a.y, a.z}, Vector3{b.x, a.y, b.z}, Vector3{b.x, b.y, a.z}};
}

bool MeshVertex::Read(IGraphics* g, ByteCursor& in, std::uint32_t version) {
  // The graphics pointer is stored for the Set*Stream calls.
  graphics = g;
  flags = in.U8();
  ReadVector(in, boxMin);
  ReadVector(in, boxMax);
  ReadVector(in, sphereCenter);
  sphereRadius = in.F32();
  if (!in.ok() || !ReadGeometry(g, in, version)) return false;

  extraCount = in.U32();
  // Each extra record is 12 bytes.
  if (!in.Fits(extraCount, 12)) return in.Fail();
  in.Array(extraRecords, std::uint64_t(extraCount) * 12);

  const std::uint32_t materialCount = in.U32();
  // Each name is at least a length word.
  if (!in.Fits(materialCount, 4)) return in.Fail();
  for (std::uint32_t i = 0; i < materialCount && in.ok(); ++i) {
    std::string name;
    if (!in.String(name)) return false;
    name += ".mat";
    auto material = std::make_unique<Material>();
    // A material that does not load stays, with no names and no textures.
    if (material->Load(name.c_str())) material->LoadTextures(g, nullptr);
    materialNames.push_back(std::move(name));
    materials.push_back(std::move(material));
  }

  // Subsets and stream sets follow the materials in this fixed order.
  if (!in.ok() || !ReadSubsets(in, version) || !ReadStreamSets(g, in)) return false;

  skinFlag = in.U32();
  if (skinFlag != 0) {
    skin = std::make_unique<Skin>();
    if (!skin->Read(g, in)) return false;
  }
  const std::uint32_t shapeCount = in.U32();
  // A shape is at least its presence word and two counts.
  if (!in.Fits(shapeCount, 12)) return in.Fail();
  for (std::uint32_t i = 0; i < shapeCount; ++i) {
    auto shape = std::make_unique<Shape>();
    if (!shape->Read(in, vertexCount)) return false;
    shapes.push_back(std::move(shape));
  }
  // Corners are computed only once every section has been read.
  ComputeCorners();
  return in.ok();
}

// ---- MeshNode and _Mesh -----------------------------------------------------

bool MeshNode::Read(IGraphics* graphics, ByteCursor& in, std::uint32_t version) {
  const std::uint32_t kind = in.U32();
  // Eleven bytes and a string are skipped before any vertex data.
  in.Skip(11);
  in.SkipString();
  if (!in.ok()) return false;
  if (kind == 2) {
    vertex = std::make_unique<MeshVertex>();
    if (!vertex->Read(graphics, in, version)) return false;
  }
  in.String(name);
  ReadMatrix(in, transform);
  // The id appears from version 12, and version 14 adds four skipped bytes.
  if (version >= 12) id = in.U32();
  if (version >= 14) in.Skip(4);
  return in.ok();
}

_Mesh::~_Mesh() { Clear(); }

void _Mesh::Clear() {
  // Nodes are owned here, while vertexNodes only points into them and is simply cleared.
  for (MeshNode* node : nodes) delete node;
  nodes.clear();
  vertexNodes.clear();
  nodeCount = vertexNodeCount = 0;
}

bool _Mesh::ReadChildren(IGraphics* graphics, ByteCursor& in, std::uint32_t version, MeshNode* parent, int depth) {
  const std::uint32_t count = in.U32();
  // A node record is at least 31 bytes (kind, skipped bytes, two lengths, transform).
  if (!in.Fits(count, 4 + 11 + 4 + 4 + 64)) return in.Fail();
  // A depth limit bounds the recursion; the root's children are read at depth 1.
  if (count > 0 && depth >= kMaxMeshDepth) return in.Fail();
  for (std::uint32_t i = 0; i < count; ++i) {
    auto node = std::make_unique<MeshNode>();
    if (!node->Read(graphics, in, version)) return false;
    // The index is the node's place in nodes, assigned before its children, so a parent always
    // comes before them.
    node->index = std::uint32_t(nodes.size());
    node->SetParent(parent);
    // The node is released into nodes before recursing, so Clear frees it if a later read fails.
    MeshNode* raw = node.release();
    nodes.push_back(raw);
    if (!ReadChildren(graphics, in, version, raw, depth + 1)) return false;
    // A vertex node is added after its whole subtree, so vertexNodes is in post-order.
    if (raw->vertex) vertexNodes.push_back(raw);
  }
  return in.ok();
}

bool _Mesh::LoadFromMemory(std::shared_ptr<IGraphics> graphics, const std::uint8_t* data, std::size_t size) {
  Clear();
  // The owner is replaced even when the load then fails.
  owner = std::move(graphics);
  ByteCursor in(data, size);
  const std::uint32_t first = in.U32();
  if (!in.ok()) return false;
  // The empty marker gives a mesh of no nodes that still counts as loaded.
  if (first == kMeshEmptyMagic) return true;
  const std::uint32_t version = first;
  // Only one version is accepted, yet it is still passed down to the version-gated reads.
  if (version != kMeshFormatVersion) return false;
  in.Skip(4 + 1);
  in.SkipString();
  in.Skip(16 + 1 + 16 + 1);
  in.SkipString();
  auto root = std::make_unique<MeshNode>();
  in.String(root->name);
  ReadMatrix(in, root->transform);
  root->id = in.U32();
  in.Skip(4);
  if (!in.ok()) return false;
  nodes.push_back(root.release());
  // On failure everything is cleared, the root included.
  if (!ReadChildren(owner.get(), in, version, nodes[0], 1)) {
    Clear();
    return false;
  }
  // The counts are set only on success and stay zero otherwise.
  nodeCount = std::uint32_t(nodes.size());
  vertexNodeCount = std::uint32_t(vertexNodes.size());
  return true;
}

bool _Mesh::Load(std::shared_ptr<IGraphics> graphics, const char* name) {
  std::vector<std::uint8_t> bytes;
  // An unreadable file leaves the same state as a failed parse: cleared, with the new owner.
  if (!ReadPackageEntry(name, bytes)) {
    Clear();
    owner = std::move(graphics);
    return false;
  }
  return LoadFromMemory(std::move(graphics), bytes.data(), bytes.size());
}

bool _Mesh::Save(const char* path) {
  FileWriter writer;
  if (!writer.Open(path)) return false;
  const std::uint32_t zeros[2] = {0, 0};
  // Only two zero 32-bit words are written, with no node tree.
  return writer.Write(zeros, sizeof zeros);
}

}  // namespace QV4
