// The demo's acts as packed: each loads as a document with its layers and
// layouts, the title's Japanese line is code page 932, no text reads the clock
// (plotSliceTime 0), and the nested "PRESS Z" act is stored by the path the
// game finds it under.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "act/document/ActData.h"
#include "act/document/ActFileResource.h"
#include "act/document/ImageResource.h"
#include "act/document/Layer.h"
#include "act/layouts/nested/ActLayout.h"
#include "act/layouts/registry/LayoutClasses.h"
#include "act/layouts/sprite/SpriteLayout.h"
#include "act/layouts/text/StringLayout.h"
#include "tests/act/layouts/RecordingActGraphics.h"

namespace Act {
namespace {

const std::filesystem::path kStage = QV_TEST_DEMO_STAGE;

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class DemoActs : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterDocumentClasses();
    RegisterLayoutClasses();
    ASSERT_TRUE(rec_.Ok());
  }
  void TearDown() override {
    for (ActData* act : loaded_) act->Release();
  }
  // The act file data/act/<name>.act; null (and a failure) when it does not load.
  ActData* Load(const std::string& name) {
    const std::vector<uint8_t> bytes = ReadBytes(kStage / "act" / (name + ".act"));
    EXPECT_GT(bytes.size(), 12u) << name;
    if (bytes.size() <= 12) return nullptr;
    auto* act = new ActData;
    loaded_.push_back(act);
    MemoryFileIO in(std::span<const uint8_t>(bytes.data() + 12, bytes.size() - 12));
    EXPECT_TRUE(act->Load(&in, 1)) << name;
    return act;
  }
  static Layer* Find(ActData* act, const std::string& name) {
    for (const auto& layer : act->layers)
      if (layer->stName == name) return layer.get();
    ADD_FAILURE() << "no layer " << name;
    return nullptr;
  }
  template <class T>
  static T* LayoutOf(ActData* act, const std::string& name) {
    Layer* layer = Find(act, name);
    if (!layer || layer->keyFrames.empty()) return nullptr;
    return dynamic_cast<T*>(layer->keyFrames[0]->layout.get());
  }
  // Every text layout of the act.
  static std::vector<StringLayout*> Texts(ActData* act) {
    std::vector<StringLayout*> out;
    for (const auto& layer : act->layers)
      for (const auto& key : layer->keyFrames)
        if (auto* text = dynamic_cast<StringLayout*>(key->layout.get())) out.push_back(text);
    return out;
  }

  test::RecordingActGraphics rec_;
  std::vector<ActData*> loaded_;
};

TEST_F(DemoActs, TitleHasItsLayersAndTheNestedPrompt) {
  ActData* title = Load("Title");
  ASSERT_NE(title, nullptr);
  EXPECT_NE(LayoutOf<SpriteLayout>(title, "background"), nullptr);
  EXPECT_NE(LayoutOf<SpriteLayout>(title, "character"), nullptr);
  EXPECT_NE(LayoutOf<ActLayout>(title, "pressz"), nullptr);
  EXPECT_NE(LayoutOf<StringLayout>(title, "version"), nullptr);
  auto* heading = LayoutOf<StringLayout>(title, "title");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->stText, "LUMIE");
  auto* subtitle = LayoutOf<StringLayout>(title, "subtitle");
  ASSERT_NE(subtitle, nullptr);
  // "クリスタルをあつめよう" in code page 932.
  EXPECT_EQ(subtitle->stText,
            "\x83\x4E\x83\x8A\x83\x58\x83\x5E\x83\x8B\x82\xF0\x82\xA0\x82\xC2\x82\xDF\x82\xE6\x82\xA4");

  std::vector<std::string> textures;
  ActFileResource* nested = nullptr;
  for (const auto& resource : title->resources) {
    if (auto* act = dynamic_cast<ActFileResource*>(resource.get()))
      nested = act;
    else if (auto* image = dynamic_cast<ImageResource*>(resource.get()))
      textures.push_back(image->stTextureName);
  }
  std::sort(textures.begin(), textures.end());
  EXPECT_EQ(textures, (std::vector<std::string>{"data/image/character.png", "data/image/title_bg.png"}));
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->stName, "pressz");
}

TEST_F(DemoActs, NestedActPathIsStoredRelativeToTheGame) {
  // Stored relative to the program's folder, whatever tree built it.
  const std::vector<uint8_t> bytes = ReadBytes(kStage / "act/Title.act");
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("data/act/PressZ"), std::string::npos);
  // The extension is stored apart (stFileExt) and joined on loading: a path that kept it
  // would be looked up as "PressZ.act.act".
  EXPECT_EQ(text.find("PressZ.act"), std::string::npos);
  EXPECT_EQ(text.find(kStage.parent_path().string()), std::string::npos);
  EXPECT_EQ(text.find(".."), std::string::npos);
}

TEST_F(DemoActs, PromptAndHudTextsNeverReadTheClock) {
  ActData* prompt = Load("PressZ");
  ActData* hud = Load("Hud");
  ActData* title = Load("Title");
  ASSERT_TRUE(prompt && hud && title);
  auto* press = LayoutOf<StringLayout>(prompt, "text");
  ASSERT_NE(press, nullptr);
  EXPECT_EQ(press->stText, "PRESS Z");
  auto* score = LayoutOf<StringLayout>(hud, "score");
  ASSERT_NE(score, nullptr);
  EXPECT_EQ(score->stText, "SCORE 0");
  for (ActData* act : {prompt, hud, title}) {
    const auto texts = Texts(act);
    EXPECT_FALSE(texts.empty()) << act->stName;
    for (StringLayout* text : texts) EXPECT_EQ(text->plotSliceTime, 0) << act->stName;
  }
}

}  // namespace
}  // namespace Act
