/*
 * Tests for Act::Script and the free functions Act::CompileFile and Act::TableIdentity, each run
 * in a fresh Squirrel VM owned by the fixture, with the test classes registered before every test.
 * Scripts are built from source text or from bytecode made by qvact::CompileScriptText. They are
 * then driven through Run, CallInit, CallUpdate and ReleaseCallbacks against Sqrat tables, and
 * results are read back from table slots, where -999 marks a missing slot. Later tests cover
 * copying, the fixed text a compiled script reports, the saved record's bytes and records that
 * Load refuses.
 */
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "act/binding/RecordWriter.h"
#include "act/document/Script.h"
#include "tests/act/document/ScriptTestSupport.h"
#include "tests/act/document/StandInLayout.h"
#include "tests/script/Stream303.h"
#include "tools/qvact/ActText.h"

namespace {

using Act::E_FAIL;
using Act::S_OK;
using ActTest::ScratchDir;
using ActTest::ScriptVM;

class ActScript : public ::testing::Test {
 protected:
  void SetUp() override { ActTest::RegisterTestClasses(); }

  // SetSource takes a pointer and an int length, so the string's size is narrowed to int.
  Act::Script Text(const std::string& text) {
    Act::Script s;
    s.SetSource(text.data(), static_cast<int>(text.size()));
    return s;
  }
  // A failed compile is recorded as a failed expectation carrying the compiler's error text rather
  // than aborting the test; the bytes are converted to char because SetSource takes char data.
  std::vector<char> Bytecode(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(qvact::CompileScriptText(text, "test", bytes, error)) << error;
    return std::vector<char>(bytes.begin(), bytes.end());
  }

  // gtest builds a new fixture for each test, so every test gets its own VM and no globals carry
  // over.
  ScriptVM vm;
};

TEST_F(ActScript, ConstructedScriptRecordsItsTableAndFindsInitThroughDelegates) {
  Sqrat::Table parent(vm.vm()), table(vm.vm());
  ASSERT_EQ(Act::Script().Run(parent), S_OK);  // a script with no text still runs
  Act::Script withInit = Text("function Init() { calls <- (\"calls\" in this) ? calls + 1 : 1; }");
  ASSERT_EQ(withInit.Run(parent), S_OK);
  // Pushing the table and then the parent lets sq_setdelegate at -2 pop the parent and make it the
  // table's delegate; sq_pop then removes the table, leaving the stack as it was.
  table.Push();
  parent.Push();
  sq_setdelegate(vm.vm(), -2);
  sq_pop(vm.vm(), 1);

  Act::Script empty;
  ASSERT_EQ(empty.Run(table), S_OK);
  EXPECT_EQ(empty.CallInit(), S_OK);
  // The parent's Init ran with the child table as `this`.
  EXPECT_EQ(vm.Int(table, "calls"), 1);
  // Besides Init, the child also sees the blend constants and CompileFile once the empty script
  // has bound it.
  EXPECT_EQ(vm.Int(table, "BLEND_INVERT"), 5);
  EXPECT_EQ(vm.Int(table, "BLEND_NORMAL"), 0);
  EXPECT_TRUE(Sqrat::Table(table).HasKey("CompileFile"));
}

TEST_F(ActScript, RunOutcomes) {
  struct Case {
    const char* what;
    Act::Script script;
    Act::HRESULT run;
    Act::HRESULT call;
    int marker;  // value of `ran` after Run and CallInit; -999 when nothing ran
  };
  Act::Script compiledText = Text("ran <- 1;");
  // The compiled flag on plain text makes Run report S_OK without executing it, so `ran` stays
  // missing (-999).
  compiledText.compiled = true;
  Act::Script fromMissingFile;
  fromMissingFile.filePath = "/nonexistent/qv/missing.nut";
  Act::Script bytecode;
  {
    // Without the compiled flag these bytes still run: 7 from the top level plus 1 from Init gives
    // the expected 8.
    const std::vector<char> bytes = Bytecode("ran <- 7; function Init() { ran += 1; }");
    bytecode.SetSource(bytes.data(), static_cast<int>(bytes.size()));
  }
  std::vector<Case> cases;
  cases.push_back({"plain text", Text("ran <- 1; function Init() { ran += 1; }"), S_OK, S_OK, 2});
  // A syntax error fails Run and also the CallInit that follows it.
  cases.push_back({"syntax error", Text("function ("), E_FAIL, E_FAIL, -999});
  cases.push_back({"compiled flag over text: nothing runs", compiledText, S_OK, S_OK, -999});
  cases.push_back({"bytecode without the compiled flag", bytecode, S_OK, S_OK, 8});
  cases.push_back({"missing file", fromMissingFile, E_FAIL, E_FAIL, -999});
  // Definitions made before the throw survive: Run still reports S_OK, and Init then sets ran to
  // 5.
  cases.push_back(
      {"top-level error after a definition", Text("function Init() { ran <- 5; } throw \"x\";"), S_OK, S_OK, 5});
  // Each case gets a fresh table, and CallInit is called even when Run failed, so its result is
  // checked too.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sqrat::Table table(vm.vm());
    EXPECT_EQ(c.script.Run(table), c.run);
    EXPECT_EQ(c.script.CallInit(), c.call);
    EXPECT_EQ(vm.Int(table, "ran"), c.marker);
  }
}

TEST_F(ActScript, CompileFileInInitTakesEffectAtTheNextUpdate) {
  ScratchDir dir;
  const std::string more = dir.Write("more.nut", "function Update() { state <- \"file\"; }");
  Act::Script script =
      Text("function Init() { CompileFile(\"" + more + "\", this); }\nfunction Update() { state <- \"own\"; }");
  Sqrat::Table table(vm.vm());
  ASSERT_EQ(script.Run(table), S_OK);
  // Before Init has compiled the file, Update is the script's own.
  ASSERT_EQ(script.CallUpdate(), S_OK);
  std::string state;
  ASSERT_TRUE(table.GetValue("state", state));
  EXPECT_EQ(state, "own");
  // Init loads more.nut into the same table, replacing Update; the next CallUpdate picks up the
  // replacement, so state becomes "file".
  ASSERT_EQ(script.CallInit(), S_OK);
  ASSERT_EQ(script.CallUpdate(), S_OK);
  ASSERT_TRUE(table.GetValue("state", state));
  EXPECT_EQ(state, "file");
}

// Many tables come and go (every stage makes new ones): the tables still bound keep their own
// compile generations, so a file compiled into one rebinds its scripts and no other's.
TEST_F(ActScript, CompileGenerationsStayWithTheirTablesAsOthersGo) {
  ScratchDir dir;
  const std::string more = dir.Write("more.nut", "function Update() { state <- 2; }");
  constexpr int kTables = 300;
  std::vector<Sqrat::Table> tables;
  // Every script is a copy of one text script; Run then binds each copy to its own table.
  std::vector<Act::Script> scripts(kTables, Text("function Update() { state <- 1; }"));
  for (int i = 0; i < kTables; ++i) {
    tables.emplace_back(vm.vm());
    ASSERT_EQ(scripts[size_t(i)].Run(tables.back()), S_OK);
    ASSERT_EQ(scripts[size_t(i)].CallUpdate(), S_OK);
  }
  // Every third script is released, and its table is replaced by a new, unbound one, so the old
  // table can die while files are compiled into other tables.
  for (int i = 0; i < kTables; i += 3) {
    scripts[size_t(i)].ReleaseCallbacks();
    tables[size_t(i)] = Sqrat::Table(vm.vm());
  }
  // Only tables with i % 3 == 1 get the file, whose Update sets state to 2; tables with i % 3 == 2
  // keep 1.
  for (int i = 1; i < kTables; i += 3) ASSERT_TRUE(Act::CompileFile(vm.vm(), more.c_str(), tables[size_t(i)]));
  int wrong = 0;
  for (int i = 0; i < kTables; ++i) {
    if (i % 3 == 0) {
      // Released scripts must answer E_FAIL; any other result counts as wrong.
      wrong += scripts[size_t(i)].CallUpdate() != E_FAIL;
      continue;
    }
    ASSERT_EQ(scripts[size_t(i)].CallUpdate(), S_OK);
    wrong += vm.Int(tables[size_t(i)], "state") != (i % 3 == 1 ? 2 : 1);
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(ActScript, CompileFileOutcomes) {
  ScratchDir dir;
  Sqrat::Table table(vm.vm());
  // The compiled file sets a slot and then throws; unlike a source file with a run-time error
  // (false in the next test), CompileFile still returns true, and the slot stays set.
  const std::vector<char> code = Bytecode("compiledRan <- 1; throw \"later\";");
  const std::string compiled = dir.Write("compiled.cnut", std::string(code.begin(), code.end()));
  // A missing file and a null path both give false.
  EXPECT_FALSE(Act::CompileFile(vm.vm(), dir.Path("none.nut").c_str(), table));
  EXPECT_FALSE(Act::CompileFile(vm.vm(), nullptr, table));
  // An error inside a compiled file goes to the VM's handler only.
  EXPECT_TRUE(Act::CompileFile(vm.vm(), compiled.c_str(), table));
  EXPECT_EQ(vm.Int(table, "compiledRan"), 1);
}

// Every file that does not compile, or does not read as a compiled script, gives false: called
// directly and from a script, which sees no error raised; nothing of the file runs.
TEST_F(ActScript, CompileFileIsFalseForEveryFailedLoad) {
  ScratchDir dir;
  const std::vector<char> code = Bytecode("ran <- 1;");
  const std::string own(code.begin(), code.end());
  std::string ownTag = own;
  ownTag[2] = 'X';  // the format's name after the two marker bytes
  std::string ownTail = own;
  // Flipping the low bit of the last byte alters only the stream's tail.
  ownTail[ownTail.size() - 1] ^= 1;
  const std::string stream = stream303::InitUpdateStream();
  std::string streamTag = stream;
  streamTag[3] = 'X';  // "RIQS"
  stream303::Proto refused = stream303::Main();
  refused.code = {{stream303::kLoad, 1, 7}, {stream303::kReturn, 255, 0}};  // no literal 7
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"syntax error", "function ("},
      {"run-time error in source", "throw \"no\"; ran <- 1;"},
      {"own stream cut short", own.substr(0, own.size() / 2)},
      {"own stream without its last byte", own.substr(0, own.size() - 1)},
      {"own stream's format tag changed", ownTag},
      {"own stream's tail tag changed", ownTail},
      {"3.0.3 stream cut short", stream.substr(0, stream.size() - 5)},
      {"3.0.3 stream's format tag changed", streamTag},
      {"3.0.3 stream with other sizes", stream.substr(0, 6) + "XXXX" + stream.substr(10)},
      {"3.0.3 stream the reader refuses", stream303::Writer::Stream(refused, "refused.nut")},
      {"only the two marker bytes", "\xFA\xFA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case overwrites the same path.
    const std::string path = dir.Write("bad.nut", c.bytes);
    // The stack height is kept so the check below shows that a failed load leaves nothing pushed.
    const SQInteger top = sq_gettop(vm.vm());
    Sqrat::Table table(vm.vm());
    EXPECT_FALSE(Act::CompileFile(vm.vm(), path.c_str(), table));
    EXPECT_EQ(sq_gettop(vm.vm()), top);
    Sqrat::Table caller(vm.vm());
    // A raised error would turn ok into "raised ..."; the expected "false falsefalse" means
    // CompileFile returned false, raised nothing, and neither ran nor loaded reached t.
    Act::Script script = Text("local t = {}, ok; try { ok = CompileFile(\"" + path +
                              "\", t); } catch (e) { ok = \"raised \" + e; }"
                              " result <- ok + \" \" + (\"ran\" in t) + (\"loaded\" in t);");
    ASSERT_EQ(script.Run(caller), S_OK);
    std::string result;
    ASSERT_TRUE(caller.GetValue("result", result));
    EXPECT_EQ(result, "false falsefalse");
  }
}

TEST_F(ActScript, CallsFailAfterReleaseUntilTheNextRun) {
  Act::Script script = Text("function Update() { n <- (\"n\" in this) ? n + 1 : 1; }");
  Sqrat::Table table(vm.vm());
  EXPECT_EQ(script.CallUpdate(), E_FAIL);  // never run
  ASSERT_EQ(script.Run(table), S_OK);
  EXPECT_EQ(script.CallUpdate(), S_OK);
  // After ReleaseCallbacks every call fails, OnCreate included, until Run binds the script again.
  script.ReleaseCallbacks();
  EXPECT_EQ(script.CallUpdate(), E_FAIL);
  EXPECT_EQ(script.CallOnCreate(), E_FAIL);
  // Rebinding to the same table keeps its n: 1 from the first Update plus 1 now gives 2.
  ASSERT_EQ(script.Run(table), S_OK);
  EXPECT_EQ(script.CallUpdate(), S_OK);
  EXPECT_EQ(vm.Int(table, "n"), 2);
}

TEST_F(ActScript, SourceTextOfACompiledScriptIsAFixedComment) {
  Act::Script script = Text("x <- 1;");
  script.compiled = true;
  std::string text;
  // A compiled script has no text to give: the call reports E_FAIL yet still fills the string with
  // a fixed 63-character comment.
  EXPECT_EQ(script.GetSourceText(text), E_FAIL);
  EXPECT_EQ(text.size(), 63u);
  // That comment is valid source: it runs, and a text script holding it reports it back with S_OK.
  Act::Script again = Text(text);
  Sqrat::Table table(vm.vm());
  EXPECT_EQ(again.Run(table), S_OK);
  EXPECT_EQ(again.GetSourceText(text), S_OK);
  EXPECT_EQ(text, Act::kCompiledScriptText);
}

TEST_F(ActScript, CopyKeepsBytecodeFileAndFlagsButNotTheBinding) {
  const std::vector<char> bytes = Bytecode("function Init() { copied <- 3; }");
  Act::Script original;
  original.SetSource(bytes.data(), static_cast<int>(bytes.size()));
  Sqrat::Table first(vm.vm());
  ASSERT_EQ(original.Run(first), S_OK);

  Act::Script copy;
  // Assignment copies the source and flags but leaves the copy unbound: environment is null, and
  // CallInit fails until the copy runs on its own table.
  copy = original;
  EXPECT_EQ(copy.source, original.source);
  EXPECT_TRUE(copy.environment.IsNull());
  EXPECT_EQ(copy.CallInit(), E_FAIL);
  Sqrat::Table second(vm.vm());
  ASSERT_EQ(copy.Run(second), S_OK);
  ASSERT_EQ(copy.CallInit(), S_OK);
  EXPECT_EQ(vm.Int(second, "copied"), 3);
}

TEST_F(ActScript, TableIdentityFollowsTheTableNotItsAddress) {
  Sqrat::Table table(vm.vm());
  // A second Sqrat handle on the same table must get the same identity.
  const int id = Act::TableIdentity(vm.vm(), table.GetObject());
  Sqrat::Object again(table.GetObject(), vm.vm());
  EXPECT_EQ(Act::TableIdentity(vm.vm(), again.GetObject()), id);
  std::vector<int> seen{id};
  // Each of the twenty tables dies at the end of its iteration, yet each must get an identity not
  // seen before.
  for (int i = 0; i < 20; ++i) {
    Sqrat::Table fresh(vm.vm());
    const int other = Act::TableIdentity(vm.vm(), fresh.GetObject());
    for (int s : seen) EXPECT_NE(other, s);
    seen.push_back(other);
  }  // each fresh table dies here, so later ones may reuse its address
  // Enough new tables for the identity table to drop the dead ones: live tables keep theirs.
  for (int i = 0; i < 2100; ++i) {
    Sqrat::Table fresh(vm.vm());
    Act::TableIdentity(vm.vm(), fresh.GetObject());
  }
  EXPECT_EQ(Act::TableIdentity(vm.vm(), again.GetObject()), id);
  // A null object has identity -1.
  EXPECT_EQ(Act::TableIdentity(vm.vm(), Sqrat::Object().GetObject()), -1);
}

TEST_F(ActScript, RecordBytesAndRoundTrip) {
  Act::Script script = Text("x");
  Act::MemoryFileIO out;
  ASSERT_TRUE(script.Save(&out));
  const std::vector<uint8_t> expected = {0x01, 0x02, 0, 0, 0, 0x08, 0, 0, 0, 'c', 'o',  'm', 'p', 'i', 'l', 'e',
                                         'd',  0x02, 0, 0, 0, 0x08, 0, 0, 0, 'f', 'i',  'l', 'e', 'P', 'a', 't',
                                         'h',  0x03, 0, 0, 0, 0x00, 0, 0, 0, 0,   0x02, 0,   0,   0,   'x', 0};
  EXPECT_EQ(out.Bytes(), expected);

  // Saved as not compiled, whatever the script holds; the flag itself stays.
  script.compiled = true;
  Act::MemoryFileIO again;
  ASSERT_TRUE(script.Save(&again));
  EXPECT_EQ(again.Bytes(), expected);
  EXPECT_TRUE(script.compiled);

  Act::Script loaded;
  Act::MemoryFileIO in(expected);
  // Loading at version 1 gives back the text and leaves the script not marked modified.
  ASSERT_TRUE(loaded.Load(&in, 1));
  EXPECT_EQ(loaded.Text(), "x");
  EXPECT_FALSE(loaded.modified);
}

TEST_F(ActScript, RecordsThatDoNotLoad) {
  // The record holds the two fields, then a source length n followed by `bytes` bytes of 'a', so
  // the stated length and the bytes present can disagree.
  auto record = [](uint32_t n, size_t bytes) {
    Act::ActBytesWriter w;
    Act::RecordBuilder().Bool("compiled", false).Str("filePath", "").WriteTo(w);
    w.U32(n);
    for (size_t i = 0; i < bytes; ++i) w.U8('a');
    return w.Take();
  };
  // Load refuses each case: an empty source, a length of 0x7FFFFFFF with 3 bytes present, a length
  // of 4 with 3 bytes present, and a well-formed record read at version 2.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int version;
  } cases[] = {
      {"zero-length source", record(0, 0), 1},
      {"length beyond the stream", record(0x7FFFFFFF, 3), 1},
      {"cut inside the source", record(4, 3), 1},
      {"version 2", record(1, 1), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Act::Script script;
    Act::MemoryFileIO in(c.bytes);
    EXPECT_FALSE(script.Load(&in, c.version));
  }
}

}  // namespace
