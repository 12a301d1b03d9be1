/*
 * Tests the script file functions bound into "corvel": CompileFile, which runs source or compiled
 * scripts in a given table or the root table and reads from disk or only from an installed package
 * set; and FileReader, which reads typed values from a file. It also covers LocalScript,
 * OpenScriptVM, NewThread and the call-stack dump built from three debug arrays in the root table.
 * Each fixture test runs in a fresh temporary current directory with its own VM. Tests that
 * install a package set with QV4::SetPackageFileSystem clear it again before they finish, so later
 * tests go back to reading from disk.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/actgraphics/CActDX_QVCommon.h"
#include "script/sqrat/LocalScript.h"
#include "scripthost/script/ScriptFiles.h"
#include "tests/platform/files/FilesTestSupport.h"
#include "tests/script/Stream303.h"
#include "tests/scripthost/script/ScriptTestSupport.h"

namespace Corvel::test {
namespace {

using QV4::test::Bytes;
using QV4::test::ScopedCurrentDir;
using QV4::test::TempDir;
using QV4::test::WriteFile;

class ScriptFilesTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedCurrentDir cd{dir.Path()};
  ScriptVM vm;
};

TEST_F(ScriptFilesTest, CompileFileRunsSourceAndCompiledFilesInTheGivenTable) {
  WriteFile("src.nut", Bytes("x <- 7; y <- x * 2;"));
  WriteFile("bin.nut", vm.Compiled("x <- 11;"));
  ASSERT_EQ(vm.Run("t <- {}; ok1 <- corvel.CompileFile(\"src.nut\", t);"
                   "u <- {}; ok2 <- corvel.CompileFile(\"bin.nut\", u);"),
            "");
  EXPECT_TRUE(vm.Eval<bool>("ok1 && ok2"));
  EXPECT_EQ(vm.Eval<int>("t.y"), 14);
  EXPECT_EQ(vm.Eval<int>("u.x"), 11);
  // Both scripts assigned x, but only inside their own tables; the root table stays free of it.
  EXPECT_FALSE(vm.Eval<bool>("\"x\" in getroottable()"));
}

TEST_F(ScriptFilesTest, CompileFileWithNullTableRunsInTheRootTable) {
  WriteFile("data/script/boot.nut", Bytes("booted <- true;"));
  // Backslashes and a different letter case still reach the lowercase file data/script/boot.nut on
  // disk.
  EXPECT_TRUE(vm.Eval<bool>("corvel.CompileFile(\"data\\\\Script\\\\BOOT.nut\", null)"));
  // Without a table, or with a path that is no string, it answers without raising.
  EXPECT_TRUE(vm.Eval<bool>("corvel.CompileFile(\"data/script/boot.nut\")"));
  // A non-string path returns false instead of raising a script error.
  EXPECT_FALSE(vm.Eval<bool>("corvel.CompileFile(12, {})"));
  EXPECT_TRUE(vm.Eval<bool>("booted"));
}

TEST_F(ScriptFilesTest, CompileFileReportsEveryFailureAsFalse) {
  std::vector<std::uint8_t> damaged = vm.Compiled("x <- 1;");
  damaged.resize(damaged.size() / 2);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"syntax error", Bytes("x <- ;")},
      {"run-time error", Bytes("x <- 1; throw \"boom\";")},
      {"cut compiled script", damaged},
      {"source that starts FA FA", {0xFA, 0xFA, 'x', ' ', '<', '-', ' ', '1', ';'}},
      {"only the two marker bytes", {0xFA, 0xFA}},
  };
  for (const Case& c : cases) {
    WriteFile("bad.nut", c.bytes);
    ASSERT_EQ(vm.Run("t <- {}; r <- corvel.CompileFile(\"bad.nut\", t);"), "") << c.what;
    EXPECT_FALSE(vm.Eval<bool>("r")) << c.what;
    // Only the run-time error case has already assigned x before the throw, so its table holds one
    // entry; every other case leaves the table empty.
    EXPECT_EQ(vm.Eval<int>("t.len()"), c.what == std::string("run-time error") ? 1 : 0) << c.what;
  }
  EXPECT_FALSE(vm.Eval<bool>("corvel.CompileFile(\"missing.nut\", {})"));
  // After every failure, including the missing file, the VM stack must be back at zero, so no
  // failure path leaves values pushed.
  EXPECT_EQ(sq_gettop(vm.vm()), 0);
}

TEST_F(ScriptFilesTest, CompileFileReadsThroughTheInstalledPackageSetOnly) {
  QV4::PackageWriter writer;
  writer.AddFile("data/script/a.nut", Bytes("from <- \"package\";"));
  QV4::test::WritePackage(dir / "test.dat", writer);
  WriteFile("data/script/a.nut", Bytes("from <- \"disk\";"));
  WriteFile("data/script/b.nut", Bytes("from <- \"disk\";"));
  QV4::PackageFileSystem set;
  ASSERT_TRUE(set.Load(dir / "test.dat", &QV4::test::Keys().publicKey)) << set.LastError();
  QV4::SetPackageFileSystem(&set);
  EXPECT_TRUE(vm.Eval<bool>("corvel.CompileFile(\"data/script/a.nut\", null)"));
  // b.nut exists on disk, but while a package set is installed only package contents are read, so
  // the call fails.
  EXPECT_FALSE(vm.Eval<bool>("corvel.CompileFile(\"data/script/b.nut\", null)"));
  // Uninstalling the set here keeps it from affecting later tests.
  QV4::SetPackageFileSystem(nullptr);
  // The value from the packaged a.nut won over the disk copy.
  EXPECT_EQ(vm.Eval<std::string>("from"), "package");
}

// Scripts compiled by Squirrel 3.0.3, with and without line instructions, packed as a game's
// compiled boot script would be.
TEST_F(ScriptFilesTest, CompileFileRunsStreamsCompiledBy303FromAPackage) {
  // Reads a whole corpus file in binary mode into a byte vector.
  auto corpus = [](const std::string& name) {
    std::ifstream in(stream303::Corpus303Dir() + "/" + name, std::ios::binary);
    return Bytes(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  };
  const std::string acts = stream303::InitUpdateStream();
  QV4::PackageWriter writer;
  writer.AddFile("data/script/boot.nut", corpus("functions.cnut"));
  writer.AddFile("data/script/control.nut", corpus("control.nodebug.cnut"));
  writer.AddFile("data/script/acts.nut", Bytes(acts));
  // Dropping the last five bytes of the compiled stream must make the load fail and leave u empty.
  writer.AddFile("data/script/cut.nut", Bytes(acts.substr(0, acts.size() - 5)));
  QV4::test::WritePackage(dir / "test.dat", writer);
  QV4::PackageFileSystem set;
  ASSERT_TRUE(set.Load(dir / "test.dat", &QV4::test::Keys().publicKey)) << set.LastError();
  QV4::SetPackageFileSystem(&set);
  ASSERT_EQ(vm.Run("c <- {}; t <- {}; u <- {};"), "");
  EXPECT_TRUE(vm.Eval<bool>("corvel.CompileFile(\"data/script/boot.nut\", null)"));
  EXPECT_TRUE(vm.Eval<bool>("corvel.CompileFile(\"data/script/control.nut\", c)"));
  EXPECT_TRUE(vm.Eval<bool>("corvel.CompileFile(\"data/script/acts.nut\", t)"));
  EXPECT_FALSE(vm.Eval<bool>("corvel.CompileFile(\"data/script/cut.nut\", u)"));
  QV4::SetPackageFileSystem(nullptr);
  // fib(10) is 55, and the function keeps the source name it was compiled under, not the package
  // path.
  EXPECT_EQ(vm.Eval<std::string>("fib(10) + \" \" + fib.getinfos().src"), "55 functions.nut");
  EXPECT_EQ(vm.Eval<std::string>("c.classify(70) + \" \" + c.classify.getinfos().src"), "large control.nut");
  ASSERT_EQ(vm.Run("t.Init(); t.Update(); t.Update();"), "");
  // After Init and two Updates, 12 means loaded is 1 and updates is 2.
  EXPECT_EQ(vm.Eval<int>("t.loaded * 10 + t.updates"), 12);
  EXPECT_FALSE(vm.Eval<bool>("\"loaded\" in getroottable() || \"classify\" in getroottable()"));
  EXPECT_EQ(vm.Eval<int>("u.len()"), 0);
}

TEST_F(ScriptFilesTest, LocalScriptCompilesUnderItsNameAndRunsInATable) {
  Act::SqratEx::LocalScript script(vm.vm());
  // Running before anything is compiled does nothing and throws nothing.
  script.Run(Sqrat::Object());  // nothing compiled: nothing runs
  try {
    script.CompileString("x <- ;", "broken.nut");
    FAIL() << "compile error not thrown";
  } catch (const Sqrat::Exception& e) {
    EXPECT_NE(e.Message().find("expression expected"), std::string::npos) << e.Message();
  }
  script.CompileString("x <- 5; function f() { return this.x; }", "ok.nut");
  Sqrat::Table table(vm.vm());
  // Running with a table as `this` puts the script's globals, here x, into that table.
  script.Run(table);
  int x = 0;
  EXPECT_TRUE(table.GetValue("x", x));
  EXPECT_EQ(x, 5);
  // Running with an empty object runs in the root table, so f is defined there and returns the
  // root's x, which this run set to 5.
  script.Run(Sqrat::Object());
  EXPECT_EQ(vm.Eval<int>("f()"), 5);

  script.CompileString("throw \"stop\";", "throws.nut");
  // Errors raised while the script runs reach the caller as Sqrat::Exception, just like compile
  // errors.
  EXPECT_THROW(script.Run(table), Sqrat::Exception);
}

TEST(OpenScriptVMTest, OpensAVMWithTheStandardLibrariesAndNoOutput) {
  HSQUIRRELVM v = OpenScriptVM();
  ASSERT_NE(v, nullptr);
  // The VM is opened with no print or error function installed.
  EXPECT_EQ(sq_getprintfunc(v), nullptr);
  EXPECT_EQ(sq_geterrorfunc(v), nullptr);
  const char* probe =
      "return [blob(4).len(), format(\"%d\", 3), regexp(\"a+\").match(\"aa\"), (sqrt(16.0)).tointeger(),"
      " typeof clock(), typeof file];";
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, probe, -1, "probe", SQTrue)));
  sq_pushroottable(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue))) << Sqrat::LastErrorString(v);
  // Each probe expression touches a different standard library; the array must hold all six
  // results.
  EXPECT_EQ(sq_getsize(v, -1), 6);
  sq_close(v);
}

TEST_F(ScriptFilesTest, NewThreadSharesTheRegistryAndRunsItsFunction) {
  int registry = 0;
  // The foreign pointer is set on the main VM before the thread is created; the checks below read
  // it back through the thread.
  sq_setforeignptr(vm.vm(), &registry);
  ASSERT_EQ(vm.Run("function probe() { return 1; }"
                   "th <- NewThread(function(a) { local r = a + 1; suspend(r); return r * 10; }, 64);"
                   "first <- th.call(4); second <- th.wakeup();"),
            "");
  EXPECT_EQ(vm.Eval<int>("first"), 5);
  EXPECT_EQ(vm.Eval<int>("second"), 50);
  sq_pushroottable(vm.vm());
  sq_pushstring(vm.vm(), "th", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm.vm(), -2)));
  HSQUIRRELVM thread = nullptr;
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getthread(vm.vm(), -1, &thread)));
  EXPECT_EQ(sq_getforeignptr(thread), &registry);
  EXPECT_EQ(sq_getrootvm(thread), vm.vm());
  // Drops the root table and th pushed above, so the stack is empty again.
  sq_settop(vm.vm(), 0);
}

TEST_F(ScriptFilesTest, NewThreadClampsTheStackSizeItIsGiven) {
  // Negative, zero, huge, string and float sizes must each still give a thread that runs its
  // function and returns 3.
  for (const char* size : {"-5", "0", "0x7FFFFFFF", "\"big\"", "2.5"}) {
    ASSERT_EQ(vm.Run(std::string("th <- NewThread(function() { return 3; }, ") + size + "); r <- th.call();"), "")
        << size;
    EXPECT_EQ(vm.Eval<int>("r"), 3) << size;
  }
}

TEST_F(ScriptFilesTest, CallStackDumpListsTheEntriesPresentInAllThreeArrays) {
  struct Case {
    const char* setup;
    const char* expected;
  } cases[] = {
      {"", "================\n"},
      {"debug_call_stack_name <- []; debug_call_stack_line <- []; debug_call_stack_file <- [];", "================\n"},
      {"debug_call_stack_name <- [\"f\"]; debug_call_stack_line <- [12]; debug_call_stack_file <- [\"a.nut\"];",
       "================\nCallStack\nFunc=f : Line=12 : File=a.nut\n================\n"},
      {"debug_call_stack_name <- [\"f\", \"g\"]; debug_call_stack_line <- [1];"
       " debug_call_stack_file <- [\"a.nut\", \"b.nut\"];",
       "================\nCallStack\nFunc=f : Line=1 : File=a.nut\n================\n"},
      {"debug_call_stack_name <- [\"f\"]; debug_call_stack_line <- null; debug_call_stack_file <- [\"a\"];",
       "================\nCallStack\n================\n"},
      {"debug_call_stack_name <- [3]; debug_call_stack_line <- [\"x\"]; debug_call_stack_file <- [null];",
       "================\nCallStack\nFunc=3 : Line=0 : File=null\n================\n"},
  };
  for (const Case& c : cases) {
    // Deletes any debug_call_stack_* globals left by the previous case, so each case starts from
    // its own setup only.
    ASSERT_EQ(vm.Run("foreach (n in [\"name\", \"line\", \"file\"]) if ((\"debug_call_stack_\" + n) in getroottable())"
                     " delete getroottable()[\"debug_call_stack_\" + n];"),
              "")
        << "reset";
    ASSERT_EQ(vm.Run(c.setup), "") << c.setup;
    EXPECT_EQ(FormatCallStack(vm.vm()), c.expected) << c.setup;
  }
  testing::internal::CaptureStdout();
  // ShowCallStack writes the same text to stdout, using the globals still set by the last case.
  ASSERT_EQ(vm.Run("ShowCallStack();"), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), cases[5].expected);
}

TEST_F(ScriptFilesTest, FileReaderReadsTypedValuesFromDiskAndPackages) {
  // int -2, float 1.5, bool byte 2, string "hi", then a string whose length
  // runs past the end of the file.
  const std::vector<std::uint8_t> bytes = {0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xC0, 0x3F, 2,    2, 0, 0,
                                           0,    'h',  'i',  0,    0,    0,    0,    0xFF, 0xFF, 0, 0, 'z'};
  WriteFile("data/values.bin", bytes);
  QV4::PackageWriter writer;
  writer.AddFile("data/values.bin", bytes);
  QV4::test::WritePackage(dir / "test.dat", writer);
  QV4::PackageFileSystem set;
  ASSERT_TRUE(set.Load(dir / "test.dat", &QV4::test::Keys().publicKey)) << set.LastError();
  QV4::SetPackageFileSystem(&set);
  const char* read =
      "local r = corvel.FileReader(); local ok = r.%s(\"data/values.bin\");"
      "return [ok, r.ReadInt(), r.ReadFloat(), r.ReadBool(), r.ReadString(), r.ReadString(), r.ReadString(),"
      " r.ReadString(), r.ReadInt(), r.ReadBool()];";
  for (const char* open : {"Open", "OpenFromPackage"}) {
    char code[512];
    // Fills %s with the open method's name; 512 bytes is enough for the format string with either
    // name.
    std::snprintf(code, sizeof code, read, open);
    ASSERT_EQ(vm.Run(std::string("values <- (function() { ") + code + " })();"), "") << open;
    // Both the disk open and the package open must produce the same sequence of values.
    EXPECT_TRUE(vm.Eval<bool>("values[0] && values[1] == -2 && values[2] == 1.5 && values[3] == true")) << open;
    EXPECT_TRUE(vm.Eval<bool>("values[4] == \"hi\" && values[5] == \"\" && values[6] == \"z\"")) << open;
    EXPECT_TRUE(vm.Eval<bool>("values[7] == \"\" && values[8] == 0 && values[9] == false")) << open;
  }
  WriteFile("data/disk_only.bin", bytes);
  // The file exists only on disk: OpenFromPackage rejects it, while Open still reads it even
  // though a package set is installed.
  EXPECT_FALSE(vm.Eval<bool>("corvel.FileReader().OpenFromPackage(\"data/disk_only.bin\")"));
  EXPECT_TRUE(vm.Eval<bool>("corvel.FileReader().Open(\"data/disk_only.bin\")"));
  QV4::SetPackageFileSystem(nullptr);
  // A reader that was never opened returns 0 and an empty string instead of raising an error.
  EXPECT_TRUE(vm.Eval<bool>("corvel.FileReader().ReadInt() == 0 && corvel.FileReader().ReadString() == \"\""));
}

}  // namespace
}  // namespace Corvel::test

namespace {

TEST(GraphicsShape, IsTheShapePartOfTheInstalledDrawingInterface) {
  // No graphics back end may be installed at the start, so the null result can be checked first.
  ASSERT_EQ(*Act::GetGraphicsRef(), nullptr);
  EXPECT_EQ(Corvel::GetGraphicsShape(), nullptr);
  Act::CActDX_QVCommon backEnd(nullptr, nullptr);
  *Act::GetGraphicsRef() = &backEnd;
  // Once a back end is installed, the shape interface returned is that same object seen as
  // IGraphicsShape.
  EXPECT_EQ(Corvel::GetGraphicsShape(), static_cast<Act::IGraphicsShape*>(&backEnd));
  *Act::GetGraphicsRef() = nullptr;
}

}  // namespace
