// A text layer made by a player's CreateLayerString, driven by a script, with the layout's
// Update and Render called directly on the recording device (PlayerTextPixelTest draws the same
// text through the player).
#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "act/document/ActController.h"
#include "act/document/ActData.h"
#include "act/document/Player.h"
#include "act/layouts/registry/LayoutClasses.h"
#include "act/layouts/text/StringLayout.h"
#include "script/sqrat/LocalScript.h"
#include "tests/act/layouts/RecordingActGraphics.h"
#include "tools/qvact/ActText.h"

namespace Act {
namespace {

TEST(PlayerText, CreateLayerStringShowsTaggedJapaneseText) {
  test::RecordingActGraphics device;  // the process-wide act graphics while it lives
  ASSERT_TRUE(device.Ok());
  qvact::RegisterActClasses();

  std::vector<std::uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(qvact::BuildAct("act stName=main\n", "", bytes, error)) << error;
  auto* data = new ActData;
  MemoryFileIO in(std::span<const std::uint8_t>(bytes.data() + 12, bytes.size() - 12));
  ASSERT_TRUE(data->Load(&in, 1));
  auto controller = std::make_unique<ActController>(data);

  HSQUIRRELVM vm = sq_open(1024);
  {
    Player player(controller.get());
    Sqrat::Table table(vm);
    ASSERT_EQ(player.Attach(table, false), S_OK);
    ASSERT_EQ(player.BeginStage(0), S_OK);
    auto run = [&](const std::string& code) {
      try {
        SqratEx::LocalScript script(vm);
        script.CompileString(code, "test");
        script.Run(table);
        return true;
      } catch (const Sqrat::Exception& e) {
        ADD_FAILURE() << e.Message();
        return false;
      }
    };
    // 赤\c[255,0,0]字 in code page 932.
    // The act table's "t" is the layer's own instance, which carries "layout".
    ASSERT_TRUE(
        run("pl.CreateLayerString(\"t\", false); t.layout.fontHeight = 24;"
            "t.layout.PushBack(\"\\x90\\xD4\\\\c[255,0,0]\\x8E\\x9A\");"));
    std::shared_ptr<Layer> layer = player.GetLayer(0);
    ASSERT_TRUE(layer);
    auto* layout = dynamic_cast<StringLayout*>(player.GetActiveLayout(0));
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->fontHeight, 24);

    // The player's prepare and draw steps, by hand.
    ASSERT_EQ(layout->Update(), S_OK);
    ASSERT_EQ(layout->Cache().Tokens().size(), 2u);
    for (const TextToken& token : layout->Cache().Tokens()) EXPECT_EQ(token.height, 24);
    EXPECT_EQ(layout->WorkingFormat().colorR, 255);
    EXPECT_EQ(layout->Cache().Entries().size(), 2u);
    device.ClearLog();
    ASSERT_EQ(layout->Render(0, 0), S_OK);
    EXPECT_EQ(device.Draws().size(), 2u);
    ASSERT_TRUE(run("::size <- t.width + \"x\" + t.height;"));
    std::string size;
    Sqrat::RootTable(vm).GetValue("size", size);
    EXPECT_EQ(size, "48x24");

    // The same text again rasterises nothing: the page's packer stays where it was.
    const int packX = layout->Cache().Pages().front()->packX;
    // (The layer's alias writes colorR alone; the layout's setter would also change colorR2,
    // which is part of the glyph key.)
    ASSERT_TRUE(run("t.colorR = 0; t.layout.SetText(\"\\x90\\xD4\\\\c[255,0,0]\\x8E\\x9A\");"));
    ASSERT_EQ(layout->Update(), S_OK);
    EXPECT_EQ(layout->Cache().Tokens().size(), 2u);
    EXPECT_EQ(layout->Cache().Entries().size(), 2u);
    EXPECT_EQ(layout->Cache().Pages().front()->packX, packX);
    player.EndStage();
  }
  sq_close(vm);
  controller.reset();
  data->Release();
}

}  // namespace
}  // namespace Act
