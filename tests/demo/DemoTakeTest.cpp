// The demo's takes as packed in bin/lumie_t.dat: the player's idle and walk
// motions in four directions and the crystal's glint, with their textures,
// frame timing and boxes, read through an animation set as the game reads them.
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "game/animation/AnimationSet2D.h"
#include "platform/files/PackageFileSystem.h"
#include "scripthost/system/System.h"
#include "tests/platform/graphics/mesh/GraphicsFixture.h"

namespace Corvel {
namespace {

const std::filesystem::path kPackage = QV_TEST_DEMO_PACKAGE;

// The build's own package with the program's key, looked up from its folder as
// the game does.
class DemoTakes : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    previousDir_ = cwd;
    std::filesystem::current_path(kPackage.parent_path());
    ASSERT_TRUE(package_.Load(kPackage.filename().string())) << package_.LastError();
    previousSet_ = QV4::GetPackageFileSystem();
    QV4::SetPackageFileSystem(&package_);
    graphics_ = QV4::test::MakeRecordingGraphics();
    system_ = CreateSystem();
    system_->SetGraphics(graphics_);
  }
  void TearDown() override {
    if (system_) system_->Shutdown();
    QV4::SetPackageFileSystem(previousSet_);
    if (!previousDir_.empty()) std::filesystem::current_path(previousDir_);
  }
  std::shared_ptr<AnimationSet2D> Load(const char* path) {
    auto set = std::make_shared<AnimationSet2D>();
    set->SetSystem(std::shared_ptr<ISystem>(system_));
    EXPECT_TRUE(set->Load(path, nullptr)) << path;
    return set;
  }

  std::filesystem::path previousDir_;
  QV4::PackageFileSystem package_;
  QV4::PackageFileSystem* previousSet_ = nullptr;
  std::shared_ptr<QV4::Graphics> graphics_;
  std::shared_ptr<System> system_;
};

// Box of inclusive pixel columns and rows left..right, top..bottom.
void ExpectBox(const Actor2DBoxArray& boxes, float left, float top, float right, float bottom) {
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_FLOAT_EQ(boxes[0].center.x(), (left + right + 1) / 2);
  EXPECT_FLOAT_EQ(boxes[0].center.y(), (top + bottom + 1) / 2);
  EXPECT_FLOAT_EQ(boxes[0].halfExtents.x(), (right - left + 1) / 2);
  EXPECT_FLOAT_EQ(boxes[0].halfExtents.y(), (bottom - top + 1) / 2);
}

TEST_F(DemoTakes, PlayerIdlesAndWalksInFourDirections) {
  auto set = Load("data/image/player.dat");
  EXPECT_EQ(set->GetMotionTable().size(), 8u);
  for (int direction = 0; direction < 4; ++direction) {
    SCOPED_TRACE(direction);
    Actor2DTakeData* idle = set->FindMotion(direction);
    Actor2DTakeData* walk = set->FindMotion(10 + direction);
    ASSERT_TRUE(idle && walk);
    EXPECT_EQ(idle->loop, 1);
    EXPECT_EQ(walk->loop, 1);
    ASSERT_EQ(idle->frames.size(), 1u);
    ASSERT_EQ(walk->frames.size(), 4u);
    EXPECT_EQ(walk->length, 3200);  // 4 frames of 8 game frames
    for (const Actor2DTakeData* take : {idle, walk}) {
      for (const auto& frame : take->frames) {
        ASSERT_EQ(frame.pieceCount, 1u);
        EXPECT_FALSE(QV4::IsNullTexture(frame.pieces[0].sprite.GetTexture()));  // image/character.png
        ExpectBox(frame.bodyBoxes, -8, -8, 7, -1);
        ExpectBox(frame.targetBoxes, -12, -44, 11, -1);
        EXPECT_EQ(frame.contactBoxes.size(), 0);
      }
    }
  }
}

TEST_F(DemoTakes, CrystalGlintsInFourFramesWithAContactBox) {
  auto set = Load("data/image/crystal.dat");
  ASSERT_EQ(set->GetMotionTable().size(), 1u);
  Actor2DTakeData* glint = set->FindMotion(0);
  ASSERT_NE(glint, nullptr);
  EXPECT_EQ(glint->loop, 1);
  ASSERT_EQ(glint->frames.size(), 4u);
  for (const auto& frame : glint->frames) {
    ASSERT_EQ(frame.pieceCount, 1u);
    EXPECT_FALSE(QV4::IsNullTexture(frame.pieces[0].sprite.GetTexture()));  // image/crystal.png
    ExpectBox(frame.contactBoxes, -10, -30, 9, -1);
    EXPECT_EQ(frame.bodyBoxes.size(), 0);
    EXPECT_EQ(frame.targetBoxes.size(), 0);
  }
}

}  // namespace
}  // namespace Corvel
