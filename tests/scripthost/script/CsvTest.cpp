/*
 * Tests the CSV support used by scripts: how text is split into rows and cells, how cells convert
 * to numbers, how the compiled binary form loads back, and the script functions that load CSV into
 * tables or arrays and save them. The compiled-form cases are built by hand with CompiledWith and
 * U32s, so the sizes in a file's header and the counts in its body can be set to disagree with the
 * data. LoadBytes is expected to cap what those sizes may claim. The script tests run inside a
 * temporary directory made current, so relative file names land there.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "scripthost/script/CsvDocument.h"
#include "scripthost/script/CsvFunctions.h"
#include "tests/platform/files/FilesTestSupport.h"
#include "tests/scripthost/script/ScriptTestSupport.h"

namespace Corvel::test {
namespace {

using QV4::test::Bytes;
using QV4::test::ReadFile;
using QV4::test::ScopedCurrentDir;
using QV4::test::TempDir;
using QV4::test::WriteFile;
using Rows = std::vector<CsvDocument::Row>;

TEST(CsvTextTest, SplitsRowsAndCellsByTheTextRules) {
  using namespace std::literals;
  struct Case {
    // A string_view, so a case written with the sv suffix keeps its embedded NUL; a plain C string
    // would end there, and the case showing that a NUL ends the parsed text would test nothing.
    std::string_view text;
    Rows rows;
  } cases[] = {
      {"a,b\r\nc\n", {{"a", "b"}, {"c"}}},
      {"\n\n\r\n", {}},
      {"a,", {{"a", ""}}},
      {",,", {{"", "", ""}}},
      {"\"a,b\",c", {{"a,b", "c"}}},
      {"say \"\"hi\"\"", {{"say hi"}}},
      {"\"open\nx", {{"open"}, {"x"}}},
      {"#x,y\nz", {{"z"}}},
      {"a,#b\nc", {{"c"}}},
      {"a,\"#b\"\nc", {{"c"}}},
      {"a\n#no end", {{"a"}}},
      {"a,b\0c\nd"sv, {{"a", "b"}}},
      {"\x82\xa0,\x83\x5c", {{"\x82\xa0", "\x83\x5c"}}},
  };
  for (const Case& c : cases) {
    CsvDocument doc;
    doc.ParseText(c.text);
    EXPECT_EQ(doc.Rows(), c.rows) << c.text;
  }
}

// Parsing skips leading blanks and stops at the first non-digit, so " -7x" gives -7. Values out of
// range clamp to INT_MAX or INT_MIN. Hex needs the 0x prefix, or the result is 0.
TEST(CsvTextTest, ConvertsCellsLikeTheCLibraryWithoutOverflow) {
  EXPECT_EQ(CsvToInt("42"), 42);
  EXPECT_EQ(CsvToInt(" -7x"), -7);
  EXPECT_EQ(CsvToInt("abc"), 0);
  EXPECT_EQ(CsvToInt("99999999999999999999"), INT_MAX);
  EXPECT_EQ(CsvToInt("-99999999999999999999"), INT_MIN);
  EXPECT_FLOAT_EQ(CsvToFloat("2.5e1"), 25.0f);
  EXPECT_EQ(CsvToFloat("x"), 0.0f);
  EXPECT_EQ(CsvHexToInt("0x1F"), 31);
  EXPECT_EQ(CsvHexToInt("0xff"), 255);
  EXPECT_EQ(CsvHexToInt("1F"), 0);
  EXPECT_EQ(CsvHexToInt("0"), 0);
  EXPECT_EQ(CsvHexToInt(""), 0);
  // The 32 bits 0xFFFFFFFF read back as a signed int give -1.
  EXPECT_EQ(CsvHexToInt("0xFFFFFFFF"), -1);
  // Only the low 32 bits are kept: 0x123456789 leaves 0x23456789.
  EXPECT_EQ(CsvHexToInt("0x123456789"), 0x23456789);
}

// An embedded NUL, an empty row and a comma inside a cell must all survive Compile and then
// LoadBytes unchanged, since the compiled body stores lengths rather than separators.
TEST(CsvCompiledTest, CompiledDocumentsReadBackAsTheirRows) {
  CsvDocument doc;
  doc.Rows() = {{"key", "name"}, {"1", std::string("a\0b", 3)}, {}, {"2", "", "x,y"}};
  const std::vector<std::uint8_t> bytes = doc.Compile();
  CsvDocument back;
  back.LoadBytes(bytes.data(), bytes.size());
  EXPECT_EQ(back.Rows(), doc.Rows());
}

// Compresses the body with zlib and puts a fixed five-byte header before it. Next come two
// little-endian 32-bit sizes, the packed size and the body size. A packedSize of 0 means use the
// real compressed length, so each case can give a false value for either size.
std::vector<std::uint8_t> CompiledWith(std::uint32_t packedSize, std::uint32_t bodySize,
                                       const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> packed(compressBound(uLong(body.size())));
  uLongf n = packed.size();
  compress(packed.data(), &n, body.data(), uLong(body.size()));
  packed.resize(n);
  std::vector<std::uint8_t> out{'Q', 'V', 'C', 'S', 7};
  for (std::uint32_t v : {packedSize == 0 ? std::uint32_t(n) : packedSize, bodySize})
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

// Writes each value as four little-endian bytes. The bodies below use this to state counts and
// cell lengths: row count, then per row a cell count, then per cell a length and its bytes.
std::vector<std::uint8_t> U32s(std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t v : values)
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
  return out;
}

// Missing bytes are expected to read as zeros up to a cell's claimed length. For example, "huge"
// claims a 0x10-byte cell but holds only 'z', so it loads as 'z' plus 15 NULs. Claims too large to
// pad must make LoadBytes return false.
TEST(CsvCompiledTest, UntrustedSizesAreBoundedByTheData) {
  // One row of one cell "ab", then claims far beyond the body.
  std::vector<std::uint8_t> body = U32s({1, 1, 2});
  body.push_back('a');
  body.push_back('b');
  std::vector<std::uint8_t> huge = U32s({0xFFFFFFFF, 0xFFFFFFFF, 0x10});
  huge.push_back('z');
  std::vector<std::uint8_t> hugeCell = U32s({1, 1, 0xFFFFFFF0});
  hugeCell.push_back('z');
  // A cell stored as "de" with three of its five bytes missing, then a row the body never reaches.
  std::vector<std::uint8_t> cut = U32s({2, 2, 1});
  cut.push_back('x');
  for (std::uint8_t b : U32s({5})) cut.push_back(b);
  cut.push_back('d');
  cut.push_back('e');
  std::vector<std::uint8_t> pastBound = U32s({1, 1, std::uint32_t(kMaxCsvBody - 11)});
  pastBound.push_back('q');
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    Rows rows;
    bool loads = true;
  } cases[] = {
      {"exact", CompiledWith(0, std::uint32_t(body.size()), body), {{"ab"}}},
      {"body size larger than the stream", CompiledWith(0, 0xFFFFFFFF, body), {{"ab"}}},
      {"packed size larger than the file", CompiledWith(0xFFFFFFFF, std::uint32_t(body.size()), body), {{"ab"}}},
      {"body size shorter than the body", CompiledWith(0, 6, body), {}},
      {"body ends inside a cell", CompiledWith(0, std::uint32_t(body.size() - 1), body), {{{"a\0", 2}}}},
      {"cell cut short, zeros after", CompiledWith(0, std::uint32_t(cut.size()), cut), {{"x", {"de\0\0\0", 5}}}},
      {"counts beyond the body", CompiledWith(0, std::uint32_t(huge.size()), huge), {{"z" + std::string(15, '\0')}}},
      {"cut cell claiming past the body bound", CompiledWith(0, std::uint32_t(pastBound.size()), pastBound), {}, false},
      {"cut cell claiming gigabytes", CompiledWith(0, std::uint32_t(hugeCell.size()), hugeCell), {}, false},
      {"corrupt stream", {'Q', 'V', 'C', 'S', 0, 4, 0, 0, 0, 100, 0, 0, 0, 1, 2, 3, 4}, {}},
      {"header only", {'Q', 'V', 'C', 'S', 0, 1}, {}},
  };
  for (const Case& c : cases) {
    CsvDocument doc;
    EXPECT_EQ(doc.LoadBytes(c.file.data(), c.file.size()), c.loads) << c.what;
    // Counts that run past the body may leave empty rows, so only the non-empty ones are compared.
    Rows nonEmpty;
    for (const auto& row : doc.Rows())
      if (!row.empty()) nonEmpty.push_back(row);
    EXPECT_EQ(nonEmpty, c.rows) << c.what;
    // Whatever row count a file claims, the rows actually built are bounded by the file's own
    // size. A claim of 0xFFFFFFFF rows therefore cannot allocate that many.
    EXPECT_LE(doc.Rows().size(), c.file.size()) << c.what;
  }

  // The padding may fill the cell up to the bound on a whole body, no further.
  std::vector<std::uint8_t> atBound = U32s({1, 1, std::uint32_t(kMaxCsvBody - 12)});
  atBound.push_back('q');
  const std::vector<std::uint8_t> file = CompiledWith(0, std::uint32_t(atBound.size()), atBound);
  CsvDocument doc;
  ASSERT_TRUE(doc.LoadBytes(file.data(), file.size()));
  ASSERT_EQ(doc.Rows().size(), 1u);
  ASSERT_EQ(doc.Rows()[0].size(), 1u);
  EXPECT_EQ(doc.Rows()[0][0].size(), kMaxCsvBody - 12);
  EXPECT_EQ(doc.Rows()[0][0].substr(0, 2), std::string("q\0", 2));
}

// The zeros compress to a small file, so only a limit on what the body claims, not on file size,
// can refuse it. After refusal the document must hold no rows and report AtEnd.
TEST(CsvCompiledTest, BodiesOfZerosClaimingMillionsOfCellsAreRefused) {
  // One row claiming 0xFFFFFFFF cells, then megabytes of zeros: each 4 zero
  // bytes would read as one more empty cell. The file itself stays small.
  std::vector<std::uint8_t> body = U32s({1, 0xFFFFFFFF});
  body.resize(std::size_t(8) << 20, 0);
  const std::vector<std::uint8_t> file = CompiledWith(0, std::uint32_t(body.size()), body);
  ASSERT_LT(file.size(), 65536u);
  CsvDocument doc;
  EXPECT_FALSE(doc.LoadBytes(file.data(), file.size()));
  EXPECT_TRUE(doc.Rows().empty());
  EXPECT_TRUE(doc.AtEnd());

  // The same number of rows without cells is refused too.
  body = U32s({0xFFFFFFFF});
  body.resize(std::size_t(8) << 20, 0);
  const std::vector<std::uint8_t> rows = CompiledWith(0, std::uint32_t(body.size()), body);
  // The same document is loaded again, so this checks that a second refused load also leaves it
  // with no rows.
  EXPECT_FALSE(doc.LoadBytes(rows.data(), rows.size()));
  EXPECT_TRUE(doc.Rows().empty());
}

// Members are built in declaration order, so the temporary directory exists before it is made
// current. They are destroyed in reverse, so the directory outlives the change of current
// directory.
class CsvScriptTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedCurrentDir cd{dir.Path()};
  ScriptVM vm;
};

// The first row's "key" names the fields and the "type" row gives each column's type. The first
// cell of each later row becomes the table key. The compiled file built from the same text must
// give the same fields.
TEST_F(CsvScriptTest, KeyAndTypeRowsMakeTablesOfTypedFields) {
  WriteFile("monsters.csv", Bytes("key,name,hp\r\ntype,s,i\r\n1,slime,10\r\n2,bat,5\r\n"));
  ASSERT_EQ(vm.Run("t <- {}; ok <- corvel.LoadCSVtoTable(\"monsters.csv\", t);"), "");
  EXPECT_TRUE(vm.Eval<bool>("ok"));
  EXPECT_EQ(vm.Eval<std::string>("t[1].name + t[2].name"), "slimebat");
  EXPECT_EQ(vm.Eval<int>("t[1].hp + t[2].hp"), 15);
  EXPECT_EQ(vm.Eval<std::string>("typeof t[1].hp"), "integer");
  EXPECT_EQ(vm.Eval<int>("t.len()"), 2);

  // The compiled form of the same file gives the same result.
  CsvDocument doc;
  doc.ParseText("key,name,hp\ntype,s,i\n1,slime,10\n2,bat,5\n");
  WriteFile("monsters.qvcs", doc.Compile());
  ASSERT_EQ(vm.Run("c <- {}; ok <- corvel.CreateCSV(\"monsters.qvcs\", c);"), "");
  EXPECT_TRUE(vm.Eval<bool>("ok"));
  EXPECT_EQ(vm.Eval<std::string>("c[2].name"), "bat");
  EXPECT_EQ(vm.Eval<int>("c[1].hp"), 10);
}

// Among these cases: the "key" and "type" rows are matched without regard to case. A key that
// isn't a plain number, such as "-3", stays a string key. Rows with an empty first cell are
// skipped. For a "b" column, "t" reads true while "TRUE" and "yes" read false. When the key and
// type rows differ in length, or a second key row appears, the load fails.
TEST_F(CsvScriptTest, LoadCSVtoTableCases) {
  struct Case {
    const char* what;
    const char* text;
    const char* check;  // a script expression over t and ok that must be true
  } cases[] = {
      {"no header", "1,slime,10\n2,bat,5\n",
       "ok && t[1].len() == 2 && t[1][0] == \"slime\" && t[1][1] == \"10\" && t[2][0] == \"bat\""},
      {"string keys", "a1,x\n-3,y\n", "ok && t.a1[0] == \"x\" && t[\"-3\"][0] == \"y\""},
      {"string key from a negative number", "-3,y\n", "ok && (\"-3\" in t) && !(-3 in t)"},
      {"keys and types differ", "key,a,b,c\ntype,i,i\n1,2,3,4\n", "!ok && t.len() == 1 && t.old == 1"},
      {"key row without data", "key,name,hp,ok\ntype,s,i,b\n",
       "ok && t[0].name == \"\" && t[0].hp == 0 && t[0].ok == false"},
      {"nothing at all", "", "ok && t.len() == 1"},
      {"empty first cells", "1,a\n,b\n2,c\n", "ok && t.len() == 3 && t[2][0] == \"c\""},
      {"string keys skip empty first cells", "x,a\n,b\n", "ok && t.len() == 2 && t.x[0] == \"a\""},
      {"key names only as strings", "KEY,a,b\n5,1\n", "ok && t[5].a == \"1\" && t[5].b == \"\""},
      {"extra cells are ignored", "key,a\n5,1,2,3\n", "ok && t[5].len() == 1"},
      {"header case", "Key,a\nTYPE,h\n9,0x10\n", "ok && t[9].a == 16"},
      {"types", "key,b1,b2,b3,f,h\ntype,b,b,bool,f,h\n1,t,TRUE,yes,0.5,0x1F\n",
       "ok && t[1].b1 && !t[1].b2 && !t[1].b3 && t[1].f == 0.5 && t[1].h == 31"},
      {"three header rows", "key,a\ntype,i\ntype\n4,2\n", "ok && t[4].a == 2"},
      {"a second key row adds names", "key,a\nkey,b\ntype,i\n4,2\n", "!ok"},
  };
  for (const Case& c : cases) {
    WriteFile("case.csv", Bytes(c.text));
    // Each load starts with t holding old = 1, so a check can tell whether a load left earlier
    // contents in place or added nothing.
    ASSERT_EQ(vm.Run("t <- {old = 1}; ok <- corvel.LoadCSVtoTable(\"case.csv\", t);"), "") << c.what;
    EXPECT_TRUE(vm.Eval<bool>(c.check)) << c.what;
  }
}

// The array's earlier [9, 9] is replaced, not appended to, and the row with an empty first cell is
// dropped. A file with only a key row empties the array.
TEST_F(CsvScriptTest, LoadCSVtoArrayAppendsRowsWithAFirstCell) {
  WriteFile("rows.csv", Bytes("key,name\nx,slime\n,skipped\ny,bat\n"));
  ASSERT_EQ(vm.Run("a <- [9, 9]; ok <- corvel.LoadCSVtoArray(\"rows.csv\", a);"), "");
  EXPECT_TRUE(vm.Eval<bool>("ok && a.len() == 2 && a[0].name == \"slime\" && a[1].name == \"bat\""));
  WriteFile("rows.csv", Bytes("key,name\n"));
  EXPECT_TRUE(vm.Eval<bool>("corvel.LoadCSVtoArray(\"rows.csv\", a) && a.len() == 0"));
}

// A container of the wrong kind and a missing file both make the loaders return false, not raise a
// script error.
TEST_F(CsvScriptTest, LoadersRefuseWrongContainersAndMissingFiles) {
  WriteFile("ok.csv", Bytes("1,a\n"));
  EXPECT_FALSE(vm.Eval<bool>("corvel.LoadCSVtoTable(\"ok.csv\", [])"));
  EXPECT_FALSE(vm.Eval<bool>("corvel.LoadCSVtoArray(\"ok.csv\", {})"));
  EXPECT_FALSE(vm.Eval<bool>("corvel.LoadCSVtoTable(\"missing.csv\", {})"));
  EXPECT_FALSE(vm.Eval<bool>("corvel.LoadCSVtoArray(\"missing.csv\", [])"));
}

// Lines end in CRLF, floats are written with six decimals, and missing or null cells are left
// empty. A names list adds a quoted header row starting with "key", and arrays use the element
// index as the key. Rows whose value is not a container, empty rows and float keys write nothing,
// yet the call still returns true.
TEST_F(CsvScriptTest, SaveCSVWritesTheLinesScriptsExpect) {
  struct Case {
    const char* code;
    const char* file;
  } cases[] = {
      {"corvel.SaveCSV(\"out.csv\", {[1] = [true, 2, 0.5, \"x\"]}, null)", "1,true,2,0.500000,x\r\n"},
      {"corvel.SaveCSV(\"out.csv\", {[7] = {b = 3}}, [\"a\", \"b\"])", "\"key\",\"a\",\"b\"\r\n7,,3\r\n"},
      {"corvel.SaveCSV(\"out.csv\", [[1], [null, 2]])", "0,1\r\n1,,2\r\n"},
      {"corvel.SaveCSV(\"out.csv\", {[1] = 5, [2] = {}}, null)", ""},
      {"corvel.SaveCSV(\"out.csv\", {[1.5] = [1]}, null)", ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(vm.Run(std::string("ok <- ") + c.code + ";"), "") << c.code;
    EXPECT_TRUE(vm.Eval<bool>("ok")) << c.code;
    const std::vector<std::uint8_t> bytes = ReadFile(dir / "out.csv");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.file) << c.code;
  }
  EXPECT_FALSE(vm.Eval<bool>("corvel.SaveCSV(\"out.csv\", 5, null)"));
  EXPECT_FALSE(vm.Eval<bool>("corvel.SaveCSV(\"no/such/dir/out.csv\", {}, null)"));
}

// The name's bytes are converted on the way to the file system, so the file is read back under its
// UTF-8 bytes.
TEST_F(CsvScriptTest, JapaneseFileNamesAreWrittenInUtf8) {
  // マップ.csv, given in code page 932.
  ASSERT_TRUE(vm.Eval<bool>("corvel.SaveCSV(\"\x83\x7D\x83\x62\x83\x76.csv\", [[1]])"));
  const std::vector<std::uint8_t> bytes = ReadFile(dir / "\xE3\x83\x9E\xE3\x83\x83\xE3\x83\x97.csv");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0,1\r\n");
}

// SaveCSV writes a header row but no type row. Inserting one just after the first CRLF lets
// LoadCSVtoTable type the columns again. The quoted "a,b" must then come back as one cell.
TEST_F(CsvScriptTest, SavedFilesReadBackAsWritten) {
  ASSERT_EQ(vm.Run("src <- {[1] = {name = \"a,b\", hp = 10, rate = 0.25, alive = true},"
                   "        [2] = {name = \"\x82\xa0\", hp = -4, rate = 1.0, alive = false}};"
                   "ok <- corvel.SaveCSV(\"save.csv\", src, [\"name\", \"hp\", \"rate\", \"alive\"]);"),
            "");
  ASSERT_TRUE(vm.Eval<bool>("ok"));
  // A type row makes the columns typed again.
  std::vector<std::uint8_t> bytes = ReadFile(dir / "save.csv");
  std::string text(bytes.begin(), bytes.end());
  text.insert(text.find("\r\n") + 2, "type,s,i,f,b\r\n");
  WriteFile("save.csv", Bytes(text));
  ASSERT_EQ(vm.Run("back <- {}; ok <- corvel.LoadCSVtoTable(\"save.csv\", back);"), "");
  EXPECT_TRUE(vm.Eval<bool>("ok && back.len() == 2"));
  EXPECT_TRUE(vm.Eval<bool>("back[1].name == \"a,b\" && back[1].hp == 10 && back[1].rate == 0.25 && back[1].alive"));
  EXPECT_TRUE(vm.Eval<bool>("back[2].name == \"\x82\xa0\" && back[2].hp == -4 && !back[2].alive"));
}

}  // namespace
}  // namespace Corvel::test
