// Textures from the fixture package drawn and read back on OpenGL (Mesa's software
// renderer headless), render targets across a forced device loss, JPEG pictures.
#include "platform/graphics/device/Graphics.h"
#include "platform/graphics/resources/D3D9Resource.h"
#include "platform/graphics/resources/TextureFile.h"
#include "tests/platform/files/FilesTestSupport.h"
#include "tests/platform/graphics/resources/TextureFixtures.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <filesystem>

namespace QV4 {
namespace {

using namespace host::gpu;

// Registered during static initialisation, so Google Test owns the package and runs its SetUp
// before the first test and its TearDown after the last.
test::FixturePackage* const gPackage =
    static_cast<test::FixturePackage*>(::testing::AddGlobalTestEnvironment(new test::FixturePackage));

// Matches FVF_XYZRHW | FVF_TEX1 as set in DrawAndRead: a screen position with reciprocal w, then
// one u, v pair.
struct TexVertex {
  float x, y, z, rhw;
  float u, v;
};

// Reads pixel (x, y) of a packed 4-byte-per-pixel buffer of width w as a little-endian word: bytes
// 00 00 FF FF give 0xFFFF0000.
uint32_t At(const std::vector<uint8_t>& px, uint32_t w, uint32_t x, uint32_t y) {
  const uint8_t* p = px.data() + (size_t(y) * w + x) * 4;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Each of the four 8-bit channels is compared on its own, so 0xFFFF0000 and 0xFEFF0101 are near at
// tolerance 1, but one channel off by 2 fails.
bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int s = 0; s < 32; s += 8)
    if (std::abs(int((a >> s) & 255) - int((b >> s) & 255)) > tolerance) return false;
  return true;
}

// A JPEG file decoded to R, G, B bytes.
struct Jpeg {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // Alpha is forced to 0xFF because the decoded data has none, so results compare with Near
  // against ARGB colours.
  uint32_t Rgb(uint32_t x, uint32_t y) const {
    const uint8_t* p = rgb.data() + (size_t(y) * width + x) * 3;
    return 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
};
// Returns false only when the file cannot be opened; decode errors go to libjpeg's standard error
// manager, which exits instead of returning.
bool ReadJpeg(const std::string& path, Jpeg& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  jpeg_decompress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, f);
  jpeg_read_header(&info, TRUE);
  // Set between reading the header and starting decompression, so output is three components per
  // pixel, as the buffer below is sized.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out.width = info.output_width;
  out.height = info.output_height;
  out.rgb.resize(size_t(out.width) * out.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.rgb.data() + size_t(info.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(f);
  return true;
}

class ResourcePixelTest : public ::testing::Test {
 protected:
  // SDL video is initialised once per process and left running; each test gets its own hidden 16 x
  // 16 OpenGL window.
  void SetUp() override {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
      ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    window_ = SDL_CreateWindow("test", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    // The resource factory maker is installed only across CreateGraphics and Initialize and is
    // cleared right after.
    InstallResourceFactory();
    graphics_ = CreateGraphics();
    ASSERT_TRUE(graphics_->Initialize(window_, 16, 16, false));
    SetResourceFactoryMaker(nullptr);
    device9_ = graphics_->GetDevice()->GetDevice9();
  }
  void TearDown() override {
    device9_.reset();
    graphics_.reset();
    if (window_) SDL_DestroyWindow(window_);
  }
  // Draws a texture over a whole render target of its size, texel for pixel, and reads the target.
  std::vector<uint8_t> DrawAndRead(const std::shared_ptr<Texture>& texture) {
    const uint32_t w = texture->Width(0), h = texture->Height(0);
    auto target = graphics_->CreateRenderTarget(w, h, FMT_A8R8G8B8);
    EXPECT_FALSE(IsNullTexture(target));
    auto surface = Surface::OfTexture(target.Texture());
    device9_->SetRenderTarget(0, surface);
    device9_->SetRenderState(RS_ZENABLE, 0);
    device9_->SetRenderState(RS_CULLMODE, CULL_NONE);
    device9_->SetFVF(FVF_XYZRHW | FVF_TEX1);
    device9_->SetTexture(0, texture);
    // Corners sit half a pixel up and left so texel centres fall on pixel centres; a 2 x 2 texture
    // spans -0.5 to 1.5 on each axis.
    const float r = float(w) - 0.5f, b = float(h) - 0.5f;
    TexVertex v[4] = {{-0.5f, -0.5f, 0, 1, 0, 0}, {r, -0.5f, 0, 1, 1, 0}, {-0.5f, b, 0, 1, 0, 1}, {r, b, 0, 1, 1, 1}};
    device9_->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, v, sizeof v[0]);
    std::vector<uint8_t> px;
    EXPECT_EQ(device9_->GetRenderTargetData(surface, &px, nullptr, nullptr), kOk);
    device9_->SetTexture(0, nullptr);
    device9_->SetRenderTarget(0, device9_->GetBackBuffer());
    return px;
  }
  SDL_Window* window_ = nullptr;
  std::shared_ptr<Graphics> graphics_;
  std::shared_ptr<Device> device9_;
};

TEST_F(ResourcePixelTest, EveryImageKindSamplesAsItsColours) {
  // Kind 0 reads colors32 and kind 16 reads colors16, so idx8.qvbm's indices 1 and 2 give
  // 0xFF112233 and 0x80445566 wide, red and transparent blue narrow.
  const Palette wide = test::TestPalette(0), narrow = test::TestPalette(16);
  const uint32_t red = 0xFFFF0000;
  struct Case {
    const char* name;
    const Palette* palette;
    std::vector<uint32_t> pixels;  // row by row
  } cases[] = {
      {"data/img/rgb24.bmp", nullptr, {0xFFFF0000, 0x00000000, 0xFF0000FF, 0xFFFFFFFF}},
      {"data/img/hi16.qvbm", nullptr, {0xFFFF0000, 0x000000FF, 0xFF00FF00}},
      {"data/img/idx8.qvbm", &wide, {0xFF112233, 0x80445566}},
      {"data/img/idx8.qvbm", &narrow, {0xFFFF0000, 0x000000FF}},
      {"data/img/rgba.png", nullptr, {0x280A141E, 0xFFFAF0E6}},
      {"data/img/dxt1.dds", nullptr, std::vector<uint32_t>(16, red)},
      {"data/img/dxt5.dds", nullptr, std::vector<uint32_t>(32, red)},
  };
  // 16-bit words follow A1R5G5B5: 0xFC00 gives 0xFFFF0000, 0x001F with its top bit clear gives
  // 0x000000FF; rgba.png's 10, 20, 30, 40 give 0x280A141E.
  for (const auto& c : cases) {
    auto ref = graphics_->LoadTexture(c.name, c.palette);
    ASSERT_FALSE(IsNullTexture(ref)) << c.name;
    auto px = DrawAndRead(ref.Texture());
    const uint32_t w = ref.Texture()->Width(0);
    // Stops a wrongly sized texture before the loop reads past px: one DXT1 block must give 16
    // pixels, two DXT5 blocks 8 x 4 = 32.
    ASSERT_EQ(px.size(), c.pixels.size() * 4) << c.name;
    for (size_t i = 0; i < c.pixels.size(); ++i) {
      // Expected pixels are row by row, so index i is column i % w, row i / w; in 3-wide hi16
      // index 2 is (2, 0).
      uint32_t got = At(px, w, uint32_t(i % w), uint32_t(i / w));
      EXPECT_TRUE(Near(got, c.pixels[i], 1)) << c.name << " pixel " << i << " got " << std::hex << got;
    }
  }
}

TEST_F(ResourcePixelTest, RenderTargetIsRemadeClearedAfterForcedDeviceLoss) {
  // After Reset the same holder must stay valid, its texture remade at 8 x 4 with every byte zero.
  auto target = graphics_->CreateRenderTarget(8, 4, FMT_A8R8G8B8);
  ASSERT_FALSE(IsNullTexture(target));
  auto context = graphics_->GetContext();
  context->SetRenderTarget(0, target.resource);
  context->Clear(0xFF20C040);
  context->SetRenderTarget(0, GetNullTexture());
  std::vector<uint8_t> px;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(ReadTexturePixels(*device9_, target.Texture(), px, w, h));
  EXPECT_EQ(At(px, w, 3, 2), 0xFF20C040u);

  graphics_->GetDevice()->SimulateDeviceLost();
  ASSERT_TRUE(graphics_->Reset());
  ASSERT_FALSE(IsNullTexture(target));
  ASSERT_TRUE(ReadTexturePixels(*device9_, target.Texture(), px, w, h));
  EXPECT_EQ(w, 8u);
  EXPECT_EQ(h, 4u);
  // Zero includes alpha, so a surviving 0xFF20C040 or any opaque colour fails here.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) EXPECT_EQ(At(px, w, x, y), 0u) << x << "," << y;
  // The holder's new texture is drawn into like the old one.
  context->SetRenderTarget(0, target.resource);
  context->Clear(0xFF0000FF);
  context->SetRenderTarget(0, GetNullTexture());
  ASSERT_TRUE(ReadTexturePixels(*device9_, target.Texture(), px, w, h));
  EXPECT_EQ(At(px, w, 0, 0), 0xFF0000FFu);
}

// Centre pixels are compared at tolerance 6 because JPEG is lossy; the back buffer is 16 x 16 from
// the window size in SetUp.
TEST_F(ResourcePixelTest, TexturesAndBackBufferSaveAsJpeg) {
  test::TempDir dir;
  // A render target, read back from the GPU.
  auto target = graphics_->CreateRenderTarget(24, 16, FMT_A8R8G8B8);
  auto context = graphics_->GetContext();
  context->SetRenderTarget(0, target.resource);
  context->Clear(0xFF2040C0);
  context->SetRenderTarget(0, GetNullTexture());
  // A managed 16-bit texture, read from its own texels.
  auto plain = graphics_->CreateTexture(8, 8, FMT_A1R5G5B5);
  LockedRect locked;
  ASSERT_EQ(plain.Texture()->LockRect(0, &locked), kOk);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) reinterpret_cast<uint16_t*>(locked.bits + y * locked.pitch)[x] = 0x83E0;
  plain.Texture()->UnlockRect(0);
  // The back buffer as drawn so far.
  context->Clear(0xFFC02020);

  // Each case pairs a save call with its expected JPEG size and colour; the back-buffer case
  // follows the Clear above, which hits the back buffer because the target was unbound.
  struct Case {
    const char* file;
    std::function<bool(const std::string&)> save;
    uint32_t width, height, colour;
  } cases[] = {
      {"target.jpg", [&](const std::string& p) { return SaveTextureToJpeg(p.c_str(), *device9_, target.Texture()); },
       24, 16, 0xFF2040C0},
      {"plain.jpg", [&](const std::string& p) { return SaveTextureToJpeg(p.c_str(), *device9_, plain.Texture()); }, 8,
       8, 0xFF00FF00},
      {"back.jpg", [&](const std::string& p) { return SaveBackBufferToJpeg(p.c_str(), *device9_); }, 16, 16,
       0xFFC02020},
  };
  for (const auto& c : cases) {
    const std::string path = dir / c.file;
    ASSERT_TRUE(c.save(path)) << c.file;
    Jpeg jpeg;
    ASSERT_TRUE(ReadJpeg(path, jpeg)) << c.file;
    EXPECT_EQ(jpeg.width, c.width) << c.file;
    EXPECT_EQ(jpeg.height, c.height) << c.file;
    EXPECT_TRUE(Near(jpeg.Rgb(c.width / 2, c.height / 2), c.colour, 6))
        << c.file << " got " << std::hex << jpeg.Rgb(c.width / 2, c.height / 2);
  }

  // Nothing to save, or nowhere to save it: false and no file.
  EXPECT_FALSE(SaveTextureToJpeg((dir / "none.jpg").c_str(), *device9_, nullptr));
  EXPECT_FALSE(std::filesystem::exists(dir / "none.jpg"));
  EXPECT_FALSE(SaveBackBufferToJpeg((dir / "missing/back.jpg").c_str(), *device9_));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace QV4
