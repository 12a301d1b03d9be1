// The resource factory on the recording device: the texture cache, size policies,
// formats and texels of every image kind, render targets across device loss,
// buffers, layouts and effects.
#include "platform/graphics/device/Graphics.h"
#include "platform/graphics/resources/D3D9Resource.h"
#include "platform/graphics/resources/TextureFile.h"
#include "tests/platform/files/FilesTestSupport.h"
#include "tests/platform/graphics/resources/TextureFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace QV4 {
namespace {

using namespace host::gpu;
using test::TestPalette;

// gtest takes ownership of the environment; the pointer is kept so DiskTexturesBypassThePackages
// can reach its directory.
test::FixturePackage* const gPackage =
    static_cast<test::FixturePackage*>(::testing::AddGlobalTestEnvironment(new test::FixturePackage));

// A recording host whose display reports 1920 x 1080 with one 1280 x 720 mode, the size Open
// creates the device at; placing the window always succeeds.
DeviceHost RecordingHost() {
  DeviceHost h;
  h.backend = BackendKind::Recording;
  h.queryDisplay = [](DisplayInfo* out) {
    *out = DisplayInfo{1920, 1080, {{1280, 720}}};
    return true;
  };
  h.placeWindow = [](bool, uint32_t, uint32_t) { return true; };
  return h;
}

// Level 0 of a lockable texture as it is stored (one word per texel, 2 or 4 bytes).
std::vector<uint32_t> StoredTexels(const std::shared_ptr<Texture>& t) {
  std::vector<uint32_t> out;
  LockedRect r;
  // If the lock fails, an empty list is returned, which then fails any comparison.
  if (t->LockRect(0, &r, nullptr, LOCK_READONLY) != kOk) return out;
  const uint32_t unit = FormatUnitSize(t->Format());
  for (uint32_t y = 0; y < t->Height(0); ++y)
    for (uint32_t x = 0; x < t->Width(0); ++x) {
      uint32_t v = 0;
      std::memcpy(&v, r.bits + size_t(y) * r.pitch + size_t(x) * unit, unit);
      out.push_back(v);
    }
  t->UnlockRect(0);
  return out;
}

class D3D9ResourceTest : public ::testing::Test {
 protected:
  // Builds a new device and factory, so each case in a loop starts with an empty cache; caps 0
  // gives no size rounding.
  void Open(std::optional<uint32_t> caps = 0) {
    device_ = std::make_shared<D3D9Device>(RecordingHost());
    ASSERT_TRUE(device_->Create(nullptr, 1280, 720, true));
    factory_ = std::make_shared<D3D9Resource>(caps);
    factory_->Initialize(device_);
  }
  void SetUp() override { Open(); }
  // Marks the device lost and resets it, which runs its restore callbacks.
  void ForceDeviceLoss() {
    device_->SimulateDeviceLost();
    ASSERT_TRUE(device_->Reset());
  }
  std::shared_ptr<D3D9Device> device_;
  std::shared_ptr<D3D9Resource> factory_;
};

// Pow2 rounds each side up to a power of two, SquareOnly takes the larger side for both, and both
// together square the rounded larger side: 100 x 300 gives 512 x 512. A zero side becomes 1; 257 x
// 65 rounds to 512 x 128.
TEST(TextureSizePolicyTest, RoundingFollowsTheCaps) {
  constexpr uint32_t P = kTextureCapsPow2, S = kTextureCapsSquareOnly, N = kTextureCapsNonPow2Conditional;
  struct Case {
    uint32_t caps, w, h, expectW, expectH;
  } cases[] = {
      {P | S, 100, 300, 512, 512},
      {P, 100, 300, 128, 512},
      {S, 100, 300, 300, 300},
      {0, 100, 300, 100, 300},
      {P | S, 0, 1, 1, 1},
      {P, 0, 1, 1, 1},
      {P, 1, 0, 1, 1},
      {S, 0, 7, 7, 7},
      {P, 256, 64, 256, 64},
      {P, 257, 65, 512, 128},
      {P | S, 256, 64, 256, 256},
      {P | N, 100, 300, 128, 512},  // the conditional bit changes nothing
      {N, 100, 300, 100, 300},
  };
  for (const auto& c : cases) {
    uint32_t w = c.w, h = c.h;
    MakeTextureSizePolicy(c.caps)(w, h);
    EXPECT_EQ(w, c.expectW) << "caps " << c.caps << " " << c.w << "x" << c.h;
    EXPECT_EQ(h, c.expectH) << "caps " << c.caps << " " << c.w << "x" << c.h;
  }
}

// tall.png is 100 x 300; the texture size follows the caps, but the reported image size is always
// 100 x 300.
TEST_F(D3D9ResourceTest, LoadedImageSizedByInjectedCapsReportsImageSize) {
  struct Case {
    uint32_t caps, textureW, textureH;
  } cases[] = {
      {kTextureCapsPow2 | kTextureCapsSquareOnly, 512, 512},
      {kTextureCapsPow2, 128, 512},
      {kTextureCapsSquareOnly, 300, 300},
      {0, 100, 300},
  };
  for (const auto& c : cases) {
    Open(c.caps);
    uint32_t tw = 0, th = 0, iw = 0, ih = 0;
    auto ref = factory_->LoadTexture("data/img/tall.png", nullptr, &tw, &th, &iw, &ih);
    ASSERT_FALSE(IsNullTexture(ref)) << c.caps;
    EXPECT_EQ(tw, c.textureW) << c.caps;
    EXPECT_EQ(th, c.textureH) << c.caps;
    EXPECT_EQ(ref.Texture()->Width(0), c.textureW) << c.caps;
    EXPECT_EQ(iw, 100u);
    EXPECT_EQ(ih, 300u);
    EXPECT_EQ(ref.resource->imageWidth, 100u);
    EXPECT_EQ(ref.resource->imageHeight, 300u);
    // The image sits at the top left; the padding stays transparent black.
    auto texels = StoredTexels(ref.Texture());
    // The first texel and texel (99, 299) belong to the image.
    EXPECT_EQ(texels[0], 0x7F7F7F7Fu);
    EXPECT_EQ(texels[size_t(299) * tw + 99], 0x7F7F7F7Fu);
    if (tw > 100) {
      // Column 100 of row 0 is padding only when the width was rounded up.
      EXPECT_EQ(texels[100], 0u);
    }
    if (th > 300) {
      EXPECT_EQ(texels[size_t(300) * tw], 0u);
    }
  }
}

TEST_F(D3D9ResourceTest, RenderTargetsFollowTheSizePolicyToo) {
  Open(kTextureCapsPow2);
  // 100 x 30 rounds up to 128 x 32 under Pow2.
  auto rt = factory_->CreateRenderTarget(100, 30, FMT_A8R8G8B8);
  ASSERT_FALSE(IsNullTexture(rt));
  EXPECT_EQ(rt.Texture()->Width(0), 128u);
  EXPECT_EQ(rt.Texture()->Height(0), 32u);
  EXPECT_TRUE(rt.Texture()->IsRenderTarget());
  // Plain textures are made at the size asked for.
  auto plain = factory_->CreateTexture(100, 30, FMT_A1R5G5B5);
  EXPECT_EQ(plain.Texture()->Width(0), 100u);
  EXPECT_EQ(plain.Texture()->Format(), uint32_t(FMT_A1R5G5B5));
  EXPECT_FALSE(plain.Texture()->IsRenderTarget());
}

TEST_F(D3D9ResourceTest, EachImageKindGivesItsFormatAndTexels) {
  // The two palettes lead idx8.qvbm to different stored formats, as the cases below show.
  const Palette wide = TestPalette(0), narrow = TestPalette(16);
  struct Case {
    const char* name;
    const Palette* palette;
    uint32_t format, width, height;
    std::vector<uint32_t> texels;  // level 0, stored words
  } cases[] = {
      {"data/img/rgb24.bmp", nullptr, FMT_A8R8G8B8, 2, 2, {0xFFFF0000, 0x00000000, 0xFF0000FF, 0xFFFFFFFF}},
      {"data/img/hi16.qvbm", nullptr, FMT_A1R5G5B5, 3, 1, {0xFC00, 0x001F, 0x83E0}},
      {"data/img/idx8.qvbm", &wide, FMT_A8R8G8B8, 2, 1, {0xFF112233, 0x80445566}},
      {"data/img/idx8.qvbm", &narrow, FMT_A1R5G5B5, 2, 1, {0xFC00, 0x001F}},
      {"data/img/rgba.png", nullptr, FMT_A8R8G8B8, 2, 1, {0x280A141E, 0xFFFAF0E6}},
      {"data/img/dxt1.dds", nullptr, FMT_DXT1, 4, 4, {}},
      {"data/img/dxt5.dds", nullptr, FMT_DXT5, 8, 4, {}},
  };
  for (const auto& c : cases) {
    uint32_t tw = 0, th = 0, iw = 0, ih = 0;
    auto ref = factory_->LoadTexture(c.name, c.palette, &tw, &th, &iw, &ih);
    ASSERT_FALSE(IsNullTexture(ref)) << c.name;
    EXPECT_EQ(ref.Texture()->Format(), c.format) << c.name;
    EXPECT_EQ(tw, c.width) << c.name;
    EXPECT_EQ(th, c.height) << c.name;
    EXPECT_EQ(iw, c.width) << c.name;
    EXPECT_EQ(ih, c.height) << c.name;
    if (!c.texels.empty()) {
      EXPECT_EQ(StoredTexels(ref.Texture()), c.texels) << c.name;
    }
    // Every kind reads back as the same colours, DXT blocks decoded.
    std::vector<uint8_t> px;
    uint32_t w = 0, h = 0;
    // ReadTexturePixels turns each format into four bytes per pixel, so every kind can be checked
    // the same way.
    ASSERT_TRUE(ReadTexturePixels(*device_->GetDevice9(), ref.Texture(), px, w, h)) << c.name;
    EXPECT_EQ(w, c.width);
    if (c.format == FMT_DXT1 || c.format == FMT_DXT5) {
      for (size_t i = 0; i < px.size(); i += 4) {
        // Both DXT files decode to one colour in every pixel.
        EXPECT_EQ(std::vector<uint8_t>(&px[i], &px[i] + 4), (std::vector<uint8_t>{0, 0, 255, 255})) << c.name;
      }
    }
  }
}

// Each failure gives a null texture whose resource is still a holder, not null, and leaves the
// image size outputs untouched at 77 and 88.
TEST_F(D3D9ResourceTest, FailedLoadsGiveTheNullTextureAndKeepImageSizes) {
  const Palette palette = TestPalette(0);
  struct Case {
    const char* name;
    const Palette* palette;
  } cases[] = {
      {"data/img/missing.png", nullptr},
      {"data/img/corrupt.png", nullptr},
      {"data/img/garbage.bmp", nullptr},
      {"data/img/cube.dds", nullptr},   // cube maps are not taken as DDS, nor by any decoder
      {"data/img/plain.dds", nullptr},  // neither is a DDS without block compression
      {"data/img/idx8.qvbm", nullptr},  // palette indices without a palette
      {nullptr, &palette},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    uint32_t iw = 77, ih = 88;
    auto ref = factory_->LoadTexture(c.name, c.palette, nullptr, nullptr, &iw, &ih);
    EXPECT_TRUE(IsNullTexture(ref)) << (c.name ? c.name : "(null)");
    EXPECT_NE(ref.resource, nullptr);
    EXPECT_EQ(iw, 77u);
    EXPECT_EQ(ih, 88u);
  }
  // No failed load enters the cache.
  EXPECT_EQ(factory_->CachedTextureCount(), 0u);

  // An image decoded before the failure still tells the texture size it would have had.
  uint32_t tw = 0, th = 0, iw = 77;
  // idx8.qvbm decodes as 2 x 1 before the missing palette stops it, so the texture size is
  // reported while the image width stays 77.
  EXPECT_TRUE(IsNullTexture(factory_->LoadTexture("data/img/idx8.qvbm", nullptr, &tw, &th, &iw, nullptr)));
  EXPECT_EQ(tw, 2u);
  EXPECT_EQ(th, 1u);
  EXPECT_EQ(iw, 77u);
}

// All the spellings below must find one holder, and each must still report the texture and image
// sizes.
TEST_F(D3D9ResourceTest, CacheReturnsOneHolderPerPathHashWhileItLives) {
  uint32_t tw = 0, th = 0, iw = 0, ih = 0;
  auto first = factory_->LoadTexture("data/img/rgba.png");
  ASSERT_FALSE(IsNullTexture(first));
  // The same path hash: "./" prefix, other separators, other letter case.
  for (const char* same : {"./data/img/rgba.png", ".\\data\\img\\rgba.png", "DATA\\Img\\RGBA.PNG"}) {
    auto again = factory_->LoadTexture(same, nullptr, &tw, &th, &iw, &ih);
    EXPECT_EQ(again.resource, first.resource) << same;
    EXPECT_EQ(tw, 2u);
    EXPECT_EQ(iw, 2u);
    EXPECT_EQ(ih, 1u);
  }
  EXPECT_EQ(factory_->CachedTextureCount(), 1u);

  // The cache holds no texture alive: once every owner is gone the file is decoded again.
  std::weak_ptr<TextureResource> dead = first.resource;
  // Dropping the last owner frees the texture, and the cache count drops to zero, so the cache
  // does not keep it alive.
  first = {};
  EXPECT_TRUE(dead.expired());
  EXPECT_EQ(factory_->CachedTextureCount(), 0u);
  auto fresh = factory_->LoadTexture("data/img/rgba.png");
  ASSERT_FALSE(IsNullTexture(fresh));
  // The decoded-again texture has the same texels as the first load.
  EXPECT_EQ(StoredTexels(fresh.Texture()), (std::vector<uint32_t>{0x280A141E, 0xFFFAF0E6}));
}

// Each palette load is decoded fresh, even with the same palette as an earlier load, and none
// enters the cache.
TEST_F(D3D9ResourceTest, PaletteImagesAreNeverCached) {
  const Palette a = TestPalette(0), b = TestPalette(16);
  auto first = factory_->LoadTexture("data/img/idx8.qvbm", &a, nullptr, nullptr, nullptr, nullptr);
  auto second = factory_->LoadTexture("data/img/idx8.qvbm", &b, nullptr, nullptr, nullptr, nullptr);
  auto third = factory_->LoadTexture("data/img/idx8.qvbm", &a, nullptr, nullptr, nullptr, nullptr);
  ASSERT_FALSE(IsNullTexture(first));
  ASSERT_FALSE(IsNullTexture(second));
  EXPECT_NE(first.resource, second.resource);
  EXPECT_NE(first.resource, third.resource);
  EXPECT_EQ(second.Texture()->Format(), uint32_t(FMT_A1R5G5B5));
  EXPECT_EQ(factory_->CachedTextureCount(), 0u);
}

TEST_F(D3D9ResourceTest, RenderTargetsAreRemadeInTheirHoldersAfterDeviceLoss) {
  auto kept = factory_->CreateRenderTarget(64, 32, FMT_A8R8G8B8);
  auto dropped = factory_->CreateRenderTarget(16, 16, FMT_A8R8G8B8);
  auto plain = factory_->CreateTexture(8, 8, FMT_A8R8G8B8);
  ASSERT_FALSE(IsNullTexture(kept));
  EXPECT_EQ(factory_->RenderTargetCount(), 2u);
  // Dropped before the loss, so only kept is remade and the count falls to one.
  dropped = {};
  std::weak_ptr<Texture> before = kept.Texture();
  auto plainTexture = plain.Texture();

  bool sawNullWhileLost = false;
  // Runs during ForceDeviceLoss and records whether kept's texture was null at that point; the
  // test expects it was.
  auto token = device_->RegisterRestoreCallback([&] { sawNullWhileLost = kept.Texture() == nullptr; }, nullptr);
  ForceDeviceLoss();
  EXPECT_TRUE(sawNullWhileLost);
  EXPECT_TRUE(before.expired());  // the old texture was released, not kept beside the new one
  ASSERT_FALSE(IsNullTexture(kept));
  EXPECT_EQ(kept.Texture()->Width(0), 64u);
  EXPECT_EQ(kept.Texture()->Height(0), 32u);
  EXPECT_EQ(kept.Texture()->Format(), uint32_t(FMT_A8R8G8B8));
  EXPECT_TRUE(kept.Texture()->IsRenderTarget());
  EXPECT_EQ(plain.Texture(), plainTexture);  // managed textures need nothing
  EXPECT_EQ(factory_->RenderTargetCount(), 1u);

  // A second loss works the same way.
  ForceDeviceLoss();
  // The holder is refilled again after a second loss.
  EXPECT_FALSE(IsNullTexture(kept));
}

// For example, A1R5G5B5 bytes 1F 80 make the word 0x801F: the alpha bit and full blue give
// 0xFF0000FF.
TEST_F(D3D9ResourceTest, PlainTexturesInEachFormatReadBackAsColours) {
  struct Case {
    uint32_t format;
    std::vector<uint8_t> texel;  // the first texel (or 4 x 4 block) as stored
    uint32_t argb;               // what it reads back as
  } cases[] = {
      {FMT_A8R8G8B8, {0x30, 0x20, 0x10, 0x40}, 0x40102030},
      {FMT_X8R8G8B8, {0x30, 0x20, 0x10, 0x40}, 0xFF102030},  // the unused byte reads opaque
      {FMT_A1R5G5B5, {0x1F, 0x80}, 0xFF0000FF},
      {FMT_A1R5G5B5, {0x00, 0x7C}, 0x00FF0000},
      {FMT_X1R5G5B5, {0xE0, 0x03}, 0xFF00FF00},
      {FMT_R5G6B5, {0xE0, 0x07}, 0xFF00FF00},
      {FMT_A4R4G4B4, {0x0F, 0xF0}, 0xFF0000FF},
      {FMT_DXT1, {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0}, 0xFFFF0000},
      {FMT_DXT5, {0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0}, 0xFFFF0000},
  };
  for (const auto& c : cases) {
    auto ref = factory_->CreateTexture(4, 4, c.format);
    ASSERT_FALSE(IsNullTexture(ref)) << c.format;
    EXPECT_EQ(ref.Texture()->Format(), c.format);
    // A plain texture gets a single level.
    EXPECT_EQ(ref.Texture()->Levels(), 1u);
    EXPECT_EQ(ref.resource->imageWidth, 0u);  // only loaded textures carry an image size
    LockedRect locked;
    ASSERT_EQ(ref.Texture()->LockRect(0, &locked), kOk);
    std::memcpy(locked.bits, c.texel.data(), c.texel.size());
    ref.Texture()->UnlockRect(0);
    std::vector<uint8_t> px;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(ReadTexturePixels(*device_->GetDevice9(), ref.Texture(), px, w, h)) << c.format;
    // 4 x 4 pixels at four bytes each: 64 bytes.
    ASSERT_EQ(px.size(), 64u);
    uint32_t got;
    // The first pixel read as one word, to compare with argb.
    std::memcpy(&got, px.data(), 4);
    EXPECT_EQ(got, c.argb) << "format " << c.format;
  }
  // Formats nothing here converts are refused rather than read as garbage.
  auto l8 = factory_->CreateTexture(4, 4, FMT_L8);
  std::vector<uint8_t> px;
  uint32_t w = 0, h = 0;
  // L8 is created, but reading it back is refused, as is reading a null texture.
  EXPECT_FALSE(ReadTexturePixels(*device_->GetDevice9(), l8.Texture(), px, w, h));
  EXPECT_FALSE(ReadTexturePixels(*device_->GetDevice9(), nullptr, px, w, h));
}

TEST_F(D3D9ResourceTest, FailedRenderTargetIsNotRemembered) {
  auto bad = factory_->CreateRenderTarget(64, 64, FMT_DXT1);  // compressed targets do not exist
  EXPECT_TRUE(IsNullTexture(bad));
  // A failed render target is not added to the list that is remade after device loss.
  EXPECT_EQ(factory_->RenderTargetCount(), 0u);
}

// A width of 16 gives 16-bit indices; any other width, including 0 and 8, gives 32-bit. The length
// is 600 bytes in every case.
TEST_F(D3D9ResourceTest, IndexBuffersTakeTheIndexWidthAsked) {
  struct Case {
    uint32_t bits, format;
  } cases[] = {{16, FMT_INDEX16}, {32, FMT_INDEX32}, {0, FMT_INDEX32}, {8, FMT_INDEX32}};
  for (const auto& c : cases) {
    auto b = factory_->CreateIndexBuffer(600, c.bits);
    ASSERT_TRUE(*b) << c.bits;
    EXPECT_TRUE(b->get()->IsIndex());
    EXPECT_EQ(b->get()->Format(), c.format) << c.bits;
    EXPECT_EQ(b->get()->Length(), 600u);
  }
  auto v = factory_->CreateVertexBuffer(256);
  ASSERT_TRUE(*v);
  EXPECT_FALSE(v->get()->IsIndex());
  auto none = factory_->CreateVertexBuffer(0);
  ASSERT_NE(none, nullptr);  // a holder of nothing, not an empty pointer
  EXPECT_FALSE(*none);
}

TEST_F(D3D9ResourceTest, InputLayoutStopsAtTheEndMarker) {
  const VertexElement elements[] = {
      {0, 0, DECLTYPE_FLOAT3, 0, DECLUSAGE_POSITION, 0},
      {1, 0, DECLTYPE_FLOAT2, 0, DECLUSAGE_TEXCOORD, 0},
      {0xFF, 0, DECLTYPE_UNUSED, 0, 0, 0},
      {2, 0, DECLTYPE_FLOAT3, 0, DECLUSAGE_NORMAL, 0},
  };
  // The 0xFF stream entry ends the list, so the normal after it is never read and the declaration
  // has two elements.
  auto layout = factory_->CreateInputLayout(elements);
  ASSERT_NE(layout->declaration, nullptr);
  EXPECT_EQ(layout->declaration->Elements().size(), 2u);
  // The test expects elements to stay empty and count at zero even though a declaration was made.
  EXPECT_TRUE(layout->elements.empty());
  EXPECT_EQ(layout->count, 0u);
}

TEST_F(D3D9ResourceTest, BuiltinEffectSharesItsParametersWithEveryEffect) {
  const auto& builtin = factory_->GetBuiltinEffect();
  ASSERT_NE(builtin, nullptr);
  ASSERT_NE(builtin->effect, nullptr);
  Matrix vp;
  ASSERT_TRUE(builtin->effect->GetMatrix(builtin->viewProjection, &vp));
  // The built-in effect's view-projection maps pixels of the 1280 x 720 device to clip space, and
  // its diffuse colour starts white.
  EXPECT_EQ(vp, PixelToClip(1280, 720));
  Vector4 colour;
  ASSERT_TRUE(builtin->effect->GetVector(builtin->colorDiffuse0, &colour));
  EXPECT_EQ(colour, (Vector4{1, 1, 1, 1}));
  for (int handle : {builtin->world, builtin->worldViewProjection, builtin->textureDiffuse0, builtin->transformArray})
    EXPECT_NE(handle, Effect::kInvalid);

  // A parameter marked shared with the World semantic: setting world on the built-in effect must
  // show through the new effect.
  const std::string source = "@param float4x4 mW : World shared\n@technique T\n";
  auto made = factory_->CreateEffect(source.data(), uint32_t(source.size()));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->builtin, builtin);
  Matrix world;
  world(3, 0) = 5;
  builtin->effect->SetMatrix(builtin->world, world);
  Matrix seen;
  ASSERT_TRUE(made->effect->GetMatrix(made->effect->GetParameterBySemantic("World"), &seen));
  EXPECT_EQ(seen, world);

  // Unreadable source gives null, and so do the file path and a null path.
  EXPECT_EQ(factory_->CreateEffect("@nonsense", 9), nullptr);
  EXPECT_EQ(factory_->CreateEffectFromFile("data/fx/mesh.fx"), nullptr);
  EXPECT_EQ(factory_->CreateEffectFromFile(nullptr), nullptr);
}

TEST_F(D3D9ResourceTest, CubeTexturesAreAlwaysTheOneNullHolder) {
  auto a = factory_->CreateCubeTexture(1, 2, 3);
  auto b = factory_->CreateCubeTexture(256, 1, FMT_A8R8G8B8);
  // Every cube texture request gives the same holder, whose texture is null.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, GetNullCubeTexture());
  EXPECT_EQ(a->texture, nullptr);
}

TEST_F(D3D9ResourceTest, ReleaseStopsCreationAndLossCallbacks) {
  auto rt = factory_->CreateRenderTarget(8, 8, FMT_A8R8G8B8);
  const size_t callbacks = device_->RestoreCallbackCount();
  factory_->Release();
  // Release removes one restore callback; after it, every creation call gives null or an empty
  // holder.
  EXPECT_EQ(device_->RestoreCallbackCount(), callbacks - 1);
  EXPECT_TRUE(IsNullTexture(factory_->CreateTexture(8, 8, FMT_A8R8G8B8)));
  EXPECT_TRUE(IsNullTexture(factory_->LoadTexture("data/img/rgba.png")));
  EXPECT_FALSE(*factory_->CreateIndexBuffer(16, 16));
  EXPECT_EQ(factory_->CreateEffect("@technique T\n", 13), nullptr);
  auto texture = rt.Texture();
  ForceDeviceLoss();
  // The render target is not remade after the loss, so it keeps its old texture.
  EXPECT_EQ(rt.Texture(), texture);  // no longer told about the reset
}

// A factory never given a device makes nothing.
TEST_F(D3D9ResourceTest, UninitialisedFactoryMakesNothing) {
  D3D9Resource idle;
  EXPECT_TRUE(IsNullTexture(idle.CreateRenderTarget(8, 8, FMT_A8R8G8B8)));
  EXPECT_TRUE(IsNullTexture(idle.LoadTexture("data/img/rgba.png")));
  EXPECT_TRUE(IsNullTexture(idle.CreateTexture(8, 8, FMT_A8R8G8B8)));
}

TEST_F(D3D9ResourceTest, DiskTexturesBypassThePackages) {
  // The fixture bytes are written under the package directory, and the current directory is
  // switched there so a relative path finds them.
  test::WriteFile((gPackage->Dir() / "user_map/Tiles.bmp").string(), test::FixtureFiles()[0].bytes);
  test::ScopedCurrentDir here(gPackage->Dir());
  uint32_t tw = 0, th = 0;
  // The test expects this path to find the file even though its case and separators differ from
  // the name written.
  auto ref = factory_->LoadTextureFromDisk("USER_MAP\\tiles.bmp", &tw, &th);
  ASSERT_FALSE(IsNullTexture(ref));
  EXPECT_EQ(tw, 2u);
  EXPECT_EQ(StoredTexels(ref.Texture()), (std::vector<uint32_t>{0xFFFF0000, 0, 0xFF0000FF, 0xFFFFFFFF}));
  EXPECT_TRUE(IsNullTexture(factory_->LoadTextureFromDisk("user_map/none.png")));
  // LoadTexture searches only the packages, so the file on disk is not found this way.
  EXPECT_TRUE(IsNullTexture(factory_->LoadTexture("user_map/Tiles.bmp")));  // not in the packages
}

TEST(GraphicsLoadTextureTest, InstalledFactoryLoadsAndTheReferenceKeepsGraphicsAlive) {
  InstallResourceFactory();
  auto graphics = CreateGraphics();
  graphics->SetDeviceHost(RecordingHost());
  ASSERT_TRUE(graphics->Initialize(nullptr, 1280, 720, true));
  ASSERT_NE(std::dynamic_pointer_cast<D3D9Resource>(graphics->GetResource()), nullptr);
  uint32_t iw = 0;
  auto ref = graphics->LoadTexture("data/img/rgb24.bmp", nullptr, nullptr, nullptr, &iw, nullptr);
  ASSERT_FALSE(IsNullTexture(ref));
  EXPECT_EQ(iw, 2u);
  // The reference holds the graphics object as its owner, so the graphics object outlives its last
  // other pointer until the reference is dropped.
  EXPECT_EQ(ref.owner, graphics);
  std::weak_ptr<Graphics> weak = graphics;
  graphics.reset();
  EXPECT_FALSE(weak.expired());
  ref = {};
  EXPECT_TRUE(weak.expired());
  // Clears the installed factory maker so later tests do not use it.
  SetResourceFactoryMaker(nullptr);
}

}  // namespace
}  // namespace QV4
