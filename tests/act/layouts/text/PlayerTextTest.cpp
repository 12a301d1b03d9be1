// A text layer made by a player's CreateLayerString, driven by a script, with the layout's
// Update and Render called directly on the recording device (PlayerTextPixelTest draws the same
// text through the player).
#include <gtest/gtest.h>

#include "act/document/Player.h"
#include "act/layouts/registry/LayoutClasses.h"
#include "act/layouts/text/StringLayout.h"
#include "tests/act/document/PlayerScriptFixture.h"
#include "tests/act/document/PlayerStandIns.h"
#include "tests/act/layouts/RecordingActGraphics.h"
#include "tools/qvact/ActText.h"

namespace Act {
namespace {

TEST(PlayerText, CreateLayerStringShowsTaggedJapaneseText) {
  test::RecordingActGraphics device;  // the process-wide act graphics while it lives
  ASSERT_TRUE(device.Ok());
  qvact::RegisterActClasses();

  ActTest::LoadedAct act("act stName=main\n");
  ActTest::ScriptVM vm;
  {
    Player player(act.controller.get());
    Sqrat::Table table(vm.vm());
    ASSERT_TRUE(ActTest::Staged(player, table));
    auto run = [&](const std::string& code) { return ActTest::ScriptRuns(vm.vm(), table, code); };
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
    Sqrat::RootTable(vm.vm()).GetValue("size", size);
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
}

}  // namespace
}  // namespace Act
