// A chip map in a staged act: the document reads the chip file, the staged copy attaches its
// layer's chip resource at the first frame and has only the sheets its chips use loaded, and
// the layer's queued blit is drawn once, at the layer's position.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "act/document/ActController.h"
#include "act/document/ActData.h"
#include "act/document/ImageResource.h"
#include "act/document/Player.h"
#include "act/layouts/chipmap/Map2DLayout.h"
#include "act/layouts/registry/LayoutClasses.h"
#include "script/sqrat/LocalScript.h"
#include "tests/act/document/ScriptTestSupport.h"
#include "tests/act/layouts/RecordingActGraphics.h"
#include "tools/qvact/ActText.h"
#include "tools/qvact/ChipFile.h"

namespace {

using Act::S_OK;

// The call log as the process-wide graphics; texture loads succeed for paths under "sheets/".
class SheetLog : public Act::test::GraphicsCallLog {
 public:
  explicit SheetLog(Act::test::RecordingActGraphics& device) : GraphicsCallLog(device.Graphics()), device_(device) {
    previous_ = *Act::GetGraphicsRef();
    *Act::GetGraphicsRef() = this;
  }
  ~SheetLog() override { *Act::GetGraphicsRef() = previous_; }
  Act::ResourceHandle LoadTexture(const char* path) override {
    const std::string p = path ? path : "";
    if (p.find("sheets/") == std::string::npos) return {};
    loaded.push_back(p.substr(p.find("sheets/")));
    return device_.MakeTexture(64, 32).Get();
  }
  std::vector<std::string> loaded;

 private:
  Act::test::RecordingActGraphics& device_;
  Act::IGraphics* previous_ = nullptr;
};

const char* kAct = R"(act stName=map resolutionMs=50
layer layerID=1 stName=map resourceID=1
key beginFrame=0 activeLength=100 resourceID=1 layerX=5 layerY=6
layout Map2DLayout
chip chipID=1 left=0 top=0
chip chipID=2 left=20 top=0 rotation=90
resource ChipResource resourceID=1 stName=chips stChipFile=map.chip
resource ImageResource resourceID=2 stName=img
)";

TEST(ChipMapInPlayer, AttachesAtTheFirstFrameLoadsUsedSheetsAndDrawsTheQueueOnce) {
  Act::RegisterDocumentClasses();
  Act::RegisterLayoutClasses();
  Act::test::RecordingActGraphics device;
  ASSERT_TRUE(device.Ok());
  SheetLog log(device);
  ActTest::ScratchDir dir;
  std::vector<uint8_t> chips, act;
  std::string error;
  ASSERT_TRUE(
      qvact::BuildChips("version 1\nchip id=1 texture=4 width=8 height=4\nchip id=2 texture=4 left=8 width=8 height=4\n"
                        "texture id=4 path=sheets/a.png\ntexture id=5 path=sheets/b.png\n",
                        chips, error))
      << error;
  dir.Write("map.chip", std::string(chips.begin(), chips.end()));
  ASSERT_TRUE(qvact::BuildAct(kAct, "", act, error)) << error;

  auto* data = new Act::ActData;
  Act::MemoryFileIO in(std::span<const uint8_t>(act.data() + 12, act.size() - 12));
  ASSERT_TRUE(data->Load(&in, 1));
  auto controller = std::make_unique<Act::ActController>(data);
  data->LoadResources(dir.Path("").c_str());  // the image has no file: false, and no matter
  EXPECT_TRUE(log.loaded.empty());            // the chip file is read, no sheet yet

  ActTest::ScriptVM vm;
  {
    auto player = std::make_unique<Act::Player>(controller.get());
    Sqrat::Table table(vm.vm());
    ASSERT_EQ(player->Attach(table, false), S_OK);
    ASSERT_EQ(player->BeginStage(0), S_OK);
    for (auto& r : player->GetWorkingData()->resources)
      if (auto image = std::dynamic_pointer_cast<Act::ImageResource>(r)) image->texture = device.MakeTexture(16, 16);
    Act::SqratEx::LocalScript script(vm.vm());
    script.CompileString("map.BitBlt(1, 2, 4, 4, resource.img, 0, 0, 1, 1);", "test");
    script.Run(table);

    player->Update();
    player->PrepareRender();
    EXPECT_EQ(log.loaded, std::vector<std::string>{"sheets/a.dds"});  // chips use sheet 4 only
    device.ClearLog();
    log.calls.clear();
    ASSERT_EQ(player->Render(0, 0), S_OK);
    const auto draws = device.Draws();
    ASSERT_EQ(draws.size(), 3u);  // two chips, then the blit, once
    const auto chip = Act::test::RecordingActGraphics::SpriteVerticesOf(*draws[0]);
    EXPECT_FLOAT_EQ(chip[0].x, 5 - 0.5f);
    EXPECT_FLOAT_EQ(chip[0].y, 6 - 0.5f);
    const auto blit = Act::test::RecordingActGraphics::SpriteVerticesOf(*draws[2]);
    EXPECT_FLOAT_EQ(blit[0].x, 5 + 1 - 0.5f);
    EXPECT_FLOAT_EQ(blit[0].y, 6 + 2 - 0.5f);

    // Bound to the layer's scripts as "layout".
    Act::SqratEx::LocalScript count(vm.vm());
    count.CompileString("::chips <- map.layout.chipCount;", "test");
    count.Run(table);
    int n = 0;
    Sqrat::RootTable(vm.vm()).GetValue("chips", n);
    EXPECT_EQ(n, 2);
    player.reset();
  }
  controller.reset();
  data->Release();
}

}  // namespace
