// Act scripts compiled by Squirrel 3.0.3: an act written by qvact whose global and layer scripts
// are 3.0.3 streams, embedded or in side files, stages and runs their Init and Update; the act
// environment's CompileFile runs a stream the 3.0.3 compiler made; what a compiled script gives
// as its source text.

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "act/document/ActData.h"
#include "act/document/Player.h"
#include "act/document/Script.h"
#include "tests/act/document/PlayerScriptFixture.h"
#include "tests/act/document/PlayerStandIns.h"
#include "tests/script/Stream303.h"
#include "tools/qvact/ActText.h"

namespace {

using Act::E_FAIL;
using Act::S_OK;
using ActTest::ScratchDir;

std::string ReadCorpus(const std::string& name) {
  std::ifstream in(stream303::Corpus303Dir() + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Act303 : public ::testing::Test {
 protected:
  void SetUp() override { ActTest::RegisterPlayerTestClasses(); }
  std::string Eval(const Sqrat::Object& table, const std::string& expression) {
    return ActTest::EvalScript(vm.vm(), table, expression);
  }

  ActTest::ScriptVM vm;
};

// Init sets updates to 0 and Update raises it, in the global script's table and in the layer's.
TEST_F(Act303, ActWithStreamScriptsRunsTheirInitAndUpdate) {
  ScratchDir dir;
  const std::string stream = dir.Write("init_update.cnut", stream303::InitUpdateStream());
  struct Case {
    const char* what;
    bool sideFiles;
  } cases[] = {{"scripts embedded in the act", false}, {"scripts in side files", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Embedded: qvact stores the stream's bytes. Side files: the act holds placeholder text
    // that the files beside it replace.
    const std::string script = c.sideFiles ? "<<END\nnot this\nEND" : "file=" + stream;
    const std::string description = std::string("act stName=main resolutionMs=50 loop=true") +
                                    (c.sideFiles ? " use_external_script=true" : "") + "\nglobal " + script +
                                    "\nlayer layerID=1 stName=hero\nkey beginFrame=0 activeLength=10\nscript " +
                                    script + "\n";
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(qvact::BuildAct(description, "", bytes, error)) << error;
    const std::string path = dir.Write("main.act", std::string(bytes.begin(), bytes.end()));
    dir.Write("main.global.nut", c.sideFiles ? stream303::InitUpdateStream() : "not this");
    dir.Write("main.hero.nut", c.sideFiles ? stream303::InitUpdateStream() : "not this");

    Act::ActData* data = new Act::ActData;
    ASSERT_TRUE(data->LoadFile(path.c_str(), false));
    {
      Act::ActController controller(data);
      Act::Player player(&controller);
      Sqrat::Table table(vm.vm());
      ASSERT_TRUE(ActTest::Staged(player, table));
      EXPECT_EQ(Eval(table, "global.loaded + \",\" + global.updates"), "1,0");
      EXPECT_EQ(Eval(table, "hero.script.loaded + \",\" + hero.script.updates"), "1,0");
      ASSERT_EQ(player.Update(), S_OK);
      ASSERT_EQ(player.Update(), S_OK);
      EXPECT_EQ(Eval(table, "global.updates + \",\" + hero.script.updates"), "2,2");
      EXPECT_EQ(Eval(table, "global.Update.getinfos().src"), "acts.nut");
    }
    data->Release();
  }
}

TEST_F(Act303, CompileFileRunsAStreamInTheTable) {
  ScratchDir dir;
  const std::string stream = ReadCorpus("control.nodebug.cnut");
  const std::string good = dir.Write("control.cnut", stream);
  const std::string cut = dir.Write("cut.cnut", stream.substr(0, stream.size() - 40));
  Sqrat::Table table(vm.vm());
  ASSERT_TRUE(Act::CompileFile(vm.vm(), good.c_str(), table));
  EXPECT_EQ(Eval(table, "classify(70) + \" \" + classify.getinfos().src"), "large control.nut");
  // A stream that does not read runs nothing and fails the load.
  Sqrat::Table other(vm.vm());
  EXPECT_FALSE(Act::CompileFile(vm.vm(), cut.c_str(), other));
  EXPECT_EQ(Eval(other, "\"classify\" in this"), "false");
}

// A damaged stream is no error of the act's: nothing runs and the callbacks find nothing.
TEST_F(Act303, ADamagedStreamScriptRunsNothing) {
  const std::string stream = stream303::InitUpdateStream();
  const std::string cut = stream.substr(0, stream.size() / 2);
  const std::string otherSizes = stream.substr(0, 6) + "XXXX" + stream.substr(10);
  for (const std::string& bytes : {cut, otherSizes}) {
    Act::Script script;
    script.SetSource(bytes.data(), static_cast<int>(bytes.size()));
    Sqrat::Table table(vm.vm());
    EXPECT_EQ(script.Run(table), S_OK);
    EXPECT_EQ(script.CallInit(), S_OK);
    EXPECT_EQ(script.CallUpdate(), S_OK);
    EXPECT_EQ(Eval(table, "(\"loaded\" in this) + \",\" + (\"Init\" in this)"), "false,false");
  }
}

// The source text of a compiled script is a fixed comment whatever its bytes; a stream loaded
// from an act record has lost the flag, and its text ends at its first zero byte as any
// text does, yet it still runs as the stream it is.
TEST_F(Act303, SourceTextOfAStreamScript) {
  const std::string stream = stream303::InitUpdateStream();
  Act::Script script;
  script.SetSource(stream.data(), static_cast<int>(stream.size()));
  script.compiled = true;
  std::string text;
  EXPECT_EQ(script.GetSourceText(text), E_FAIL);
  EXPECT_EQ(text, Act::kCompiledScriptText);
  Sqrat::Table table(vm.vm());
  ASSERT_EQ(script.Run(table), S_OK);
  EXPECT_EQ(Eval(table, "loaded"), "1");

  Act::MemoryFileIO out;
  ASSERT_TRUE(script.Save(&out));
  Act::MemoryFileIO in(std::vector<uint8_t>(out.Bytes()));
  Act::Script loaded;
  ASSERT_TRUE(loaded.Load(&in, 1));
  EXPECT_FALSE(loaded.compiled);
  EXPECT_EQ(loaded.GetSourceText(text), S_OK);
  EXPECT_EQ(text, stream.substr(0, stream.find('\0')));
  Sqrat::Table again(vm.vm());
  ASSERT_EQ(loaded.Run(again), S_OK);
  ASSERT_EQ(loaded.CallInit(), S_OK);
  ASSERT_EQ(loaded.CallUpdate(), S_OK);
  EXPECT_EQ(Eval(again, "loaded + \",\" + updates"), "1,1");
}

}  // namespace
