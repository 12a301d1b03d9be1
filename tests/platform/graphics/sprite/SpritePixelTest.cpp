// A sprite and a mesh drawn on OpenGL (Mesa's software renderer, headless):
// the pixels land where the world matrix puts them, with the texture's colours.
#include "platform/graphics/mesh/Mesh.h"
#include "platform/graphics/sprite/MeshDrawer.h"
#include "platform/graphics/sprite/Sprite.h"
#include "tests/platform/graphics/mesh/MeshFixtures.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

namespace QV4 {
namespace {

using namespace host::gpu;

class SpritePixelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
      ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    window_ = SDL_CreateWindow("test", 0, 0, 8, 6, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    InstallResourceFactory();
    graphics_ = CreateGraphics();
    ASSERT_TRUE(graphics_->Initialize(window_, 8, 6, false));
    SetResourceFactoryMaker(nullptr);
    context_ = graphics_->GetContext();
    device9_ = graphics_->GetDevice()->GetDevice9();
    // World units become pixels of the 8 x 6 back buffer and point filtering makes each texel a
    // solid block, so ExpectQuad can demand exact words.
    context_->SetViewProjection(PixelToClip(8, 6));
    context_->SetCullMode(CULL_NONE);
    context_->SetZTest(false);
    context_->SetFilter(TEXF_POINT);
    // Black is what ExpectQuad expects wherever the quad does not reach.
    context_->Clear(0xFF000000);
  }
  void TearDown() override {
    context_.reset();
    device9_.reset();
    graphics_.reset();
    if (window_) SDL_DestroyWindow(window_);
  }
  // The back buffer as ARGB words, row 0 on top.
  std::vector<uint32_t> Frame() {
    std::vector<uint8_t> px;
    uint32_t w = 0, h = 0;
    // Each pixel's four bytes become one little-endian word, row-major over w x h.
    EXPECT_EQ(device9_->GetRenderTargetData(device9_->GetBackBuffer(), &px, &w, &h), kOk);
    std::vector<uint32_t> out(size_t(w) * h);
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = uint32_t(px[i * 4]) | uint32_t(px[i * 4 + 1]) << 8 | uint32_t(px[i * 4 + 2]) << 16 |
               uint32_t(px[i * 4 + 3]) << 24;
    return out;
  }
  // The 2 x 2 texture red, green / blue, white scaled by `scale` with its top-left at (x, y).
  void ExpectQuad(const std::vector<uint32_t>& frame, int x, int y, int scale) {
    const uint32_t texel[2][2] = {{0xFFFF0000, 0xFF00FF00}, {0xFF0000FF, 0xFFFFFFFF}};
    for (int py = 0; py < 6; ++py)
      for (int px = 0; px < 8; ++px) {
        // tx and ty are offsets from the quad's top-left; dividing by scale picks the texel, so
        // with x = 2 and scale 2 pixel column 5 reads texel column 1.
        const int tx = (px - x), ty = (py - y);
        const bool inside = tx >= 0 && ty >= 0 && tx < 2 * scale && ty < 2 * scale;
        const uint32_t expect = inside ? texel[ty / scale][tx / scale] : 0xFF000000u;
        // The row stride is the window width 8 set in SetUp.
        EXPECT_EQ(frame[size_t(py) * 8 + px], expect) << px << "," << py;
      }
  }
  SDL_Window* window_ = nullptr;
  std::shared_ptr<Graphics> graphics_;
  std::shared_ptr<IGraphicsContext> context_;
  std::shared_ptr<Device> device9_;
};

TEST_F(SpritePixelTest, SpriteDrawsItsRectangleScaledThenMoved) {
  test::ScopedPackage package({{"quad.png", test::QuadTexturePng()}});
  auto texture = graphics_->LoadTexture("quad.png");
  ASSERT_FALSE(IsNullTexture(texture));
  Sprite sprite;
  // The source rectangle is the whole 2 x 2 texture with its origin at the top-left corner;
  // scaling by 2 then translating puts a 4 x 4 block at (2, 1).
  sprite.Setup(texture, 0, 0, 2, 2, 0, 0);
  sprite.Scale(2, 2, 1);
  sprite.Translate(2, 1, 0);
  sprite.Render();
  ExpectQuad(Frame(), 2, 1, 2);
}

TEST_F(SpritePixelTest, MeshDrawsItsTexturedTrianglesAtTheWorldMatrix) {
  // The mesh's material and its texture are looked up by name, so all three files share one scoped
  // package.
  test::ScopedPackage package({{"scene/sample.msh", tools::WriteMesh(test::SampleMesh())},
                               {"tex.mat", test::TexMaterial()},
                               {"tex.png", test::QuadTexturePng()}});
  // Mesh loaders are installed only for this LoadMesh call.
  InstallMeshLoaders();
  auto mesh = graphics_->LoadMesh("scene/sample.msh");
  SetMeshLoaders(nullptr, nullptr);
  ASSERT_NE(mesh, nullptr);
  MeshDrawer drawer;
  ASSERT_TRUE(drawer.SetMesh(mesh));
  drawer.SetIdentity();
  drawer.SetColor(1, 1, 1, 1);
  drawer.Translate(3, 2, 0);
  drawer.Render();
  ExpectQuad(Frame(), 3, 2, 1);
}

TEST_F(SpritePixelTest, MeshWithMoreThan65535IndicesDrawsThroughA32BitIndexBuffer) {
  // Degenerate triangles first, then the quad, whose vertices sit past 65,535.
  auto desc = test::SampleMesh();
  auto& v = *desc.root.children[1].vertex;
  const auto quadPositions = v.positions;
  const auto quadUv = v.streamSets[0].texCoords;
  constexpr std::uint32_t kBase = 65536;
  // 65,536 filler vertices push the quad's first vertex to index 65,536, one past the 16-bit
  // range.
  v.positions.assign(kBase, {-10, -10, 0});
  v.positions.insert(v.positions.end(), quadPositions.begin(), quadPositions.end());
  v.streamSets[0].texCoords.assign(kBase, {0, 0});
  v.streamSets[0].texCoords.insert(v.streamSets[0].texCoords.end(), quadUv.begin(), quadUv.end());
  // 65,532 zero indices make 21,844 triangles collapsed onto one point, which draw nothing; with
  // the quad's 6 the list has 65,538 indices.
  v.indices.assign(65532, 0);
  for (std::uint32_t i : {0u, 1u, 2u, 2u, 1u, 3u}) v.indices.push_back(kBase + i);
  // One subset spans all kBase + 4 vertices and every triangle, 65,538 / 3 = 21,846, with material
  // 0.
  v.subsets = {{0, 0, kBase + 4, std::uint32_t(v.indices.size() / 3), {0}}};
  test::ScopedPackage package({{"tex.mat", test::TexMaterial()}, {"tex.png", test::QuadTexturePng()}});
  const auto bytes = tools::WriteMesh(desc);
  auto mesh = std::make_shared<_Mesh>();
  ASSERT_TRUE(mesh->LoadFromMemory(graphics_, bytes.data(), bytes.size()));
  // The loader must have chosen 32-bit indices, since the quad's indices do not fit in 16 bits.
  ASSERT_EQ(mesh->vertexNodes[0]->vertex->indexBuffer->object->Format(), FMT_INDEX32);
  MeshDrawer drawer;
  ASSERT_TRUE(drawer.SetMesh(mesh));
  drawer.SetColor(1, 1, 1, 1);
  drawer.Translate(1, 1, 0);
  drawer.Render();
  // The quad drawn at (1, 1) at scale 1 shows the last two triangles were reached through the
  // 32-bit indices.
  ExpectQuad(Frame(), 1, 1, 1);
}

}  // namespace
}  // namespace QV4
