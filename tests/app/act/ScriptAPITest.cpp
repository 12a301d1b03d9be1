// The act host: its script functions and their errors, the per-frame act and
// plug-in lists (with stand-in acts where no real act is needed), real acts
// loaded from files, and the sample plug-ins built beside this program.

#include "app/act/ScriptAPI.h"

#include <dlfcn.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <functional>

#include "act/binding/PackageFileIO.h"
#include "act/layouts/text/DefaultFont.h"
#include "platform/host/font/Font.h"
#include "platform/host/module/Module.h"
#include "script/stdlib/sqstdlib.h"
#include "tests/app/act/HostScript.h"
#include "tests/platform/files/FilesTestSupport.h"
#include "tests/platform/host/font/FontFiles.h"
#include "tools/qvact/ActText.h"

namespace {

using Act::ActHolder;
using Act::ScriptAPI;

// A stand-in act: its update runs a hook, its table is "held" while `held`.
class StubAct : public ActHolder {
 public:
  explicit StubAct(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  bool HasPlayer() const override { return true; }
  void UpdatePlayer() override {
    log_->push_back("update " + name_);
    if (onUpdate) onUpdate();
  }
  int GetLeakedReferenceCount() const override { return held ? 1 : 0; }
  void PrepareRenderPlayer() override { log_->push_back("prepare " + name_); }
  void RenderPlayer(float x, float y) override {
    log_->push_back("render " + name_ + " " + std::to_string(int(x)) + "," + std::to_string(int(y)));
  }
  ~StubAct() override { log_->push_back("drop " + name_); }

  bool held = true;
  std::function<void()> onUpdate;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

class ActHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // The package set the program reads acts and plug-in files from.
    QV4::PackageWriter writer;
    writer.AddFile("data/act/t.act", ActBytes("act stName=t resolutionMs=50\n"
                                              "global <<END\n"
                                              "function OnCreate() { ::created <- 1; }\n"
                                              "END\n"));
    writer.AddFile("data/act/inner.act", ActBytes("act stName=inner resolutionMs=50\n"));
    // Its scripts, run while it loads, load and clear acts.
    writer.AddFile("data/act/outer.act", ActBytes("act stName=outer resolutionMs=50\n"
                                                  "global <<END\n"
                                                  "function OnCreate() {\n"
                                                  "  ::innerAct <- ::libact.LoadAct(\"data/act/inner.act\");\n"
                                                  "  ::libact.ClearAct();\n"
                                                  "  ::innerAgain <- ::libact.LoadAct(\"data/act/inner.act\");\n"
                                                  "}\n"
                                                  "END\n"));
    writer.AddFile("data/sample.txt", QV4::test::Bytes("sample file"));
    const std::vector<uint8_t> dejaVu = fonttest::ReadBytes(fonttest::kDejaVuSansMono);
    if (!dejaVu.empty()) writer.AddFile("data/font/host.ttf", fonttest::RenameFont(dejaVu, "QvHostTestMono"));
    const std::string package = dir_ / "p.dat";
    QV4::test::WritePackage(package, writer);
    ASSERT_TRUE(packages_.Load(package, &QV4::test::Keys().publicKey)) << packages_.LastError();
    QV4::SetPackageFileSystem(&packages_);
    Act::InstallPackageFileFactories();

    Act::Player::RegisterScriptClass(vm_.vm());
    host_ = std::make_unique<Act::ScriptAPI_Ex>();
    ASSERT_TRUE(host_->Register(vm_.vm(), "libact"));
  }
  void TearDown() override {
    if (host_) host_->ClearActs();
    CloseVm();
    host_.reset();
    QV4::SetPackageFileSystem(nullptr);
    Act::InstallFileFactories(nullptr, nullptr);
  }
  void CloseVm() {
    if (vm_.v) {
      sq_close(vm_.v);
      vm_.v = nullptr;
    }
  }

  // Runs code in vm (the test VM unless given); "" or the error text.
  std::string Run(const std::string& code, HSQUIRRELVM vm = nullptr) {
    return act_host_test::RunScript(vm ? vm : vm_.vm(), code);
  }
  std::string Eval(const std::string& expression) { return act_host_test::EvalScript(vm_.vm(), expression); }
  // "alive", or why the native side of root[name].instance cannot be used.
  std::string HolderState(const char* name) {
    HSQUIRRELVM v = vm_.vm();
    const SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    sq_rawget(v, -2);
    sq_pushstring(v, "instance", -1);
    sq_rawget(v, -2);
    std::string state = "alive";
    try {
      Sqrat::GetInstance<ScriptAPI::PluginHolder>(v, -1);
    } catch (const Sqrat::Exception& e) {
      state = e.Message();
    }
    sq_settop(v, top);
    return state;
  }
  std::shared_ptr<StubAct> Stub(const std::string& name) {
    auto act = std::make_shared<StubAct>(name, &log_);
    host_->AddAct(act);
    return act;
  }
  static std::vector<uint8_t> ActBytes(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(qvact::BuildAct(text, "", bytes, error)) << error;
    return bytes;
  }

  QV4::test::TempDir dir_;
  QV4::PackageFileSystem packages_;
  // The VM is closed by the test (after ClearActs, before the host goes), as the scene does.
  struct Vm {
    Vm() : v(act_host_test::OpenVm()) {}
    HSQUIRRELVM vm() const { return v; }
    HSQUIRRELVM v;
  } vm_;
  std::unique_ptr<Act::ScriptAPI_Ex> host_;
  std::vector<std::string> log_;
};

/* ---- the lists, with stand-in acts ---- */

TEST_F(ActHost, PendingActsGoLiveAtTheNextUpdateAndUnheldOnesAreDroppedThere) {
  auto kept = Stub("kept");
  auto loose = Stub("loose");
  loose->held = false;
  loose.reset();
  kept.reset();
  EXPECT_EQ(host_->PendingActCount(), 2u);
  host_->Update();  // neither is updated yet; the loose one is dropped at once
  EXPECT_EQ(log_, (std::vector<std::string>{"drop loose"}));
  EXPECT_EQ(host_->LiveActCount(), 1u);
  log_.clear();
  host_->Update();
  host_->PrepareRender();
  host_->Render(0, 12);
  EXPECT_EQ(log_, (std::vector<std::string>{"update kept", "prepare kept", "render kept 0,12"}));
}

TEST_F(ActHost, ClearActDuringTheActPassStopsItAndDropsEveryAct) {
  auto a = Stub("a");
  auto b = Stub("b");
  auto c = Stub("c");
  host_->Update();
  a->onUpdate = [this] { Stub("late"); };  // loaded during this frame
  b->onUpdate = [this] { EXPECT_EQ(Run("::libact.ClearAct();"), ""); };
  a.reset(), b.reset(), c.reset();
  log_.clear();
  host_->Update();
  EXPECT_EQ(log_, (std::vector<std::string>{"update a", "update b", "drop late", "drop a", "drop b", "drop c"}));
  EXPECT_EQ(host_->LiveActCount(), 0u);
  EXPECT_EQ(host_->PendingActCount(), 0u);
}

TEST_F(ActHost, ClearActBetweenUpdatesDropsPendingAtOnceAndLiveAtTheNextUpdate) {
  Stub("live");
  host_->Update();
  Stub("pending");
  log_.clear();
  EXPECT_EQ(Run("::libact.ClearAct();"), "");
  EXPECT_EQ(log_, (std::vector<std::string>{"drop pending"}));
  host_->Update();
  // The flag is seen after the first act's update, as for a clear made by an act.
  EXPECT_EQ(log_, (std::vector<std::string>{"drop pending", "update live", "drop live"}));
}

/* ---- script functions ---- */

TEST_F(ActHost, ScriptErrorsLeaveTheListsAsTheyWere) {
  HSQUIRRELVM thread = sq_newthread(vm_.vm(), 1024);
  HSQOBJECT threadObject;
  sq_getstackobj(vm_.vm(), -1, &threadObject);
  sq_addref(vm_.vm(), &threadObject);
  sq_pop(vm_.vm(), 1);
  struct Case {
    const char* code;
    bool fromThread;
    const char* error;
  } cases[] = {
      {"::libact.LoadAct();", false, "Faild to load act. Invalid arguments."},
      {"::libact.LoadAct(\"a\", \"b\");", false, "Faild to load act. Invalid arguments."},
      {"::libact.LoadAct(\"data/act/none.act\");", false, "Faild to load act. [data/act/none.act]"},
      {"::libact.LoadAct(12);", false, "Faild to load act. [12]"},
      {"::libact.LoadAct(\"x.act\");", true, "Faild to load act. [x.act]"},
      {"::libact.ClearAct();", true, "Faild to libact::ClearAct. Invalid VM."},
      {"::libact.ClearPlugin();", true, "Faild to libact::ClearPlugin. Invalid VM."},
      {"::libact.LoadPlugin();", false, "Faild to load plugin. Invalid arguments."},
      {"::libact.LoadPlugin(\"sample.dll\", 1);", false, "Faild to load plugin. Invalid arguments."},
      {"::libact.LoadPlugin(\"no_such_plugin.dll\");", false, "Faild to load plugin. [no_such_plugin.dll]"},
      {"::libact.LoadPlugin(\"sample.dll\");", true, "Faild to load plugin. [sample.dll]"},
      {"::libact.LoadTMX(\"user_map/x.tmx\");", true, "Faild to load act. [user_map/x.tmx]"},
      {"::libact.LoadTMX(\"data/map/x.tmx\", 1);", false, "Faild to load act. Invalid arguments."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.code, c.fromThread ? thread : nullptr), c.error) << c.code;
    EXPECT_EQ(host_->PendingActCount(), 0u);
    EXPECT_EQ(host_->PluginCount(), 0u);
  }
  EXPECT_EQ(Eval("::sample"), "error: the index 'sample' does not exist");  // no plug-in ran
  sq_release(vm_.vm(), &threadObject);
}

TEST_F(ActHost, TheTableCarriesTheFontAndProjectFunctions) {
  for (const char* name : {"LoadAct", "ClearAct", "LoadPlugin", "ClearPlugin", "SetDefaultFontName", "LoadFont",
                           "LoadTMX", "GetFileHash", "GetStringSlicePos"})
    EXPECT_EQ(Eval(std::string("typeof ::libact.") + name), "function") << name;
  EXPECT_EQ(Eval("::libact.GetStringSlicePos(\"\\x82\\xA0\\x82\\xA2\", 1)"), "2");
  EXPECT_EQ(Eval("::libact.GetFileHash(\"data/none.bin\")"), "0");
}

TEST_F(ActHost, DefaultFontNameAndLoadFont) {
  EXPECT_EQ(Run("::libact.SetDefaultFontName(\"QvHostTestMono\");"), "");
  EXPECT_EQ(Act::DefaultFontName(), "QvHostTestMono");
  EXPECT_EQ(Act::DefaultFaceForNewLayouts(), "QvHostTestMono");
  EXPECT_EQ(Run("::libact.SetDefaultFontName(12);"), "");  // not a string: empty
  EXPECT_EQ(Act::DefaultFontName(), "");

  struct Case {
    const char* code;
    const char* error;
  } cases[] = {
      {"::libact.SetDefaultFontName();", "Invalid arguments."},
      {"::libact.SetDefaultFontName(\"a\", \"b\");", "Invalid arguments."},
      {"::libact.LoadFont();", "Invalid arguments."},
      {"::libact.LoadFont(\"a\", \"b\");", "Invalid arguments."},
      {"::libact.LoadFont(\"data/font/none.ttf\");", "Can't open file [data/font/none.ttf]"},
      {"::libact.LoadFont(\"data/sample.txt\");", "Can't load font file [data/sample.txt]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.code), c.error) << c.code;
  EXPECT_EQ(Act::DefaultFontName(), "");

  // A packaged font is found by its family name afterwards, as a layout's face would be.
  ASSERT_FALSE(fonttest::ReadBytes(fonttest::kDejaVuSansMono).empty()) << "fonts-dejavu-core is needed";
  EXPECT_EQ(Run("::libact.LoadFont(\"data/font/host.ttf\");"), "");
  const auto families = host::font::SharedRasteriser().MemoryFamilies();
  EXPECT_NE(std::find(families.begin(), families.end(), "QvHostTestMono"), families.end());
  EXPECT_EQ(host::font::SharedRasteriser().ResolvedFamily({"QvHostTestMono", 20, 400}), "QvHostTestMono");
}

TEST_F(ActHost, RegisterKeepsATableReplacesAnythingElseAndRefusesBadInput) {
  EXPECT_FALSE(host_->Register(nullptr, "libact"));
  EXPECT_FALSE(host_->Register(vm_.vm(), ""));
  EXPECT_FALSE(host_->Register(vm_.vm(), nullptr));
  EXPECT_EQ(Run("::other <- { kept = 1 }; ::number <- 5;"), "");
  ScriptAPI second;
  ASSERT_TRUE(second.Register(vm_.vm(), "other"));
  EXPECT_EQ(Eval("::other.kept"), "1");
  ASSERT_TRUE(second.Register(vm_.vm(), "number"));
  EXPECT_EQ(Eval("typeof ::number.LoadAct"), "function");
  // The first host registered still serves the VM; the registry holds it once.
  EXPECT_EQ(ScriptAPI::Of(vm_.vm()), host_.get());
  second.ClearActs();

  // A host moved to another VM leaves the first VM's registry.
  HSQUIRRELVM otherVm = sq_open(256);
  {
    ScriptAPI moving;
    ASSERT_TRUE(moving.Register(otherVm, "libact"));
    ASSERT_TRUE(moving.Register(vm_.vm(), "moved"));
    EXPECT_EQ(ScriptAPI::Of(otherVm), nullptr);
    EXPECT_EQ(Run("::moved.ClearAct();"), "");  // served by the first host
  }
  EXPECT_EQ(ScriptAPI::Of(vm_.vm()), host_.get());  // the destroyed host left the registry
  sq_close(otherVm);
}

TEST_F(ActHost, ASecondRegisterEmptiesThePluginList) {
  EXPECT_EQ(Run("::p <- ::libact.LoadPlugin(\"sample_empty\");"), "");
  EXPECT_EQ(host_->PluginCount(), 1u);
  ASSERT_TRUE(host_->Register(vm_.vm(), "libact"));
  EXPECT_EQ(host_->PluginCount(), 0u);
  EXPECT_EQ(ScriptAPI::Of(vm_.vm()), host_.get());
  EXPECT_EQ(Run("::libact.ClearAct();"), "");
}

/* ---- real acts ---- */

TEST_F(ActHost, LoadedActsLiveWhileTheirTableIsHeld) {
  EXPECT_EQ(Run("::a <- ::libact.LoadAct(\"data/act/t.act\"); ::a.pl.BeginStage(0);"), "");
  EXPECT_EQ(Eval("::created"), "1");
  EXPECT_EQ(Eval("typeof ::a"), "table");
  EXPECT_EQ(host_->PendingActCount(), 1u);
  host_->Update();
  host_->PrepareRender();
  host_->Render(0, 0);
  host_->Update();
  EXPECT_EQ(host_->LiveActCount(), 1u);
  EXPECT_EQ(Run("::a = null;"), "");
  host_->Update();
  EXPECT_EQ(host_->LiveActCount(), 0u);

  EXPECT_EQ(Run("::libact.LoadAct(\"data/act/t.act\");"), "");  // a bare statement keeps nothing
  EXPECT_EQ(host_->PendingActCount(), 1u);
  host_->Update();
  EXPECT_EQ(host_->LiveActCount(), 0u);
  EXPECT_EQ(host_->PendingActCount(), 0u);
}

TEST_F(ActHost, ActScriptsRunDuringLoadMayLoadAndClearActs) {
  EXPECT_EQ(Run("::o <- ::libact.LoadAct(\"data/act/outer.act\");"), "");
  // The clear dropped the first inner act; the second and the outer one are pending.
  EXPECT_EQ(host_->PendingActCount(), 2u);
  // As any ClearAct between updates, it drops every act at the next update, the
  // ones loaded after it included.
  host_->Update();
  EXPECT_EQ(host_->LiveActCount(), 0u);
  EXPECT_EQ(host_->PendingActCount(), 0u);
}

/* ---- plug-ins ---- */

int ModuleCount(const char* file, const char* symbol) {
  const std::string path = host::Module::ProgramDirectory() + "/" + file;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return -1;
  auto count = reinterpret_cast<int (*)()>(dlsym(handle, symbol));
  const int value = count ? count() : -2;
  dlclose(handle);
  return value;
}

TEST_F(ActHost, ThePluginIsInitialisedUpdatedBeforeTheActsAndReleasedWhenItsTableGoes) {
  EXPECT_EQ(Run("::p <- ::libact.LoadPlugin(\"sample.dll\");"), "");
  EXPECT_EQ(Eval("::sample.init"), "1");
  EXPECT_EQ(Eval("::sample.had_module_and_host"), "1");
  EXPECT_EQ(Eval("::sample.file_ok"), "1");  // read through the reader factory
  EXPECT_EQ(Eval("::sample.alloc_ok"), "1");
  EXPECT_EQ(Eval("::sample_add(2, 3)"), "5");
  EXPECT_EQ(Eval("typeof ::p.instance"), "PluginHolder");
  EXPECT_EQ(host_->PluginCount(), 1u);

  auto act = Stub("act");
  host_->Update();
  act->onUpdate = [this] { log_.push_back("plug-in frames " + Eval("::sample.update")); };
  host_->Update();
  EXPECT_EQ(log_.back(), "plug-in frames 2");

  EXPECT_EQ(Run("::p = null;"), "");
  EXPECT_EQ(Eval("::sample.release"), "0");
  host_->Update();
  EXPECT_EQ(Eval("::sample.update"), "3");  // one more frame, then dropped in the same update
  EXPECT_EQ(Eval("::sample.release"), "1");
  EXPECT_EQ(host_->PluginCount(), 0u);
  // The module stays mapped until the host goes: the VM may still hold its functions.
  EXPECT_EQ(host_->RetiredModuleCount(), 1u);
  EXPECT_EQ(Eval("::sample_add(1, 1)"), "2");
  host_->Update();
  EXPECT_EQ(Eval("::sample.update"), "3");
}

TEST_F(ActHost, ClearPluginDropsEveryPluginAtTheNextUpdateAndItsHolderTurnsStale) {
  EXPECT_EQ(Run("::p <- ::libact.LoadPlugin(\"sample\"); ::q <- ::libact.LoadPlugin(\"sample_update_only.dll\");"), "");
  EXPECT_EQ(host_->PluginCount(), 2u);
  const int before = ModuleCount("sample_update_only.so", "sample_update_count");
  EXPECT_EQ(HolderState("p"), "alive");
  EXPECT_EQ(Run("::libact.ClearPlugin();"), "");
  host_->Update();  // the first plug-in gets one more frame, then the list is emptied
  EXPECT_EQ(host_->PluginCount(), 0u);
  EXPECT_EQ(Eval("::sample.update"), "1");
  EXPECT_EQ(Eval("::sample.release"), "1");
  EXPECT_EQ(ModuleCount("sample_update_only.so", "sample_update_count"), before);
  EXPECT_EQ(HolderState("p"), "the native object of this 'PluginHolder' instance no longer exists");
}

TEST_F(ActHost, PluginsWithFewerExportsAreAcceptedAndKeptWhileHeld) {
  EXPECT_EQ(
      Run("::u <- ::libact.LoadPlugin(\"sample_update_only\"); ::e <- ::libact.LoadPlugin(\"sample_empty.dll\");"), "");
  const int start = ModuleCount("sample_update_only.so", "sample_update_count");
  for (int i = 0; i < 3; ++i) host_->Update();
  EXPECT_EQ(ModuleCount("sample_update_only.so", "sample_update_count"), start + 3);
  EXPECT_EQ(host_->PluginCount(), 2u);
  EXPECT_EQ(Run("::e = null;"), "");
  host_->Update();
  EXPECT_EQ(host_->PluginCount(), 1u);
  EXPECT_EQ(ModuleCount("sample_update_only.so", "sample_update_count"), start + 4);
}

TEST_F(ActHost, PluginsMayLoadAndClearPluginsFromTheirOwnCalls) {
  // From init_instance: neither call may wait on the host.
  EXPECT_EQ(Run("function sample_on_init() { ::e <- ::libact.LoadPlugin(\"sample_empty\"); ::libact.ClearPlugin(); }\n"
                "::p <- ::libact.LoadPlugin(\"sample\");"),
            "");
  EXPECT_EQ(host_->PluginCount(), 2u);
  host_->Update();
  EXPECT_EQ(host_->PluginCount(), 0u);

  // From update_frame: a load changes the list and ends that frame's plug-in pass.
  EXPECT_EQ(Run("function sample_on_init() {}\n"
                "::p <- ::libact.LoadPlugin(\"sample\"); ::u <- ::libact.LoadPlugin(\"sample_update_only\");\n"
                "function sample_on_update() { ::e <- ::libact.LoadPlugin(\"sample_empty\"); }"),
            "");
  const int start = ModuleCount("sample_update_only.so", "sample_update_count");
  host_->Update();
  EXPECT_EQ(ModuleCount("sample_update_only.so", "sample_update_count"), start);
  EXPECT_EQ(host_->PluginCount(), 3u);
  EXPECT_EQ(Run("function sample_on_update() {}"), "");
  host_->Update();
  EXPECT_EQ(ModuleCount("sample_update_only.so", "sample_update_count"), start + 1);
}

TEST_F(ActHost, AtExitEachPluginIsReleasedOnceBeforeTheVmCloses) {
  EXPECT_EQ(Run("::p <- ::libact.LoadPlugin(\"sample.dll\");"), "");
  // Keep the module mapped past the host so its count can be read afterwards.
  const std::string path = host::Module::ProgramDirectory() + "/sample.so";
  void* pin = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(pin, nullptr);
  auto releases = reinterpret_cast<int (*)()>(dlsym(pin, "sample_release_count"));
  const int before = releases();
  host_->ClearActs();
  EXPECT_EQ(Eval("::sample.release"), std::to_string(before + 1));  // the VM is still open
  EXPECT_EQ(ScriptAPI::Of(vm_.vm()), nullptr);                      // left the registry
  CloseVm();
  host_.reset();
  EXPECT_EQ(releases(), before + 1);
  dlclose(pin);
}

}  // namespace
