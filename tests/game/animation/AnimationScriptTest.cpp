// The script side of 2-D animation: Animation2DProperty's fields, sets built
// by Create from a texture strip or a directory, controllers driven from
// scripts, sets cleared under them, and arguments of the wrong kind.
#include "game/animation/AnimationControllers.h"
#include "platform/graphics/resources/D3D9Resource.h"
#include "tests/game/GameTestSupport.h"
#include "tests/platform/graphics/mesh/GraphicsFixture.h"
#include "tests/platform/graphics/mesh/MeshFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace Corvel {
namespace {

// Graphics made by the game VM load textures from packages.
struct ResourceFactoryFirst {
  ResourceFactoryFirst() { QV4::InstallResourceFactory(); }
};

// C++ builds ResourceFactoryFirst before test::GameVM, and both before package_, so the factory is
// installed when the VM starts and the package exists before the constructor body runs scripts.
class AnimationScript : public ResourceFactoryFirst, public test::GameVM {
 protected:
  // The package holds a 256x64 strip, two 16x16 frames and a text file that is not an image; the
  // script leaves p describing 32x48 cells from y 16, four game frames each, as take 7, and s as
  // an empty set.
  AnimationScript()
      : package_({{"chara/strip.png", QV4::test::SolidPng(256, 64, 0xFF00FF00)},
                  {"frames/a.png", QV4::test::SolidPng(16, 16, 0xFFFF0000)},
                  {"frames/b.png", QV4::test::SolidPng(16, 16, 0xFF0000FF)},
                  {"frames/c.txt", {'n', 'o'}}}) {
    QV4::SetResourceFactoryMaker(nullptr);
    Run("p <- ::corvel.Animation2DProperty(); p.textureName = \"chara/strip.png\";"
        "p.width = 32; p.height = 48; p.top = 16; p.frame = 4; p.id = 7;"
        "s <- ::corvel.AnimationSet2D();");
  }

  std::shared_ptr<AnimationSet2D> Set() { return Native<AnimationSet2D>("s"); }
  // Returns 9999 for an id with no take, a count no case expects, so a missing take fails the
  // comparison instead of passing as zero frames.
  std::size_t FramesOf(std::int32_t id) {
    const Actor2DTakeData* take = Set()->FindMotion(id);
    return take ? take->frames.size() : 9999;
  }

  QV4::test::ScopedPackage package_;
};

// A new property loops by default, keeps no sources and has no index, frame list or pattern;
// values written under the snake_case names read back under the camelCase ones.
TEST_F(AnimationScript, PropertyFieldsAndTheirSecondNames) {
  Run("q <- ::corvel.Animation2DProperty();");
  EXPECT_TRUE(Eval<bool>("q.isLoop"));
  EXPECT_FALSE(Eval<bool>("q.enable_src"));
  EXPECT_TRUE(Eval<bool>("q.index == null && q.frame == null && q.regex == null"));
  Run("q.texture_name = \"t\"; q.palette_name = \"p\"; q.is_loop = false; q.index = [1, 2]; q.regex = \"x\";"
      "q.offset_x = 8.5;");
  EXPECT_EQ(Eval<std::string>("q.textureName"), "t");
  EXPECT_EQ(Eval<std::string>("q.paletteName"), "p");
  EXPECT_FALSE(Eval<bool>("q.isLoop"));
  EXPECT_EQ(Eval<int>("q.index[1]"), 2);
  EXPECT_FLOAT_EQ(Eval<float>("q.offset_x"), 8.5f);
}

TEST_F(AnimationScript, CreatedStripDrivesAController) {
  testing::internal::CaptureStdout();
  // Create prints the texture size it read, so stdout is captured and compared.
  EXPECT_TRUE(Eval<bool>("s.Create(p)"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "width = 256,height = 64\n");
  const Actor2DTakeData* take = Set()->FindMotion(7);
  ASSERT_NE(take, nullptr);
  // A 256-pixel strip cut into 32-pixel cells gives 8 frames.
  ASSERT_EQ(take->frames.size(), 8u);
  // Each game frame is 100 time units: 8 cells of 4 frames give 8 * 4 * 100 = 3200, and the last
  // cell ends there.
  EXPECT_EQ(take->length, 3200);
  EXPECT_EQ(take->frames[7].endTime, 3200);
  EXPECT_TRUE(take->loop);

  // Run's result is not checked for the null and property calls; SetMotion succeeding next shows
  // the controller still reaches take 7 of s.
  Run("c <- ::corvel.AnimationController2D(); c.Init(s); c.Init(null); c.Init(p);");
  EXPECT_TRUE(Eval<bool>("c.SetMotion(7, 0)"));
  Run("for (local i = 0; i < 10; ++i) c.Update();");
  // Ten updates give 10 game frames, 1000 time units; cells end at 400, 800 and 1200, so the key
  // frame is index 2.
  EXPECT_EQ(Eval<int>("c.frame"), 10);
  EXPECT_EQ(Eval<int>("c.keyFrame"), 2);
  EXPECT_EQ(Eval<int>("c.frame_total"), 3200);
  EXPECT_EQ(Eval<int>("c.speed"), 100);
  EXPECT_EQ(Eval<int>("c.filter"), 1);
  Run("c.red = 0.5; c.speed = 50; c.motion = 3;");
  EXPECT_FLOAT_EQ(Eval<float>("c.red"), 0.5f);
  EXPECT_EQ(Eval<int>("c.speed"), 50);
  EXPECT_EQ(Eval<int>("c.motion"), 3);
  EXPECT_NE(Run("c.frame_total = 3;"), "");  // read-only

  auto controller = Native<AnimationController2D>("c");
  // After Snapshot and Draw the controller holds a current frame record, kept here so it can be
  // checked after the set is cleared.
  controller->Snapshot();
  controller->Draw();
  FrameRef shown = controller->GetCurrentFrameRecord();
  ASSERT_NE(shown, nullptr);

  // The native set is emptied while the controller still points at one of its takes.
  Set()->Clear();
  EXPECT_FALSE(Eval<bool>("c.SetMotion(7, 0)"));
  // These run against the emptied set; afterwards the total reads 0 and the controller has no
  // current frame record.
  Run("c.Update(); c.frame = 3; c.SetTake(1); c.SetKeyFrame(0);");
  EXPECT_EQ(Eval<int>("c.frame_total"), 0);
  EXPECT_EQ(controller->GetCurrentFrameRecord(), nullptr);
  EXPECT_EQ(shown->pieces.size(), 1u);  // the draw side's frame is still alive
  controller->Draw();
}

TEST_F(AnimationScript, CreateCells) {
  // Each case is a script applied to p, whether Create should succeed, and the frame count
  // expected when it does.
  struct Case {
    const char* setup;
    bool created;
    std::size_t frames;
  } cases[] = {
      {"p.index = [3, 1, 3]; p.frame = [2, 5];", false, 0},
      {"p.index = 5; p.frame = [1, 1, 1, 1, 1, 1];", true, 5},
      {"p.index = [3, 1, 3]; p.frame = [2, 5, 1];", true, 3},
      {"p.index = -1;", false, 0},
      {"p.index = \"3\";", false, 0},
      {"p.index = [1, \"x\"];", false, 0},
      {"p.frame = \"4\";", false, 0},
      {"p.frame = null;", false, 0},
      {"p.width = 0;", false, 0},
      {"p.height = -1;", false, 0},
      {"p.textureName = \"chara/none.png\";", false, 0},
      {"p.width = 300;", true, 0},  // narrower than one cell: a take without frames
  };
  // Each case uses its own id from 100 up, so a take made by one case is never found under another
  // case's id.
  int id = 100;
  // With index [3, 1, 3] the frame list needs an entry per index: [2, 5] fails and [2, 5, 1] gives
  // 3 frames; a scalar index 5 gives 5 frames; width 300 exceeds the 256-pixel strip, so no cell
  // fits.
  for (const Case& c : cases) {
    // p goes back to the fixture values before every case, so one case's changes never reach the
    // next.
    Run("p.index = null; p.frame = 4; p.width = 32; p.height = 48; p.textureName = \"chara/strip.png\";");
    Run(std::string(c.setup) + "p.id = " + std::to_string(id) + ";");
    testing::internal::CaptureStdout();
    EXPECT_EQ(Eval<bool>("s.Create(p)"), c.created) << c.setup;
    // Output is taken only to keep Create's print off the console.
    testing::internal::GetCapturedStdout();
    if (c.created) {
      EXPECT_EQ(FramesOf(id), c.frames) << c.setup;
    } else {
      EXPECT_EQ(Set()->FindMotion(id), nullptr) << c.setup;
    }
    ++id;
  }
  // Three of the twelve cases create takes and Create(null) adds none, so the set holds 3.
  EXPECT_FALSE(Eval<bool>("s.Create(null)"));
  EXPECT_EQ(Set()->GetTakes().size(), 3u);
}

TEST_F(AnimationScript, CreatePlacesCellsAndKeepsSources) {
  // Index [2] selects the third 32-pixel cell and left moves it 4 pixels right, so sourceX is 2 *
  // 32 + 4 = 68; enable_src keeps a source record on each piece.
  Run("p.index = [2]; p.left = 4; p.offset_x = 8.5; p.offset_y = -4; p.enable_src = true;");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(Eval<bool>("s.Create(p)"));
  ASSERT_TRUE(Eval<bool>("s.Create(p)"));  // the same id again names the second take
  testing::internal::GetCapturedStdout();
  // Both creates keep their takes; the table maps id 7 to the later one.
  EXPECT_EQ(Set()->GetTakes().size(), 2u);
  EXPECT_EQ(Set()->FindMotion(7), &Set()->GetTakes().back());
  const Actor2DSpritePiece& piece = Set()->FindMotion(7)->frames[0].pieces[0];
  ASSERT_NE(piece.source, nullptr);
  EXPECT_EQ(piece.source->sourceX, 2 * 32 + 4);
  EXPECT_EQ(piece.source->sourceY, 16);
  EXPECT_FLOAT_EQ(piece.source->offsetX, 8.5f);
  EXPECT_FLOAT_EQ(piece.source->offsetY, -4.0f);
}

TEST_F(AnimationScript, CreateFromADirectory) {
  // The directory test is on disk, the images come from the packages.
  std::filesystem::create_directory("frames");
  // The guard deletes the directory at scope exit, also when an ASSERT below returns early.
  struct Removal {
    ~Removal() { std::filesystem::remove("frames"); }
  } removal;
  Run("p.textureName = \"frames\"; p.width = 16; p.height = 16; p.top = 0;");
  EXPECT_TRUE(Eval<bool>("s.Create(p)"));
  EXPECT_EQ(FramesOf(7), 2u);  // the text file does not load as a texture
  // The C++ literal leaves a\\.png in the script, which the script string turns into the pattern
  // a\.png, matching only a.png.
  Run("p.id = 8; p.regex = \"a\\\\.png\";");
  EXPECT_TRUE(Eval<bool>("s.Create(p)"));
  EXPECT_EQ(FramesOf(8), 1u);
  Run("p.id = 9; p.regex = 12;");  // not a string: no pattern
  EXPECT_TRUE(Eval<bool>("s.Create(p)"));
  EXPECT_EQ(FramesOf(9), 2u);
  Run("p.id = 10; p.regex = null; p.index = 3;");  // more cells than textures
  EXPECT_FALSE(Eval<bool>("s.Create(p)"));
  // Indices 5 and -1 name none of the two textures, yet each index entry still yields a frame.
  Run("p.id = 11; p.index = [0, 5, -1]; p.frame = 2; p.enable_src = true;");
  EXPECT_TRUE(Eval<bool>("s.Create(p)"));
  ASSERT_EQ(FramesOf(11), 3u);
  EXPECT_NE(Set()->FindMotion(11)->frames[0].pieces[0].source, nullptr);
  EXPECT_EQ(Set()->FindMotion(11)->frames[1].pieces[0].source, nullptr);  // beyond the textures
  // A pattern that matches no file makes Create fail.
  Run("p.id = 12; p.regex = \"none\\\\.png\"; p.index = null;");
  EXPECT_FALSE(Eval<bool>("s.Create(p)"));
}

// A missing file gives false whether the palette argument is null, a number or a string.
TEST_F(AnimationScript, LoadTakesAnyPaletteValue) {
  EXPECT_FALSE(Eval<bool>("s.Load(\"missing.dat\", null)"));
  EXPECT_FALSE(Eval<bool>("s.Load(\"missing.dat\", 3)"));
  EXPECT_FALSE(Eval<bool>("s.Load(\"missing.dat\", \"pal.qvpa\")"));
}

// Arguments of the wrong kind fail by the result, as a missing property or file does.
TEST_F(AnimationScript, BadArgumentsAreAFalseResultNotAnError) {
  // Missing, numeric, wrong-object and null arguments to Create and Load all give false.
  for (const char* call :
       {"s.Create()", "s.Create(3)", "s.Create(s)", "s.Load()", "s.Load(null, null)", "s.Load(7, \"pal.qvpa\")"})
    EXPECT_FALSE(Eval<bool>(call)) << call;
  EXPECT_TRUE(Set()->GetTakes().empty());
  // Not a script member: a script that wants an empty set makes a new one.
  EXPECT_NE(Run("s.Clear();"), "");
}

}  // namespace
}  // namespace Corvel
