// LoadTMX end to end on Mesa's software renderer: a written map becomes an act with the layers
// front, chips and back, the script's callback sees the map first, and the act host's frames
// draw the map at (566, 190).

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "act/document/Player.h"
#include "app/act/ScriptAPI.h"
#include "game/animation/AnimationControllers.h"
#include "platform/graphics/resources/D3D9Resource.h"
#include "platform/host/window/Process.h"
#include "tests/app/act/HostScript.h"
#include "tests/platform/actgraphics/ActPixelFixture.h"
#include "tests/tilemap/TmxWriter.h"

namespace {

using namespace host::gpu;
using Act::ResourceHandle;

constexpr std::uint32_t kBlack = 0xFF000000, kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

// A 2-D controller that shows one frame the test makes.
class OneFrameController : public Corvel::AnimationController2D {
 public:
  Corvel::FrameRef GetCurrentFrameRecord() const override { return frame; }
  Corvel::FrameRef frame;
};

class LoadTMXPixel : public Act::test::ActPixelFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenDevice({.installFactory = &QV4::InstallResourceFactory}));

    // The program's folder holds the tileset: gid 1 red, gid 2 green (64 x 32 tiles).
    previousDir_ = host::Process::ExecutableDirectory();
    root_ = std::filesystem::temp_directory_path() / ("qv_loadtmx_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    ASSERT_TRUE(
        ActEx::test::WriteFile((root_ / "data/map/tiles.bmp").string(),
                               ActEx::test::WriteBmp(128, 32, [](int x, int) { return x < 64 ? kRed : kGreen; })));
    host::Process::SetExecutableDirectory(root_.string());
    savedCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);

    vm_ = act_host_test::OpenVm();
    Act::Player::RegisterScriptClass(vm_);
    host_ = std::make_unique<Act::ScriptAPI_Ex>();
    ASSERT_TRUE(host_->Register(vm_, "libact"));
  }
  void TearDown() override {
    if (host_) host_->ClearActs();
    if (vm_) sq_close(vm_);
    host_.reset();
    std::filesystem::current_path(savedCwd_);
    host::Process::SetExecutableDirectory(previousDir_);
    std::filesystem::remove_all(root_);
    CloseDevice();
  }

  // "" or the script error.
  std::string Run(const std::string& code) { return act_host_test::RunScript(vm_, code); }
  std::string Eval(const std::string& expression) { return act_host_test::EvalScript(vm_, expression); }

  // One host frame drawn into a 640 x 256 target cleared to black; its pixels.
  std::vector<std::uint32_t> Frame() {
    constexpr std::uint32_t w = 640, h = 256;
    ResourceHandle target = act_->CreateTexture(w, h, FMT_A8R8G8B8, POOL_DEFAULT, USAGE_RENDERTARGET, 1);
    EXPECT_FALSE(target.IsEmpty());
    host_->Update();
    host_->PrepareRender();
    act_->SetRenderTarget(target, 0);
    act_->Clear(0, nullptr, CLEAR_TARGET, kBlack, 1.0f, 0);
    EXPECT_EQ(act_->BeginScene(), Act::S_OK);
    host_->Render(0, 0);
    act_->EndScene();
    act_->SetRenderTarget(ResourceHandle(), 0);
    width_ = w;
    return ReadTarget(target, w, h);
  }
  std::uint32_t At(const std::vector<std::uint32_t>& px, int x, int y) const {
    return px[size_t(y) * width_ + size_t(x)] | 0xFF000000u;
  }

  std::filesystem::path root_, savedCwd_;
  std::string previousDir_;
  HSQUIRRELVM vm_ = nullptr;
  std::unique_ptr<Act::ScriptAPI_Ex> host_;
  std::uint32_t width_ = 0;
};

TEST_F(LoadTMXPixel, AWrittenMapBecomesAnActDrawnAt566x190) {
  ActEx::test::TmxMap map;
  map.width = 1;
  map.height = 1;
  map.tileWidth = 64;
  map.tileHeight = 32;
  map.tilesets[0].tileWidth = 64;
  map.tilesets[0].tileHeight = 32;
  map.tilesets[0].imageWidth = 128;
  map.tilesets[0].imageHeight = 32;
  map.layers = {ActEx::test::TmxLayer{"ground", 0, 0, {1}, {}}};
  ASSERT_TRUE(ActEx::test::WriteFile((root_ / "user_map/town.tmx").string(), ActEx::test::WriteTmx(map)));

  // The callback runs once, before the map is named and before the layout reads its cells:
  // it turns the red tile green.
  ASSERT_EQ(Run("::calls <- 0;\n"
                "::a <- ::libact.LoadTMX(\"user_map/town.tmx\", function(r) {\n"
                "  ::calls++; ::seenName <- r.stName; r.SetCSVData(0, 0, 0, 2);\n"
                "});\n"
                "::a.pl.BeginStage(0);"),
            "");
  EXPECT_EQ(Eval("::calls"), "1");
  EXPECT_NE(Eval("::seenName"), "tmx");
  EXPECT_EQ(Eval("::a.pl.GetLayerOrder(::a.front)"), "0");
  EXPECT_EQ(Eval("::a.pl.GetLayerOrder(::a.chips)"), "1");
  EXPECT_EQ(Eval("::a.pl.GetLayerOrder(::a.back)"), "2");
  EXPECT_EQ(Eval("::a.chips.resource.stName"), "tmx");
  // Staging rebuilt the entries: the one tile now has id 2.
  EXPECT_EQ(Eval("::a.chips.layout.GetLayoutInfo(2).chip_id"), "2");
  EXPECT_EQ(Eval("::a.chips.script.layout.GetLayoutCollisionType(2)"), "0");  // the layer's own table

  const auto px = Frame();
  // The tile's bottom-middle lies on the layer's position: 64 x 32 above and around it.
  EXPECT_EQ(At(px, 566, 189), kGreen);
  EXPECT_EQ(At(px, 566 - 32, 160), kGreen);
  EXPECT_EQ(At(px, 566 + 31, 160), kGreen);
  EXPECT_EQ(At(px, 566, 191), kBlack);
  EXPECT_EQ(At(px, 566 + 33, 175), kBlack);
  EXPECT_EQ(At(px, 566, 157), kBlack);
  EXPECT_EQ(At(px, 10, 10), kBlack);

  // An actor joins the map: an 8 x 16 blue image standing on map point (1, 1), which lies
  // 32 pixels below the tile's foot.
  ResourceHandle blue = act_->CreateTexture(8, 16, FMT_A8R8G8B8, POOL_MANAGED, 0, 1);
  {
    std::uint32_t pitch = 0;
    auto bits = act_->LockTexture(blue, 0, nullptr, 0, &pitch);
    ASSERT_TRUE(bits);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x) std::memcpy(bits.get() + size_t(y) * pitch + size_t(x) * 4, &kBlue, 4);
  }
  auto controller = std::make_shared<OneFrameController>();
  {
    auto frame = std::make_shared<Corvel::Actor2DFrameData>();
    Corvel::Actor2DSpritePiece piece;
    QV4::TextureRef ref;
    ref.resource = std::make_shared<QV4::TextureResource>();
    ref.resource->texture = blue.Texture();
    piece.sprite.Setup(ref, 0, 0, 8, 16, 0, 0);
    piece.SetSource({0, 0, 8, 16, -4.0f, -16.0f});
    frame->pieces.push_back(piece);
    controller->frame = frame;
  }
  Sqrat::Table root = Sqrat::RootTable(vm_);
  Corvel::AnimationController2D::RegisterScriptClass(vm_, root);
  Sqrat::PushInstanceShared<Corvel::AnimationController2D>(vm_, controller);
  HSQOBJECT handle;
  sq_getstackobj(vm_, -1, &handle);
  root.SetValue("controller", Sqrat::Object(handle, vm_));
  sq_pop(vm_, 1);
  ASSERT_EQ(Run("::actor <- { x = 1.0, y = 1.0, z = 0.0 };"
                "::entry <- ::a.chips.layout.AccosiateActor(-1, ::actor, ::controller);"),
            "");
  EXPECT_EQ(Eval("::entry.layout_id"), "3");
  const auto withActor = Frame();
  EXPECT_EQ(At(withActor, 566, 220), kBlue);
  EXPECT_EQ(At(withActor, 566 - 4, 207), kBlue);
  EXPECT_EQ(At(withActor, 566 + 4, 215), kBlack);
  EXPECT_EQ(At(withActor, 566, 189), kGreen);
  // It follows its script object from frame to frame.
  ASSERT_EQ(Run("::actor.z = 1.0;"), "");
  const auto lifted = Frame();
  EXPECT_EQ(At(lifted, 566, 220 - 27), kBlue);
  EXPECT_EQ(At(lifted, 566, 220), kBlack);
  ASSERT_EQ(Run("::entry = null; ::controller = null;"), "");

  // Without a callback (or with null) the map is drawn as written.
  ASSERT_EQ(Run("::a = null; ::b <- ::libact.LoadTMX(\"user_map/town.tmx\", null); ::b.pl.BeginStage(0);"), "");
  EXPECT_EQ(Eval("::calls"), "1");
  const auto second = Frame();
  EXPECT_EQ(At(second, 566, 189), kRed);
  EXPECT_EQ(host_->LiveActCount(), 1u);  // the first act went when its table was dropped
}

TEST_F(LoadTMXPixel, ArgumentsAndMissingFiles) {
  struct Case {
    const char* call;
    const char* error;
  };
  const Case cases[] = {
      {"::libact.LoadTMX()", "Faild to load act. Invalid arguments."},
      {"::libact.LoadTMX(\"a\", null, 1)", "Faild to load act. Invalid arguments."},
      {"::libact.LoadTMX(\"user_map/none.tmx\")", "Faild to load act. Can't open file."},
      {"::libact.LoadTMX(\"data/map/none.tmx\")", "Faild to load act. Can't open file."},
      {"::libact.LoadTMX(\"user_map/\")", "Faild to load act. Can't open file."},  // a folder
  };
  for (const Case& c : cases) EXPECT_EQ(Run(std::string(c.call) + ";"), c.error) << c.call;
  EXPECT_EQ(host_->PendingActCount(), 0u);
  // A map that does not parse still gives an act, and says why on standard error.
  ASSERT_TRUE(ActEx::test::WriteFile((root_ / "user_map/bad.tmx").string(), "<map width=\"0\"></map>"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Run("::bad <- ::libact.LoadTMX(\"user_map/bad.tmx\");"), "");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("LoadTMX: user_map/bad.tmx: "), std::string::npos);
  EXPECT_EQ(host_->PendingActCount(), 1u);
}

}  // namespace
