// The player's staging, act time, update, sleep, suspension and retiring of deleted layers, over
// acts built by qvact.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "act/document/Player.h"
#include "tests/act/document/PlayerScriptFixture.h"
#include "tests/act/document/PlayerStandIns.h"

namespace {

using Act::E_FAIL;
using Act::Player;
using Act::S_OK;

// Root with a child; key frames 0-9 and 10-19 of 50 ms frames; one image resource.
const char* kTreeAct = R"(act stName=main resolutionMs=50 loop=true
global <<END
updates <- 0;
function Init() { ran.append("init:global"); }
function Update() { updates++; }
END
layer layerID=1 stName=root resourceID=1
key beginFrame=0 activeLength=10 resourceID=1 layerX=5
layout StringLayout alpha=0.5 label=first
key beginFrame=10 activeLength=10 resourceID=1 layerX=25 layerY=7
layout StringLayout alpha=0.25 label=second
script <<END
ran.append("root");
function Init() { ran.append("init:root"); }
END
layer layerID=2 parentID=1 stName=child
script <<END
ran.append("child");
function Init() { ran.append("init:child"); }
END
resource ImageResource resourceID=1 stName=picture stTextureName=img/a.png
)";

std::string WithHead(const std::string& act, const std::string& body) { return act + "\n" + body; }

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { ActTest::RegisterPlayerTestClasses(); }

  // Runs code with table as `this`; false on a compile or run-time error.
  bool Run(const Sqrat::Object& table, const std::string& code) { return ActTest::RunScript(vm.vm(), table, code); }
  // The value of expression, run with table as `this`, as text ("error" when it fails).
  std::string Eval(const Sqrat::Object& table, const std::string& expression) {
    return ActTest::EvalScript(vm.vm(), table, expression);
  }
  // A table of the test's own as the act table, with `ran` for the scripts to record into.
  Sqrat::Table ActTable() {
    Sqrat::Table t(vm.vm());
    t.SetValue("ran", Sqrat::Array(vm.vm()));
    return t;
  }

  ActTest::ScriptVM vm;
};

TEST_F(PlayerTest, BeginStageBindsChildrenFirstThenRunsInitsInListOrder) {
  ActTest::LoadedAct act(kTreeAct);
  Player player(act.controller.get());
  Sqrat::Table table = ActTable();
  ASSERT_EQ(player.Attach(table, false), S_OK);
  ASSERT_EQ(player.BeginStage(0), S_OK);
  EXPECT_EQ(Eval(table, "ran.reduce(@(a, b) a + \",\" + b)"), "child,root,init:global,init:root,init:child");
  EXPECT_EQ(Eval(table, "root.x"), "5");
  EXPECT_EQ(Eval(table, "root.child.stName"), "child");
  EXPECT_EQ(player.SetCurrentFrame(12), S_OK);
  EXPECT_EQ(Eval(table, "root.x + \",\" + root.y"), "25,7");
  EXPECT_EQ(player.GetCurrentTime(), 600);
  EXPECT_EQ(Eval(table, "pl.GetCurrentFrame()"), "12");
  // Past the last key frame the act loops to frame 0.
  EXPECT_EQ(player.SetCurrentFrame(25), S_OK);
  EXPECT_EQ(player.GetCurrentTime(), 0);
  EXPECT_EQ(Eval(table, "root.x"), "5");
  // The loaded document is untouched by the working copy's seeking.
  EXPECT_EQ(act.data->layers[0]->dst_x, 5.0f);
}

TEST_F(PlayerTest, WithoutLoopTheEndOfTheActFails) {
  ActTest::LoadedAct act(kTreeAct);
  act.data->loop = false;
  Player player(act.controller.get());
  Sqrat::Table table = ActTable();
  ASSERT_EQ(player.Attach(table, false), S_OK);
  ASSERT_EQ(player.BeginStage(0), S_OK);
  EXPECT_EQ(player.SetCurrentFrame(19), S_OK);
  EXPECT_EQ(player.SetCurrentFrame(20), E_FAIL);
  EXPECT_EQ(player.GetCurrentTime(), 1000);
}

TEST_F(PlayerTest, TimeArithmetic) {
  struct Case {
    const char* act;
    int resolution;
    bool loop;
    int frame;  // SetCurrentFrame argument, or INT_MIN for the ms case
    int ms;
    int result;
    int time;
  };
  const char* noKeys = "act stName=k\nlayer stName=a\n";
  const char* noLayers = "act stName=n\n";
  const std::vector<Case> cases = {
      {kTreeAct, 50, true, INT32_MIN, -30, 0, 0},    // negative time seeks frame 0
      {kTreeAct, 50, true, INT32_MIN, 149, 0, 100},  // truncated to whole frames
      {kTreeAct, 0, true, INT32_MIN, 15, 0, 15},     // no positive resolution: 1 ms frames
      {kTreeAct, -5, true, 7, 0, 0, 7},
      {noKeys, 50, true, 7, 0, 1, 0},  // ends at once; loops to 0, which ends too
      {noKeys, 50, false, 7, 0, static_cast<int>(E_FAIL), 350},
      {noKeys, 50, true, 0, 0, 1, 0},
      {noLayers, 50, false, 7, 0, 0, 350},  // no layers: never ends
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.act).substr(0, 20) + " frame " + std::to_string(c.frame) + " ms " +
                 std::to_string(c.ms));
    ActTest::LoadedAct act(c.act);
    act.data->resolutionMs = c.resolution;
    act.data->loop = c.loop;
    Player player(act.controller.get());
    const Act::HRESULT r = c.frame == INT32_MIN ? player.SetCurrentTime(c.ms) : player.SetCurrentFrame(c.frame);
    EXPECT_EQ(r, static_cast<Act::HRESULT>(c.result));
    EXPECT_EQ(player.GetCurrentTime(), c.time);
    (void)player.GetCurrentFrame();
    (void)player.IncrementFrame();
  }
  // IncrementFrame moves one frame; at the top of the range it wraps to a negative time, which
  // seeks frame 0.
  ActTest::LoadedAct act(kTreeAct);
  Player player(act.controller.get());
  player.SetCurrentFrame(3);
  EXPECT_EQ(player.IncrementFrame(), S_OK);
  EXPECT_EQ(player.GetCurrentFrame(), 4);
  act.data->resolutionMs = 1;
  act.data->loop = false;
  player.SetCurrentTime(INT32_MAX);
  EXPECT_EQ(player.GetCurrentTime(), INT32_MAX);
  player.IncrementFrame();
  EXPECT_EQ(player.GetCurrentTime(), 0);
}

TEST_F(PlayerTest, BeginStageEdgeCases) {
  ActTest::LoadedAct act(kTreeAct);
  Player player(act.controller.get());
  EXPECT_EQ(player.BeginStage(0), E_FAIL);  // not attached
  Sqrat::Table table = ActTable();
  ASSERT_EQ(player.Attach(table, false), S_OK);
  ASSERT_EQ(player.BeginStage(250), S_OK);  // frame 5 of the loaded document
  EXPECT_EQ(player.GetCurrentTime(), 250);
  Act::ActData* copy = player.GetWorkingData();
  EXPECT_EQ(player.BeginStage(0), E_FAIL);  // already staged: the copy stays
  EXPECT_EQ(player.GetWorkingData(), copy);
  EXPECT_EQ(player.EndStage(), S_OK);
  EXPECT_EQ(player.EndStage(), E_FAIL);
  EXPECT_EQ(player.GetWorkingData(), copy);  // kept until the next stage
  EXPECT_EQ(player.GetCurrentTime(), 250);
  EXPECT_EQ(Eval(table, "pl.marginLeft == null && pl.stName == null"), "true");
  player.SetCurrentTime(600);
  ASSERT_EQ(player.BeginStage(-1), S_OK);  // keeps the time, seeks nothing more
  EXPECT_EQ(player.GetCurrentTime(), 600);
  EXPECT_EQ(Eval(table, "root.x"), "25");
  EXPECT_EQ(Eval(table, "pl.stName"), "main");
  // A table without "global" cannot stage.
  Player other(act.controller.get());
  Sqrat::Table bare = ActTable();
  ASSERT_EQ(other.Attach(bare, false), S_OK);
  bare.Delete("global");
  EXPECT_EQ(other.BeginStage(0), E_FAIL);
}

// A layer's script table delegates to its parent's: a script without a callback of its own
// gets the nearest ancestor's (run in its own table); what an earlier Init changes is seen by
// the layers after it, and a delegate's _get answers for the table being read.
TEST_F(PlayerTest, CallbacksFoundThroughTheParentsTables) {
  struct Case {
    const char* name;
    const char* actDelegate;  // set as the act table's delegate when not empty
    const char* root;
    const char* child;
    const char* expected;  // what the Inits and one update recorded, in list order
  };
  const Case cases[] = {
      {"inherited twice", "", R"(function Update() { ran.append("upd:" + layer.stName); })", "",
       "upd:root,upd:child,upd:grand"},
      {"own callback first", "", R"(function Update() { ran.append("root"); })",
       R"(function Update() { ran.append("own:" + layer.stName); })", "root,own:child,own:grand"},
      {"replaced by an earlier Init", "",
       R"(function Init() { ran.append("root"); Init = function() { ran.append("new:" + layer.stName); }; })", "",
       "root,new:child,new:grand"},
      {"added to a child by an earlier Init", "",
       R"(function Init() { ran.append("root"); child.script.Init <- function() { ran.append("added:" + layer.stName); }; })",
       "", "root,added:child,added:grand"},
      {"a delegate's _get",
       R"({ _get = function(k) { if (k != "Update") throw null; local who = layer.stName; return function() { ran.append("get:" + who); }; } })",
       "", "", "get:root,get:child,get:grand"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string("act stName=main resolutionMs=50\nglobal <<END\nEND\n") +
                             "layer layerID=1 stName=root\nscript <<END\n" + c.root + "\nEND\n" +
                             "layer layerID=2 parentID=1 stName=child\nscript <<END\n" + c.child + "\nEND\n" +
                             "layer layerID=3 parentID=2 stName=grand\n";
    ActTest::LoadedAct act(text.c_str());
    Player player(act.controller.get());
    Sqrat::Table table = ActTable();
    if (*c.actDelegate) {
      ASSERT_TRUE(Run(table, std::string("this.setdelegate(") + c.actDelegate + ");"));
    }
    ASSERT_EQ(player.Attach(table, false), S_OK);
    ASSERT_EQ(player.BeginStage(0), S_OK);
    ASSERT_EQ(player.Update(), S_OK);
    EXPECT_EQ(Eval(table, "ran.reduce(@(a, b) a + \",\" + b)"), c.expected);
    player.EndStage();
  }
}

TEST_F(PlayerTest, UpdateRunsScriptsUntilSuspendedOrAsleep) {
  ActTest::LoadedAct act(kTreeAct);
  Player player(act.controller.get());
  Sqrat::Table table = ActTable();
  ASSERT_EQ(player.Attach(table, false), S_OK);
  EXPECT_EQ(player.Update(), E_FAIL);  // not staged
  ASSERT_EQ(player.BeginStage(0), S_OK);
  EXPECT_EQ(player.Update(), S_OK);
  EXPECT_EQ(player.Update(), S_OK);
  EXPECT_EQ(Eval(table, "global.updates"), "2");
  EXPECT_EQ(player.GetCurrentTime(), 0);  // updates do not move act time

  player.Suspend();
  EXPECT_FALSE(player.IsActive());
  // Text layouts of the working copy drop their glyph caches.
  for (const auto& key : player.GetLayer(0)->keyFrames)
    EXPECT_EQ(static_cast<ActTest::StandInText*>(key->layout.get())->glyphReleases, 1);
  EXPECT_EQ(player.Update(), S_OK);
  EXPECT_EQ(Eval(table, "global.updates"), "2");
  player.Resume();
  EXPECT_TRUE(player.IsActive());

  player.SleepTo(60000);
  EXPECT_EQ(player.Update(), S_OK);
  EXPECT_EQ(Eval(table, "global.updates"), "2");
  player.Resume();  // clears the deadline
  EXPECT_EQ(player.Update(), S_OK);
  EXPECT_EQ(Eval(table, "global.updates"), "3");
  player.SleepTo(0);  // a deadline already reached lets the next update through
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(player.Update(), S_OK);
  EXPECT_EQ(Eval(table, "global.updates"), "4");

  Player::SetIgnoreSuspendResume(true);
  player.Suspend();
  Player::SetIgnoreSuspendResume(false);
  EXPECT_TRUE(player.IsActive());
  EXPECT_FALSE(Player::RenderWhenNotStaged());
  EXPECT_FALSE(Player::IgnoreSuspendResume());
}

TEST_F(PlayerTest, DeletedLayersDieOnlyAfterTheDrawListWasRebuiltAndTheNextUpdate) {
  ActTest::LoadedAct act(kTreeAct);
  Player player(act.controller.get());
  Sqrat::Table table = ActTable();
  ASSERT_EQ(player.Attach(table, false), S_OK);
  ASSERT_EQ(player.BeginStage(0), S_OK);
  std::weak_ptr<Act::Layer> root = player.GetLayer(0);
  std::weak_ptr<Act::Layer> child = player.GetLayer(1);
  ASSERT_TRUE(Run(table, "pl.DeleteLayer(root);"));
  EXPECT_EQ(player.GetWorkingController()->GetLayerCount(), 0);
  player.Update();
  EXPECT_FALSE(root.expired());
  EXPECT_FALSE(child.expired());  // the whole subtree waits
  player.NoteRenderListRebuilt();
  EXPECT_FALSE(root.expired());
  player.Update();
  EXPECT_TRUE(root.expired());
  EXPECT_TRUE(child.expired());
  EXPECT_EQ(Eval(table, "root.x"), "error");
}

TEST_F(PlayerTest, AScriptThatStagesItsOwnActAgainKeepsRunning) {
  // The global Update, a layer's Init and a layer's Update each stage the act again a few times
  // (state counts them down): the copy that runs the script is replaced under it. Once its act
  // is unstaged a script reaches the act's names no more, so it keeps what it needs in locals.
  ActTest::LoadedAct act(WithHead("act stName=re", R"(global <<END
function Update() { local s = state, p = pl; if (s[0] > 0) { s[0]--; p.EndStage(); p.BeginStage(0); } }
END
layer stName=a
script <<END
function Init() { local s = state, p = pl; if (s[1] > 0) { s[1]--; p.EndStage(); p.BeginStage(-1); layer.x = 1; } }
function Update() { local s = state, p = pl; if (s[2] > 0) { s[2]--; p.EndStage(); p.BeginStage(0); layer.x = 2; } }
END
)"));
  Player player(act.controller.get());
  Sqrat::Table table = ActTable();
  Sqrat::Array state(vm.vm());
  state.Append(2).Append(2).Append(2);
  table.SetValue("state", state);
  ASSERT_EQ(player.Attach(table, false), S_OK);
  player.BeginStage(0);
  for (int i = 0; i < 4; ++i) player.Update();
  EXPECT_TRUE(player.IsStaged());
  EXPECT_EQ(Eval(table, "state[0] + state[1] + state[2]"), "0");
}

TEST_F(PlayerTest, DrawThreadWalksLayersWhileTheUpdateThreadChangesThem) {
  ActTest::LoadedAct act(kTreeAct);
  Player player(act.controller.get());
  Sqrat::Table table = ActTable();
  ASSERT_EQ(player.Attach(table, false), S_OK);
  ASSERT_EQ(player.BeginStage(0), S_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> walks{0};
  // The first walk is announced once, so the updates begin beside a running
  // draw thread however late a loaded machine schedules it.
  std::mutex startMutex;
  std::condition_variable started;
  bool walking = false;
  std::thread draw([&] {
    while (!stop.load()) {
      {
        std::lock_guard<std::recursive_mutex> lock(player.layerLock);
        if (player.IsStaged() || Player::RenderWhenNotStaged()) {
          Act::ActController* c = player.GetWorkingController();
          for (int i = 0; c && i < c->GetLayerCount(); ++i) {
            std::shared_ptr<Act::Layer> layer = c->GetLayerPtr(i);
            float x, y, z;
            if (layer) layer->GetWorldPosition(&x, &y, &z);
          }
        }
        player.NoteRenderListRebuilt();
      }
      (void)player.IsActive();
      (void)player.GetCurrentFrame();
      if (walks.fetch_add(1) == 0) {
        std::lock_guard lock(startMutex);
        walking = true;
        started.notify_all();
      }
    }
  });
  {
    std::unique_lock lock(startMutex);
    EXPECT_TRUE(started.wait_for(lock, std::chrono::seconds(60), [&] { return walking; }));
  }
  // 200 updates, and more until the draw thread has walked beside them a few
  // times (or a generous time has passed).
  constexpr int kWalksBeside = 20;
  const int walksBefore = walks.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; i < 200 || (walks.load() - walksBefore < kWalksBeside && std::chrono::steady_clock::now() < deadline);
       ++i) {
    player.Update();
    player.SetCurrentFrame(i % 25);
    Run(table, "pl.CreateLayer2D(\"n\" + " + std::to_string(i) + ", true);");
    if (i % 7 == 0) Run(table, "pl.DeleteLayer(root);");
    if (i % 11 == 0) {
      player.Suspend();
      player.Resume();
    }
    if (i % 13 == 0) {
      player.EndStage();
      player.BeginStage(0);
    }
  }
  const int walksBeside = walks.load() - walksBefore;
  stop.store(true);
  draw.join();
  EXPECT_GE(walksBeside, kWalksBeside);
}

}  // namespace
