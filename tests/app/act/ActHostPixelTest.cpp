// The act host on Mesa's software renderer: an act loaded from a package by a script, staged
// there and held by a script local, shows its script's blit through the host's frames.

#include <gtest/gtest.h>

#include <cstring>

#include "act/binding/PackageFileIO.h"
#include "act/document/ActData.h"
#include "app/act/ScriptAPI.h"
#include "platform/graphics/resources/D3D9Resource.h"
#include "tests/app/act/HostScript.h"
#include "tests/platform/actgraphics/ActPixelFixture.h"
#include "tests/platform/files/FilesTestSupport.h"
#include "tools/qvact/ActText.h"

namespace {

using namespace host::gpu;
using Act::ResourceHandle;

constexpr std::uint32_t kBlack = 0xFF000000, kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

// A 32 x 32 24-bit BMP: the left half red, the right half blue.
std::vector<std::uint8_t> HalvesBmp() {
  constexpr int kSide = 32, kPixels = 54, kSize = kPixels + kSide * kSide * 3;
  std::vector<std::uint8_t> b(kSize, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, kSize);
  put32(10, kPixels);
  put32(14, 40);
  put32(18, kSide);
  put32(22, kSide);
  b[26] = 1;
  b[28] = 24;
  put32(34, kSide * kSide * 3);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      std::uint8_t* p = &b[std::size_t(kPixels + (y * kSide + x) * 3)];  // blue, green, red
      if (x < kSide / 2)
        p[2] = 255;
      else
        p[0] = 255;
    }
  return b;
}

// Its global Init loads the image from the act's folder in the package; its Update blits the
// image's 16 x 16 top-left corner (red) at (10, 20) and its top-right corner (blue) at (40, 20).
const char* kAct = R"(act stName=t resolutionMs=16
resource ImageResource resourceID=1 stName=img stTextureName=img
global <<END
function Init() { resource.img.LoadTexture("data/act"); }
function Update() {
  pl.BitBlt(10, 20, 16, 16, resource.img, 0, 0, 0, 1);
  pl.BitBlt(40, 20, 16, 16, resource.img, 16, 0, 0, 1);
}
END
)";

class ActHostPixel : public Act::test::ActPixelFixture {
 protected:
  void SetUp() override {
    Act::RegisterDocumentClasses();
    std::vector<std::uint8_t> act;
    std::string error;
    ASSERT_TRUE(qvact::BuildAct(kAct, "", act, error)) << error;
    QV4::PackageWriter writer;
    writer.AddFile("data/act/t.act", act);
    writer.AddFile("data/act/img.bmp", HalvesBmp());
    const std::string package = dir_ / "p.dat";
    QV4::test::WritePackage(package, writer);
    ASSERT_TRUE(packages_.Load(package, &QV4::test::Keys().publicKey)) << packages_.LastError();
    QV4::SetPackageFileSystem(&packages_);
    Act::InstallPackageFileFactories();

    // Textures from the package.
    ASSERT_NO_FATAL_FAILURE(OpenDevice({.installFactory = &QV4::InstallResourceFactory}));
    act_->SetSamplerState(0, SAMP_MAGFILTER, TEXF_POINT);
    act_->SetSamplerState(0, SAMP_MINFILTER, TEXF_POINT);

    vm_ = act_host_test::OpenVm();
    Act::Player::RegisterScriptClass(vm_);
    host_ = std::make_unique<Act::ScriptAPI_Ex>();
    ASSERT_TRUE(host_->Register(vm_, "libact"));
  }
  void TearDown() override {
    if (host_) host_->ClearActs();
    if (vm_) sq_close(vm_);
    host_.reset();
    CloseDevice();
    QV4::SetPackageFileSystem(nullptr);
    Act::InstallFileFactories(nullptr, nullptr);
  }

  // "" or the script's error text.
  std::string Run(const std::string& code) { return act_host_test::RunScript(vm_, code); }

  // One host frame drawn into target, cleared black first.
  void Frame(const ResourceHandle& target) {
    host_->Update();
    host_->PrepareRender();
    act_->SetRenderTarget(target, 0);
    ASSERT_EQ(act_->BeginScene(), Act::S_OK);
    act_->Clear(0, nullptr, CLEAR_TARGET, kBlack, 1, 0);
    act_->SetDepth(false, false);
    act_->SetRenderState(RS_CULLMODE, CULL_NONE);
    host_->Render(0, 0);
    act_->EndScene();
    act_->SetRenderTarget({}, 0);
  }
  QV4::test::TempDir dir_;
  QV4::PackageFileSystem packages_;
  HSQUIRRELVM vm_ = nullptr;
  std::unique_ptr<Act::ScriptAPI_Ex> host_;
};

TEST_F(ActHostPixel, AnActStagedFromAScriptShowsItsBlitThroughTheHostFrames) {
  // The act is held by a local of a generator that stays suspended, as a game's long-running
  // script holds it; the frames below run while it waits.
  ASSERT_EQ(Run("function Scene() {\n"
                "  local a = ::libact.LoadAct(\"data/act/t.act\");\n"
                "  a.pl.BeginStage(0);\n"
                "  yield 1;\n"
                "}\n"
                "::scene <- Scene();\n"
                "resume ::scene;\n"),
            "");
  constexpr std::uint32_t kW = 64, kH = 48;
  const ResourceHandle target = act_->CreateTexture(kW, kH, FMT_A8R8G8B8, POOL_DEFAULT, USAGE_RENDERTARGET, 1);
  ASSERT_TRUE(target.Texture());
  // The first update makes the act live and queues its blits; the next hands them to the draw.
  for (int frame = 0; frame < 3; ++frame) Frame(target);
  EXPECT_EQ(host_->LiveActCount(), 1u);

  const auto px = ReadTarget(target, kW, kH);
  auto at = [&](int x, int y) { return px[std::size_t(y) * kW + std::size_t(x)]; };
  EXPECT_EQ(at(10, 20), kRed);
  EXPECT_EQ(at(25, 35), kRed);
  EXPECT_EQ(at(9, 20), kBlack);
  EXPECT_EQ(at(26, 35), kBlack);
  EXPECT_EQ(at(10, 36), kBlack);
  EXPECT_EQ(at(40, 20), kBlue);
  EXPECT_EQ(at(55, 35), kBlue);
  EXPECT_EQ(at(56, 35), kBlack);

  // Once the generator finishes, nothing holds the act: the next update drops it and the
  // frames draw nothing.
  ASSERT_EQ(Run("resume ::scene; ::scene = null;"), "");
  Frame(target);
  EXPECT_EQ(host_->LiveActCount(), 0u);
  Frame(target);
  EXPECT_EQ(ReadTarget(target, kW, kH)[std::size_t(20) * kW + 10], kBlack);
}

}  // namespace
