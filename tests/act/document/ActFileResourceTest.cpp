// Nested act resources and their descriptors: loading the nested act from a file (sizes,
// failures, an act that nests itself), staging it with the outer act, binding its player into
// the script VM stage after stage, copies, the saved records, and the render hooks.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "act/binding/MemoryFileIO.h"
#include "act/document/ActFileResource.h"
#include "act/document/Player.h"
#include "script/sqrat/LocalScript.h"
#include "tests/act/document/DrawingTestSupport.h"
#include "tests/act/document/PlayerStandIns.h"
#include "tests/act/document/ScriptTestSupport.h"
#include "tools/qvact/ActText.h"

namespace {

using Act::ActData;
using Act::ActFileResource;
using Act::ActFileResourceInfo;
using Act::E_FAIL;
using Act::Player;
using Act::S_OK;

using DocPtr = std::unique_ptr<Act::ActData, Act::ReleaseDeleter>;

// A 640 x 480 act with one green fill at (20, 30). (A layer needs a resource to play; a render
// target is one that loads without files.)
const char* kInner = R"(act stName=inner screenWidth=640 screenHeight=480 resolutionMs=10
layer layerID=1 stName=box resourceID=1
key beginFrame=0 activeLength=1000 layerX=20 layerY=30 resourceID=1
layout FillLayout width=8 height=8 color=-16711936 label=nested
resource RenderTarget resourceID=1 stName=rt image_width=8 image_height=8
)";

class NestedActTest : public ::testing::Test {
 protected:
  void SetUp() override { ActTest::RegisterDrawingTestClasses(); }
  void TearDown() override {
    players_.clear();
    docs_.clear();
    controllers_.clear();
  }

  // Writes the act a description builds as dir/name.act; the path without extension.
  std::string WriteAct(const std::string& name, const std::string& description) {
    const std::vector<uint8_t> bytes = ActTest::BuildActBytes(description);
    scratch_.Write(name + ".act", std::string(bytes.begin(), bytes.end()));
    return scratch_.Path(name);
  }
  // An act holding one nested act resource "nest" (id 1) that names base + ".act".
  static std::string Outer(const std::string& stName, const std::string& base, const std::string& more = "") {
    return "act stName=" + stName + " screenWidth=320 screenHeight=240 resolutionMs=10\n" +
           "resource ActFileResource resourceID=1 stName=nest stTextureName=shown\n" + "descriptor stFilePath=\"" +
           base + "\" stFileExt=act\n" + more;
  }
  // Reads an act file and loads its resources against the scratch folder; the load results.
  ActData& Load(const std::string& base, bool* loaded = nullptr, bool* resources = nullptr) {
    docs_.emplace_back(new ActData);
    ActData& doc = *docs_.back();
    const bool file = doc.LoadFile((base + ".act").c_str(), false);
    EXPECT_TRUE(file) << doc.LastError();
    const bool res = doc.LoadResources(scratch_.Path("").c_str());
    if (loaded) *loaded = file;
    if (resources) *resources = res;
    return doc;
  }
  static ActFileResource& Nest(ActData& doc) {
    auto* r = dynamic_cast<ActFileResource*>(doc.resources.at(0).get());
    EXPECT_NE(r, nullptr);
    return *r;
  }
  // A player of doc attached to the root table of the VM.
  Player& Attach(ActData& doc) {
    controllers_.push_back(std::make_unique<Act::ActController>(&doc));
    players_.push_back(std::make_unique<Player>(controllers_.back().get()));
    EXPECT_EQ(players_.back()->AttachVM(vm_.vm(), nullptr, false), S_OK);
    return *players_.back();
  }
  static ActFileResource& WorkingNest(Player& p) {
    auto* r = dynamic_cast<ActFileResource*>(p.GetWorkingData()->resources.at(0).get());
    EXPECT_NE(r, nullptr);
    return *r;
  }
  // root[name].pl as a player (null when it is not one).
  Player* RootPlayer(const char* name) {
    Sqrat::Object table = Sqrat::RootTable(vm_.vm()).GetSlot(name);
    if (table.GetType() != OT_TABLE) return nullptr;
    HSQUIRRELVM v = vm_.vm();
    const SQInteger top = sq_gettop(v);
    table.GetSlot("pl").Push();
    Player* player = nullptr;
    try {
      player = Sqrat::GetInstance<Player>(v, -1);
    } catch (const Sqrat::Exception&) {
    }
    sq_settop(v, top);
    return player;
  }

  ActTest::ScratchDir scratch_;
  ActTest::ScriptVM vm_;
  std::vector<std::unique_ptr<Player>> players_;
  std::vector<std::unique_ptr<Act::ActController>> controllers_;
  std::vector<DocPtr> docs_;
};

TEST_F(NestedActTest, LoadActSizesTheTargetToTheNestedScreen) {
  const std::string inner = WriteAct("inner", kInner);
  bool resources = false;
  ActData& outer = Load(WriteAct("outer", Outer("outer", inner)), nullptr, &resources);
  EXPECT_TRUE(resources);
  ActFileResource& nest = Nest(outer);
  EXPECT_EQ(nest.image_width, 640);
  EXPECT_EQ(nest.image_height, 480);
  EXPECT_EQ(nest.src_x, 0.0f);
  EXPECT_EQ(nest.src_y, 0.0f);
  EXPECT_EQ(nest.src_width, 640.0f);
  EXPECT_EQ(nest.src_height, 480.0f);
  ASSERT_NE(nest.GetPlayer(), nullptr);
  EXPECT_EQ(nest.GetPlayer()->GetRenderTarget(), nest.DrawTarget());
  EXPECT_EQ(nest.actInfo.GetWidth(), 640);
  EXPECT_EQ(nest.GetTextureName(), "shown");
  EXPECT_EQ(nest.actInfo.stFileExt, "act");
  EXPECT_EQ(nest.actInfo.stFilePath, inner);
}

TEST_F(NestedActTest, AMissingNestedActGivesA32x32TargetAndAStagingThatDoesNothingWithIt) {
  bool resources = true;
  ActData& outer = Load(WriteAct("outer", Outer("outer", scratch_.Path("absent"))), nullptr, &resources);
  EXPECT_FALSE(resources);
  ActFileResource& nest = Nest(outer);
  EXPECT_EQ(nest.image_width, 32);
  EXPECT_EQ(nest.image_height, 32);
  EXPECT_EQ(nest.GetPlayer(), nullptr);
  EXPECT_FALSE(nest.actInfo.actData);

  Player& p = Attach(outer);
  EXPECT_EQ(p.BeginStage(0), S_OK);
  EXPECT_EQ(WorkingNest(p).GetPlayer(), nullptr);
  EXPECT_EQ(p.Update(), S_OK);
  EXPECT_EQ(p.PrepareRender(), S_OK);
  EXPECT_EQ(p.Render(0, 0), S_OK);
  EXPECT_TRUE(Sqrat::RootTable(vm_.vm()).GetSlot("inner").IsNull());
}

TEST_F(NestedActTest, TheNestedActStartsAtZeroAndRunsOnTheOuterClock) {
  ActData& outer = Load(WriteAct("outer", Outer("outer", WriteAct("inner", kInner))));
  Player& p = Attach(outer);
  ASSERT_EQ(p.BeginStage(5000), S_OK);
  EXPECT_EQ(p.GetCurrentTime(), 5000);
  Player* nested = WorkingNest(p).GetPlayer();
  ASSERT_NE(nested, nullptr);
  EXPECT_NE(nested, Nest(outer).GetPlayer());  // the working copy plays its own
  EXPECT_TRUE(nested->IsStaged());
  EXPECT_EQ(nested->GetCurrentTime(), 0);
  EXPECT_EQ(nested->GetRenderTarget(), WorkingNest(p).DrawTarget());
  EXPECT_EQ(RootPlayer("inner"), nested);
  ASSERT_EQ(p.Update(), S_OK);
  EXPECT_EQ(nested->GetCurrentTime(), 5000);
  ASSERT_EQ(p.EndStage(), S_OK);
  EXPECT_FALSE(nested->IsStaged());
}

TEST_F(NestedActTest, ScriptsSeeTheResourceAsAnImageWithoutCapture) {
  ActData& outer = Load(WriteAct("outer", Outer("outer", WriteAct("inner", kInner))));
  Player& p = Attach(outer);
  ASSERT_EQ(p.BeginStage(0), S_OK);
  Act::SqratEx::LocalScript script(vm_.vm());
  script.CompileString(
      "local n = outer.resource.nest;"
      "::seen <- n.stName + \" \" + n.image_width + \"x\" + n.image_height + \" \" + n.src_width + \" \" + "
      "n.resourceID;"
      "n.SetCapture();",
      "test");
  script.Run(Sqrat::RootTable(vm_.vm()));
  std::string seen;
  Sqrat::RootTable(vm_.vm()).GetValue("seen", seen);
  EXPECT_EQ(seen, "nest 640x480 640 1");
  EXPECT_TRUE(WorkingNest(p).captureRequested.load());
  WorkingNest(p).OnPreRender();  // no back-buffer capture here: the request stays
  EXPECT_TRUE(WorkingNest(p).captureRequested.load());
  p.EndStage();
}

TEST_F(NestedActTest, StagingTheOuterActAgainPlaysTheNestedActAgain) {
  ActData& outer = Load(WriteAct("outer", Outer("outer", WriteAct("inner", kInner))));
  Player& p = Attach(outer);
  for (int stage = 0; stage < 3; ++stage) {
    SCOPED_TRACE(stage);
    ASSERT_EQ(p.BeginStage(0), S_OK);
    Player* nested = WorkingNest(p).GetPlayer();
    ASSERT_NE(nested, nullptr);
    // Each stage's copy takes over the table the copy before it was bound to.
    EXPECT_TRUE(nested->IsStaged());
    EXPECT_EQ(RootPlayer("inner"), nested);
    EXPECT_EQ(p.Update(), S_OK);
    ASSERT_EQ(p.EndStage(), S_OK);
  }
}

TEST_F(NestedActTest, TheTableOfAnotherLiveActIsNotTakenOverButThatOfAGoneOneIs) {
  const std::string inner = WriteAct("inner", kInner);
  ActData& other = Load(inner);  // the same act file, played by an unrelated player
  auto otherController = std::make_unique<Act::ActController>(&other);
  auto otherPlayer = std::make_unique<Player>(otherController.get());
  ASSERT_EQ(otherPlayer->AttachVM(vm_.vm(), nullptr, false), S_OK);

  ActData& outer = Load(WriteAct("outer", Outer("outer", inner)));
  Player& p = Attach(outer);
  ASSERT_EQ(p.BeginStage(0), S_OK);
  Player* nested = WorkingNest(p).GetPlayer();
  ASSERT_NE(nested, nullptr);
  EXPECT_FALSE(nested->IsStaged());  // its attach was refused
  EXPECT_EQ(RootPlayer("inner"), otherPlayer.get());
  Sqrat::Table resources(p.GetActTable().GetSlot("resource"));
  EXPECT_EQ(WorkingNest(p).BindToTable(resources, "again"), E_FAIL);
  EXPECT_FALSE(resources.GetSlot("again").IsNull());  // the slot stays set
  ASSERT_EQ(p.EndStage(), S_OK);

  otherPlayer.reset();
  ASSERT_EQ(p.BeginStage(0), S_OK);
  EXPECT_TRUE(WorkingNest(p).GetPlayer()->IsStaged());
  EXPECT_EQ(RootPlayer("inner"), WorkingNest(p).GetPlayer());
  p.EndStage();
}

TEST_F(NestedActTest, AnActThatNestsItselfLoadsWithTheNestingRefused) {
  // Directly, and through another act.
  const std::string self = scratch_.Path("self");
  WriteAct("self", Outer("self", self));
  bool loaded = false, resources = true;
  ActFileResource& nest = Nest(Load(self, &loaded, &resources));
  EXPECT_TRUE(loaded);
  EXPECT_FALSE(resources);
  EXPECT_EQ(nest.GetPlayer(), nullptr);
  EXPECT_EQ(nest.image_width, 32);

  WriteAct("a", Outer("a", scratch_.Path("b")));
  WriteAct("b", Outer("b", scratch_.Path("a")));
  EXPECT_EQ(Nest(Load(scratch_.Path("a"))).GetPlayer(), nullptr);

  // A descriptor loaded on its own refuses the act's second appearance; a spelling with other
  // letter case and separators names the same file.
  ActFileResourceInfo info;
  info.stFilePath = self;
  info.stFileExt = "act";
  EXPECT_FALSE(info.Load(nullptr, true));
  EXPECT_FALSE(info.actData);
  {
    ActFileResourceInfo::LoadingScope outerScope(scratch_.Path("Inner.ACT"));
    ASSERT_TRUE(outerScope.Accepted());
    ActFileResourceInfo::LoadingScope again(scratch_.Path("inner"));
    EXPECT_FALSE(again.Accepted());
    info.stFilePath = WriteAct("inner", kInner);
    EXPECT_FALSE(info.Load(nullptr, true));
  }
  EXPECT_TRUE(info.Load(nullptr, true));
}

TEST_F(NestedActTest, OneLoadReadsABoundedNumberOfNestedActs) {
  using Budget = ActFileResourceInfo::LoadBudget;
  // Ten files, each naming the next twice: every reference loads its own copy, so without a
  // bound the first would read 2 + 4 + ... + 512 = 1022 nested acts.
  const int files = 10;
  for (int i = files - 1; i >= 0; --i) {
    const std::string name = "n" + std::to_string(i);
    const std::string next = scratch_.Path("n" + std::to_string(i + 1));
    if (i + 1 == files) {
      WriteAct(name, kInner);
      continue;
    }
    WriteAct(name, Outer(name, next,
                         "resource ActFileResource resourceID=2 stName=twice stTextureName=shown\n"
                         "descriptor stFilePath=\"" +
                             next + "\" stFileExt=act\n"));
  }
  bool loaded = false, resources = true;
  ActData& doubled = Load(scratch_.Path("n0"), &loaded, &resources);
  EXPECT_FALSE(resources);
  EXPECT_EQ(Budget::ActsRead(), ActFileResourceInfo::kMaxActsPerLoad);
  EXPECT_NE(doubled.LastError().find("more than 256 nested acts"), std::string::npos) << doubled.LastError();
  EXPECT_EQ(Nest(doubled).image_width, 32);  // its subtree passes the bound: the nest failed

  // A tree of a reasonable size loads whole, its count starting afresh.
  ActData& small = Load(scratch_.Path("n6"), &loaded, &resources);
  EXPECT_TRUE(resources);
  EXPECT_EQ(Budget::ActsRead(), 2 + 4 + 8);
  EXPECT_EQ(small.LastError(), "");

  // An act naming another K times, which names itself K times: K copies of K resources each.
  const int k = 200;
  std::string self = Outer("self", scratch_.Path("self"));
  std::string top = Outer("top", scratch_.Path("self"));
  for (int i = 2; i <= k; ++i) {
    const std::string again = "resource ActFileResource resourceID=" + std::to_string(i) +
                              " stName=r stTextureName=shown\ndescriptor stFilePath=\"" + scratch_.Path("self") +
                              "\" stFileExt=act\n";
    self += again;
    top += again;
  }
  WriteAct("self", self);
  WriteAct("top", top);
  ActData& squared = Load(scratch_.Path("top"), &loaded, &resources);
  EXPECT_FALSE(resources);
  EXPECT_LE(Budget::ResourcesRead(), ActFileResourceInfo::kMaxResourcesPerLoad + k);
  EXPECT_LT(Budget::ActsRead(), k);
  EXPECT_NE(squared.LastError().find("resources"), std::string::npos) << squared.LastError();
}

TEST_F(NestedActTest, DescriptorLoadUnloadAndAssign) {
  const std::string inner = WriteAct("inner", kInner);
  ActFileResourceInfo failed;
  failed.stFilePath = scratch_.Path("absent");
  failed.stFileExt = "act";
  EXPECT_FALSE(failed.Load(nullptr, true));
  EXPECT_EQ(failed.GetWidth(), 0);

  // Assign from a descriptor without document: none here either, whatever was held.
  ActFileResourceInfo copy;
  copy.stFilePath = inner;
  copy.stFileExt = "act";
  ASSERT_TRUE(copy.Load(nullptr, true));
  copy.Assign(failed);
  EXPECT_FALSE(copy.actData);
  EXPECT_FALSE(copy.controller);
  EXPECT_FALSE(copy.player);
  EXPECT_EQ(copy.stFilePath, failed.stFilePath);

  // A relative path against the base folder, which is also the prefix dropped again.
  ActFileResourceInfo loaded;
  loaded.stFilePath = "inner";
  loaded.stFileExt = "act";
  loaded.resourceID = 7;
  ASSERT_TRUE(loaded.Load(scratch_.Path("").c_str(), false));
  EXPECT_EQ(loaded.stFilePath, inner);
  EXPECT_EQ(loaded.GetHeight(), 480);
  ASSERT_TRUE(loaded.player);
  EXPECT_EQ(loaded.player->GetVM(), nullptr);

  copy.Assign(loaded);
  EXPECT_EQ(copy.resourceID, 7u);
  ASSERT_TRUE(copy.actData && copy.player);
  EXPECT_NE(copy.actData, loaded.actData);  // a working copy of its own
  EXPECT_EQ(copy.controller->GetData(), copy.actData.get());
  EXPECT_EQ(copy.GetWidth(), 640);

  // Without reload a loaded descriptor keeps its act, even when the file has gone.
  std::filesystem::remove(inner + ".act");
  const ActData* before = loaded.actData.get();
  EXPECT_TRUE(loaded.Load(nullptr, false));
  EXPECT_EQ(loaded.actData.get(), before);
  EXPECT_FALSE(loaded.Load(nullptr, true));
  EXPECT_FALSE(loaded.actData);

  EXPECT_TRUE(copy.Unload());
  EXPECT_FALSE(copy.actData || copy.controller || copy.player);
  EXPECT_TRUE(copy.Unload());

  // An empty extension asks for a path ending in ".".
  const std::vector<uint8_t> bytes = ActTest::BuildActBytes(kInner);
  scratch_.Write("dotted.", std::string(bytes.begin(), bytes.end()));
  ActFileResourceInfo dotted;
  dotted.stFilePath = scratch_.Path("dotted");
  EXPECT_TRUE(dotted.Load(nullptr, true));
}

TEST_F(NestedActTest, CopiesShareTheTextureButPlayTheirOwnAct) {
  ActData& outer = Load(WriteAct("outer", Outer("outer", WriteAct("inner", kInner))));
  ActFileResource& nest = Nest(outer);
  std::shared_ptr<Act::Resource> cloned = nest.Clone();
  auto& copy = static_cast<ActFileResource&>(*cloned);
  ASSERT_NE(copy.GetPlayer(), nullptr);
  EXPECT_NE(copy.GetPlayer(), nest.GetPlayer());
  EXPECT_EQ(copy.GetPlayer()->GetRenderTarget(), copy.DrawTarget());
  EXPECT_EQ(copy.CurrentTexture().Cell(), nest.CurrentTexture().Cell());
  EXPECT_EQ(copy.DrawTarget()->CurrentTexture().Cell(), nest.CurrentTexture().Cell());
  EXPECT_EQ(copy.image_width, 640);
  cloned->DetachSelf();

  ActData& broken = Load(WriteAct("broken", Outer("broken", scratch_.Path("absent"))));
  std::shared_ptr<Act::Resource> empty = Nest(broken).Clone();
  EXPECT_EQ(static_cast<ActFileResource&>(*empty).GetPlayer(), nullptr);
  empty->OnBeginStage(0);
  empty->OnUpdate(100);
  empty->OnPrepareRender();
  empty->OnPreRender();
  empty->OnEndStage();
  empty->DetachSelf();
}

TEST_F(NestedActTest, TheRecordsRoundTripThroughTheActWriterAndDumper) {
  const std::string inner = WriteAct("inner", kInner);
  const std::vector<uint8_t> bytes = ActTest::BuildActBytes(Outer("outer", inner));
  std::string text, error;
  ASSERT_TRUE(qvact::DumpAct(bytes, text, error)) << error;
  EXPECT_NE(text.find("resource ActFileResource"), std::string::npos) << text;
  EXPECT_NE(text.find("descriptor resourceID=0 stFileExt=act stFilePath=" + inner + "\n"), std::string::npos) << text;
  std::vector<uint8_t> again;
  ASSERT_TRUE(qvact::BuildAct(text, "", again, error)) << error;
  EXPECT_EQ(again, bytes);

  // A descriptor line needs a resource that has one.
  EXPECT_FALSE(qvact::BuildAct("act\ndescriptor stFileExt=act\n", "", again, error));
  EXPECT_FALSE(qvact::BuildAct("act\nresource ImageResource\ndescriptor stFileExt=act\n", "", again, error));

  // The resource record cut inside its descriptor does not load.
  ActFileResource made;
  made.actInfo.stFilePath = inner;
  made.actInfo.stFileExt = "act";
  Act::MemoryFileIO out;
  ASSERT_TRUE(made.Save(&out));
  const std::vector<uint8_t> whole = out.Bytes();
  for (auto& [key, binder] : Act::GetBinderRegistry()) binder->ClearReadPlan();
  for (size_t cut : {whole.size(), whole.size() - 1}) {
    std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    Act::MemoryFileIO in(part);
    std::shared_ptr<Act::Resource> loaded = (new ActFileResource)->SelfRef();
    const bool ok = loaded->Load(&in, 1);
    EXPECT_EQ(ok, cut == whole.size());
    if (ok) {
      EXPECT_EQ(static_cast<ActFileResource&>(*loaded).actInfo.stFilePath, inner);
      EXPECT_FALSE(static_cast<ActFileResource&>(*loaded).autoSourceRect);
    }
    loaded->DetachSelf();
  }
  Act::MemoryFileIO in(whole);
  ActFileResource v2;
  EXPECT_FALSE(v2.Load(&in, 2));
}

class NestedActDrawing : public NestedActTest {
 protected:
  void SetUp() override {
    NestedActTest::SetUp();
    ASSERT_TRUE(rec_.Ok());
    log_ = std::make_unique<ActTest::FullCallLog>(rec_.Graphics());
    *Act::GetGraphicsRef() = log_.get();
    ActTest::FillLayout::notes = &log_->calls;
  }
  void TearDown() override {
    ActTest::FillLayout::notes = nullptr;
    NestedActTest::TearDown();
    *Act::GetGraphicsRef() = &rec_.Graphics();
    log_.reset();
  }
  size_t Count(const std::string& call) const {
    return static_cast<size_t>(std::count(log_->calls.begin(), log_->calls.end(), call));
  }

  Act::test::RecordingActGraphics rec_;
  std::unique_ptr<ActTest::FullCallLog> log_;
};

TEST_F(NestedActDrawing, TheNestedActIsPreparedWithTheOuterActAndRenderedIntoItsTarget) {
  ActData& outer = Load(WriteAct("outer", Outer("outer", WriteAct("inner", kInner))));
  Player& p = Attach(outer);
  ASSERT_EQ(p.BeginStage(0), S_OK);
  ASSERT_EQ(p.Update(), S_OK);
  log_->calls.clear();
  // The nested layouts update in the outer prepare step, inside the loop's lock...
  ASSERT_EQ(p.PrepareRender(), S_OK);
  EXPECT_EQ(Count("Update nested"), 1u);
  EXPECT_EQ(Count("Render nested 20 30"), 0u);
  // ...and the outer render only draws, into the nested target, which it puts back.
  log_->calls.clear();
  ASSERT_EQ(p.Render(0, 0), S_OK);
  EXPECT_EQ(Count("Update nested"), 0u);
  EXPECT_EQ(Count("Render nested 20 30"), 1u);
  const auto render = std::find(log_->calls.begin(), log_->calls.end(), "Render nested 20 30");
  const auto setTarget = std::find(log_->calls.begin(), render, "SetRenderTarget 0 tex");
  EXPECT_NE(setTarget, render);
  EXPECT_NE(std::find(render, log_->calls.end(), "SetRenderTarget 0 none"), log_->calls.end());
  p.EndStage();
}

TEST_F(NestedActDrawing, NestedRendersDeeperThanTheLimitAreRefused) {
  ActData& outer = Load(WriteAct("outer", Outer("outer", WriteAct("inner", kInner))));
  Player& p = Attach(outer);
  ASSERT_EQ(p.BeginStage(0), S_OK);
  ASSERT_EQ(p.PrepareRender(), S_OK);
  log_->calls.clear();
  {
    std::vector<std::unique_ptr<Act::NestedRenderScope>> deep;
    for (int i = 0; i < Act::NestedRenderScope::kMaxDepth; ++i)
      deep.push_back(std::make_unique<Act::NestedRenderScope>());
    EXPECT_TRUE(deep.back()->Allowed());
    p.Render(0, 0);
    EXPECT_EQ(Count("Render nested 20 30"), 0u);
  }
  p.Render(0, 0);
  EXPECT_EQ(Count("Render nested 20 30"), 1u);
  p.EndStage();
}

// The update thread stages, updates and restages the outer act under the game loop's lock while
// the draw thread prepares (inside that lock) and renders (outside it): the nested player is
// prepared only where no script runs, and each stage's copy draws.
TEST_F(NestedActDrawing, UpdatesAndDrawsOnTwoThreads) {
  ActData& outer = Load(WriteAct("outer", Outer("outer", WriteAct("inner", kInner))));
  Player& p = Attach(outer);
  ASSERT_EQ(p.BeginStage(0), S_OK);
  std::mutex loopLock;
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  ActTest::FillLayout::notes = nullptr;  // the log is single-threaded
  *Act::GetGraphicsRef() = &rec_.Graphics();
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
      if (i % 37 == 0) {
        p.EndStage();
        ASSERT_EQ(p.BeginStage(0), S_OK);
        ASSERT_TRUE(WorkingNest(p).GetPlayer()->IsStaged());
      }
    }
    // A lock taken again at once can keep the draw thread out for the whole run: each
    // stage waits for a frame drawn from it.
    if (i % 37 == 0) {
      const int seen = frames.load();
      while (frames.load() == seen) std::this_thread::yield();
    }
  }
  stop.store(true);
  draw.join();
  EXPECT_GT(frames.load(), 0);
  EXPECT_EQ(WorkingNest(p).GetPlayer()->GetCurrentTime(), 2990);
}

}  // namespace
