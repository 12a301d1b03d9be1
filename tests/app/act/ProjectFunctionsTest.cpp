// The game's own "libact" functions: string slices, file hashes and the map reader that reads
// "user_map/" from disk.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "act/document/KeyFrame.h"
#include "act/document/Layer.h"
#include "app/act/ProjectFunctions.h"
#include "script/sqrat/sqrat.h"
#include "tests/tilemap/TmxWriter.h"
#include "tilemap/MapTMXLayout.h"

namespace Act {
namespace {

// GetStringSlicePos is expected to return the byte offset reached after n whole characters. A
// two-byte character is never split, and an n past the end stops at the string length. For
// example, twoWide with n=1 gives 2, because both bytes of the first character are taken, and n=3
// gives 4, the end. A negative n gives 0.
TEST(GetStringSlicePos, StepsWholeCharacters) {
  const char* twoWide = "\x82\xA0\x95\x5C";  // あ表: the second has 0x5C as its trail byte
  struct Case {
    const char* text;
    int n;
    int expected;
  };
  // In {"a\x82\xA0z", 2, 3}, the 'a' counts one byte and the following pair counts two, so two
  // characters end at byte 3.
  const Case
      cases[] =
          {
              {twoWide, 0, 0},  {twoWide, 1, 2},      {twoWide, 2, 2}, {twoWide, 3, 4},
              {twoWide, 10, 4}, {"abcde", 3, 3},      {"abcde", 9, 5}, {"abcde", -1, 0},
              {"", 5, 0},       {"a\x82\xA0z", 2, 3}, {"a\x82", 5, 2},  // a lead byte before the end counts as one byte
          };
  // Streaming the text and n into the failure message shows which case failed.
  for (const Case& c : cases) EXPECT_EQ(GetStringSlicePos(c.text, c.n), c.expected) << c.text << " " << c.n;
  // A null text yields 0 instead of being read.
  EXPECT_EQ(GetStringSlicePos(nullptr, 3), 0);
}

// Makes a per-process temporary folder with a user_map/ subfolder and makes it the working
// directory, so relative map paths resolve inside it. The destructor restores the old working
// directory before deleting the folder.
class ScratchFolder {
 public:
  ScratchFolder() : saved_(std::filesystem::current_path()) {
    // The process id in the name keeps test processes running at the same time from sharing a
    // folder.
    path_ = std::filesystem::temp_directory_path() / ("qv_libact_" + std::to_string(::getpid()));
    // Clears anything left behind by an earlier run that had the same process id.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_ / "user_map");
    std::filesystem::current_path(path_);
  }
  ~ScratchFolder() {
    std::filesystem::current_path(saved_);
    std::filesystem::remove_all(path_);
  }
  // Paths are relative to the scratch folder, and binary mode writes the bytes unchanged.
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }

 private:
  std::filesystem::path saved_;
  std::filesystem::path path_;
};

// Sizes the buffer from GetSize, rewinds because the reader may sit elsewhere, and reads
// everything in one call. An empty file skips Read, and a failed read returns marker text so the
// comparison fails visibly.
std::string ReadAll(IFileIO& io) {
  std::string bytes(io.GetSize(), '\0');
  io.Seek(0, 0);
  if (!bytes.empty() && !io.Read(bytes.data(), static_cast<unsigned>(bytes.size()))) return "<read failed>";
  return bytes;
}

TEST(TileMapReader, UserMapsComeFromDiskOthersThroughTheFactory) {
  ScratchFolder folder;
  folder.Write("user_map/Town.tmx", "<map>disk</map>");
  folder.Write("plain.tmx", "<map>plain</map>");
  std::vector<std::string> asked;
  // The factory records every path it is asked for and returns in-memory text, so a read through
  // it can be told apart from the disk copy.
  InstallFileFactories(
      [&asked](const char* path) -> IFileIO* {
        asked.push_back(path);
        const std::string text = "<map>package</map>";
        return new MemoryFileIO(std::vector<uint8_t>(text.begin(), text.end()));
      },
      nullptr);
  FileIOPtr user(OpenTileMapReader("user_map/town.TMX"));  // resolved in any letter case
  ASSERT_TRUE(user);
  EXPECT_EQ(ReadAll(*user), "<map>disk</map>");
  FileIOPtr other(OpenTileMapReader("data/map/town.tmx"));
  ASSERT_TRUE(other);
  EXPECT_EQ(ReadAll(*other), "<map>package</map>");
  // The single recorded path shows the user_map/ lookup never reached the factory.
  EXPECT_EQ(asked, (std::vector<std::string>{"data/map/town.tmx"}));
  EXPECT_EQ(OpenTileMapReader("user_map/missing.tmx"), nullptr);
  EXPECT_EQ(OpenTileMapReader(nullptr), nullptr);
  // Resetting the factories also stops later code from calling this lambda, which captures the
  // local `asked`.
  InstallFileFactories(nullptr, nullptr);
  // Without a factory other paths are plain files.
  FileIOPtr plain(OpenTileMapReader("plain.tmx"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(ReadAll(*plain), "<map>plain</map>");
}

TEST(TileMapReader, RawReaderReadsWholeOrFails) {
  ScratchFolder folder;
  folder.Write("user_map/a.tmx", "0123456789");
  CFileIO_ReaderRaw reader;
  // A reader that was never opened reports size 0, and Read fails.
  EXPECT_EQ(reader.GetSize(), 0u);  // closed
  char buffer[16] = {};
  EXPECT_FALSE(reader.Read(buffer, 4));
  // A backslash separator is accepted.
  ASSERT_TRUE(reader.Open("user_map\\a.tmx"));
  EXPECT_EQ(reader.Seek(3, 0), 0u);
  // GetSize leaves the position at byte 3, as the next read shows.
  EXPECT_EQ(reader.GetSize(), 10u);  // the position survives
  ASSERT_TRUE(reader.Read(buffer, 4));
  EXPECT_EQ(std::string(buffer, 4), "3456");
  // Read is all or nothing: four bytes asked with only bytes 7 to 9 left fails.
  EXPECT_FALSE(reader.Read(buffer, 4));  // only three left
  EXPECT_FALSE(reader.Write(buffer, 1));
  reader.Close();
  EXPECT_EQ(reader.GetSize(), 0u);
  // Folders are no maps, "user_map/" itself included.
  EXPECT_FALSE(reader.Open("user_map/"));
  EXPECT_FALSE(reader.Open("user_map"));
  EXPECT_EQ(OpenTileMapReader("user_map/"), nullptr);
}

// Each test gets a fresh VM with the two natives bound into a root-table table named libact.
class Natives : public ::testing::Test {
 protected:
  void SetUp() override {
    vm_ = sq_open(1024);
    // Null print functions keep script output quiet.
    sq_setprintfunc(vm_, nullptr, nullptr);
    Sqrat::Table lib(vm_);
    lib.SquirrelFunc("GetFileHash", &GetFileHashNative);
    lib.SquirrelFunc("GetStringSlicePos", &GetStringSlicePosNative);
    Sqrat::RootTable(vm_).Bind("libact", lib);
  }
  void TearDown() override { sq_close(vm_); }
  // Returns the exception message if the script throws; otherwise it returns the root value
  // "result" as a string.
  std::string Run(const char* source) {
    Sqrat::Script script(vm_);
    script.CompileString(source);
    try {
      script.Run();
    } catch (const Sqrat::Exception& e) {
      return e.Message();
    }
    std::string result;
    Sqrat::RootTable(vm_).GetValue("result", result);
    return result;
  }
  HSQUIRRELVM vm_ = nullptr;
};

TEST_F(Natives, ArgumentCountsAndResults) {
  // Two two-byte characters: n=3 is clamped at byte 4, the end.
  EXPECT_EQ(Run("result <- libact.GetStringSlicePos(\"\\x82\\xA0\\x82\\xA2\", 3).tostring();"), "4");
  EXPECT_EQ(Run("result <- libact.GetFileHash(\"no/such/file.tmx\").tostring();"), "0");
  // Wrong argument counts raise "Invalid arguments.", which Run hands back.
  EXPECT_NE(Run("libact.GetFileHash();").find("Invalid arguments."), std::string::npos);
  EXPECT_NE(Run("libact.GetFileHash(\"a\", 1);").find("Invalid arguments."), std::string::npos);
  EXPECT_NE(Run("libact.GetStringSlicePos(\"a\");").find("Invalid arguments."), std::string::npos);
}

}  // namespace
}  // namespace Act

namespace Act {
namespace {

TEST(LoadTileMap, ParsesCallsBackBeforeTexturesAndBuildsTheChipsLayer) {
  ScratchFolder folder;
  ActEx::test::TmxMap map;
  map.layers = {{"ground", 0, 0, std::vector<uint32_t>(16, 1), {}}};
  folder.Write("user_map/town.tmx", ActEx::test::WriteTmx(map));
  int calls = 0;
  // Starting at 99 keeps a callback that never ran from passing as 0.
  size_t spritesSeen = 99;
  std::shared_ptr<Resource> resource = LoadTileMapResource("user_map/town.tmx", [&](ActEx::TMXFileResource& tmx) {
    ++calls;
    spritesSeen = tmx.tilesets.at(0).sprites.size();
  });
  ASSERT_TRUE(resource);
  EXPECT_EQ(calls, 1);
  // The callback sees no sprites, so it runs before the tileset is cut; afterwards the 16 tiles of
  // the layer give 16 sprites.
  EXPECT_EQ(spritesSeen, 0u);  // the callback runs before the tiles are cut
  auto* tmx = dynamic_cast<ActEx::TMXFileResource*>(resource.get());
  ASSERT_TRUE(tmx);
  EXPECT_EQ(tmx->stName, "tmx");
  EXPECT_EQ(tmx->tilesets[0].sprites.size(), 16u);

  // The chips layer shares the resource and has one keyframe, whose layout points back at the same
  // map.
  std::shared_ptr<Layer> chips = ActEx::MakeTileMapLayer(resource);
  ASSERT_TRUE(chips);
  EXPECT_EQ(chips->stName, "chips");
  EXPECT_EQ(chips->resource, resource);
  ASSERT_EQ(chips->keyFrames.size(), 1u);
  const KeyFrame& frame = *chips->keyFrames[0];
  EXPECT_EQ(frame.beginFrame, 0);
  EXPECT_EQ(frame.activeLength, 1);
  EXPECT_FLOAT_EQ(frame.layerX, 566.0f);
  EXPECT_FLOAT_EQ(frame.layerY, 190.0f);
  auto* layout = dynamic_cast<ActEx::MapTMXLayout*>(frame.layout.get());
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->tileMap, tmx);
  EXPECT_EQ(layout->entries.entries.size(), 16u);
  EXPECT_EQ(ActEx::MakeTileMapLayer(nullptr), nullptr);
  chips->DetachSelf();
  resource->DetachSelf();
}

TEST(LoadTileMap, MalformedMapsStillLoadAndSayWhy) {
  ScratchFolder folder;
  folder.Write("user_map/bad.tmx", "<map width=\"0\" height=\"2\" tilewidth=\"32\" tileheight=\"16\"></map>");
  ::testing::internal::CaptureStderr();
  std::shared_ptr<Resource> resource = LoadTileMapResource("user_map/bad.tmx", nullptr);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(resource);
  // A width of 0 is outside 1..4096, yet a resource is still returned and the reason goes to
  // stderr with the path.
  EXPECT_EQ(said, "LoadTMX: user_map/bad.tmx: map size 0x2 is outside 1..4096\n");
  resource->DetachSelf();
  // A missing file gives null, unlike the malformed one.
  EXPECT_EQ(LoadTileMapResource("user_map/none.tmx", nullptr), nullptr);
}

}  // namespace
}  // namespace Act
