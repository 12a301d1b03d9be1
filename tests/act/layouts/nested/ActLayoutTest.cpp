// The nested act layout on the recording device: where and into what it draws the nested
// player, what it refuses, its record and its script binding.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "act/binding/MemoryFileIO.h"
#include "act/layouts/nested/ActLayout.h"
#include "act/layouts/registry/LayoutClasses.h"
#include "script/sqrat/LocalScript.h"
#include "tests/act/document/DrawingTestSupport.h"
#include "tests/act/layouts/nested/NestedActs.h"

namespace {

using Act::ActLayout;
using Act::E_FAIL;
using Act::E_INVALIDARG;
using Act::S_OK;

// A 640 x 480 act with one fill at (20, 30) (its layer plays because it has a resource).
const char* kInner = R"(act stName=inner screenWidth=640 screenHeight=480 resolutionMs=10
layer layerID=1 stName=box resourceID=1
key beginFrame=0 activeLength=1000 layerX=20 layerY=30 resourceID=1
layout FillLayout width=8 height=8 color=-16711936 label=nested
resource RenderTarget resourceID=1 stName=rt image_width=8 image_height=8
)";

// Layer "show" (at 100, 50) shows the nested act through an act layout; layer "image" tries
// the same on an image resource.
std::string Outer(const std::string& inner) {
  return "act stName=outer resolutionMs=10\n"
         "layer layerID=1 stName=show resourceID=1\n"
         "key beginFrame=0 activeLength=1000 resourceID=1 layerX=100 layerY=50\n"
         "layout ActLayout\n"
         "layer layerID=2 stName=image resourceID=2\n"
         "key beginFrame=0 activeLength=1000 resourceID=2\n"
         "layout ActLayout\n"
         "resource ActFileResource resourceID=1 stName=nest\n"
         "descriptor stFilePath=\"" +
         inner +
         "\" stFileExt=act\n"
         "resource ImageResource resourceID=2 stName=img stTextureName=absent.png\n";
}

class ActLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ActTest::RegisterDrawingTestClasses();
    Act::RegisterLayoutClasses();
    ASSERT_TRUE(rec.Ok());
    log = std::make_unique<ActTest::FullCallLog>(rec.Graphics());
    *Act::GetGraphicsRef() = log.get();
    ActTest::FillLayout::notes = &log->calls;
  }
  void TearDown() override {
    ActTest::FillLayout::notes = nullptr;
    acts.reset();
    *Act::GetGraphicsRef() = &rec.Graphics();
    log.reset();
  }
  // The outer act staged, updated and prepared once.
  Act::Player& Staged() {
    Act::Player& p = acts->Stage(acts->Load(acts->Write("outer", Outer(acts->Write("inner", kInner)))));
    EXPECT_EQ(p.Update(), S_OK);
    p.PrepareRender();
    return p;
  }
  static ActLayout& LayoutOf(Act::Player& p, int index) {
    return static_cast<ActLayout&>(*p.GetWorkingData()->layers.at(size_t(index))->keyFrames.at(0)->layout);
  }
  // "layout" in the layer's script table and in its instance is the layout of its first key frame.
  void ExpectBound(Act::Player& p, int index) {
    HSQUIRRELVM v = acts->vm.vm();
    const SQInteger top = sq_gettop(v);
    const std::shared_ptr<Act::Layer>& layer = p.GetWorkingData()->layers.at(size_t(index));
    std::shared_ptr<Sqrat::Object> table = layer->GetScriptTable();
    ASSERT_TRUE(table);
    for (const Sqrat::Object* holder : {table.get(), &layer->scriptObject}) {
      const Sqrat::Object slot = holder->GetSlot("layout");
      ASSERT_FALSE(slot.IsNull());
      slot.Push();
      EXPECT_EQ(Sqrat::GetInstance<ActLayout>(v, -1), &LayoutOf(p, index));
      sq_settop(v, top);
    }
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> out = log->calls;
    log->calls.clear();
    return out;
  }
  bool Has(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  Act::test::RecordingActGraphics rec;
  std::unique_ptr<ActTest::FullCallLog> log;
  std::unique_ptr<ActTest::NestedActs> acts = std::make_unique<ActTest::NestedActs>();
};

TEST_F(ActLayoutTest, DrawsTheNestedActAtTheLayerWhateverRenderIsGiven) {
  Act::Player& p = Staged();
  ActLayout& layout = LayoutOf(p, 0);
  EXPECT_EQ(layout.worldX, 100.0f);
  EXPECT_EQ(layout.worldY, 50.0f);
  Act::Player* nested = ActTest::NestedActs::Resource<Act::ActFileResource>(p, "nest")->GetPlayer();
  ASSERT_NE(nested, nullptr);
  const std::shared_ptr<Act::RenderTarget> own = nested->GetRenderTarget();
  ASSERT_TRUE(own);

  Calls();
  ASSERT_EQ(layout.Render(0, 0), S_OK);
  const std::vector<std::string> first = Calls();
  ASSERT_EQ(layout.Render(50, 50), S_OK);
  EXPECT_EQ(Calls(), first);
  EXPECT_TRUE(Has(first, "Render nested 120 80"));
  EXPECT_TRUE(Has(first, "FillRect 120 80 128 88"));
  // Into the current target: neither its own target is set nor its canvas cleared.
  for (const std::string& call : first) {
    EXPECT_EQ(call.rfind("SetRenderTarget", 0), std::string::npos) << call;
    EXPECT_EQ(call.rfind("Clear", 0), std::string::npos) << call;
  }
  EXPECT_EQ(nested->GetRenderTarget(), own);

  // A player that had no target has none afterwards.
  nested->SetRenderTarget(nullptr);
  EXPECT_EQ(layout.Render(0, 0), S_OK);
  EXPECT_EQ(nested->GetRenderTarget(), nullptr);
  nested->SetRenderTarget(own);

  // The outer frame shows it twice: rendered into the resource's target, and by the layout.
  Calls();
  EXPECT_EQ(p.Render(0, 0), E_FAIL);  // the image layer's layout fails
  const std::vector<std::string> frame = Calls();
  EXPECT_TRUE(Has(frame, "Render nested 20 30"));
  EXPECT_TRUE(Has(frame, "Render nested 120 80"));
  EXPECT_EQ(nested->GetRenderTarget(), own);
}

TEST_F(ActLayoutTest, RefusesWhatIsNoNestedActOrTooDeep) {
  Act::Player& p = Staged();
  ActLayout& image = LayoutOf(p, 1);
  Calls();
  EXPECT_EQ(image.Update(), E_FAIL);
  EXPECT_EQ(image.Render(0, 0), E_FAIL);
  EXPECT_TRUE(Calls().empty());

  ActLayout& layout = LayoutOf(p, 0);
  {
    std::vector<std::unique_ptr<Act::NestedRenderScope>> open;
    for (int i = 0; i < Act::NestedRenderScope::kMaxDepth; ++i)
      open.push_back(std::make_unique<Act::NestedRenderScope>());
    EXPECT_EQ(layout.Render(0, 0), E_FAIL);
    EXPECT_FALSE(Has(Calls(), "Render nested 120 80"));
  }
  EXPECT_EQ(layout.Render(0, 0), S_OK);

  // An invisible layer: nothing happens and nothing fails.
  p.GetWorkingData()->layers[0]->visible = false;
  Calls();
  EXPECT_EQ(layout.Update(), S_OK);
  EXPECT_EQ(layout.Render(0, 0), S_OK);
  EXPECT_TRUE(Calls().empty());
  p.GetWorkingData()->layers[0]->visible = true;

  // A copy has no layer until it is given one; the position recorded stays on failure.
  std::shared_ptr<Act::LayerLayout> copy = layout.Clone();
  EXPECT_EQ(copy->Update(), E_FAIL);
  EXPECT_EQ(copy->Render(0, 0), E_FAIL);
  EXPECT_EQ(copy->SetLayer(nullptr), E_FAIL);
  EXPECT_EQ(copy->SetLayer(p.GetWorkingData()->layers[0]), S_OK);
  EXPECT_EQ(copy->Update(), S_OK);
  EXPECT_EQ(static_cast<ActLayout&>(*copy).worldX, 100.0f);
  p.GetWorkingData()->layers[0]->resource.reset();
  EXPECT_EQ(copy->Update(), E_FAIL);
  EXPECT_EQ(static_cast<ActLayout&>(*copy).worldX, 100.0f);
  EXPECT_EQ(copy->Render(0, 0), E_FAIL);
}

TEST_F(ActLayoutTest, RecordAndScriptClass) {
  ActLayout layout;
  Act::MemoryFileIO out;
  ASSERT_TRUE(layout.Save(&out));
  for (const char* key : {"ActLayout", ".?AVCActLayout@@"}) {
    Act::ISerializable* made = Act::CreateObjectByName(key);
    ASSERT_NE(dynamic_cast<ActLayout*>(made), nullptr) << key;
    Act::MemoryFileIO in(out.Bytes());
    EXPECT_TRUE(made->Load(&in, 1));
    Act::MemoryFileIO again(out.Bytes());
    EXPECT_FALSE(made->Load(&again, 2));
    made->Release();
  }

  EXPECT_EQ(ActLayout::RegisterScriptClass(nullptr), E_INVALIDARG);
  Act::Player& p = Staged();
  // Bound at staging: "layout" in the layer's table is this layout; it has no members.
  ExpectBound(p, 0);
  EXPECT_EQ(Sqrat::RootTable(acts->vm.vm()).GetSlot("ActLayout").IsNull(), true);
}

TEST_F(ActLayoutTest, AHiddenLayerIsBoundAsWell) {
  std::string outer = Outer(acts->Write("inner", kInner));
  outer.replace(outer.find("stName=show"), 11, "stName=show visible=0");
  const std::string firstLayout = "layout ActLayout\n";
  outer.insert(outer.find(firstLayout) + firstLayout.size(),
               "script <<END\nfunction HasLayout() { return layout != null; }\nEND\n");
  Act::Player& p = acts->Stage(acts->Load(acts->Write("outer", outer)));
  ASSERT_FALSE(p.GetWorkingData()->layers[0]->visible);
  ExpectBound(p, 0);
  // The layer's own script sees it, so showing the layer later needs no new binding.
  const std::shared_ptr<Sqrat::Object> table = p.GetWorkingData()->layers[0]->GetScriptTable();
  ASSERT_TRUE(table);
  Act::SqratEx::LocalScript script(acts->vm.vm());
  script.CompileString("::hasLayout <- HasLayout();", "test");
  script.Run(*table);
  bool hasLayout = false;
  ASSERT_TRUE(Sqrat::RootTable(acts->vm.vm()).GetValue("hasLayout", hasLayout));
  EXPECT_TRUE(hasLayout);
}

// The update thread runs and restages the outer act under the game loop's lock while the draw
// thread prepares inside it and renders outside it, the layout drawing the nested player there.
TEST_F(ActLayoutTest, DrawsWhileTheOuterActIsUpdatedAndRestagedOnAnotherThread) {
  Act::Player& p = Staged();
  ActTest::FillLayout::notes = nullptr;  // the log is single-threaded
  *Act::GetGraphicsRef() = &rec.Graphics();
  std::mutex loopLock;
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::thread draw([&] {
    while (!stop.load()) {
      {
        std::lock_guard<std::mutex> loop(loopLock);
        p.PrepareRender();
      }
      p.Render(0, 0);
      frames.fetch_add(1);
    }
  });
  for (int i = 0; i < 300; ++i) {
    {
      std::lock_guard<std::mutex> loop(loopLock);
      p.SetCurrentTime(i * 10);
      p.Update();
      if (i % 41 == 0) {
        p.EndStage();
        ASSERT_EQ(p.BeginStage(0), S_OK);
      }
    }
    if (i % 41 == 0) {
      // Let the draw thread in after each restage: a busy machine can keep it
      // off the loop lock for the whole run.
      const int drawn = frames.load();
      while (frames.load() == drawn) std::this_thread::yield();
    }
  }
  stop.store(true);
  draw.join();
  EXPECT_GT(frames.load(), 0);
  Act::Player* nested = ActTest::NestedActs::Resource<Act::ActFileResource>(p, "nest")->GetPlayer();
  EXPECT_EQ(nested->GetRenderTarget(), ActTest::NestedActs::Resource<Act::ActFileResource>(p, "nest")->DrawTarget());
}

}  // namespace
