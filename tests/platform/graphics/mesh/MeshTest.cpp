// Meshes and materials written by the project's writer, loaded from a package
// on the recording device: the node tree, the buffers, materials by version,
// texture lookup, and damaged files refused with the mesh left empty.
#include "platform/graphics/mesh/Mesh.h"
#include "tests/platform/graphics/mesh/MeshFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace QV4 {
namespace {

using namespace host::gpu;
using test::SampleMesh;

// Returns the bytes recorded by a holder's buffer object, or an empty vector when the holder or
// its object is missing, so a byte comparison fails with a readable difference instead of
// dereferencing null.
std::vector<std::uint8_t> BufferBytes(const std::shared_ptr<BufferHolder>& holder) {
  return holder && holder->object ? holder->object->Bytes() : std::vector<std::uint8_t>{};
}

// SetUp makes a fresh recording graphics object for every test, so buffers and materials loaded in
// one test are never seen by another.
class MeshTest : public ::testing::Test {
 protected:
  void SetUp() override { graphics_ = test::MakeRecordingGraphics(); }
  std::shared_ptr<Graphics> graphics_;
};

TEST_F(MeshTest, WrittenMeshLoadsItsTreeBuffersAndMaterial) {
  // All three entries are needed: the mesh names the material "tex", expected to resolve to
  // "tex.mat", and that material's slot name "tex" must find "tex.png" for the diffuse texture
  // check below.
  test::ScopedPackage package({{"m/sample.msh", tools::WriteMesh(SampleMesh())},
                               {"tex.mat", test::TexMaterial()},
                               {"tex.png", test::QuadTexturePng()}});
  _Mesh mesh;
  ASSERT_TRUE(mesh.Load(graphics_, "m/sample.msh"));
  EXPECT_EQ(mesh.owner, graphics_);
  // Nodes are numbered depth first: root 0, "plain" 1, "body" 2. Only "body" (kind 2) was given
  // vertex data, hence one vertex node.
  ASSERT_EQ(mesh.nodeCount, 3u);
  ASSERT_EQ(mesh.vertexNodeCount, 1u);
  EXPECT_EQ(mesh.nodes[0]->name, "root");
  EXPECT_EQ(mesh.nodes[0]->id, 7u);
  EXPECT_EQ(mesh.nodes[0]->parent, nullptr);
  EXPECT_EQ(mesh.nodes[1]->name, "plain");
  // The fixture set transform[12] = 5, so reading it back at (3, 0) shows the flat array is taken
  // row by row, with that element in the fourth row.
  EXPECT_EQ(mesh.nodes[1]->transform(3, 0), 5.0f);
  EXPECT_EQ(mesh.nodes[1]->vertex, nullptr);
  EXPECT_EQ(mesh.nodes[2]->name, "body");
  // A node's index matches its slot in nodes.
  EXPECT_EQ(mesh.nodes[2]->index, 2u);
  EXPECT_EQ(mesh.nodes[2]->parent, mesh.nodes[0]);
  EXPECT_EQ(mesh.vertexNodes[0], mesh.nodes[2]);

  const MeshVertex& v = *mesh.nodes[2]->vertex;
  EXPECT_EQ(v.indexCount, 6u);
  ASSERT_TRUE(v.indexBuffer->object);
  EXPECT_EQ(v.indexBuffer->object->Format(), FMT_INDEX16);
  // The six indices 0, 1, 2, 2, 1, 3 at two bytes each, low byte first: 12 bytes.
  EXPECT_EQ(BufferBytes(v.indexBuffer), (std::vector<std::uint8_t>{0, 0, 1, 0, 2, 0, 2, 0, 1, 0, 3, 0}));
  ASSERT_EQ(v.vertexBuffers.size(), 2u);  // positions, then the uv set
  // Four positions of three 4-byte floats: 4 * 3 * 4 = 48 bytes.
  EXPECT_EQ(BufferBytes(v.vertexBuffers[0]).size(), 48u);
  // Buffer 0 holds the positions, so the single uv set is at 1; only one set was written, so set 1
  // reports no coordinates.
  EXPECT_EQ(v.firstTexCoordBuffer, 1u);
  EXPECT_TRUE(v.HasTexCoords(0));
  EXPECT_FALSE(v.HasTexCoords(1));
  ASSERT_EQ(v.materials.size(), 1u);
  EXPECT_EQ(v.materialNames[0], "tex.mat");
  // WriteMaterial filled names[1], so this ties kDiffuseSlot to index 1; slot 0 has no name and
  // stays the null texture.
  EXPECT_EQ(v.materials[0]->names[Material::kDiffuseSlot], "tex");
  EXPECT_FALSE(IsNullTexture(v.materials[0]->textures[Material::kDiffuseSlot]));
  EXPECT_TRUE(IsNullTexture(v.materials[0]->textures[0]));
  ASSERT_EQ(v.subsets.size(), 1u);
  EXPECT_EQ(v.subsets[0].materials[0], 0u);
  // Corners in their fixed order from minimum (0, 0, 0) and maximum (2, 2, 1).
  const Vector3 expect[8] = {{0, 0, 0}, {2, 2, 1}, {0, 0, 1}, {0, 2, 0}, {0, 2, 1}, {2, 0, 0}, {2, 0, 1}, {2, 2, 0}};
  // Streaming i names the corner that fails. The box maximum z of 1 comes from QuadVertex.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(v.boxCorners[i], expect[i]) << i;
}

TEST_F(MeshTest, FirstWordDecidesBetweenEmptyMeshVersion17AndFailure) {
  auto v16 = SampleMesh();
  v16.version = 16;
  test::ScopedPackage package(
      {{"empty.msh", tools::WriteEmptyMesh()}, {"v16.msh", tools::WriteMesh(v16)}, {"short.msh", {0x11, 0}}});
  _Mesh empty;
  EXPECT_TRUE(empty.Load(graphics_, "empty.msh"));
  EXPECT_EQ(empty.nodeCount, 0u);
  EXPECT_TRUE(empty.nodes.empty());
  _Mesh old;
  // The version 16 file is refused and leaves no nodes behind.
  EXPECT_FALSE(old.Load(graphics_, "v16.msh"));
  EXPECT_TRUE(old.nodes.empty());
  _Mesh cut;
  EXPECT_FALSE(cut.Load(graphics_, "short.msh"));
  _Mesh missing;
  // A path that no package holds also fails.
  EXPECT_FALSE(missing.Load(graphics_, "none.msh"));
}

TEST_F(MeshTest, DamagedFilesAreRefusedAndLeaveTheMeshEmpty) {
  // The intact bytes, used only as the source of the truncated cases.
  const auto good = tools::WriteMesh(SampleMesh());
  std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases;
  // Every cut inside the file: a short read fails wherever it lands.
  for (std::size_t cut : {std::size_t(5), std::size_t(60), good.size() / 2, good.size() - 1})
    cases.push_back({"cut", std::vector<std::uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(cut))});
  {
    // An index count far larger than the file.
    auto mesh = SampleMesh();
    // bytes is the copy that gets patched; noIndices is written only to find where the index count
    // sits.
    auto bytes = tools::WriteMesh(mesh);
    mesh.root.children[1].vertex->indices.clear();
    auto noIndices = tools::WriteMesh(mesh);
    // The index count word sits where the two files first differ.
    std::size_t at = 0;
    while (bytes[at] == noIndices[at]) ++at;
    // 0x40000000 indices are far more than the few hundred bytes that follow; memcpy writes the
    // word without needing an aligned address.
    std::uint32_t huge = 0x40000000;
    std::memcpy(&bytes[at], &huge, 4);
    cases.push_back({"index count", bytes});
  }
  {
    auto mesh = SampleMesh();
    mesh.root.children[1].vertex->shapes = {{{}, {}, {0, 5}, {0.5f}}};  // two times, one weight
    // The label names the rule being broken: the weight count must equal the time count.
    cases.push_back({"shape K2 != K", tools::WriteMesh(mesh)});
  }
  {
    // A chain deeper than the loader follows.
    tools::MeshFileDesc deep;
    // at walks down the chain, each pass giving the current node one child, so the deepest node
    // ends one level past kMaxMeshDepth.
    tools::MeshNodeDesc* at = &deep.root;
    for (int i = 0; i < kMaxMeshDepth + 1; ++i) {
      at->children.resize(1);
      at = &at->children[0];
    }
    cases.push_back({"depth", tools::WriteMesh(deep)});
  }
  // LoadFromMemory bypasses the packages. Every refused load must also leave nodeCount at zero and
  // nodes empty, so a tree half built before the failure is not kept.
  for (const auto& [what, bytes] : cases) {
    _Mesh mesh;
    EXPECT_FALSE(mesh.LoadFromMemory(graphics_, bytes.data(), bytes.size())) << what;
    EXPECT_TRUE(mesh.nodes.empty()) << what;
    EXPECT_EQ(mesh.nodeCount, 0u) << what;
  }
}

// 65535 is the last count that gets 16-bit indices; 65536 switches to 32-bit.
TEST_F(MeshTest, IndexWidthFollowsTheIndexCount) {
  for (std::uint32_t count : {65535u, 65536u}) {
    tools::MeshFileDesc desc;
    tools::MeshNodeDesc node;
    node.kind = 2;
    node.vertex.emplace();
    node.vertex->indices.resize(count);
    // i % 3 keeps each index inside the three positions written below.
    for (std::uint32_t i = 0; i < count; ++i) node.vertex->indices[i] = i % 3;
    node.vertex->positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    desc.root.children = {node};
    const auto bytes = tools::WriteMesh(desc);
    _Mesh mesh;
    ASSERT_TRUE(mesh.LoadFromMemory(graphics_, bytes.data(), bytes.size())) << count;
    const MeshVertex& v = *mesh.vertexNodes.at(0)->vertex;
    const std::uint32_t width = count > 65535 ? 4 : 2;
    // indices holds raw bytes: 65535 * 2 = 131070, and 65536 * 4 = 262144.
    EXPECT_EQ(v.indices.size(), std::size_t(count) * width);
    ASSERT_TRUE(v.indexBuffer->object);
    EXPECT_EQ(v.indexBuffer->object->Format(), width == 4 ? FMT_INDEX32 : FMT_INDEX16);
    EXPECT_EQ(v.indexBuffer->object->Length(), count * width);
    // The buffer's contents equal the copy the vertex keeps in indices.
    EXPECT_EQ(v.indexBuffer->object->Bytes(), v.indices);
  }
}

TEST_F(MeshTest, StreamsSkinShapesAndSubsetsAreKeptAsRead) {
  tools::MeshFileDesc desc;
  tools::MeshNodeDesc node;
  node.kind = 2;
  auto& v = node.vertex.emplace();
  v.materials = {"a", "b"};
  // No positions: the buffer list starts with the vector buffer.
  v.streamSets = {{{}, {}, {}}, {}};
  // The first subset lists six material indices, of which only the first four are kept; the second
  // lists none and reads as kNoMaterial.
  v.subsets = {{1, 2, 3, 4, {1, 0, 1, 0, 1, 1}}, {0, 0, 0, 0, {}}};
  v.skin = tools::MeshSkinDesc{};
  v.skin->bones = {{"hip", tools::kIdentity4x4}, {"leg", tools::kIdentity4x4}};
  // Keys at times 9, 20, 30: the first time is stored as 0, and a sentinel key repeating the last
  // weight is appended, as checked below.
  v.shapes = {{{}, {}, {9, 20, 30}, {0.1f, 0.2f, 0.3f}}, {{}, {}, {}, {}}};
  // other starts as a copy of node, so it keeps the materials, subsets and bone list, while the
  // lines below replace its positions, stream sets, weights and shapes.
  tools::MeshNodeDesc other = node;
  other.vertex->positions = {{0, 0, 0}, {1, 0, 0}};
  other.vertex->streamSets = {{{{1, 1, 1}, {2, 2, 2}}, {}, {0xFF0000FF, 0xFF00FF00}}};
  // One weight entry for each of the two positions; the resulting buffer is 32 bytes, 16 per
  // vertex.
  other.vertex->skin->weights = {{}, {}};
  other.vertex->shapes = {{{{1, 2, 3}, {4, 5, 6}}, {{0, 0, 1}, {0, 1, 0}}, {4}, {1.5f}}};
  desc.root.children = {node, other};
  const auto bytes = tools::WriteMesh(desc);
  _Mesh mesh;
  // Loading this file only needs the graphics object; the materials "a" and "b" are not in any
  // package and load with empty names.
  ASSERT_TRUE(mesh.LoadFromMemory(graphics_, bytes.data(), bytes.size()));
  ASSERT_EQ(mesh.vertexNodeCount, 2u);

  const MeshVertex& a = *mesh.vertexNodes[0]->vertex;
  EXPECT_FALSE(a.HasPositions());
  EXPECT_TRUE(a.vertexBuffers.empty());  // no vertices: nothing to make buffers of
  ASSERT_EQ(a.materials.size(), 2u);
  EXPECT_TRUE(a.materials[0]->names[1].empty());                                  // "a.mat" is not in any package
  EXPECT_EQ(a.subsets[0].materials, (std::array<std::uint32_t, 4>{1, 0, 1, 0}));  // the first four of six
  EXPECT_EQ(a.subsets[1].materials[0], kNoMaterial);
  ASSERT_TRUE(a.skin);
  EXPECT_EQ(a.skin->boneNames, (std::vector<std::string>{"hip", "leg"}));
  // No weights were written, so the weight buffer has no object.
  EXPECT_FALSE(a.skin->weightBuffer->object);
  ASSERT_EQ(a.shapes.size(), 2u);
  EXPECT_EQ(a.shapes[0]->keyCount, 3u);
  // Times 9, 20, 30 become 0, 20, 30, and 0xFFFFFFFF closes the list as a sentinel.
  EXPECT_EQ(a.shapes[0]->keyTimes, (std::vector<std::uint32_t>{0, 20, 30, 0xFFFFFFFFu}));
  // The sentinel slot repeats the last weight, 0.3, so every time has a weight.
  EXPECT_EQ(a.shapes[0]->keyWeights, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.3f}));
  EXPECT_EQ(a.shapes[1]->keyTimes, (std::vector<std::uint32_t>{0xFFFFFFFFu}));  // no keys: the sentinel stays
  EXPECT_EQ(a.shapes[1]->keyWeights, (std::vector<float>{0.0f}));

  const MeshVertex& b = *mesh.vertexNodes[1]->vertex;
  ASSERT_EQ(b.vertexBuffers.size(), 3u);  // positions, vectors, colours
  EXPECT_EQ(b.firstVectorBuffer, 1u);
  EXPECT_EQ(b.firstColorBuffer, 2u);
  EXPECT_EQ(b.texCoordSetCount, 0u);
  // The colour words 0xFF0000FF and 0xFF00FF00 stored low byte first: FF 00 00 FF, then 00 FF 00
  // FF.
  EXPECT_EQ(BufferBytes(b.vertexBuffers[2]), (std::vector<std::uint8_t>{0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF}));
  // Two vertices at 16 bytes each.
  EXPECT_EQ(BufferBytes(b.skin->weightBuffer).size(), 32u);
  EXPECT_EQ(b.shapes[0]->positions[1], (Vector3{4, 5, 6}));
  EXPECT_EQ(b.shapes[0]->vectors[1], (Vector3{0, 1, 0}));
  EXPECT_EQ(b.shapes[0]->keyTimes, (std::vector<std::uint32_t>{0, 0xFFFFFFFFu}));  // first time forced to 0
}

// Each version reads a different set of fields: version 11 only name 1, 12 to 14 names 0 to 3, 15
// on all five; version 13 on fills the colour, 16 on values, 17 on value4.
TEST_F(MeshTest, MaterialFieldsFollowTheFileVersion) {
  struct Case {
    std::uint32_t version;
    std::array<const char*, 5> names;
    float color00;
    std::uint32_t value0, value4;
  } cases[] = {
      {11, {"", "n1", "", "", ""}, 0.0f, 0, 0},           {12, {"n0", "n1", "n2", "n3", ""}, 0.0f, 0, 0},
      {13, {"n0", "n1", "n2", "n3", ""}, 1.0f, 0, 0},  // colour bytes of 255 become 1.0
      {14, {"n0", "n1", "n2", "n3", ""}, 0.25f, 0, 0},    {15, {"n0", "n1", "n2", "n3", "n4"}, 0.25f, 0, 0},
      {16, {"n0", "n1", "n2", "n3", "n4"}, 0.25f, 11, 0}, {17, {"n0", "n1", "n2", "n3", "n4"}, 0.25f, 11, 44},
  };
  for (const auto& c : cases) {
    tools::MaterialFileDesc desc;
    desc.version = c.version;
    desc.names = {"n0", "n1", "n2", "n3", "n4"};
    // Version 13 gets 1.0, the value that survives the byte form noted in the table; every other
    // version gets 0.25.
    desc.colors[0] = {c.version == 13 ? 1.0f : 0.25f, 0.5f, 0.5f, 1.0f};
    desc.values = {11, 22, 33};
    desc.value4 = 44;
    const auto bytes = tools::WriteMaterial(desc);
    Material m;
    ASSERT_TRUE(m.LoadFromMemory(bytes.data(), bytes.size())) << c.version;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m.names[i], c.names[i]) << c.version << " slot " << i;
    EXPECT_EQ(m.colors[0].x, c.color00) << c.version;
    EXPECT_EQ(m.values[0], c.value0) << c.version;
    EXPECT_EQ(m.value4, c.value4) << c.version;
    // Cut short: refused, nothing taken.
    Material cut;
    // Dropping the last byte must be refused at every version.
    EXPECT_FALSE(cut.LoadFromMemory(bytes.data(), bytes.size() - 1)) << c.version;
    // Every version reads names[1], so an empty one shows nothing was taken from the cut file.
    EXPECT_TRUE(cut.names[1].empty());
  }
}

TEST_F(MeshTest, TexturesAreTriedAsDdsThenPngThenBmp) {
  test::ScopedPackage package({{"dir/both.png", test::QuadTexturePng()},
                               {"dir/both.bmp", test::OnePixelBmp()},
                               {"dir/onlybmp.bmp", test::OnePixelBmp()}});
  Material m;
  m.names = {"both", "onlybmp", "none", "", ""};
  // "dir/" is put before each name. "both" has a PNG and a BMP and the PNG wins; "onlybmp" falls
  // through to the BMP; "none" matches nothing and stays the null texture.
  m.LoadTextures(graphics_.get(), "dir/");
  ASSERT_FALSE(IsNullTexture(m.textures[0]));
  EXPECT_EQ(m.textures[0].Texture()->Width(0), 2u);  // the PNG, not the 1 x 1 BMP
  ASSERT_FALSE(IsNullTexture(m.textures[1]));
  EXPECT_EQ(m.textures[1].Texture()->Width(0), 1u);
  EXPECT_TRUE(IsNullTexture(m.textures[2]));
  // A slot that already holds a texture is kept.
  auto kept = m.textures[0].resource;
  // A second call reloads nothing that is already loaded; the resource pointer stays the same.
  m.LoadTextures(graphics_.get(), "dir/");
  EXPECT_EQ(m.textures[0].resource, kept);
}

TEST_F(MeshTest, GraphicsLoadsMeshesOnceTheLoadersAreInstalled) {
  test::ScopedPackage package({{"sample.msh", tools::WriteMesh(SampleMesh())}, {"bad.msh", {1, 2, 3, 4}}});
  // The loaders are shared by every graphics object, so this test clears them first to show that
  // LoadMesh gives null without them, and clears them again at the end so later tests start
  // without loaders.
  SetMeshLoaders(nullptr, nullptr);
  EXPECT_EQ(graphics_->LoadMesh("sample.msh"), nullptr);
  InstallMeshLoaders();
  auto mesh = graphics_->LoadMesh("sample.msh");
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->nodeCount, 3u);
  EXPECT_EQ(mesh->owner, graphics_);
  // A four-byte file that is not a mesh gives null instead of a half-loaded mesh.
  EXPECT_EQ(graphics_->LoadMesh("bad.msh"), nullptr);
  SetMeshLoaders(nullptr, nullptr);
}

TEST_F(MeshTest, SaveWritesTwoZeroWords) {
  test::TempDir dir;
  _Mesh mesh;
  ASSERT_TRUE(mesh.Save((dir / "out.msh").c_str()));
  // An empty mesh saves as eight zero bytes.
  EXPECT_EQ(test::ReadFile(dir / "out.msh"), std::vector<std::uint8_t>(8, 0));
}

}  // namespace
}  // namespace QV4
