// The demo's field map as packed: size, the two layer encodings, the
// background mark, wall collisions, the actor placements and the tileset
// image the build copies where maps look for tilesets.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "platform/graphics/device/Resources.h"
#include "platform/graphics/resources/D3D9Resource.h"
#include "tests/act/layouts/RecordingActGraphics.h"
#include "tilemap/TMXFileResource.h"

namespace ActEx {
namespace {

const std::filesystem::path kStage = QV_TEST_DEMO_STAGE;
constexpr int kGround = 0, kWalls = 1;

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class DemoMap : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string text = ReadText(kStage / "map/field.tmx");
    ASSERT_FALSE(text.empty());
    Act::MemoryFileIO io(std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(tmx_.Load(&io, 0)) << tmx_.LastError();
    EXPECT_EQ(tmx_.LastError(), "");
  }
  TMXFileResource tmx_;
};

// A 16 x 16 field in rows and columns 1-16, with row 0 and column 0 empty: map
// entries there would share the drawing band of row or column 1 and cover actors.
TEST_F(DemoMap, SixteenBySixteenFieldOneCellFromTheCornerWithACsvGroundAndZlibWalls) {
  constexpr int kSize = 17, kFirst = 1, kLast = 16;
  EXPECT_EQ(tmx_.mapWidth, kSize);
  EXPECT_EQ(tmx_.mapHeight, kSize);
  EXPECT_EQ(tmx_.tileWidth, 64);
  EXPECT_EQ(tmx_.tileHeight, 32);
  ASSERT_EQ(tmx_.GetLayerCount(), 2);
  EXPECT_EQ(tmx_.layers[kGround].name, "ground");
  EXPECT_EQ(tmx_.layers[kWalls].name, "walls");
  for (const auto& layer : tmx_.layers) {
    ASSERT_TRUE(layer.cells) << layer.name;
    EXPECT_EQ(layer.cellCount, kSize * kSize) << layer.name;
  }
  // Every field cell has one of the three ground tiles; the walls layer holds
  // only the wall tile or nothing, the field's whole border included.
  for (int row = 0; row < kSize; ++row) {
    for (int col = 0; col < kSize; ++col) {
      const int ground = tmx_.GetCSVData(kGround, row, col);
      const int wall = tmx_.GetCSVData(kWalls, row, col);
      if (row < kFirst || col < kFirst) {
        EXPECT_EQ(ground, 0) << row << "," << col;
        EXPECT_EQ(wall, 0) << row << "," << col;
        continue;
      }
      EXPECT_TRUE(ground >= 1 && ground <= 3) << row << "," << col;
      const bool border = row == kFirst || row == kLast || col == kFirst || col == kLast;
      EXPECT_TRUE(wall == 0 || wall == 4) << row << "," << col;
      if (border) {
        EXPECT_EQ(wall, 4) << row << "," << col;
      }
    }
  }
}

TEST_F(DemoMap, GroundIsBackgroundAndWallsCollide) {
  EXPECT_EQ(tmx_.GetLayerPropertyValue(tmx_.layers[kGround].number, "background", 0), 1);
  EXPECT_EQ(tmx_.GetLayerPropertyValue(tmx_.layers[kWalls].number, "background", 0), 0);
  EXPECT_EQ(tmx_.GetTilePropertyInt(4, "collision", 0), 1);
  for (int gid : {1, 2, 3}) EXPECT_EQ(tmx_.GetTilePropertyInt(gid, "collision", 0), 0) << gid;
  EXPECT_EQ(tmx_.GetCSVDataCollision(kWalls, 1, 1), 1);
  EXPECT_EQ(tmx_.GetCSVDataCollision(kWalls, 8, 10), 1);  // the short wall right of the start
}

TEST_F(DemoMap, PlacementsAreFreeCellsWithTheWallOnTheWayRight) {
  auto cell = [&](const char* name) { return std::stoi(tmx_.GetMapProperty(name)); };
  ASSERT_NE(tmx_.GetMapProperty("player_col"), nullptr);
  ASSERT_NE(tmx_.GetMapProperty("crystal_row"), nullptr);
  const int playerCol = cell("player_col"), playerRow = cell("player_row");
  const int crystalCol = cell("crystal_col"), crystalRow = cell("crystal_row");
  EXPECT_EQ(tmx_.GetCSVData(kWalls, playerRow, playerCol), 0);
  EXPECT_EQ(tmx_.GetCSVData(kWalls, crystalRow, crystalCol), 0);
  // Walking along the row from the start meets a wall before the border.
  int col = playerCol + 1;
  while (tmx_.GetCSVData(kWalls, playerRow, col) == 0) ++col;
  EXPECT_LT(col, 16);
  // The crystal is straight down the column where that walk stops, nothing in between.
  EXPECT_EQ(crystalCol, col - 1);
  for (int row = playerRow; row <= crystalRow; ++row) EXPECT_EQ(tmx_.GetCSVData(kWalls, row, crystalCol), 0) << row;
}

TEST_F(DemoMap, TilesetImageIsWhereMapsLookForIt) {
  QV4::InstallResourceFactory();
  auto device = std::make_unique<Act::test::RecordingActGraphics>();
  QV4::SetResourceFactoryMaker(nullptr);
  ASSERT_TRUE(device->Ok());
  // The map looks under <base>/data/map/; the stage is the package's data/.
  const auto root = std::filesystem::temp_directory_path() / ("qv_demo_map_" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  std::filesystem::create_directory_symlink(kStage, root / "data");
  EXPECT_EQ(tmx_.LoadTexture(root.string().c_str()), 0);
  EXPECT_EQ(tmx_.LastError(), "");
  ASSERT_EQ(tmx_.tilesets.size(), 1u);
  EXPECT_EQ(tmx_.tilesets[0].sprites.size(), 4u);
  EXPECT_TRUE(tmx_.tilesets[0].textureInfo.texture.HasTexture());
  for (int gid = 1; gid <= 4; ++gid) EXPECT_NE(tmx_.GetTileSprite(gid), nullptr) << gid;
  tmx_.ReleaseTextures();
  device.reset();
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace ActEx
