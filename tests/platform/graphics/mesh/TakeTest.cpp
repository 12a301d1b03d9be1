// Mesh takes written by the project's writer: the take table, the node tree
// and its table, tracks with their sentinel, and refused files.
#include "platform/graphics/mesh/Mesh.h"
#include "platform/graphics/mesh/Take.h"
#include "tests/platform/graphics/mesh/GraphicsFixture.h"
#include "tools/meshwriter/MeshWriter.h"

#include <gtest/gtest.h>

namespace QV4 {
namespace {

using tools::MeshTakeFileDesc;
using tools::MeshTakeNodeDesc;
using tools::MeshTakeTrackDesc;

// Two takes; under the root an animated "arm" (with a child "hand", not
// animated) and a second node also named "hand".
MeshTakeFileDesc SampleTake() {
  // Each take has a name and a number, and each number goes into takeTable under its name.
  MeshTakeFileDesc f;
  f.takes = {{"walk", 10}, {"run", 20}};
  f.takeValues = {100, 200};
  f.root.name = "root";
  f.root.animated = 1;  // ignored for the root
  MeshTakeNodeDesc arm;
  arm.name = "arm";
  arm.animated = 1;
  // A track holds its key times, then three values per time for vector tracks or four per time for
  // rotation tracks.
  MeshTakeTrackDesc one{{5}, {1, 2, 3}, {}};
  MeshTakeTrackDesc rot{{7, 9}, {0, 0, 0, 1, 0, 0, 1, 0}, {}};
  MeshTakeTrackDesc none{{}, {}, {}};
  // One list per take; within a list the order is first vectors, rotations, second vectors,
  // matching how they are read back below.
  arm.tracks = {{one, rot, none}, {none, none, one}};
  arm.children = {{"hand", 0, {}, {}}};
  f.root.children = {arm, {"hand", 0, {}, {}}};
  return f;
}

TEST(TakeTest, WrittenTakeLoadsTablesTreeAndTracks) {
  const auto bytes = tools::WriteMeshTake(SampleTake());
  _Take take;
  ASSERT_TRUE(take.LoadFromMemory(bytes.data(), bytes.size()));
  EXPECT_EQ(take.takeCount, 2u);
  EXPECT_EQ(take.takeValues, (std::vector<std::uint32_t>{100, 200}));
  EXPECT_EQ(take.takeTable.at("walk"), 10u);
  EXPECT_EQ(take.takeTable.at("run"), 20u);
  ASSERT_EQ(take.nodeCount, 4u);
  // nodes holds one more entry than nodeCount, and that last entry is null.
  ASSERT_EQ(take.nodes.size(), 5u);
  EXPECT_EQ(take.nodes[4], nullptr);
  EXPECT_TRUE(take.nodes[0]->firstVectors.empty());  // the root never has tracks
  // The root is never put in nodeTable.
  EXPECT_EQ(take.nodeTable.count("root"), 0u);
  EXPECT_EQ(take.nodeTable.at("arm"), 1u);
  EXPECT_EQ(take.nodeTable.at("hand"), 3u);  // the later node of that name
  EXPECT_EQ(take.nodes[2]->parent, take.nodes[1]);
  EXPECT_EQ(take.nodes[3]->parent, take.nodes[0]);

  const TakeNode& arm = *take.nodes[1];
  ASSERT_EQ(arm.firstVectors.size(), 2u);
  ASSERT_EQ(arm.rotations.size(), 2u);
  // One key: times [0, sentinel], the value twice.
  EXPECT_EQ(arm.firstVectors[0].keyCount, 1u);
  EXPECT_EQ(arm.firstVectors[0].times, (std::vector<std::uint32_t>{0, 0xFFFFFFFFu}));
  // With one key, its three values are repeated for the sentinel: 1, 2, 3, 1, 2, 3.
  EXPECT_EQ(arm.firstVectors[0].values, (std::vector<float>{1, 2, 3, 1, 2, 3}));
  // Times 7 and 9 become 0 and 9, followed by the sentinel.
  EXPECT_EQ(arm.rotations[0].times, (std::vector<std::uint32_t>{0, 9, 0xFFFFFFFFu}));
  // Two keys of four values plus the copy for the sentinel: 3 * 4 = 12; values 8 to 11 repeat the
  // last quaternion 0, 0, 1, 0.
  EXPECT_EQ(arm.rotations[0].values.size(), 12u);
  EXPECT_EQ(arm.rotations[0].values[8], 0.0f);
  EXPECT_EQ(arm.rotations[0].values[11], 0.0f);
  EXPECT_EQ(arm.rotations[0].values[10], 1.0f);
  // No keys: only the sentinel, never element -1.
  EXPECT_EQ(arm.secondVectors[0].times, (std::vector<std::uint32_t>{0xFFFFFFFFu}));
  // Three zero values stand for the sentinel.
  EXPECT_EQ(arm.secondVectors[0].values, (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(arm.secondVectors[1].values, (std::vector<float>{1, 2, 3, 1, 2, 3}));
  EXPECT_TRUE(take.nodes[2]->firstVectors.empty());
}

// With no takes, animated nodes keep their flag but get no tracks.
TEST(TakeTest, NoTakesMeansNoTracksEvenForAnimatedNodes) {
  auto f = SampleTake();
  f.takes.clear();
  f.takeValues.clear();
  const auto bytes = tools::WriteMeshTake(f);
  _Take take;
  ASSERT_TRUE(take.LoadFromMemory(bytes.data(), bytes.size()));
  EXPECT_EQ(take.nodeCount, 4u);
  EXPECT_EQ(take.nodes[1]->animated, 1u);
  EXPECT_TRUE(take.nodes[1]->rotations.empty());
}

TEST(TakeTest, RefusedFilesLoadNothing) {
  const auto good = tools::WriteMeshTake(SampleTake());
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases;
  // A file starting with these four letters and a zero word is refused.
  cases.push_back({"QVTK", {'Q', 'V', 'T', 'K', 0, 0, 0, 0}});
  cases.push_back({"empty", {}});
  for (std::size_t cut : {std::size_t(3), std::size_t(20), good.size() / 2, good.size() - 1})
    cases.push_back({"cut " + std::to_string(cut), {good.begin(), good.begin() + std::ptrdiff_t(cut)}});
  // A take count of 0x7FFFFFFF with no bytes after it.
  cases.push_back({"huge take count", {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}});
  {
    auto f = SampleTake();
    // Two values for a track that has a single time.
    f.root.children[0].tracks[0][0].valueCount = 2;  // K2 = 2 for one time
    cases.push_back({"K2 != K", tools::WriteMeshTake(f)});
  }
  {
    MeshTakeFileDesc deep;
    MeshTakeNodeDesc* at = &deep.root;
    // A chain one level deeper than kMaxTakeDepth.
    for (int i = 0; i < kMaxTakeDepth + 1; ++i) {
      at->children.resize(1);
      at = &at->children[0];
    }
    cases.push_back({"depth", tools::WriteMeshTake(deep)});
  }
  // A refused file must leave both nodes and takeTable empty, not partly filled.
  for (const auto& [what, bytes] : cases) {
    _Take take;
    EXPECT_FALSE(take.LoadFromMemory(bytes.data(), bytes.size())) << what;
    EXPECT_TRUE(take.nodes.empty()) << what;
    EXPECT_TRUE(take.takeTable.empty()) << what;
  }
}

TEST(TakeTest, GraphicsLoadsTakesFromThePackages) {
  test::ScopedPackage package(
      {{"anim/a.tak", tools::WriteMeshTake(SampleTake())}, {"anim/q.tak", {'Q', 'V', 'T', 'K'}}});
  auto graphics = test::MakeRecordingGraphics();
  InstallMeshLoaders();
  auto take = graphics->LoadTake("anim/a.tak");
  ASSERT_NE(take, nullptr);
  EXPECT_EQ(take->nodeCount, 4u);
  EXPECT_EQ(graphics->LoadTake("anim/q.tak"), nullptr);
  EXPECT_EQ(graphics->LoadTake("anim/none.tak"), nullptr);
  // Clears the shared loaders so later tests start without them.
  SetMeshLoaders(nullptr, nullptr);
}

}  // namespace
}  // namespace QV4
