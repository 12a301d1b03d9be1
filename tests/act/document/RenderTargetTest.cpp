// Render targets on the recording device: buffers, back-buffer captures, and device loss with
// the backed-up content coming back to every holder of the cell.

#include <algorithm>

#include <gtest/gtest.h>

#include "act/document/RenderTarget.h"
#include "platform/graphics/device/Graphics.h"
#include "tests/act/layouts/RecordingActGraphics.h"

namespace {

using Act::RenderTarget;

class RenderTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rec.Ok());
    log = std::make_unique<Act::test::GraphicsCallLog>(rec.Graphics());
    *Act::GetGraphicsRef() = log.get();
  }
  void TearDown() override { *Act::GetGraphicsRef() = &rec.Graphics(); }
  int Count(const std::string& call) const {
    return static_cast<int>(std::count(log->calls.begin(), log->calls.end(), call));
  }
  std::shared_ptr<RenderTarget> Make() {
    auto* t = new RenderTarget;
    return Owned(t->SelfRef());
  }
  // The caller's reference becomes the only owner (as when a document lets a resource go).
  static std::shared_ptr<RenderTarget> Owned(std::shared_ptr<Act::Resource> r) {
    r->DetachSelf();
    return std::static_pointer_cast<RenderTarget>(r);
  }
  void ResetDevice() {
    testing::internal::CaptureStdout();  // the back end reports loss and reset there
    ASSERT_TRUE(rec.Graphics().Graphics()->Reset());
    testing::internal::GetCapturedStdout();
  }
  static std::uint32_t Id(const Act::TextureHandle& h) { return Act::test::RecordingActGraphics::IdOf(h); }

  Act::test::RecordingActGraphics rec;
  std::unique_ptr<Act::test::GraphicsCallLog> log;
};

TEST_F(RenderTargetTest, BuffersAndTheirSourceRectangle) {
  std::shared_ptr<RenderTarget> t = Make();
  EXPECT_FALSE(t->CurrentTexture().HasTexture());
  EXPECT_EQ(t->image_width, 256);
  EXPECT_EQ(t->image_height, 256);
  EXPECT_EQ(t->GetTextureName(), "@RenderTarget VRAM");

  // Without a back end: the sizes all the same, and no texture.
  *Act::GetGraphicsRef() = nullptr;
  EXPECT_TRUE(t->CreateBuffer(320, 240, 21));
  EXPECT_EQ(std::vector<float>({t->src_x, t->src_y, t->src_width, t->src_height}),
            std::vector<float>({0, 0, 320, 240}));
  EXPECT_EQ(t->image_width, 320);
  EXPECT_EQ(t->image_height, 240);
  EXPECT_FALSE(t->CurrentTexture().HasTexture());
  *Act::GetGraphicsRef() = log.get();

  EXPECT_TRUE(t->CreateBuffer(32, 16, 21));
  EXPECT_TRUE(t->CurrentTexture().HasTexture());
  EXPECT_EQ(t->CurrentTexture().width, 32);
  EXPECT_FALSE(t->autoSourceRect);
}

TEST_F(RenderTargetTest, BackBufferCapturesOncePerRequestOfASnapshot) {
  std::shared_ptr<RenderTarget> plain = Make();
  plain->CreateBuffer(8, 8, 21);
  plain->SetCapture();
  plain->OnPreRender();
  EXPECT_EQ(Count("CopyBackBuffer"), 0);
  EXPECT_TRUE(plain->captureRequested.load());  // still pending
  // A target that has a buffer only drops the request.
  EXPECT_TRUE(plain->PrepareBackbufferSnap());
  EXPECT_FALSE(plain->captureRequested.load());
  EXPECT_FALSE(plain->backbufferSnap.load());
  EXPECT_EQ(plain->image_width, 8);

  // The back buffer's size, whatever target is current (asked of the back end itself).
  *Act::GetGraphicsRef() = &rec.Graphics();
  rec.Graphics().SetRenderTarget(plain->CurrentTexture().Get(), 0);
  std::shared_ptr<RenderTarget> snap = Make();
  EXPECT_TRUE(snap->PrepareBackbufferSnap());
  rec.Graphics().SetRenderTarget(Act::ResourceHandle(), 0);
  *Act::GetGraphicsRef() = log.get();
  EXPECT_TRUE(snap->backbufferSnap.load());
  EXPECT_EQ(snap->image_width, 640);
  EXPECT_EQ(snap->image_height, 480);
  snap->OnPreRender();
  EXPECT_EQ(Count("CopyBackBuffer"), 0);
  snap->SetCapture();
  snap->OnPreRender();
  snap->OnPreRender();
  EXPECT_EQ(Count("CopyBackBuffer"), 1);
}

TEST_F(RenderTargetTest, DeviceResetGivesTheBackupBackToEveryCopy) {
  std::shared_ptr<RenderTarget> t = Make();
  t->CreateBuffer(16, 16, 23);  // another format comes back as A8R8G8B8
  std::shared_ptr<RenderTarget> copy = Owned(t->Clone());
  auto* sameCell = static_cast<RenderTarget*>(copy.get());
  EXPECT_TRUE(sameCell->CurrentTexture().SharesCellWith(t->CurrentTexture()));
  EXPECT_TRUE(t->BackupContents());
  EXPECT_EQ(Count("GetRenderTargetData"), 1);

  rec.Graphics().Graphics()->NotifyLost();
  EXPECT_FALSE(t->CurrentTexture().HasTexture());
  EXPECT_FALSE(sameCell->CurrentTexture().HasTexture());
  log->calls.clear();
  ResetDevice();
  EXPECT_GE(Count("UpdateTexture"), 1);
  const Act::ResourceHandle now = t->CurrentTexture().Get();
  ASSERT_TRUE(now.Texture());
  EXPECT_EQ(now.Texture()->Format(), 21u);
  EXPECT_EQ(Id(sameCell->CurrentTexture()), now.Texture()->Id());

  // The source may go first: its copy keeps the registration, which never reaches it.
  t.reset();
  log->calls.clear();
  ResetDevice();
  EXPECT_GE(Count("UpdateTexture"), 1);
  EXPECT_TRUE(sameCell->CurrentTexture().HasTexture());
}

TEST_F(RenderTargetTest, ABufferOfAnotherSizeDropsTheOldBackup) {
  std::shared_ptr<RenderTarget> t = Make();
  t->CreateBuffer(16, 16, 21);
  t->BackupContents();
  t->CreateBuffer(16, 16, 21);  // same size: the backup stays
  log->calls.clear();
  ResetDevice();
  EXPECT_GE(Count("UpdateTexture"), 1);
  t->CreateBuffer(8, 4, 21);
  log->calls.clear();
  ResetDevice();
  EXPECT_EQ(Count("UpdateTexture"), 0);
  ASSERT_TRUE(t->CurrentTexture().HasTexture());
  EXPECT_EQ(t->CurrentTexture().Get().Texture()->Width(0), 8u);
}

}  // namespace
