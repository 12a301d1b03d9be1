// The mesh layout on the recording device: Resize, the script arrays, the expansion of indices
// into vertices, its drawing and its record.
#include "act/layouts/mesh/IFSMeshLayout.h"

#include <cstring>

#include "act/binding/MemoryFileIO.h"
#include "act/binding/RecordWriter.h"
#include "act/document/IFSMeshResource.h"
#include "tests/act/layouts/common/LayoutFixture.h"

namespace Act {
namespace {

using test::HeldResource;
using Vertex = IFSMeshLayout::FVF_VERTEX;

// Adds two helpers to the layout-on-layer fixture. Fill builds a mesh whose coordinates show which
// position each vertex came from, and VerticesOf turns a recorded draw's vertex bytes back into
// typed vertices.
class MeshLayoutTest : public test::LayoutOnLayerFixture<IFSMeshLayout> {
 protected:
  // A mesh of n positions (k, 10k, 100k) and the given corner indices.
  void Fill(int n, const std::vector<std::uint32_t>& corners) {
    // The vertex count sizes positions, and the corner count sizes indices, uvs and diffuses. A
    // failed ASSERT here only leaves Fill, so callers go on with the previous mesh.
    ASSERT_TRUE(layout->Resize(n, static_cast<int>(corners.size())));
    // Position k is (k, 10k, 100k); for example, position 2 becomes (2, 20, 200), so any expanded
    // vertex names its source.
    for (int k = 0; k < n; ++k) layout->positions[k] = {float(k), float(10 * k), float(100 * k)};
    // Replaces the indices outright, while uvs and diffuses keep the per-corner length Resize gave
    // them.
    layout->indices = corners;
  }
  static std::vector<Vertex> VerticesOf(const test::RecordedEvent& draw) {
    // Whole vertices only: the byte count is divided by the vertex size, and any trailing
    // remainder is ignored.
    std::vector<Vertex> out(draw.upVertices.size() / sizeof(Vertex));
    std::memcpy(out.data(), draw.upVertices.data(), out.size() * sizeof(Vertex));
    return out;
  }
};

TEST_F(MeshLayoutTest, ResizeKeepsTheArraysInStepAndRefusesWhatItCannotHold) {
  ASSERT_TRUE(layout->Resize(4, 6));
  EXPECT_EQ(layout->positions.size(), 4u);
  EXPECT_EQ(layout->indices.size(), 6u);
  EXPECT_EQ(layout->uvs.size(), 6u);
  ASSERT_EQ(layout->diffuses.size(), 6u);
  EXPECT_EQ(layout->diffuses[5], 0xFFFFFFFFu);
  layout->positions[3] = {1, 2, 3};
  layout->diffuses[1] = 7;
  // Shrinking keeps the leading entries, so diffuses[1] still holds 7.
  ASSERT_TRUE(layout->Resize(2, 2));
  EXPECT_EQ(layout->diffuses[1], 7u);
  // Position 3 was cut by Resize(2, 2), so growing back refills it with zeros, not the earlier {1,
  // 2, 3}.
  ASSERT_TRUE(layout->Resize(4, 2));
  EXPECT_EQ(layout->positions[3], (std::array<float, 3>{0, 0, 0}));  // cut, then grown with zeros

  // A negative count, a vertex count one past kMaxCount, or a very large index count is refused.
  // Each refusal must leave the sizes from the last good Resize (4 and 2).
  for (auto [v, i] : {std::pair{-1, 3}, {3, -1}, {IFSMeshLayout::kMaxCount + 1, 0}, {0, 0x7FFFFFFF}}) {
    SCOPED_TRACE(std::to_string(v) + ", " + std::to_string(i));
    EXPECT_FALSE(layout->Resize(v, i));
    EXPECT_EQ(layout->positions.size(), 4u);
    EXPECT_EQ(layout->indices.size(), 2u);
  }
  // kMaxCount itself is accepted, so the bound is inclusive.
  EXPECT_TRUE(layout->Resize(IFSMeshLayout::kMaxCount, 0));
  EXPECT_TRUE(layout->Resize(0, 0));
}

// Only complete triangles whose three corners all name existing positions are expanded. With 9
// corners over 3 positions, the middle triangle (2, 3, 0) is dropped and 6 vertices remain.
TEST_F(MeshLayoutTest, UpdateExpandsWholeTrianglesAtTheWorldPosition) {
  struct Case {
    const char* what;
    int positions;
    std::vector<std::uint32_t> corners;
    std::uint32_t drawn;
  } cases[] = {
      {"one triangle", 3, {0, 1, 2}, 3},
      {"five corners draw the first three", 3, {0, 1, 2, 2, 1}, 3},
      {"no corners", 3, {}, 0},
      {"one corner", 3, {0}, 0},
      {"two corners", 3, {0, 1}, 0},
      {"a corner past the positions drops its triangle", 3, {0, 1, 2, 2, 3, 0, 2, 1, 0}, 6},
      {"a huge index", 3, {0xFFFFFFFF, 0, 1}, 0},
  };
  // These offsets are added to x and y only; z passes through unchanged.
  layer->dst_x = 1000;
  layer->dst_y = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fill(c.positions, c.corners);
    ASSERT_EQ(layout->Update(), S_OK);
    EXPECT_EQ(layout->CornerCount(), c.drawn);
    ASSERT_TRUE(layout->Vertices());
    EXPECT_EQ(layout->Vertices()->size(), c.drawn);
  }

  // Corner 0 names position 2, giving x 1000+2 and y 2000+20. UVs and diffuses follow the corner,
  // not the position, so v[0] takes uvs[0] but keeps the default white diffuse.
  Fill(3, {2, 0, 1});
  layout->uvs[0] = {0.25f, 0.5f};
  layout->diffuses[2] = 0x80112233;
  ASSERT_EQ(layout->Update(), S_OK);
  const std::vector<Vertex>& v = *layout->Vertices();
  EXPECT_EQ(v[0].x, 1002);
  EXPECT_EQ(v[0].y, 2020);
  EXPECT_EQ(v[0].z, 200);
  EXPECT_EQ(v[0].u, 0.25f);
  EXPECT_EQ(v[0].v, 0.5f);
  EXPECT_EQ(v[0].diffuse, 0xFFFFFFFFu);
  // v[1] comes from position 0 and v[2] from position 1, so their coordinates are 1000 and
  // 2000+10.
  EXPECT_EQ(v[1].x, 1000);
  EXPECT_EQ(v[2].y, 2010);
  EXPECT_EQ(v[2].diffuse, 0x80112233u);
}

// Seven corners make two triangles; the seventh corner is left over and is not drawn.
TEST_F(MeshLayoutTest, RenderDrawsOneTriangleListInTheTextureStateBlock) {
  Fill(4, {0, 1, 2, 2, 1, 3, 0});
  layout->blend = 2;
  ASSERT_EQ(layout->Update(), S_OK);
  // The call log is installed only around this one Render and restored straight after, so the
  // later draws are recorded by the device itself.
  test::GraphicsCallLog log(device.Graphics());
  *GetGraphicsRef() = &log;
  ASSERT_EQ(layout->Render(100, 100), S_OK);
  *GetGraphicsRef() = &device.Graphics();
  const std::vector<std::string> expected = {
      "SetDepth 0 0",          "GetRenderState 19",     "GetRenderState 20",     "GetRenderState 171",
      "SetRenderState 27 1",   "GetSamplerState 0 5",   "GetSamplerState 0 6",   "GetSamplerState 0 7",
      "SetSamplerState 0 5 1", "SetSamplerState 0 6 1", "SetSamplerState 0 7 1", "SetBlend 2",
      "SetTexture 0 tex",
  };
  // Room is left for the draw call and the texture unbind that follow the expected state calls.
  ASSERT_GE(log.calls.size(), expected.size() + 2);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(log.calls[i], expected[i]) << i;
  // Only the prefix is compared, because the rest of the line carries the vertex bytes.
  EXPECT_EQ(log.calls[expected.size()].rfind("DrawPrimitiveUP 4 2 24 ", 0), 0u) << log.calls[expected.size()];
  EXPECT_EQ(log.calls[expected.size() + 1], "SetTexture 0 none");

  // Render's position is not used: the mesh stands where Update put it.
  device.ClearLog();
  // These two renders use different positions, so matching vertex bytes show that the arguments
  // are ignored.
  ASSERT_EQ(layout->Render(0, 0), S_OK);
  ASSERT_EQ(layout->Render(100, 100), S_OK);
  const auto draws = device.Draws();
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0]->draw.primitives, 2u);
  EXPECT_EQ(draws[0]->draw.upStride, 24u);
  EXPECT_EQ(draws[0]->upVertices, draws[1]->upVertices);
  // The sixth corner names position 3, whose x is 3.
  EXPECT_EQ(VerticesOf(*draws[0])[5].x, 3);
  EXPECT_EQ(test::RecordingActGraphics::BoundTexture(*draws[0]), test::RecordingActGraphics::IdOf(image->texture));

  // Fewer than three corners: the states are set, but nothing is drawn.
  Fill(3, {0, 1});
  // Two corners expand to nothing, yet Update still succeeds.
  ASSERT_EQ(layout->Update(), S_OK);
  device.ClearLog();
  ASSERT_EQ(layout->Render(0, 0), S_OK);
  EXPECT_TRUE(device.Draws().empty());
}

TEST_F(MeshLayoutTest, FailuresKeepTheLastVertices) {
  // Before any Update nothing is drawn.
  EXPECT_EQ(layout->Render(0, 0), E_FAIL);
  // The first built vertex set is kept so that later failures can be checked against this same
  // object.
  Fill(3, {0, 1, 2});
  ASSERT_EQ(layout->Update(), S_OK);
  const auto built = layout->Vertices();

  // An invisible layer: nothing changes, nothing is drawn.
  Fill(3, {});
  // While the layer is hidden, Update returns success without rebuilding from the emptied indices,
  // and Render draws nothing.
  layer->visible = false;
  EXPECT_EQ(layout->Update(), S_OK);
  EXPECT_EQ(layout->Vertices(), built);
  device.ClearLog();
  EXPECT_EQ(layout->Render(0, 0), S_OK);
  EXPECT_TRUE(device.Draws().empty());
  layer->visible = true;

  // Not an image: Update still builds, Render refuses.
  layer->AssociateResource(HeldResource(new IFSMeshResource));
  Fill(3, {0, 1, 2});
  EXPECT_EQ(layout->Update(), S_OK);
  EXPECT_EQ(layout->Render(0, 0), E_FAIL);

  // No resource: Update fails and the vertices stay.
  const auto kept = layout->Vertices();
  // Without any resource, Update fails and the earlier vertex set stays in place.
  layer->resource.reset();
  EXPECT_EQ(layout->Update(), E_FAIL);
  EXPECT_EQ(layout->Vertices(), kept);
  EXPECT_EQ(layout->Render(0, 0), E_FAIL);

  // Once the layer is destroyed, every entry point fails, and SetLayer rejects null.
  layer->DetachSelf();
  layer.reset();
  EXPECT_EQ(layout->Update(), E_FAIL);
  EXPECT_EQ(layout->Render(0, 0), E_FAIL);
  EXPECT_EQ(layout->BindScript(), E_FAIL);
  EXPECT_EQ(layout->SetLayer(nullptr), E_FAIL);
}

// The mesh arrays never enter the record: saving after a Resize is the same size as saving a
// default layout.
TEST_F(MeshLayoutTest, RecordHasTheFieldsOnlyAndCloneCopiesNothing) {
  const std::vector<uint8_t> record = RecordBuilder()
                                          .Float("roll.z", 5)
                                          .Float("alpha", 0.5f)
                                          .Int("blend", 3)
                                          .Int("textureFilter", 1)
                                          .Int("colorG", 9)
                                          .SortByName()
                                          .Bytes();
  IFSMeshLayout loaded;
  MemoryFileIO in(record);
  // Nothing left in the buffer shows that every field the builder wrote was read. The field not
  // written, scale_x, keeps its default of 1.
  ASSERT_TRUE(loaded.Load(&in, 1));
  EXPECT_EQ(in.Remaining(), 0u);
  EXPECT_EQ(loaded.roll_z, 5);
  EXPECT_EQ(loaded.blend, 3);
  EXPECT_EQ(loaded.colorG, 9);
  EXPECT_EQ(loaded.scale_x, 1);
  ASSERT_TRUE(loaded.Resize(3, 3));

  MemoryFileIO out;
  ASSERT_TRUE(loaded.Save(&out));
  IFSMeshLayout defaults;
  MemoryFileIO plain;
  ASSERT_TRUE(defaults.Save(&plain));
  EXPECT_EQ(out.Bytes().size(), plain.Bytes().size());  // the same 18 fields, no mesh behind them

  // A staged copy starts with defaults and an empty mesh.
  std::shared_ptr<LayerLayout> made = loaded.Clone();
  // Clone must return the same concrete type, yet it carries over neither the loaded fields nor
  // the mesh.
  auto* clone = dynamic_cast<IFSMeshLayout*>(made.get());
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->blend, 1);
  EXPECT_EQ(clone->roll_z, 0);
  EXPECT_TRUE(clone->positions.empty());
  EXPECT_TRUE(clone->indices.empty());
  EXPECT_EQ(clone->Update(), E_FAIL);  // and no layer
}

TEST_F(MeshLayoutTest, ScriptArraysReadAndWriteTheMesh) {
  // Registration needs a VM, so a null one is rejected before anything is bound.
  EXPECT_EQ(IFSMeshLayout::RegisterScriptClass(nullptr), E_INVALIDARG);
  BindLayer();
  ASSERT_EQ(layout->BindScript(), S_OK);
  // Binding points the layer's fields at the layout's own members, so writes through the layer
  // reach the layout.
  EXPECT_EQ(layer->roll_x, &layout->roll_x);
  EXPECT_EQ(layer->colorB, &layout->colorB);
  ASSERT_TRUE(Run("L.layout.Resize(4, 6);"));
  struct Case {
    const char* code;
    const char* value;
  } cases[] = {
      {"L.layout.x[3]", "0"},
      {"L.layout.x[4]", "0"},
      {"L.layout.diffuse[5]", "-1"},
      {"L.layout.index[6]", "0"},
      {"L.layout.index[-1]", "0"},
      {"L.layout.x[\"a\"]", "0"},
      {"L.layout.Resize(-1, 2)", "false"},
      {"L.layout.Resize(1048577, 2)", "false"},
      {"L.layout.x.len()", "0"},
      {"typeof L.layout.x[0]", "float"},
      {"typeof L.layout.index[0]", "integer"},
      {"L.script.layout.y == L.layout.y", "true"},
  };
  // Out-of-range and non-integer keys read 0. Diffuse 0xFFFFFFFF reads as -1 through the script's
  // signed integer.
  for (const Case& c : cases) EXPECT_EQ(Eval(c.code), c.value) << c.code;

  ASSERT_TRUE(Run(R"(
    local l = L.layout;
    l.x[3] = 5.5; l.y[3] = 2; l.z[0] = -1;
    l.x[4] = 9;            // past the end: ignored
    l.index[0] = 3; l.index[6] = 1;
    l.u[5] = 0.5; l.v[5] = 0.25;
    l.diffuse[2] = 0x11223344;
    l.x[1] = "text";       // not a number: ignored
  )"));
  // Writes past the end leave the size at 4, and the string written to x[1] leaves position 1 at
  // 0.
  EXPECT_EQ(layout->positions.size(), 4u);
  EXPECT_EQ(layout->positions[3], (std::array<float, 3>{5.5f, 2, 0}));
  EXPECT_EQ(layout->positions[0][2], -1);
  EXPECT_EQ(layout->positions[1][0], 0);
  EXPECT_EQ(layout->indices[0], 3u);
  EXPECT_EQ(layout->uvs[5], (IFSMeshLayout::Uv{0.5f, 0.25f}));
  EXPECT_EQ(layout->diffuses[2], 0x11223344u);
  // A float read and an integer read combine as 5.5 + 3.
  EXPECT_EQ(Eval("L.layout.x[3] + L.layout.index[0]"), "8.5");

  // The fields a layer script changes through its aliases.
  ASSERT_TRUE(Run("L.blend = 2; L.layout.textureFilter = 1; L.layout.roll_z = 30;"));
  EXPECT_EQ(layout->blend, 2);
  EXPECT_EQ(layout->textureFilter, 1);
  EXPECT_EQ(layout->roll_z, 30);
}

TEST_F(MeshLayoutTest, ArraysFindTheirOwnLayoutAndOutliveItSafely) {
  BindLayer();
  ASSERT_EQ(layout->BindScript(), S_OK);
  // A second layer named M, with its own layout, shares the VM with L.
  auto second = std::make_shared<IFSMeshLayout>();
  auto other = Layer::Create();
  other->stName = "M";
  ASSERT_EQ(other->BindScript(Sqrat::RootTable(vm())), S_OK);
  ASSERT_EQ(second->SetLayer(other), S_OK);
  ASSERT_EQ(second->BindScript(), S_OK);

  // Alternating between two layouts' arrays never mixes them up (the memo follows the table).
  ASSERT_TRUE(Run(R"(
    L.layout.Resize(2, 0); M.layout.Resize(2, 0);
    for (local i = 0; i < 2; ++i) { L.layout.x[i] = 10 + i; M.layout.x[i] = 20 + i; }
    ::keptX <- M.layout.x;
  )"));
  EXPECT_EQ(layout->positions[1][0], 11);
  EXPECT_EQ(second->positions[1][0], 21);
  // 11 comes from L and 20 from M, so each array resolves to its own layout.
  EXPECT_EQ(Eval("L.layout.x[1] + M.layout.x[0]"), "31");

  // Binding again makes new arrays; the old ones still reach the layout.
  ASSERT_TRUE(Run("::oldY <- L.layout.y;"));
  // Rebinding replaces the script arrays, but the array held in oldY still writes into this
  // layout.
  ASSERT_EQ(layout->BindScript(), S_OK);
  ASSERT_TRUE(Run("::oldY[0] = 4;"));
  EXPECT_EQ(layout->positions[0][1], 4);

  // A layout that is gone: its kept array reads 0 and ignores writes, without error.
  second.reset();
  // With the second layout destroyed, the kept array reads 0, and the write below fails quietly
  // instead of raising an error.
  EXPECT_EQ(Eval("::keptX[1]"), "0");
  EXPECT_TRUE(Run("::keptX[1] = 3;"));
  // The other layer's script binding is released before the fixture closes the VM.
  other->UnbindScript();
  other->scriptObject = Sqrat::Object();
  other->DetachSelf();
}

}  // namespace
}  // namespace Act
