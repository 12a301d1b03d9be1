// A mesh a script filled, drawn on Mesa's software renderer under an orthographic projection
// that maps act pixels to the target's pixels.
#include <gtest/gtest.h>

#include "act/document/ImageResource.h"
#include "act/document/Layer.h"
#include "act/layouts/mesh/IFSMeshLayout.h"
#include "tests/act/layouts/common/PixelFixture.h"

namespace Act {
namespace {

class MeshLayoutPixelTest : public test::PixelFixture {};

TEST_F(MeshLayoutPixelTest, ScriptFilledQuadDrawsWithItsCornerColours) {
  HSQUIRRELVM vm = sq_open(1024);
  sq_pushroottable(vm);
  Sqrat::Object root;
  root.AttachToStackObject(vm, -1);
  sq_pop(vm, 1);
  std::shared_ptr<Layer> layer = Layer::Create();
  layer->stName = "Quad";
  layer->dst_x = 8;
  layer->dst_y = 16;
  auto* image = new ImageResource;
  image->texture = MakeTexture(4, 4, [](int, int) { return 0xFFFFFFFFu; });
  layer->AssociateResource(image->SelfRef());
  image->DetachSelf();
  auto layout = std::make_shared<IFSMeshLayout>();
  ASSERT_EQ(layout->SetLayer(layer), S_OK);
  ASSERT_EQ(layer->BindScript(root), S_OK);
  ASSERT_EQ(layout->BindScript(), S_OK);

  // Two triangles: a red one over (0,0)-(32,16) and a blue one over (0,16)-(32,32), in layer space.
  const std::string code = R"(
    local l = Quad.layout;
    l.Resize(6, 6);
    local xs = [0, 32, 0, 0, 32, 0], ys = [0, 0, 16, 16, 32, 32];
    for (local i = 0; i < 6; ++i) { l.x[i] = xs[i]; l.y[i] = ys[i]; l.index[i] = i; }
    for (local i = 0; i < 3; ++i) { l.diffuse[i] = 0xFFFF0000; l.diffuse[i + 3] = 0xFF0000FF; }
  )";
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(vm, code.c_str(), SQInteger(code.size()), "mesh", SQTrue)));
  sq_pushroottable(vm);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue)));
  sq_pop(vm, 1);
  ASSERT_EQ(layout->Update(), S_OK);

  host::gpu::Matrix projection;
  projection(0, 0) = 2.0f / kSize;
  projection(1, 1) = -2.0f / kSize;
  projection(3, 0) = -1;
  projection(3, 1) = 1;
  const host::gpu::Matrix identity;
  Act().SetWorld(&identity);
  Act().SetView(&identity);
  Act().SetProjection(&projection);
  const auto px = DrawAndRead([&] { EXPECT_EQ(layout->Render(30, 30), S_OK); });
  EXPECT_EQ(At(px, 10, 18) & 0xFFFFFF, 0xFF0000u);  // inside the red triangle, at the layer's place
  EXPECT_EQ(At(px, 10, 44) & 0xFFFFFF, 0x0000FFu);  // inside the blue one
  EXPECT_EQ(At(px, 38, 18), kBlack);                // right of the red one's slope
  EXPECT_EQ(At(px, 5, 5), kBlack);                  // Render's position is not used
  EXPECT_EQ(At(px, 45, 45), kBlack);

  layout.reset();
  layer->UnbindScript();
  layer->scriptObject = Sqrat::Object();
  layer->DetachSelf();
  root.Release();
  sq_close(vm);
}

}  // namespace
}  // namespace Act
