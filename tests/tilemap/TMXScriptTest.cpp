// The "TMXFileResource" script class.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "script/sqrat/sqrat.h"
#include "tests/tilemap/TmxWriter.h"
#include "tilemap/TMXFileResource.h"

namespace ActEx {
namespace {

// Runs Squirrel code against a bound TMXFileResource, built from a generated 3x2 map and exposed
// as the root-table slot res. Scripts store their results in root-table slots, and Get reads them
// back. TearDown detaches the resource unless a test already did and cleared tmx_. It releases the
// table before closing the VM.
class TMXScript : public ::testing::Test {
 protected:
  void SetUp() override {
    vm_ = sq_open(1024);
    sq_setprintfunc(vm_, nullptr, nullptr);
    tmx_ = new TMXFileResource;
    test::TmxMap map;
    map.width = 3;
    map.height = 2;
    map.properties = {{"title", "plain"}};
    // Cells are row-major over width 3, so row 1, column 2 is index 5, which holds 5, matching the
    // script's GetCSVData(0, 1, 2).
    map.layers = {{"ground", 0, 0, {1, 0, 2, 3, 4, 5}, {{"background", "1"}}}};
    map.tilesets[0].tiles = {{0, {{"collision", "6"}}}};
    const std::string text = test::WriteTmx(map);
    Act::MemoryFileIO io(std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(tmx_->Load(&io, 0));
    table_ = Sqrat::Table(vm_);
    ASSERT_EQ(tmx_->BindToTable(table_, nullptr), Act::S_OK);
    Sqrat::RootTable(vm_).Bind("res", table_);
  }
  void TearDown() override {
    // Skipped when a test has already detached the resource and cleared tmx_, so DetachSelf runs
    // at most once here.
    if (tmx_) tmx_->DetachSelf();
    table_.Release();
    sq_close(vm_);
  }
  void Run(const char* source) {
    Sqrat::Script script(vm_);
    script.CompileString(source);
    script.Run();
  }
  template <class T>
  T Get(const char* name) {
    // Value-initialised, so a missing slot yields 0, false or an empty string once the failed
    // expectation has reported its name.
    T value{};
    EXPECT_TRUE(Sqrat::RootTable(vm_).GetValue(name, value)) << name;
    return value;
  }

  HSQUIRRELVM vm_ = nullptr;
  TMXFileResource* tmx_ = nullptr;
  Sqrat::Table table_;
};

TEST_F(TMXScript, QueriesAndCells) {
  Run("local t = res.tmx_file;"
      "count <- t.GetLayerCount();"
      "cell <- t.GetCSVData(0, 1, 2);"
      "outside <- t.GetCSVData(0, 2, 0);"
      "t.SetCSVData(0, 0, 1, 1);"
      "collision <- t.GetCSVDataCollision(0, 0, 1);"
      "tile <- t.GetTileProperty(1, \"collision\");"
      "layer <- t.GetLayerProperty(1, \"background\");"
      "none <- t.GetLayerProperty(0, \"background\");"
      "title <- t.GetMapProperty(\"title\");"
      "absent <- t.GetMapProperty(\"nothing\") == null;"
      "loaded <- t.LoadTexture(null);"
      "name <- t.stName; t.resourceID = 12;");
  EXPECT_EQ(Get<int>("count"), 1);
  EXPECT_EQ(Get<int>("cell"), 5);
  // Row 2 is past height 2, so the lookup reports -1 instead of reading beyond the cells.
  EXPECT_EQ(Get<int>("outside"), -1);
  EXPECT_EQ(tmx_->GetCSVData(0, 0, 1), 1);
  // The cell set to 1 by the script resolves to the tile whose collision property is 6.
  EXPECT_EQ(Get<int>("collision"), 6);
  EXPECT_EQ(Get<std::string>("tile"), "6");
  EXPECT_EQ(Get<std::string>("layer"), "1");
  EXPECT_EQ(Get<std::string>("none"), "");
  EXPECT_EQ(Get<std::string>("title"), "plain");
  EXPECT_TRUE(Get<bool>("absent"));
  EXPECT_EQ(Get<int>("loaded"), 0);
  EXPECT_EQ(Get<std::string>("name"), "tmx_file");
  EXPECT_EQ(tmx_->resourceID, 12);
  // Every resource kind pushes one instance of its class.
  const SQInteger top = sq_gettop(vm_);
  ASSERT_EQ(tmx_->PushInstance(vm_), 1);
  EXPECT_EQ(Sqrat::GetInstance<TMXFileResource>(vm_, -1), tmx_);
  // Restores the earlier stack height so the pushed instance is not left on the VM stack.
  sq_settop(vm_, top);
}

TEST_F(TMXScript, GetMapPropertyChecksItsArguments) {
  Run("try { res.tmx_file.GetMapProperty(); } catch (e) { few <- e; }"
      "try { res.tmx_file.GetMapProperty(\"a\", \"b\"); } catch (e) { many <- e; }");
  EXPECT_EQ(Get<std::string>("few"), "Faild to load act. Invalid arguments.");
  EXPECT_EQ(Get<std::string>("many"), "Faild to load act. Invalid arguments.");
}

TEST_F(TMXScript, StaleInstancesRaiseErrors) {
  // Detaching first leaves res.tmx_file bound to a released resource. The script call must then
  // throw, and clearing tmx_ keeps TearDown from detaching again.
  tmx_->DetachSelf();
  tmx_ = nullptr;
  Run("try { res.tmx_file.GetLayerCount(); } catch (e) { stale <- e; }");
  EXPECT_FALSE(Get<std::string>("stale").empty());
}

}  // namespace
}  // namespace ActEx
