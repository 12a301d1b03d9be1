// The sprite layout on the recording device: its record, centres, colour, transforms, the
// texture it takes from its resource, its drawing and its script class.
#include "act/layouts/sprite/SpriteLayout.h"

#include <cmath>
#include <limits>

#include "act/binding/MemoryFileIO.h"
#include "act/binding/RecordWriter.h"
#include "act/document/IFSMeshResource.h"
#include "act/document/RenderTarget.h"
#include "tests/act/layouts/common/LayoutFixture.h"

namespace Act {
namespace {

using test::HeldResource;

class SpriteLayoutTest : public test::LayoutOnLayerFixture<SpriteLayout> {
 protected:
  // Update and Render at (x, y) through a call log; the log's lines.
  std::vector<std::string> DrawLogged(SpriteLayout& l, float x = 0, float y = 0, HRESULT* render = nullptr) {
    // The log wraps the device's graphics and holds the global graphics slot only for this Update
    // and Render; the previous pointer is put back so later direct calls reach the recording
    // device again.
    test::GraphicsCallLog log(device.Graphics());
    IGraphics* previous = *GetGraphicsRef();
    *GetGraphicsRef() = &log;
    l.Update();
    const HRESULT r = l.Render(x, y);
    if (render) *render = r;
    *GetGraphicsRef() = previous;
    return log.calls;
  }
  static int Draws(const std::vector<std::string>& calls) {
    int n = 0;
    // rfind from position 0 can only match at the start, so this counts lines that begin with the
    // draw call's name.
    for (const std::string& c : calls) n += c.rfind("DrawPrimitiveUP", 0) == 0;
    return n;
  }
};

// The 18 fields with values unlike the defaults, as RecordBuilder writes them.
RecordBuilder SampleRecord(bool underscores) {
  // Only the roll and scale names come in two spellings; cor, cos, colour and the rest have one.
  const char* dot = underscores ? "_" : ".";
  RecordBuilder r;
  r.Float(std::string("roll") + dot + "x", 1)
      .Float(std::string("roll") + dot + "y", 2)
      .Float(std::string("roll") + dot + "z", 30)
      .Float("cor_x", 0)
      .Float("cor_y", 5)
      .Float("cor_z", 6)
      .Float(std::string("scale") + dot + "x", 2)
      .Float(std::string("scale") + dot + "y", 3)
      .Float(std::string("scale") + dot + "z", 4)
      .Float("cos_x", 7)
      .Float("cos_y", 8)
      .Float("cos_z", 9)
      .Float("alpha", 0.5f)
      .Int("blend", 2)
      .Int("textureFilter", 1)
      .Int("colorR", 300)
      .Int("colorG", 20)
      .Int("colorB", 30);
  // Sorted by name, the same order the layout saves in, so the saved bytes can be compared with a
  // fresh record.
  return r.SortByName();
}

TEST_F(SpriteLayoutTest, RecordLoadsWithEitherNameFormAndSavesAsWritten) {
  for (bool underscores : {false, true}) {
    SCOPED_TRACE(underscores ? "underscore names" : "dotted names");
    // The binder's read plan is cleared before each name form, so the second pass does not start
    // from what the first one left.
    SpriteLayout::StaticBinder().ClearReadPlan();
    SpriteLayout loaded;
    MemoryFileIO in(SampleRecord(underscores).Bytes());
    // Read as version 1; the whole record must be consumed.
    ASSERT_TRUE(loaded.Load(&in, 1));
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(loaded.roll_z, 30);
    EXPECT_EQ(loaded.scale_y, 3);
    EXPECT_EQ(loaded.cor_x, 0);
    EXPECT_EQ(loaded.cos_z, 9);
    EXPECT_EQ(loaded.alpha, 0.5f);
    EXPECT_EQ(loaded.blend, 2);
    EXPECT_EQ(loaded.textureFilter, 1);
    EXPECT_EQ(loaded.colorR, 300);  // stored as it is; drawn with its low byte
    EXPECT_TRUE(loaded.CentreSet());
    // Loaded centres stay, even the 0 of cor_x.
    ASSERT_EQ(loaded.SetLayer(layer), S_OK);
    EXPECT_EQ(loaded.cor_x, 0);
    EXPECT_EQ(loaded.cos_x, 7);

    MemoryFileIO out;
    ASSERT_TRUE(loaded.Save(&out));
    // Either input spelling saves back as the dotted form.
    EXPECT_EQ(out.Bytes(), SampleRecord(false).Bytes());
  }
  SpriteLayout fresh;
  MemoryFileIO empty;
  // An empty stream and a version of 2 both make Load fail.
  EXPECT_FALSE(fresh.Load(&empty, 1));
  MemoryFileIO in(SampleRecord(false).Bytes());
  EXPECT_FALSE(fresh.Load(&in, 2));
}

TEST_F(SpriteLayoutTest, FirstTextureSetsTheCentresOnce) {
  // The fixture's first texture set the centres to 100 and 50, half of the 200 x 100 quad drawn in
  // the transform test.
  EXPECT_EQ(layout->cor_x, 100);
  EXPECT_EQ(layout->cor_y, 50);
  EXPECT_EQ(layout->cos_x, 100);
  EXPECT_EQ(layout->cos_y, 50);
  EXPECT_TRUE(layout->HeldTexture().SharesCellWith(image->texture));
  // A later texture leaves the centres alone.
  image->texture = device.MakeTexture(64, 64);
  image->src_width = 10;
  ASSERT_EQ(layout->Update(), S_OK);
  EXPECT_EQ(layout->cor_x, 100);
  EXPECT_TRUE(layout->HeldTexture().SharesCellWith(image->texture));

  // Without texture nothing is taken and the centres wait.
  SpriteLayout waiting;
  // An image with a source width but no texture.
  auto bare = HeldResource(new ImageResource);
  bare->src_width = 40;
  auto other = Layer::Create();
  other->AssociateResource(bare);
  ASSERT_EQ(waiting.SetLayer(other), S_OK);
  EXPECT_FALSE(waiting.CentreSet());
  EXPECT_EQ(waiting.cor_x, 0);
  other->DetachSelf();
}

TEST_F(SpriteLayoutTest, ColourFromAlphaAndColourFields) {
  // Alpha times 255 is rounded down and held to 0 to 255, with NaN giving 0; each colour field
  // gives its low byte. So 0.5 gives 127 (0x7F), 1.2 gives 255, -0.1 gives 0, and 300, 256 and -1
  // give 0x2C, 0x00 and 0xFF.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float alpha;
    int r, g, b;
    std::uint32_t argb;
  } cases[] = {
      {0.5f, 255, 255, 255, 0x7FFFFFFF}, {1.2f, 1, 2, 3, 0xFF010203},  {-0.1f, 255, 0, 0, 0x00FF0000},
      {nan, 255, 255, 255, 0x00FFFFFF},  {1e10f, 0, 0, 0, 0xFF000000}, {-1e10f, 0, 0, 0, 0x00000000},
      {1.0f, 300, 256, -1, 0xFF2C00FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alpha);
    layout->alpha = c.alpha;
    layout->colorR = c.r;
    layout->colorG = c.g;
    layout->colorB = c.b;
    ASSERT_EQ(layout->Update(), S_OK);
    // The sprite's colour and its first vertex's diffuse must agree.
    EXPECT_EQ(layout->GetSprite().Color(), c.argb);
    EXPECT_EQ(layout->GetSprite().Vertices()[0].diffuse, c.argb);
  }
}

TEST_F(SpriteLayoutTest, QuadIsScaledRotatedAndPlacedAtTheWorldPosition) {
  // The parent at (100, 40) and the layer at (5, 6) give the world position (105, 46); each vertex
  // then sits half a pixel up and left.
  auto parent = Layer::Create();
  parent->dst_x = 100;
  parent->dst_y = 40;
  ASSERT_TRUE(layer->LinkUnder(parent));
  layer->dst_x = 5;
  layer->dst_y = 6;
  struct Case {
    const char* what;
    float sx, sy, roll;
    float x0, y0, x3, y3;  // top-left and bottom-right vertices
    size_t matrices;
  } cases[] = {
      {"plain", 1, 1, 0, 104.5f, 45.5f, 304.5f, 145.5f, 1},
      {"doubled about the middle", 2, 2, 0, 4.5f, -4.5f, 404.5f, 195.5f, 4},
      {"quarter turn about the middle", 1, 1, 90, 254.5f, -4.5f, 154.5f, 195.5f, 4},
  };
  // Plain: 200 x 100 from (104.5, 45.5). Doubled about the centre (100, 50), the top-left offset
  // (0, 0) becomes (-100, -50), so x is 105 - 100 - 0.5 = 4.5. Turned a quarter, the offset (-100,
  // -50) from the centre becomes (50, -100), placing the corner at (150, -50), hence 254.5 and
  // -4.5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    layout->scale_x = c.sx;
    layout->scale_y = c.sy;
    layout->roll_z = c.roll;
    ASSERT_EQ(layout->Update(), S_OK);
    const auto& v = layout->GetSprite().Vertices();
    EXPECT_NEAR(v[0].x, c.x0, 1e-3);
    EXPECT_NEAR(v[0].y, c.y0, 1e-3);
    EXPECT_NEAR(v[3].x, c.x3, 1e-3);
    EXPECT_NEAR(v[3].y, c.y3, 1e-3);
    EXPECT_EQ(layout->GetSprite().Transforms().size(), c.matrices);
    // Texture coordinates stay the same whatever the scale or turn.
    EXPECT_FLOAT_EQ(v[0].u, 0.25f);
    EXPECT_FLOAT_EQ(v[3].v, 132.0f / 128.0f);
  }
  parent->DetachSelf();
}

TEST_F(SpriteLayoutTest, TransformStackDoesNotGrowWhenTheSpriteRefusesTheTexture) {
  // A texture in the cell but no size: the sprite refuses it and keeps its old stack.
  image->texture = TextureHandle(0, 0, device.MakeTexture(8, 8).Cell());
  layout->roll_z = 45;
  for (int i = 0; i < 3; ++i) layout->Update();
  // Repeated Updates with the texture refused must not keep adding matrices; the stack stays at 3
  // or fewer.
  EXPECT_LE(layout->GetSprite().Transforms().size(), 3u);
}

TEST_F(SpriteLayoutTest, RenderRunsTheTextureStateBlockAroundTheQuad) {
  layout->blend = 2;
  layout->textureFilter = 1;
  // Starts at E_FAIL so the check shows that Render set it.
  HRESULT render = E_FAIL;
  const std::vector<std::string> calls = DrawLogged(*layout, 10, 20, &render);
  EXPECT_EQ(render, S_OK);
  const std::vector<std::string> expected = {
      "SetDepth 0 0",          "GetRenderState 19",     "GetRenderState 20",        "GetRenderState 171",
      "SetRenderState 27 1",   "GetSamplerState 0 5",   "GetSamplerState 0 6",      "GetSamplerState 0 7",
      "SetSamplerState 0 5 2", "SetSamplerState 0 6 2", "SetSamplerState 0 7 2",    "SetBlend 2",
      "SetTexture 0 tex",      "SetTexture 0 tex",      "DrawPrimitiveUP 5 2 28 0",
  };
  ASSERT_GE(calls.size(), expected.size() + 3);
  // All expected lines but the last are compared whole, the draw line only by its prefix; after it
  // both texture stages are unbound and the state read first is written back.
  for (size_t i = 0; i + 1 < expected.size(); ++i) EXPECT_EQ(calls[i], expected[i]) << i;
  EXPECT_EQ(calls[expected.size() - 1].rfind("DrawPrimitiveUP 5 2 28", 0), 0u) << calls[expected.size() - 1];
  EXPECT_EQ(calls[expected.size()], "SetTexture 0 none");
  EXPECT_EQ(calls[expected.size() + 1], "SetTexture 0 none");
  EXPECT_EQ(calls[expected.size() + 2].rfind("SetRenderState 19 ", 0), 0u);

  // The drawn quad stands at Render's offset.
  device.ClearLog();
  ASSERT_EQ(layout->Render(10, 20), S_OK);
  const auto draws = device.Draws();
  ASSERT_EQ(draws.size(), 1u);
  const auto vertices = test::RecordingActGraphics::SpriteVerticesOf(*draws[0]);
  ASSERT_EQ(vertices.size(), 4u);
  // Render's offset (10, 20) less the half-pixel shift.
  EXPECT_FLOAT_EQ(vertices[0].x, 9.5f);
  EXPECT_FLOAT_EQ(vertices[0].y, 19.5f);
  EXPECT_EQ(test::RecordingActGraphics::BoundTexture(*draws[0]), test::RecordingActGraphics::IdOf(image->texture));
}

TEST_F(SpriteLayoutTest, ShowsRenderTargetsAndRefusesOtherKinds) {
  auto target = HeldResource(new RenderTarget);
  target->CreateBuffer(64, 32, 21);
  ASSERT_TRUE(target->CurrentTexture().HasTexture());
  target->src_width = 64;
  target->src_height = 32;
  // A render target with a current texture draws once, like an image.
  layer->AssociateResource(target);
  EXPECT_EQ(Draws(DrawLogged(*layout)), 1);

  // A mesh resource is refused: no draw, and Render, Update and RebuildSprite all return E_FAIL.
  auto mesh = HeldResource(new IFSMeshResource);
  layer->AssociateResource(mesh);
  HRESULT render = S_OK;
  EXPECT_EQ(Draws(DrawLogged(*layout, 0, 0, &render)), 0);
  EXPECT_EQ(render, E_FAIL);
  EXPECT_EQ(layout->Update(), E_FAIL);
  EXPECT_EQ(layout->RebuildSprite(), E_FAIL);
}

TEST_F(SpriteLayoutTest, ReplacedTextureDrawsTheNextFrameAndALostOneDrawsNothing) {
  ASSERT_EQ(layout->Update(), S_OK);
  // The clone is taken while the layout still holds the first texture.
  std::shared_ptr<LayerLayout> clone = layout->Clone();
  const TextureHandle first = image->texture;
  image->texture = device.MakeTexture(256, 128);
  device.ClearLog();
  // The replacement is picked up by the next Update and drawn by Render.
  ASSERT_EQ(layout->Update(), S_OK);
  ASSERT_EQ(layout->Render(0, 0), S_OK);
  auto draws = device.Draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(test::RecordingActGraphics::BoundTexture(*draws[0]), test::RecordingActGraphics::IdOf(image->texture));

  // The resource loses its texture: this layout stops drawing, but the cell it shared with
  // its clone keeps its texture.
  image->texture = TextureHandle();
  EXPECT_EQ(layout->Update(), E_FAIL);
  EXPECT_EQ(layout->Render(0, 0), E_FAIL);
  // first is a separate handle, so it keeps its texture after the resource drops it.
  EXPECT_TRUE(first.HasTexture());
  auto* copy = static_cast<SpriteLayout*>(clone.get());
  EXPECT_TRUE(copy->HeldTexture().HasTexture());
  EXPECT_TRUE(copy->HeldTexture().SharesCellWith(first));
}

TEST_F(SpriteLayoutTest, RenderDrawsWhatUpdateCaptured) {
  ASSERT_EQ(layout->Update(), S_OK);
  // Scripts change fields and the resource between Update and Render.
  layout->blend = 3;
  layout->alpha = 0;
  image->texture = device.MakeTexture(32, 32);
  // This logged Update captures blend 3, alpha 0 and the new texture.
  const std::vector<std::string> calls = DrawLogged(*layout);  // Update, then Render
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SetBlend 3"), calls.end());
  device.ClearLog();
  // Changed after the last Update; the draw below still carries that Update's alpha 0 and texture.
  layout->blend = 4;
  ASSERT_EQ(layout->Render(0, 0), S_OK);
  const auto draws = device.Draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(test::RecordingActGraphics::SpriteVerticesOf(*draws[0])[0].diffuse >> 24, 0u);
  EXPECT_EQ(test::RecordingActGraphics::BoundTexture(*draws[0]), test::RecordingActGraphics::IdOf(image->texture));
}

TEST_F(SpriteLayoutTest, LayerGuard) {
  auto other = Layer::Create();
  // A null layer is refused.
  EXPECT_EQ(layout->SetLayer(nullptr), E_FAIL);
  // A hidden layer succeeds but draws nothing.
  layer->visible = false;
  device.ClearLog();
  EXPECT_EQ(layout->Update(), S_OK);
  EXPECT_EQ(layout->Render(0, 0), S_OK);
  EXPECT_TRUE(device.Draws().empty());
  layer->visible = true;

  layer->AssociateResource(HeldResource(new ImageResource));  // an image without texture
  // An image with no texture makes both calls fail.
  EXPECT_EQ(layout->Update(), E_FAIL);
  EXPECT_EQ(layout->Render(0, 0), E_FAIL);

  layer->DetachSelf();
  layer.reset();
  // With the layer gone, Update, Render and BindScript all return E_FAIL.
  EXPECT_EQ(layout->Update(), E_FAIL);
  EXPECT_EQ(layout->Render(0, 0), E_FAIL);
  EXPECT_EQ(layout->BindScript(), E_FAIL);
  other->DetachSelf();
}

TEST_F(SpriteLayoutTest, CloneCopiesEverythingAndSharesTheCell) {
  layout->roll_z = 12;
  layout->colorG = 7;
  ASSERT_EQ(layout->Update(), S_OK);
  // The clone copies the fields, the set centres and the colour, and shares the texture cell
  // rather than holding its own.
  std::shared_ptr<LayerLayout> made = layout->Clone();
  auto* clone = dynamic_cast<SpriteLayout*>(made.get());
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->roll_z, 12);
  EXPECT_EQ(clone->colorG, 7);
  EXPECT_EQ(clone->cor_x, 100);
  EXPECT_TRUE(clone->CentreSet());
  EXPECT_TRUE(clone->HeldTexture().SharesCellWith(layout->HeldTexture()));
  EXPECT_EQ(clone->GetSprite().Color(), layout->GetSprite().Color());
  EXPECT_EQ(clone->Render(0, 0), S_OK);  // the same layer, the same drawing
}

TEST_F(SpriteLayoutTest, ScriptClassClampsColoursAndLinksTheLayer) {
  // Registering into no VM is rejected as an invalid argument.
  EXPECT_EQ(SpriteLayout::RegisterScriptClass(nullptr), E_INVALIDARG);
  EXPECT_EQ(layout->BindScript(), E_FAIL);  // no script object yet
  // BindLayer gives the layer its script object; after BindScript the layer's alias variables
  // point straight at the layout's fields.
  BindLayer();
  ASSERT_EQ(layout->BindScript(), S_OK);
  EXPECT_EQ(layer->roll_x, &layout->roll_x);
  EXPECT_EQ(layer->cos_z, &layout->cos_z);
  EXPECT_EQ(layer->blend, &layout->blend);
  EXPECT_EQ(layer->colorB, &layout->colorB);

  struct Case {
    const char* code;
    const char* value;
  } cases[] = {
      {"L.layout.colorR = 300; L.layout.colorR", "255"}, {"L.layout.colorG = -5; L.layout.colorG", "0"},
      {"L.layout.colorB = 17; L.layout.colorB", "17"},   {"L.layout.roll_z = 45.5; L.layout.roll_z", "45.5"},
      {"L.layout.scale_x = 2; L.layout.scale_x", "2"},   {"L.layout.textureFilter = 1; L.layout.textureFilter", "1"},
      {"L.script.layout == L.layout", "true"},
  };
  // Through layout the colours are clamped to 0 to 255, so 300 reads back as 255 and -5 as 0;
  // other fields take the value as given.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string code(c.code);
    // Each case runs everything up to its last ';' and evaluates what follows; the last case has
    // no ';', so split is npos and the whole text is evaluated.
    const size_t split = code.rfind(';');
    if (split != std::string::npos) {
      ASSERT_TRUE(Run(code.substr(0, split + 1)));
    }
    EXPECT_EQ(Eval(code.substr(split == std::string::npos ? 0 : split + 1)), c.value);
  }
  EXPECT_EQ(layout->colorR, 255);
  EXPECT_EQ(layout->roll_z, 45.5f);

  // The layer's alias variables write the layout's fields as they are.
  ASSERT_TRUE(Run("L.alpha = 0.25; L.colorR = 300;"));
  // The alias skips the clamp, so 300 stays 300.
  EXPECT_EQ(layout->alpha, 0.25f);
  EXPECT_EQ(layout->colorR, 300);

  // A layout that ends unlinks the layer and leaves scripts an error, not freed memory.
  layout.reset();
  // Once the layout is gone its aliases on the layer are null.
  EXPECT_EQ(layer->alpha, nullptr);
  EXPECT_EQ(layer->colorB, nullptr);
  EXPECT_EQ(Eval("L.layout.alpha"), "(error)");
}

}  // namespace
}  // namespace Act
