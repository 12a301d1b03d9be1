// The player's script interface and the Layer script class: attaching, the act table and its
// leak count, layers and resources made and deleted by scripts, borrowed instances that outlive
// their objects, the layer member lookup, file search, date and keys.

#include <ctime>

#include <gtest/gtest.h>

#include "act/document/ImageResource.h"
#include "act/document/Player.h"
#include "tests/act/document/PlayerScriptFixture.h"
#include "tests/act/document/PlayerStandIns.h"

namespace {

using Act::E_FAIL;
using Act::E_INVALIDARG;
using Act::Player;
using Act::S_OK;

const char* kTreeAct = R"(act stName=main resolutionMs=50
global <<END
function OnCreate() { created <- true; }
END
layer layerID=1 stName=root resourceID=1
key beginFrame=0 activeLength=10 resourceID=1
layout StringLayout alpha=0.5 label=first
script <<END
function Hello() { return "hi from " + layer.stName; }
END
layer layerID=2 parentID=1 stName=child
key beginFrame=0 activeLength=10
layout SpriteLayout alpha=1
layer layerID=3 parentID=1 stName=visible
layer layerID=4 parentID=1 stName=child
resource ImageResource resourceID=1 stName=picture stTextureName=img/a.png src_width=40 src_height=30
)";

class PlayerScript : public ::testing::Test {
 protected:
  void SetUp() override { ActTest::RegisterPlayerTestClasses(); }

  // Runs code with table as `this`; false on a compile or run-time error.
  bool Run(const Sqrat::Object& table, const std::string& code) { return ActTest::RunScript(vm.vm(), table, code); }
  // The value of expression, run with table as `this`, as text ("error" when it fails).
  std::string Eval(const Sqrat::Object& table, const std::string& expression) {
    return ActTest::EvalScript(vm.vm(), table, expression);
  }
  Sqrat::Object Root() { return Sqrat::RootTable(vm.vm()); }

  ActTest::ScriptVM vm;
};

TEST_F(PlayerScript, AttachToTheRootTableGivesEachActATableOfItsOwnName) {
  ActTest::LoadedAct act(kTreeAct);
  ActTest::LoadedAct twin(kTreeAct);
  Player first(act.controller.get());
  Player second(twin.controller.get());
  EXPECT_EQ(first.AttachVM(nullptr, nullptr, false), E_INVALIDARG);
  ASSERT_EQ(first.AttachVM(vm.vm(), nullptr, false), S_OK);
  EXPECT_EQ(second.AttachVM(vm.vm(), nullptr, false), E_FAIL);  // one act per name
  EXPECT_EQ(Eval(Root(), "main.global.created"), "true");       // OnCreate ran in "global"
  // A weak reference kept in a slot reads as the table it refers to.
  EXPECT_EQ(Eval(Root(), "main.thisAct == main"), "true");
  EXPECT_EQ(Eval(Root(), "main.pl == main.player"), "true");
  EXPECT_EQ(Eval(Root(), "main.global.pl.GetCurrentTime()"), "0");  // through the delegate

  ActTest::ScriptVM other;
  Sqrat::Table foreign(other.vm());
  EXPECT_EQ(second.AttachVM(vm.vm(), &foreign, false), E_INVALIDARG);
  EXPECT_EQ(second.Attach(Sqrat::Object(), false), E_INVALIDARG);
  Sqrat::Array notTable(vm.vm());
  EXPECT_EQ(second.Attach(notTable, false), E_FAIL);
  twin.data->stName = "";
  EXPECT_EQ(second.AttachVM(vm.vm(), nullptr, false), E_FAIL);
  EXPECT_EQ(first.Detach(), S_OK);
  EXPECT_EQ(first.Detach(), E_FAIL);
}

TEST_F(PlayerScript, LeakCountIsZeroOnceNoScriptHoldsTheActTable) {
  ActTest::LoadedAct act(kTreeAct);
  Player player(act.controller.get());
  // The host's own handle, kept for the act's life, is part of the baseline.
  Sqrat::Table table(vm.vm());
  ASSERT_EQ(player.Attach(table, false), S_OK);
  EXPECT_EQ(player.GetLeakedReferenceCount(), 0);
  ASSERT_TRUE(Run(Root(), "::held <- null;"));
  Sqrat::RootTable(vm.vm()).SetValue("held", table);
  EXPECT_EQ(player.GetLeakedReferenceCount(), 1);
  ASSERT_EQ(player.BeginStage(0), S_OK);
  ASSERT_TRUE(Run(Root(), "held.pl.CreateLayer2D(\"extra\", false);"));
  EXPECT_EQ(player.GetLeakedReferenceCount(), 1);  // child layers and made layers count nothing
  ASSERT_TRUE(Run(Root(), "copy <- held;"));
  EXPECT_EQ(player.GetLeakedReferenceCount(), 2);
  ASSERT_TRUE(Run(Root(), "delete copy; delete held;"));
  EXPECT_EQ(player.GetLeakedReferenceCount(), 0);
  ASSERT_TRUE(Run(table, "pl.DeleteLayer(root);"));
  EXPECT_EQ(player.GetLeakedReferenceCount(), 0);  // retired, not yet released
  player.NoteRenderListRebuilt();
  player.Update();
  EXPECT_EQ(player.GetLeakedReferenceCount(), 0);
  player.EndStage();
  EXPECT_EQ(player.GetLeakedReferenceCount(), 0);
  ASSERT_EQ(player.BeginStage(0), S_OK);
  EXPECT_EQ(player.GetLeakedReferenceCount(), 0);
  // Re-attaching to another table counts that table from scratch.
  Sqrat::Table second(vm.vm());
  ASSERT_EQ(player.Attach(second, false), S_OK);
  EXPECT_EQ(player.GetLeakedReferenceCount(), 0);
  ASSERT_EQ(player.Detach(), S_OK);
  EXPECT_EQ(player.GetLeakedReferenceCount(), 0);
}

TEST_F(PlayerScript, LayerMembersAndLookup) {
  ActTest::LoadedAct act(kTreeAct);
  Player player(act.controller.get());
  Sqrat::Table table(vm.vm());
  ASSERT_EQ(player.Attach(table, false), S_OK);
  ASSERT_EQ(player.BeginStage(0), S_OK);
  struct Case {
    const char* expression;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"root.GetChildCount()", "3"},
      {"root.GetChild(-1) == null && root.GetChild(3) == null", "true"},
      {"root.GetChild(0).stName", "child"},
      {"root.child.layerID", "2"},         // the earlier of two same-named children
      {"root.script.child.layerID", "4"},  // the table ends with the later one
      {"typeof root.visible", "Layer"},    // a child named like a variable hides it
      {"root.Label()", "first"},           // a layout member, bound to the layout
      {"root.alpha", "0.5"},               // the alias set by the layout's binding
      {"root.width + \",\" + root.height", "120,24"},
      {"root.child.width + \",\" + root.child.height", "0,0"},  // sprite without a resource
      {"root.child.roll_x == null", "true"},
      {"root.script.Hello()", "hi from root"},
      {"root.script.layer == root", "false"},  // a second instance of the same layer
      {"root.script.layer.layerID", "1"},
      // Every script table holds the environment members as its own slots.
      {"root.script.rawget(\"BLEND_ADD\") + root.script.child.script.rawget(\"BLEND_INVERT\")", "7"},
      {"root.script.rawin(\"CompileFile\") && root.script.child.script.rawin(\"CompileFile\")", "true"},
      {"root.script.getdelegate() == this && root.script.child.script.getdelegate() == root.script", "true"},
      {"root.resource.stName", "picture"},
      {"root.script.resource.stName", "picture"},
      {"root.child.resource == null", "true"},
      {"root.nosuch", "error"},
      {"root.SetBltOrder(4) + root.SetBltOrder(2)", "4"},
      {"root.AssociateResource(null)", "-2147467259"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(table, c.expression), c.expected) << c.expression;

  // Writes: variables, ignored alias writes while unset, alias writes into the layout.
  ASSERT_TRUE(Run(table, "root.visible = false; root.child.roll_x = 3; root.alpha = 0.75; root.x = 9;"));
  std::shared_ptr<Act::Layer> root = player.GetLayer(0);
  EXPECT_FALSE(root->visible);
  EXPECT_EQ(Eval(table, "root.child.roll_x == null"), "true");
  EXPECT_EQ(Eval(table, "root.alpha"), "0.75");
  EXPECT_EQ(root->dst_x, 9.0f);
  // Each table's members are its own.
  ASSERT_TRUE(Run(table, "root.script.BLEND_ADD = 9;"));
  EXPECT_EQ(Eval(table, "root.script.child.script.BLEND_ADD + \",\" + root.script.BLEND_ADD"), "2,9");
  // Sprite width and height come from an associated image resource.
  ASSERT_TRUE(Run(table, "s <- pl.CreateLayer2D(\"s\", false);"));
  EXPECT_EQ(Eval(table, "s.width"), "0");
  EXPECT_EQ(Eval(table, "s.AssociateResource(resource.picture)"), "0");
  EXPECT_EQ(Eval(table, "s.width + \",\" + s.height"), "40,30");
}

TEST_F(PlayerScript, BindingAgainReplacesTheInstanceAndItsScriptTable) {
  ActTest::LoadedAct act(kTreeAct);
  Player player(act.controller.get());
  Sqrat::Table table(vm.vm());
  ASSERT_EQ(player.Attach(table, false), S_OK);
  ASSERT_EQ(player.BeginStage(0), S_OK);
  ASSERT_TRUE(Run(table, "old <- root; oldScript <- root.script; root.script.mine <- 1;"));
  std::shared_ptr<Act::Layer> root = player.GetLayer(0);
  ASSERT_EQ(root->BindScript(table), S_OK);
  EXPECT_EQ(Eval(table, "old == root"), "false");
  EXPECT_EQ(Eval(table, "\"mine\" in root.script"), "false");
  EXPECT_EQ(Eval(table, "root.script.layer.layerID"), "1");
  EXPECT_EQ(Eval(table, "old.layerID"), "1");  // the old instance still reaches the layer
  EXPECT_EQ(root->BindScript(Sqrat::Object()), E_FAIL);
  Sqrat::Array array(vm.vm());
  EXPECT_EQ(root->BindScript(array), E_FAIL);
  EXPECT_EQ(Act::Layer::RegisterScriptClass(nullptr), E_INVALIDARG);
  // Unbinding cuts the table from its parent and empties the instance's slots.
  root->UnbindScript();
  EXPECT_EQ(Eval(table, "root.script == null && root.layout == null && root.resource == null"), "true");
  EXPECT_EQ(Eval(table, "oldScript.getdelegate() == this"), "true");
  EXPECT_FALSE(root->GetScriptTable() && root->GetScriptTable()->GetType() == OT_TABLE);
}

TEST_F(PlayerScript, LayersOfAnotherActAreNotDeletedByTheirId) {
  ActTest::LoadedAct act(kTreeAct);
  ActTest::LoadedAct other(kTreeAct);
  other.data->stName = "other";
  Player player(act.controller.get());
  Player second(other.controller.get());
  ASSERT_EQ(player.AttachVM(vm.vm(), nullptr, false), S_OK);
  ASSERT_EQ(second.AttachVM(vm.vm(), nullptr, false), S_OK);
  ASSERT_EQ(player.BeginStage(0), S_OK);
  ASSERT_EQ(second.BeginStage(0), S_OK);
  ASSERT_TRUE(Run(Root(), "main.pl.DeleteLayer(other.root);"));
  EXPECT_EQ(player.GetWorkingController()->GetLayerCount(), 4);
  EXPECT_EQ(Eval(Root(), "main.pl.GetLayerOrder(other.root)"), "-1");
  ASSERT_TRUE(Run(Root(), "other.pl.DeleteLayer(other.root);"));
  EXPECT_EQ(second.GetWorkingController()->GetLayerCount(), 0);
}

TEST_F(PlayerScript, BorrowedInstancesRaiseErrorsOnceTheirObjectsAreGone) {
  ActTest::LoadedAct act(kTreeAct);
  auto player = std::make_unique<Player>(act.controller.get());
  Sqrat::Table table(vm.vm());
  ASSERT_EQ(player->Attach(table, false), S_OK);
  ASSERT_EQ(player->BeginStage(0), S_OK);
  // A layer made by a script belongs to the working copy, which the next stage replaces.
  ASSERT_TRUE(Run(table, "l <- pl.CreateLayer2D(\"a\", true); pl.EndStage(); pl.BeginStage(0);"));
  EXPECT_EQ(Eval(table, "l.x"), "error");
  EXPECT_EQ(Eval(table, "a.x"), "error");
  // A resource deleted by the script.
  ASSERT_TRUE(Run(table, "r <- pl.CreateResource(\"ImageResource\"); pl.DeleteResource(r);"));
  EXPECT_EQ(Eval(table, "r.stName"), "error");
  // The player itself.
  ASSERT_TRUE(Run(table, "keep <- pl;"));
  player.reset();
  EXPECT_EQ(Eval(table, "keep.GetCurrentTime()"), "error");
}

TEST_F(PlayerScript, LayerOperationsCheckTheirArguments) {
  ActTest::LoadedAct act(kTreeAct);
  Player player(act.controller.get());
  Sqrat::Table table(vm.vm());
  ASSERT_EQ(player.Attach(table, false), S_OK);
  EXPECT_EQ(Eval(table, "pl.GetLayerOrder(null)"), "0");  // not staged
  EXPECT_EQ(Eval(table, "pl.CreateLayer2D(\"x\", true) == null"), "true");
  EXPECT_EQ(Eval(table, "pl.SwapLayer(0, 1)"), "false");
  ASSERT_EQ(player.BeginStage(0), S_OK);
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"pl.GetLayerOrder(root)", "0"},
      {"pl.GetLayerOrder(root.GetChild(2))", "3"},
      {"pl.GetLayerOrder(resource.picture)", "-1"},
      {"pl.GetLayerOrder(42)", "-1"},
      {"pl.GetLayerOrder(pl)", "-1"},
      {"pl.DeleteLayer(\"root\") == null && pl.DeleteLayer(null) == null && pl.GetLayerOrder(root) == 0", "true"},
      {"pl.CreateLayerString(\"t\", false).width", "120"},
      {"pl.GetLayerOrder(t)", "4"},
      {"pl.CreateLayer2D(\"f\", true).layerID", "6"},
      {"pl.GetLayerOrder(f)", "0"},
      {"pl.SwapLayer(0, 1)", "true"},
      {"pl.GetLayerOrder(root)", "0"},
      {"pl.SwapLayer(0, 1)", "false"},  // root and its first child
  };
  for (const auto& [expression, expected] : cases) EXPECT_EQ(Eval(table, expression), expected) << expression;
}

TEST_F(PlayerScript, CreateResourceByClassName) {
  ActTest::LoadedAct act(kTreeAct);
  Player player(act.controller.get());
  Sqrat::Table table(vm.vm());
  ASSERT_EQ(player.Attach(table, false), S_OK);
  EXPECT_EQ(Eval(table, "pl.CreateResource(\"ImageResource\") == null"), "true");  // not staged
  ASSERT_EQ(player.BeginStage(0), S_OK);
  ASSERT_TRUE(Run(table, "a <- pl.CreateResource(\"ImageResource\"); b <- pl.CreateResource(\"ImageResource\");"));
  const std::string name = Eval(table, "a.stName");
  ASSERT_EQ(name.rfind("res", 0), 0u) << name;
  EXPECT_NE(name, Eval(table, "b.stName"));
  EXPECT_EQ(Eval(table, "resource[a.stName] == a"), "false");  // a second instance of it
  EXPECT_EQ(Eval(table, "resource[a.stName].stName == a.stName"), "true");
  EXPECT_EQ(Eval(table, "a.resourceID"), "2");
  EXPECT_EQ(Eval(table, "pl.CreateResource(\"Layer\") == null"), "true");
  EXPECT_EQ(Eval(table, "pl.CreateResource(\"\") == null"), "true");
  EXPECT_EQ(Eval(table, "pl.CreateResource(7) == null"), "true");
  EXPECT_EQ(Eval(table, "pl.CreateResource(\".?AVCActResource2D@@\").resourceID"), "4");  // alias key
  for (const char* bad : {"pl.CreateResource()", "pl.CreateResource(\"a\", \"b\")"}) {
    Run(table, "try { " + std::string(bad) + "; ::__caught <- \"none\"; } catch (e) { ::__caught <- e; }");
    std::string caught;
    Sqrat::RootTable(vm.vm()).GetValue("__caught", caught);
    EXPECT_EQ(caught, "Faild to create resource. Invalid arguments.") << bad;
  }
}

TEST_F(PlayerScript, FileSearchWithWindowsWildcards) {
  ActTest::ScratchDir dir;
  dir.Write("Data/Save01.DAT", "1");
  dir.Write("Data/save02.dat", "2");
  dir.Write("Data/notes.txt", "3");
  dir.Write("Data/README", "4");
  ActTest::LoadedAct act("act stName=files\n");
  Player player(act.controller.get());
  Sqrat::Table table(vm.vm());
  ASSERT_EQ(player.Attach(table, false), S_OK);
  const std::string base = dir.Path("data");  // any letter case
  auto all = [&](const std::string& pattern) {
    std::string names;
    const int id = player.FindFirstFile(pattern);
    if (id == 0) return std::string("none");
    std::string name;
    do {
      player.GetFindFileName(id, name);
      names += (names.empty() ? "" : " ") + name;
    } while (player.FindNextFile(id));
    EXPECT_TRUE(player.FindClose(id));
    return names;
  };
  EXPECT_EQ(all(base + "/save*.dat"), "Save01.DAT save02.dat");
  EXPECT_EQ(all(base + "\\SAVE0?.DAT"), "Save01.DAT save02.dat");
  EXPECT_EQ(all(base + "/*.txt"), "notes.txt");
  EXPECT_EQ(all(base + "/*.*"), ". .. README Save01.DAT notes.txt save02.dat");
  EXPECT_EQ(all(base + "/*.png"), "none");
  EXPECT_EQ(all(dir.Path("nowhere") + "/*"), "none");
  // Ids count up from the last one, closed or not; unknown ids give false and null.
  const int id = player.FindFirstFile(base + "/*.txt");
  EXPECT_GT(id, 1);
  EXPECT_EQ(Eval(table, "pl.GetFindFileName(" + std::to_string(id) + ")"), "notes.txt");
  EXPECT_EQ(Eval(table, "pl.FindNextFile(" + std::to_string(id) + ")"), "false");
  EXPECT_EQ(Eval(table, "pl.FindClose(" + std::to_string(id) + ")"), "true");
  EXPECT_EQ(Eval(table, "pl.FindClose(" + std::to_string(id) + ")"), "false");
  EXPECT_EQ(Eval(table, "pl.GetFindFileName(" + std::to_string(id) + ") == null"), "true");
  EXPECT_EQ(Eval(table, "pl.FindFirstFile(\"" + base + "/*.txt\")"), std::to_string(id + 1));
}

TEST_F(PlayerScript, ClockDateAndKeys) {
  ActTest::LoadedAct act("act stName=clock\n");
  Player player(act.controller.get());
  Sqrat::Table table(vm.vm());
  ASSERT_EQ(player.Attach(table, false), S_OK);
  const std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  EXPECT_EQ(Eval(table, "pl.year"), std::to_string(now.tm_year + 1900));
  EXPECT_EQ(Eval(table, "pl.month"), std::to_string(now.tm_mon + 1));
  EXPECT_EQ(Eval(table, "pl.day"), std::to_string(now.tm_mday));
  EXPECT_EQ(Eval(table, "pl.GetAsyncKeyState(65)"), "0");  // no key is down in a test
  EXPECT_EQ(Eval(table, "pl.GetAsyncKeyState(100000)"), "0");
  EXPECT_EQ(Eval(table, "pl.timeGetTime() - pl.timeGetTime() <= 0"), "true");
  EXPECT_EQ(Eval(table, "pl.staging"), "false");
  EXPECT_EQ(Eval(table, "pl.IsActive()"), "false");
  EXPECT_EQ(Eval(table, "pl.marginTop == null"), "true");
  ASSERT_TRUE(Run(table, "pl.marginTop = 5;"));  // ignored while not staged
  ASSERT_EQ(player.BeginStage(0), S_OK);
  ASSERT_TRUE(Run(table, "pl.marginTop = 5; pl.stName = \"renamed\";"));
  EXPECT_EQ(player.GetWorkingData()->marginTop, 5);
  EXPECT_EQ(player.GetWorkingData()->stName, "renamed");
  EXPECT_EQ(act.data->stName, "clock");
  EXPECT_EQ(Eval(table, "pl.Sleep(1)"), "error");  // no value to convert; it still slept
}

TEST(GetOrCreateTable, KeepsAnyNonNullValue) {
  ActTest::ScriptVM vm;
  Sqrat::Table parent(vm.vm());
  parent.SetValue("number", 3);
  parent.SetValue("nothing", nullptr);
  EXPECT_EQ(Act::GetOrCreateTable(parent, "number").GetType(), OT_INTEGER);
  EXPECT_EQ(Act::GetOrCreateTable(parent, "nothing").GetType(), OT_TABLE);
  Sqrat::Object made = Act::GetOrCreateTable(parent, "new");
  EXPECT_EQ(made.GetType(), OT_TABLE);
  EXPECT_EQ(Act::GetOrCreateTable(parent, "new").GetObject()._unVal.pTable, made.GetObject()._unVal.pTable);
  EXPECT_TRUE(Act::GetOrCreateTable(Sqrat::Object(), "x").IsNull());
}

}  // namespace
