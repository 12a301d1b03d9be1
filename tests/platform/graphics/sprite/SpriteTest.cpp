// Sprites and mesh drawers on the recording device: the quad Setup builds,
// transform and colour operations, and what Render sends to the device.
#include "platform/graphics/mesh/Mesh.h"
#include "platform/graphics/sprite/MeshDrawer.h"
#include "platform/graphics/sprite/Sprite.h"
#include "tests/platform/graphics/mesh/MeshFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace QV4 {
namespace {

using namespace host::gpu;
using Event = RecordingBackend::Event;

// Element-wise with tolerance 1e-5, since rotation matrices come from trigonometry and need not
// match bit for bit.
void ExpectNear(const Matrix& a, const Matrix& b) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], 1e-5f) << "element " << i;
}

class SpriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    graphics_ = test::MakeRecordingGraphics();
    ASSERT_TRUE(graphics_);
    device9_ = graphics_->GetDevice()->GetDevice9();
  }
  // Finish flushes the device so every queued draw is recorded; all events are then cleared, so
  // each call returns only draws since the previous one, and a bare Draws() discards setup
  // traffic.
  std::vector<Event> Draws() {
    device9_->Finish();
    std::vector<Event> out;
    for (auto& e : test::Recording(graphics_).events)
      if (e.type == Event::Type::Draw) out.push_back(e);
    test::Recording(graphics_).events.clear();
    return out;
  }
  // Reads the world matrix from the context's built-in effect, where Render leaves the last world
  // it drew with.
  Matrix SharedWorld() {
    const auto& builtin = *graphics_->GetContext()->GetEffect()->builtin;
    Matrix m;
    builtin.effect->GetMatrix(builtin.world, &m);
    return m;
  }
  std::shared_ptr<Graphics> graphics_;
  std::shared_ptr<Device> device9_;
};

TEST_F(SpriteTest, SetupCutsTheSourceRectangleAroundTheOrigin) {
  auto texture = graphics_->CreateTexture(256, 128, FMT_A8R8G8B8);
  Sprite sprite;
  // A 32 x 16 source rectangle at (64, 32) with origin (16, 8): positions run -16..16 and -8..8, u
  // from 64 / 256 = 0.25 to 96 / 256 = 0.375, v from 32 / 128 = 0.25 to 48 / 128 = 0.375.
  sprite.Setup(texture, 64, 32, 32, 16, 16, 8);
  ASSERT_TRUE(sprite.GetVertexBuffer()->object);
  const auto& bytes = sprite.GetVertexBuffer()->object->Bytes();
  // Four vertices of five floats, 20 bytes each, make 80.
  ASSERT_EQ(bytes.size(), 80u);
  SpriteVertex v[4];
  std::memcpy(v, bytes.data(), sizeof v);
  const SpriteVertex expect[4] = {
      {-16, -8, 0, 0.25f, 0.25f}, {16, -8, 0, 0.375f, 0.25f}, {-16, 8, 0, 0.25f, 0.375f}, {16, 8, 0, 0.375f, 0.375f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].x, expect[i].x) << i;
    EXPECT_EQ(v[i].y, expect[i].y) << i;
    EXPECT_EQ(v[i].z, 0.0f) << i;
    EXPECT_EQ(v[i].u, expect[i].u) << i;
    EXPECT_EQ(v[i].v, expect[i].v) << i;
  }
  EXPECT_EQ(sprite.GetColor(), (Vector4{1, 1, 1, 1}));
  EXPECT_EQ(sprite.GetWorld(), Matrix::Identity());
  EXPECT_EQ(sprite.GetEffect(), graphics_->GetContext()->GetEffect());
  EXPECT_EQ(sprite.GetPass(), 0u);
  EXPECT_EQ(sprite.GetTexture().resource, texture.resource);
}

// Sprites set up from one source share its texture and effect; each keeps its
// own quad, and an effect chosen for one stays with that one until its next Setup.
TEST_F(SpriteTest, SpritesFromOneSourceShareItsTextureAndEffect) {
  auto texture = graphics_->CreateTexture(16, 16, FMT_A8R8G8B8);
  const auto source = SpriteSource::Make(texture);
  Sprite a, b;
  a.Setup(source, 0, 0, 8, 8, 0, 0);
  b.Setup(source, 8, 8, 8, 8, 0, 0);
  for (const Sprite* s : {&a, &b}) {
    EXPECT_EQ(s->GetTexture().resource, texture.resource);
    EXPECT_EQ(s->GetEffect(), graphics_->GetContext()->GetEffect());
    EXPECT_TRUE(s->IsDrawable());
  }
  // Each sprite owns its quad buffer even when texture and effect are shared.
  EXPECT_NE(a.GetVertexBuffer(), b.GetVertexBuffer());
  // Clearing one sprite's effect leaves the other on the context's effect, so only b draws below.
  a.SetEffect(nullptr, 0);
  EXPECT_FALSE(a.IsDrawable());
  EXPECT_EQ(b.GetEffect(), graphics_->GetContext()->GetEffect());
  Draws();
  a.Render();
  b.Render();
  EXPECT_EQ(Draws().size(), 1u);
  // A fresh Setup puts the context's effect back.
  a.Setup(source, 0, 0, 8, 8, 0, 0);
  EXPECT_EQ(a.GetEffect(), graphics_->GetContext()->GetEffect());
  // A source of an owner-less texture makes sprites that draw nothing.
  Sprite ownerless;
  ownerless.Setup(SpriteSource::Make(TextureRef{GetNullTexture(), nullptr}), 0, 0, 4, 4, 0, 0);
  EXPECT_FALSE(ownerless.IsDrawable());
}

TEST_F(SpriteTest, ColourOperationsConvertArgbAndMultiply) {
  Sprite sprite;
  // An alpha of 0x80 becomes 128 / 255 and each 0xFF channel 1.0.
  sprite.SetColor(0x80FF0000u);
  EXPECT_EQ(sprite.GetColor(), (Vector4{1, 0, 0, 128 / 255.0f}));
  sprite.SetColor(0.5f, 1.0f, 0.25f, 1.0f);
  // Multiplying by 0xFF808080 scales red, green and blue by 128 / 255 and leaves alpha at 1.
  sprite.MultiplyColor(0xFF808080u);
  const float k = 128 / 255.0f;
  EXPECT_FLOAT_EQ(sprite.GetColor().x, 0.5f * k);
  EXPECT_FLOAT_EQ(sprite.GetColor().y, k);
  EXPECT_FLOAT_EQ(sprite.GetColor().z, 0.25f * k);
  EXPECT_FLOAT_EQ(sprite.GetColor().w, 1.0f);
  // Only alpha is checked here: 1.0 * 0.5 = 0.5.
  sprite.MultiplyColor(2, 2, 2, 0.5f);
  EXPECT_FLOAT_EQ(sprite.GetColor().w, 0.5f);
}

TEST_F(SpriteTest, TransformsMultiplyOnTheRight) {
  Sprite sprite;
  sprite.Rotate(0.5f, 0, 0);
  ExpectNear(sprite.GetWorld(), MatrixRotationX(0.5f));
  sprite.SetIdentity();
  sprite.Rotate(0, 0.5f, 0);
  ExpectNear(sprite.GetWorld(), MatrixRotationY(0.5f));
  sprite.SetIdentity();
  // With row vectors and right multiplication, Scale then Translate gives world = S * T, so a
  // point is scaled to (2, 3) first and then moved.
  sprite.Scale(2, 3, 1);
  sprite.Translate(10, 20, 0);
  // The translation is not scaled: (1, 1) goes to (12, 23).
  const Vector3 p = Vec3Transform({1, 1, 0}, sprite.GetWorld());
  EXPECT_EQ(p, (Vector3{12, 23, 0}));
  Matrix m = MatrixRotationZ(1.0f);
  sprite.SetMatrix(m);
  // Multiply also appends on the right, after whatever SetMatrix put in place.
  sprite.Multiply(MatrixTranslation(1, 2, 3));
  ExpectNear(sprite.GetWorld(), m * MatrixTranslation(1, 2, 3));
}

TEST_F(SpriteTest, RenderDrawsOneStripWithWorldColourAndTexture) {
  auto texture = graphics_->CreateTexture(8, 8, FMT_A8R8G8B8);
  Sprite sprite;
  sprite.Setup(texture, 0, 0, 8, 8, 0, 0);
  sprite.Translate(5, 6, 0);
  sprite.SetColor(0xFF00FF00u);
  Draws();
  // Render copies world, colour and texture into the built-in effect and draws one two-triangle
  // strip from the sprite's own buffer at a 20-byte stride.
  sprite.Render();
  EXPECT_EQ(SharedWorld(), MatrixTranslation(5, 6, 0));
  const auto& builtin = *graphics_->GetContext()->GetEffect()->builtin;
  Vector4 color;
  builtin.effect->GetVector(builtin.colorDiffuse0, &color);
  EXPECT_EQ(color, (Vector4{0, 1, 0, 1}));
  EXPECT_EQ(builtin.effect->GetTexture(builtin.textureDiffuse0), texture.Texture());
  auto draws = Draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].draw.kind, DrawCall::Kind::Arrays);
  EXPECT_EQ(draws[0].draw.type, uint32_t(PT_TRIANGLESTRIP));
  EXPECT_EQ(draws[0].draw.primitives, 2u);
  EXPECT_EQ(draws[0].state.bindings.streams[0].id, sprite.GetVertexBuffer()->object->Id());
  EXPECT_EQ(draws[0].state.bindings.streams[0].stride, 20u);
  EXPECT_NE(draws[0].state.bindings.program, 0u);
  EXPECT_EQ(device9_->GetProgram(), nullptr);  // the pass ended

  // Render(x, y, z) is Render with a translation, and leaves the world as it was.
  sprite.Render(1, 2, 3);
  const auto byPoint = Draws();
  // Read before the second Render so the two draws' world matrices can be compared.
  const Matrix afterPoint = SharedWorld();
  sprite.Render(MatrixTranslation(1, 2, 3));
  const auto byMatrix = Draws();
  EXPECT_EQ(afterPoint, SharedWorld());
  EXPECT_EQ(afterPoint, MatrixTranslation(5, 6, 0) * MatrixTranslation(1, 2, 3));
  ASSERT_EQ(byPoint.size(), 1u);
  ASSERT_EQ(byMatrix.size(), 1u);
  // Identical shader constants show both forms drew with the same world, while the sprite's own
  // world stays at the earlier translation.
  EXPECT_EQ(byPoint[0].state.bindings.constants, byMatrix[0].state.bindings.constants);
  EXPECT_EQ(sprite.GetWorld(), MatrixTranslation(5, 6, 0));
}

TEST_F(SpriteTest, SpritesThatCannotDrawDrawNothing) {
  Draws();
  // Before Setup a sprite shows the holders of no texture and no buffer.
  Sprite never;
  EXPECT_EQ(never.GetTexture().resource, GetNullTexture());
  EXPECT_EQ(never.GetTexture().owner, nullptr);
  ASSERT_NE(never.GetVertexBuffer(), nullptr);
  EXPECT_EQ(never.GetVertexBuffer()->object, nullptr);
  never.Render();
  Sprite ownerless;
  ownerless.Setup(TextureRef{GetNullTexture(), nullptr}, 0, 0, 4, 4, 0, 0);
  EXPECT_FALSE(ownerless.IsDrawable());
  // Setup with an owner-less null texture leaves the shared null vertex buffer in place.
  EXPECT_EQ(ownerless.GetVertexBuffer(), GetNullVertexBuffer());
  ownerless.Render();
  Sprite noEffect;
  noEffect.Setup(graphics_->CreateTexture(4, 4, FMT_A8R8G8B8), 0, 0, 4, 4, 0, 0);
  noEffect.SetEffect(nullptr, 0);
  noEffect.Render();
  // None of the three sprites above may reach the device.
  EXPECT_TRUE(Draws().empty());

  // A holder of no texture with an owner draws, its coordinates against 1 x 1.
  Sprite untextured;
  // Without a real texture the size counts as 1 x 1, so uvs equal pixel coordinates: right u = 1 +
  // 3 = 4, bottom v = 2 + 4 = 6.
  untextured.Setup(TextureRef{GetNullTexture(), graphics_}, 1, 2, 3, 4, 0, 0);
  SpriteVertex v[4];
  std::memcpy(v, untextured.GetVertexBuffer()->object->Bytes().data(), sizeof v);
  EXPECT_EQ(v[3].u, 4.0f);
  EXPECT_EQ(v[3].v, 6.0f);
  untextured.Render();
  EXPECT_EQ(Draws().size(), 1u);
}

class MeshDrawerTest : public SpriteTest {
 protected:
  // Writes the description with the mesh writer and loads it from memory; EXPECT rather than
  // ASSERT because the helper returns a value.
  std::shared_ptr<_Mesh> Load(const tools::MeshFileDesc& desc) {
    const auto bytes = tools::WriteMesh(desc);
    auto mesh = std::make_shared<_Mesh>();
    EXPECT_TRUE(mesh->LoadFromMemory(graphics_, bytes.data(), bytes.size()));
    return mesh;
  }
};

// The sample mesh has one subset, so one indexed triangle-list draw of 2 triangles over 4 vertices
// is expected, with the mesh's two vertex buffers in streams 0 and 1, the second at an 8-byte
// stride.
TEST_F(MeshDrawerTest, DrawsEachSubsetWithItsMaterialTexture) {
  test::ScopedPackage package({{"tex.mat", test::TexMaterial()}, {"tex.png", test::QuadTexturePng()}});
  auto mesh = Load(test::SampleMesh());
  MeshDrawer drawer;
  ASSERT_TRUE(drawer.SetMesh(mesh));
  drawer.SetIdentity();
  drawer.Translate(3, 0, 0);
  drawer.SetColor(1, 1, 1, 1);
  Draws();
  drawer.Render();
  auto draws = Draws();
  ASSERT_EQ(draws.size(), 1u);
  const MeshVertex& v = *mesh->vertexNodes[0]->vertex;
  EXPECT_EQ(draws[0].draw.kind, DrawCall::Kind::Indexed);
  EXPECT_EQ(draws[0].draw.type, uint32_t(PT_TRIANGLELIST));
  EXPECT_EQ(draws[0].draw.primitives, 2u);
  EXPECT_EQ(draws[0].draw.vertices, 4u);
  EXPECT_EQ(draws[0].state.bindings.indices, v.indexBuffer->object->Id());
  EXPECT_EQ(draws[0].state.bindings.streams[0].id, v.vertexBuffers[0]->object->Id());
  EXPECT_EQ(draws[0].state.bindings.streams[1].id, v.vertexBuffers[1]->object->Id());
  EXPECT_EQ(draws[0].state.bindings.streams[1].stride, 8u);
  // The bound texture is the diffuse slot of the subset's material, loaded from tex.mat and
  // tex.png in the package.
  EXPECT_EQ(draws[0].state.bindings.textures[0], v.materials[0]->textures[Material::kDiffuseSlot].Texture()->Id());
  EXPECT_EQ(SharedWorld(), MatrixTranslation(3, 0, 0));
}

TEST_F(MeshDrawerTest, SkipsWhatCannotBeDrawnButStillRunsThePass) {
  auto desc = test::SampleMesh();
  auto& body = desc.root.children[1];
  tools::MeshNodeDesc noMaterials = body;
  noMaterials.vertex->materials.clear();
  tools::MeshNodeDesc noUv = body;
  noUv.vertex->streamSets.clear();
  tools::MeshNodeDesc badIndex = body;
  // Three subsets: one names material 5, one names none, and only the third, with one triangle and
  // material 0, can draw.
  badIndex.vertex->subsets = {{0, 0, 4, 2, {5}}, {0, 0, 4, 2, {}}, {0, 0, 4, 1, {0}}};
  desc.root.children = {noMaterials, noUv, badIndex};
  auto mesh = Load(desc);
  MeshDrawer drawer;
  ASSERT_TRUE(drawer.SetMesh(mesh));
  Draws();
  drawer.Render();
  auto draws = Draws();
  ASSERT_EQ(draws.size(), 1u);  // only the last subset of the last node
  EXPECT_EQ(draws[0].draw.primitives, 1u);
  // The program is unbound even though most subsets were skipped, so the pass was still begun and
  // ended.
  EXPECT_EQ(device9_->GetProgram(), nullptr);

  MeshDrawer empty;
  // An empty drawer rejects a null mesh, and its Render sends nothing.
  EXPECT_FALSE(empty.SetMesh(nullptr));
  empty.Render();
  EXPECT_TRUE(Draws().empty());
}

}  // namespace
}  // namespace QV4
