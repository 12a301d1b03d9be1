// Chip resources: chip files from qvact's writer (one checked byte by byte), the table's load
// rules, sheets loaded only when flagged, the script classes and clones.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "act/binding/PackageFileIO.h"
#include "act/binding/RecordWriter.h"
#include "act/document/ActData.h"
#include "act/document/ChipResource.h"
#include "act/document/KeyFrame.h"
#include "act/layouts/registry/LayoutClasses.h"
#include "tests/act/binding/BothWaysStream.h"
#include "tests/act/document/ScriptTestSupport.h"
#include "tests/act/layouts/RecordingActGraphics.h"
#include "tests/platform/files/FilesTestSupport.h"
#include "tools/qvact/ChipFile.h"

namespace {

using Act::ChipData;
using Act::ChipInfo;
using Act::ChipResource;

// Fills the class registries the chip reader and qvact's writer use; Chips and the fixtures call
// it before any build or read, since chip text names classes such as KeyFrame.
void Register() {
  Act::RegisterDocumentClasses();
  Act::RegisterLayoutClasses();
}

// Builds a chip file's bytes from qvact's text form; if the build fails the expectation logs the
// writer's error and the bytes are still returned, so the caller's own checks fail after it.
std::vector<uint8_t> Chips(const std::string& text) {
  Register();
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(qvact::BuildChips(text, bytes, error)) << error;
  return bytes;
}

// Reads four bytes at the given offset into a host-order integer through memcpy, so unaligned
// offsets such as 14 and 18 are fine; nothing checks that at + 4 stays within the vector.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The body of a chip file (behind magic, version and extra header), read into a new table.
bool ReadBody(const std::vector<uint8_t>& file, ChipData& table) {
  // Body reading stays with the table: this helper only positions the stream, and Read is told the
  // version so it can choose the record layout.
  Act::MemoryFileIO stream(file);
  // Offset 8 steps over the four magic bytes and the four-byte version; the version is passed to
  // Read below through U32At(file, 4).
  stream.Seek(8, 0);
  uint32_t extra = 0;
  stream.ReadInt32(&extra);
  // Whence 1 is relative to the current position, so the extra header's bytes are skipped; with
  // "header 0102" the length is 2 and the body starts at byte 14.
  stream.Seek(extra, 1);
  return table.Read(&stream, U32At(file, 4));
}

// The two header bytes move the body to 14: chip count at 14, record size at 18, the record at 22.
// flags=0x100000003 is split into flag0 = 3 (low 32 bits, r+16) and flag1 = 1 (high bits, r+20).
TEST(ChipFiles, WriterPutsEveryFieldAtItsOffset) {
  const std::vector<uint8_t> f = Chips(
      "version 2\nheader 0102\n"
      "chip id=5 texture=7 left=1 top=2 width=32 height=48 flags=0x100000003 visible=1 boundType=9 "
      "boundLeft=-3 boundTop=4 boundWidth=5 boundHeight=6 offsetX=-7 offsetY=8\n"
      "texture id=7 path=img/sheet\n");
  // 90 bytes cover the last read below, the texture count at r+60, which spans bytes 82 to 85.
  ASSERT_GE(f.size(), 90u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "2DMC");
  EXPECT_EQ(U32At(f, 4), 2u);
  EXPECT_EQ(U32At(f, 8), 2u);  // extra header length, then its bytes
  EXPECT_EQ(f[12], 1);
  EXPECT_EQ(U32At(f, 14), 1u);   // chip count
  EXPECT_EQ(U32At(f, 18), 56u);  // record size
  const size_t r = 22;           // the record's first byte
  EXPECT_EQ(U32At(f, r + 0), 5u);
  EXPECT_EQ(U32At(f, r + 4), 7u);
  EXPECT_EQ(f[r + 8], 1);
  EXPECT_EQ(f[r + 10], 2);
  EXPECT_EQ(f[r + 12], 32);
  EXPECT_EQ(f[r + 14], 48);
  EXPECT_EQ(U32At(f, r + 16), 3u);  // flag0
  EXPECT_EQ(U32At(f, r + 20), 1u);  // flag1
  EXPECT_EQ(U32At(f, r + 28), 0u);  // nothing attached
  EXPECT_EQ(f[r + 32], 1);
  EXPECT_EQ(f[r + 34], 9);
  // boundLeft is a 16-bit signed field rebuilt from two little-endian bytes: 0xFD | 0xFF << 8 is
  // 0xFFFD, which is -3.
  EXPECT_EQ(int16_t(f[r + 36] | f[r + 37] << 8), -3);
  EXPECT_EQ(f[r + 42], 6);
  EXPECT_EQ(int32_t(U32At(f, r + 44)), -7);
  EXPECT_EQ(U32At(f, r + 48), 8u);
  EXPECT_EQ(U32At(f, r + 56), r + 60);  // the entry's end position
  EXPECT_EQ(U32At(f, r + 60), 1u);      // texture count

  ChipData table;
  ASSERT_TRUE(ReadBody(f, table));
  const ChipInfo* c = table.Find(5);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->textureID, 7);
  EXPECT_EQ(c->Flag0(), 3);
  EXPECT_EQ(c->Flag1(), 1);
  EXPECT_EQ(c->boundLeft, -3);
  EXPECT_EQ(c->offsetX, -7);
  EXPECT_EQ(c->offsetY, 8);
  EXPECT_TRUE(c->visible);
  ASSERT_EQ(table.textures.size(), 1u);
  EXPECT_EQ(table.textures[0]->resourceID, 7u);
  EXPECT_NE(dynamic_cast<Act::TextureResourceInfo*>(table.textures[0].get()), nullptr);
  // One entry per texture, all false: the reader loads no sheets until SetTextureFlag marks them.
  EXPECT_EQ(table.loadFlags, std::vector<bool>{false});
}

// Defaults let the failing cases give only what, text and ok, since their field values are never
// checked.
struct ReadCase {
  const char* what;
  std::string text;
  bool ok;
  // Checked when ok: chip 1's bound box and offsets, and the id of chip 2 or -1 when absent.
  int16_t boundLeft = 0, boundTop = 0, boundWidth = 0, boundHeight = 0;
  int32_t offsetX = 0;
  int32_t second = -1;
};

// A version 1 file ignores the stored box and uses 0, 0 and the chip's width and height; record
// size 40 reads only bytes 0 to 39, so boundLeft and boundTop (36 to 39) survive while boundWidth,
// boundHeight and offsetX read as zero; size 64 skips 8 extra bytes per record.
TEST(ChipFiles, ReadRulesAsATable) {
  const std::string chip1 =
      "chip id=1 left=3 width=32 height=48 boundLeft=5 boundTop=6 boundWidth=7 boundHeight=8 offsetX=9\n";
  const std::string chip2 = "chip id=2 width=4 height=4\n";
  const ReadCase cases[] = {
      {"version 2 keeps the stored box", "version 2\n" + chip1 + chip2, true, 5, 6, 7, 8, 9, 2},
      {"version 0 keeps the stored box", "version 0\n" + chip1 + chip2, true, 5, 6, 7, 8, 9, 2},
      {"version 1 takes the chip's size", "version 1\n" + chip1 + chip2, true, 0, 0, 32, 48, 9, 2},
      {"size 40 leaves bytes 40-55 zero", "recordsize 40\n" + chip1 + chip2, true, 5, 6, 0, 0, 0, 2},
      {"size 40 in version 1 still takes the size", "version 1\nrecordsize 40\n" + chip1 + chip2, true, 0, 0, 32, 48, 0,
       2},
      {"size 64 steps over the unknown bytes", "recordsize 64\n" + chip1 + chip2, true, 5, 6, 7, 8, 9, 2},
      {"size 0 fails with chips", "recordsize 0\n" + chip1, false},
      {"an unknown attached class is skipped to the end position",
       "chip id=1 left=3 width=32 height=48 boundLeft=5 boundTop=6 boundWidth=7 boundHeight=8 offsetX=9 "
       "attachKey=0x1234 attachHex=DEADBEEF00\n" +
           chip2,
       true, 5, 6, 7, 8, 9, 2},
      {"a known attached class that cannot be read fails", "chip id=1 attachKey=0 attach=KeyFrame attachHex=00\n",
       false},
      {"a texture entry that is no descriptor fails", "chip id=1\ntexture id=1 path=x class=KeyFrame\n", false},
      {"a texture entry of an unknown class fails", "chip id=1\n", false},                          // patched below
      {"an end position pointing back fails", "chip id=1 attachKey=0x1234 attachHex=00\n", false},  // patched below
  };
  for (const ReadCase& c : cases) {
    std::vector<uint8_t> f = Chips(c.text);
    // The writer's file for "chip id=1" ends with a texture count of 0; that count is cut off and
    // replaced with count 1, the class key 0xABCDEF01 and a 0, which gives one texture entry of a
    // class the case expects to be unknown.
    if (std::string(c.what) == "a texture entry of an unknown class fails") {
      Act::ActBytesWriter w;
      w.U32(1).U32(0xABCDEF01u).U32(0);
      f.resize(f.size() - 4);
      f.insert(f.end(), w.Bytes().begin(), w.Bytes().end());
    }
    // With no extra header the body starts at 12, the record at 20 and its end position at 20 + 56
    // = 76; pointing it at 12, before the record, must be refused.
    if (std::string(c.what) == "an end position pointing back fails") {
      const uint32_t back = 12;  // the body's first byte
      std::memcpy(f.data() + 20 + 56, &back, 4);
    }
    ChipData table;
    // ASSERT ends the whole test at the first case whose result differs; cases expected to fail
    // skip the field checks.
    ASSERT_EQ(ReadBody(f, table), c.ok) << c.what;
    if (!c.ok) continue;
    const ChipInfo* one = table.Find(1);
    ASSERT_TRUE(one) << c.what;
    EXPECT_EQ(one->left, 3) << c.what;
    EXPECT_EQ(one->boundLeft, c.boundLeft) << c.what;
    EXPECT_EQ(one->boundTop, c.boundTop) << c.what;
    EXPECT_EQ(one->boundWidth, c.boundWidth) << c.what;
    EXPECT_EQ(one->boundHeight, c.boundHeight) << c.what;
    EXPECT_EQ(one->offsetX, c.offsetX) << c.what;
    // Turns whether chip 2 was found into its id or -1, so the check can be compared with the
    // case's second field.
    EXPECT_EQ(table.Find(2) ? 2 : -1, c.second) << c.what;
  }
}

// Chip 4 appears twice; the first record, the one with left=1, is kept. The table is sorted by id,
// so the ids read 2, 4, 6 although the file lists 4, 4, 6, 2.
TEST(ChipFiles, FirstRecordOfAnIdWinsAndAttachedObjectsBelongToTheTable) {
  // The version-1 file lets a key frame (which reads version 1 only) be attached.
  const std::vector<uint8_t> f = Chips(
      "version 1\nchip id=4 left=1 attach=KeyFrame\nchip id=4 left=2 attach=KeyFrame\nchip id=6 left=3\n"
      "chip id=2 left=9\ntexture id=3 path=img/a\n");
  ChipData table;
  ASSERT_TRUE(ReadBody(f, table));
  ASSERT_EQ(table.chips.size(), 3u);  // in id order, whatever the file's order
  EXPECT_EQ(table.chips[0].chipID, 2);
  EXPECT_EQ(table.chips[2].chipID, 6);
  EXPECT_EQ(table.Find(4)->left, 1);
  EXPECT_NE(dynamic_cast<Act::KeyFrame*>(table.Find(4)->attached.get()), nullptr);
  EXPECT_EQ(table.Find(6)->attached, nullptr);
  EXPECT_EQ(table.textures[0]->stFilePath, "img/a");
  // The dropped duplicate's key frame and the kept one end with the table (the leak checker
  // of the sanitised build sees any that does not).
}

// Each failing load uses a fresh table, so nothing read by an earlier load can make a later check
// pass.
TEST(ChipFiles, HeaderChecks) {
  ActTest::ScratchDir dir;
  std::vector<uint8_t> good = Chips("chip id=1\n");
  auto write = [&](const std::string& name, std::vector<uint8_t> bytes) {
    return dir.Write(name, std::string(bytes.begin(), bytes.end()));
  };
  ChipData table;
  EXPECT_TRUE(table.LoadFile(write("good.chip", good).c_str()));
  std::vector<uint8_t> magic = good;
  magic[0] = 'X';
  EXPECT_FALSE(ChipData().LoadFile(write("magic.chip", magic).c_str()));
  std::vector<uint8_t> v3 = good;
  // Byte 4 is the low byte of the version field; version 3 must be refused.
  v3[4] = 3;
  EXPECT_FALSE(ChipData().LoadFile(write("v3.chip", v3).c_str()));
  EXPECT_FALSE(ChipData().LoadFile(dir.Path("missing.chip").c_str()));
  EXPECT_FALSE(ChipData().LoadFile(nullptr));
  // Cutting the last two bytes cuts into the four-byte texture count, so the body ends early.
  std::vector<uint8_t> cut(good.begin(), good.end() - 2);
  EXPECT_FALSE(ChipData().LoadFile(write("cut.chip", cut).c_str()));
}

// One chip of 56 bytes, then a record size just under 2^32 and a large count: each record asks
// to skip almost 4 GB. A reader that takes that distance as a step back (as the package reader
// does underneath) would read the same record again for every count, and then take the chip id
// 0 for a texture count of 0: a whole file.
std::vector<uint8_t> SkipBackChips(uint32_t count) {
  std::vector<uint8_t> file = Chips("chip id=0 width=8\n");
  const uint32_t size = 0xFFFFFFFCu;  // 56 read, then 60 back
  // With an empty extra header the chip count lies at 12 and the record size at 16.
  std::memcpy(file.data() + 12, &count, 4);
  std::memcpy(file.data() + 16, &size, 4);
  return file;
}

TEST(ChipFiles, SkipsPastTheEndFailWhateverTheStreamDoes) {
  const std::vector<uint8_t> file = SkipBackChips(100000);
  // 84 bytes: 12 of header, then count and record size (4 each), the 56-byte record, its 4-byte
  // end position and a 4-byte texture count.
  ASSERT_EQ(file.size(), 84u);
  ChipData table;
  ActTest::BothWaysStream stream(file);
  stream.Seek(12, 0);
  EXPECT_FALSE(table.Read(&stream, 2));
  // At most the one chip really stored may be held, never one per claimed count of 100000.
  EXPECT_LE(table.chips.size(), 1u);

  // An attached object of an unknown class whose end position lies past the file.
  qvact::ChipFileDesc desc;
  desc.chips.resize(2);
  desc.chips[0].record.chipID = 1;
  desc.chips[0].record.attached = 1;
  desc.chips[0].record.attachedTypeKey = 0x12345678;
  desc.chips[0].attachedBytes = {1, 2, 3, 4};
  desc.chips[1].record.chipID = 2;
  std::vector<uint8_t> attached;
  std::string error;
  // Chip 1 carries four bytes of an attached object whose type key the test treats as unknown, so
  // the reader must skip them by the end position; the unchanged file reads both chips.
  ASSERT_TRUE(qvact::WriteChipFile(desc, attached, error)) << error;
  ChipData good;
  ASSERT_TRUE(ReadBody(attached, good));
  EXPECT_EQ(good.chips.size(), 2u);
  // One past the file's end; the end position of the first record is at 76, the same offset as in
  // SkipBackChips.
  const uint32_t farEnd = static_cast<uint32_t>(attached.size()) + 1;
  std::memcpy(attached.data() + 20 + 56, &farEnd, 4);
  ChipData bad;
  EXPECT_FALSE(ReadBody(attached, bad));
}

TEST(ChipFiles, PackagedFilesSkipOnlyForward) {
  Register();
  QV4::test::TempDir dir;
  QV4::PackageWriter writer;
  writer.AddFile("maps/loop.chip", SkipBackChips(100000));
  writer.AddFile("maps/good.chip", Chips("chip id=1 width=8\nchip id=2\n"));
  QV4::test::WritePackage(dir / "p.dat", writer);
  QV4::PackageFileSystem set;
  ASSERT_TRUE(set.Load(dir / "p.dat", &QV4::test::Keys().publicKey));
  QV4::SetPackageFileSystem(&set);
  // Makes the chip loads below read from the package set just installed, since maps/good.chip
  // exists only in the package.
  Act::InstallPackageFileFactories();
  ChipResource res;
  res.stChipFile = "good.chip";
  EXPECT_TRUE(res.LoadTexture("maps"));
  const std::shared_ptr<ChipData> before = res.Data();
  res.stChipFile = "loop.chip";
  EXPECT_FALSE(res.LoadTexture("maps"));
  // The failed load leaves the table from good.chip in place.
  EXPECT_EQ(res.Data(), before);
  // The package set is a local, so it is uninstalled and the plain file factories restored before
  // it is destroyed and before later tests open files.
  QV4::SetPackageFileSystem(nullptr);
  Act::InstallFileFactories(nullptr, nullptr);
}

// A device whose texture loads succeed for paths under "sheets/", logged.
class SheetDevice : public Act::test::GraphicsCallLog {
 public:
  // Saves the global graphics pointer and installs this log in its place; the destructor restores
  // the saved one, so instances must end in reverse order of creation.
  explicit SheetDevice(Act::test::RecordingActGraphics& device) : GraphicsCallLog(device.Graphics()), device_(device) {
    previous_ = *Act::GetGraphicsRef();
    *Act::GetGraphicsRef() = this;
  }
  ~SheetDevice() override { *Act::GetGraphicsRef() = previous_; }
  // An empty handle acts as a failed load for paths without "sheets/"; other paths are recorded
  // and given a 64 by 32 texture from the recording device.
  Act::ResourceHandle LoadTexture(const char* path) override {
    const std::string p = path ? path : "";
    if (p.find("sheets/") == std::string::npos) return {};
    loaded.push_back(p);
    return device_.MakeTexture(64, 32).Get();
  }
  std::vector<std::string> loaded;

 private:
  Act::test::RecordingActGraphics& device_;
  Act::IGraphics* previous_ = nullptr;
};

class ChipResources : public ::testing::Test {
 protected:
  void SetUp() override {
    Register();
    ASSERT_TRUE(device_.Ok());
    // Id 7 has two texture entries (a.png and c.png), and id 9 lies under missing/, which
    // SheetDevice refuses.
    const std::vector<uint8_t> f = Chips(
        "version 1\nchip id=10 texture=7 width=16 height=16\nchip id=11 texture=8\n"
        "texture id=7 path=sheets/a.png\ntexture id=8 path=sheets/b.png\ntexture id=7 path=sheets/c.png\n"
        "texture id=9 path=missing/d.png\n");
    dir_.Write("maps/map.chip", std::string(f.begin(), f.end()));
  }
  std::string Base() const { return dir_.Path("maps"); }

  ActTest::ScratchDir dir_;
  Act::test::RecordingActGraphics device_;
  // Declared after device_, so it is built after the device it wraps and ended before it.
  SheetDevice sheets_{device_};
};

TEST_F(ChipResources, OnlyFlaggedSheetsLoad) {
  ChipResource res;
  EXPECT_FALSE(res.LoadTexture(Base().c_str()));  // no chip file named
  EXPECT_FALSE(res.ReloadTextures(nullptr));
  EXPECT_FALSE(res.SetTextureFlag(7, true));  // no table yet
  res.stChipFile = "map.chip";
  EXPECT_TRUE(res.ReloadTextures(nullptr));  // a name but no table: nothing to do
  ASSERT_TRUE(res.LoadTexture(Base().c_str()));
  EXPECT_EQ(res.chipDir, Base() + "/");
  EXPECT_TRUE(sheets_.loaded.empty());

  EXPECT_TRUE(res.SetTextureFlag(7, true));
  EXPECT_TRUE(res.SetTextureFlag(42, true));  // none matches: still true
  ASSERT_TRUE(res.ReloadTextures("ignored"));
  // The .png entries are asked for as .dds under chipDir; both entries of id 7 load, id 8 is not
  // flagged, and the argument "ignored" does not change the base.
  EXPECT_EQ(sheets_.loaded, (std::vector<std::string>{Base() + "/sheets/a.dds", Base() + "/sheets/c.dds"}));
  EXPECT_TRUE(res.ReloadTextures(nullptr));  // loaded sheets are left alone
  EXPECT_EQ(sheets_.loaded.size(), 2u);

  auto sheet = std::dynamic_pointer_cast<Act::TextureResourceInfo>(res.GetTextureInfo(7));
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->stFilePath, Base() + "/sheets/a.png");  // the first of id 7
  EXPECT_TRUE(sheet->texture.HasTexture());
  EXPECT_EQ(res.GetTextureInfo(99), nullptr);

  EXPECT_TRUE(res.SetTextureFlag(9, true));
  // Id 9's path lacks "sheets/", so SheetDevice refuses it; the reload returns false, but sheets
  // already loaded keep their textures.
  EXPECT_FALSE(res.ReloadTextures(nullptr));  // the missing sheet fails, the others stay loaded
  EXPECT_TRUE(sheet->texture.HasTexture());

  // A failed load keeps the table it had.
  const std::shared_ptr<ChipData> before = res.Data();
  res.stChipFile = "nothing.chip";
  EXPECT_FALSE(res.LoadTexture(Base().c_str()));
  EXPECT_EQ(res.Data(), before);
}

// The clone shares the original's table: a flag written through one is read through the other.
TEST_F(ChipResources, ChipFlagsAndClonesShareTheTable) {
  ChipResource res;
  res.stChipFile = "map.chip";
  EXPECT_FALSE(res.SetChipFlag(10, 0, true));  // no table
  ASSERT_TRUE(res.LoadTexture(Base().c_str()));
  std::shared_ptr<Act::Resource> copy = res.Clone();
  auto* clone = dynamic_cast<ChipResource*>(copy.get());
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->stChipFile, "map.chip");
  EXPECT_EQ(clone->chipDir, res.chipDir);

  EXPECT_TRUE(res.SetChipFlag(10, 0, true));
  EXPECT_EQ(clone->GetChipInfo(10)->Flag0(), 1);
  // Only flag index 0 is written this way; index 1 and the unknown chip 12 both return false.
  EXPECT_FALSE(res.SetChipFlag(10, 1, true));
  EXPECT_FALSE(res.SetChipFlag(12, 0, true));
  EXPECT_EQ(res.GetChipInfo(10)->Flag0(), 1);
  EXPECT_TRUE(clone->SetChipFlag(10, 0, false));
  EXPECT_EQ(res.GetChipInfo(10)->Flag0(), 0);
  EXPECT_EQ(res.GetChipInfo(12), nullptr);
  clone->DetachSelf();
}

// Script objects for the resource and its chips write straight into the table, and a chip object
// keeps its own table after the resource loads a new one.
TEST_F(ChipResources, ScriptClassesReadAndWriteTheTable) {
  ActTest::ScriptVM vm;
  auto* res = new ChipResource;
  res->stName = "chips";
  res->resourceID = 3;
  res->stChipFile = "map.chip";
  ASSERT_TRUE(res->LoadTexture(Base().c_str()));
  Sqrat::Table table(vm.vm());
  ASSERT_EQ(res->BindToTable(table, nullptr), Act::S_OK);
  Sqrat::RootTable(vm.vm()).Bind("res", table);

  Sqrat::Script script(vm.vm());
  script.CompileString(
      "local c = res.chips;"
      "inRoot <- (typeof ChipResource) == \"class\";"
      "absent <- c.GetChipInfo(99) == null;"
      "local i = c.GetChipInfo(10);"
      "width <- i.width; i.resourceID = 8; tex <- i.textureID; i.left = 5; i.flag1 = -2;"
      "bit1 <- c.SetChipFlag(10, 1, true); bit0 <- c.SetChipFlag(10, 0, true); flag0 <- i.flag0;"
      "id <- c.resourceID; keep <- i;");
  script.Run();
  Sqrat::RootTable root(vm.vm());
  auto get = [&](const char* name) {
    int v = -999;
    root.GetValue(name, v);
    return v;
  };
  // bit1 starts true and get returns -999 when nothing is found, so a value the script never set
  // fails the checks.
  bool inRoot = false, absent = false, bit0 = false, bit1 = true;
  root.GetValue("inRoot", inRoot);
  root.GetValue("absent", absent);
  root.GetValue("bit0", bit0);
  root.GetValue("bit1", bit1);
  EXPECT_TRUE(inRoot);
  EXPECT_TRUE(absent);
  EXPECT_TRUE(bit0);
  EXPECT_FALSE(bit1);
  EXPECT_EQ(get("width"), 16);
  EXPECT_EQ(get("tex"), 8);
  EXPECT_EQ(get("flag0"), 1);
  EXPECT_EQ(get("id"), 3);
  const ChipInfo* chip = res->GetChipInfo(10);
  EXPECT_EQ(chip->textureID, 8);
  EXPECT_EQ(chip->left, 5);
  EXPECT_EQ(chip->Flag1(), -2);

  // A new table replaces the old one; the script's chip keeps the table it came from.
  ASSERT_TRUE(res->LoadTexture(Base().c_str()));
  // The reload built a new table from the file, so the script's earlier left = 5 does not appear
  // in it.
  EXPECT_EQ(res->GetChipInfo(10)->left, 0);
  Sqrat::Script later(vm.vm());
  later.CompileString("keep.left = 77; left <- keep.left;");
  later.Run();
  EXPECT_EQ(get("left"), 77);
  // The write to keep reached only the old table the script still holds.
  EXPECT_EQ(res->GetChipInfo(10)->left, 0);
  res->DetachSelf();
}

TEST_F(ChipResources, DocumentsReadChipFilesButLoadNoSheets) {
  Act::ActData doc;
  auto* res = new ChipResource;
  res->stChipFile = "map.chip";
  doc.resources.push_back(res->SelfRef());
  // Loading a document's resources reads the chip table only; no sheet is asked of the device.
  EXPECT_TRUE(doc.LoadResources(Base().c_str()));
  EXPECT_TRUE(res->Data());
  EXPECT_TRUE(sheets_.loaded.empty());
  EXPECT_EQ(res->GetTextureName(), "map.chip");

  // The record keeps the three properties and nothing of the table.
  Act::MemoryFileIO stream;
  res->resourceID = 4;
  ASSERT_TRUE(res->Save(&stream));
  stream.Seek(0, 0);
  ChipResource back;
  ASSERT_TRUE(back.Load(&stream, 1));
  EXPECT_EQ(back.stChipFile, "map.chip");
  EXPECT_EQ(back.resourceID, 4);
  EXPECT_FALSE(back.Data());
}

}  // namespace

// Declared here and defined by the chip fuzz target, which has to be linked into this test binary.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The chip fuzz entry over a writer's file with every byte flipped in turn, in every version,
// so every build checks what the fuzzer checks.
TEST(ChipFuzzInputs, FlippedBytesNeverBreakTheReader) {
  // Three files: version 0, version 1 with 60-byte records and an attached KeyFrame, and version 2
  // with 40-byte records and an unknown attachment.
  for (const char* text : {"version 0\nchip id=1 texture=5 width=8\ntexture id=5 path=a\n",
                           "version 1\nrecordsize 60\nchip id=1 attach=KeyFrame\ntexture id=5 path=a\n",
                           "version 2\nrecordsize 40\nchip id=2 attachKey=7 attachHex=0011\ntexture id=7 path=b\n"}) {
    qvact::ChipFileDesc desc;
    std::vector<uint8_t> file;
    std::string error;
    Register();
    ASSERT_TRUE(qvact::ParseChipText(text, desc, error) && qvact::WriteChipFile(desc, file, error)) << error;
    // The fuzz input is a version byte followed by the file from offset 12, the body after an
    // empty extra header.
    std::vector<uint8_t> seed{static_cast<uint8_t>(desc.version)};
    seed.insert(seed.end(), file.begin() + 12, file.end());
    EXPECT_EQ(LLVMFuzzerTestOneInput(seed.data(), seed.size()), 0);
    for (size_t i = 0; i < seed.size(); ++i)
      for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
        std::vector<uint8_t> damaged = seed;
        damaged[i] ^= flip;
        LLVMFuzzerTestOneInput(damaged.data(), damaged.size());
      }
  }
}

}  // namespace
