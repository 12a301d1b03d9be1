/*
 * Checks the three palette loaders and the dispatcher that tries them in turn. The three sources
 * are a QVPA container (five tag bytes, a little-endian stream length, then a zlib-compressed
 * table), the colour table of an 8-bit BMP, and the PLTE and tRNS chunks of a PNG. Each test
 * starts from a marked palette, so any entry a loader writes, or fails to write, shows. Successful
 * loads are checked entry by entry, including how alpha turns into the top bit of the 16-bit
 * colour. Refused files must leave every entry as marked.
 */
#include "platform/graphics/image/Palette.h"
#include "tests/platform/graphics/image/ImageFixtures.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>

namespace QV4 {
namespace {

using test::Bytes;

// Gives every entry a different value so a swapped or shifted entry fails the comparison. The
// 32-bit product simply wraps, as unsigned arithmetic allows.
Palette StoredPalette() {
  Palette palette;
  for (int i = 0; i < 256; ++i) {
    palette.colors16[i] = static_cast<std::uint16_t>(i * 257);
    palette.colors32[i] = 0x01020304u * static_cast<std::uint32_t>(i) + 0x00000080u;
  }
  return palette;
}

// Fills every entry with a value none of these loaders produces, and sets kind 16. A test can then
// tell whether a load wrote anything and whether it kept the caller's kind.
Palette Marked() {
  Palette palette;
  palette.kind = 16;
  for (int i = 0; i < 256; ++i) {
    palette.colors16[i] = 0x1234;
    palette.colors32[i] = 0x12345678;
  }
  return palette;
}

// Compares both colour arrays byte for byte and leaves kind out, because the loaders are expected
// not to change it.
bool SameColours(const Palette& a, const Palette& b) {
  return std::memcmp(a.colors16, b.colors16, sizeof a.colors16) == 0 &&
         std::memcmp(a.colors32, b.colors32, sizeof a.colors32) == 0;
}

// Wraps an arbitrary table as the loader reads it: the tag, the compressed length as four
// little-endian bytes, then the zlib stream. This lets tables of the wrong size be fed in with a
// well-formed container around them.
Bytes QvpaOf(const Bytes& table) {
  uLongf size = compressBound(static_cast<uLong>(table.size()));
  Bytes stream(size);
  compress(stream.data(), &size, table.data(), static_cast<uLong>(table.size()));
  stream.resize(size);
  Bytes out = {'Q', 'V', 'P', 'A', 0};
  const Bytes length = test::Le32(static_cast<std::uint32_t>(size));
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// Builds a 2×1 BMP with the given number of table entries. colorsUsed is set only below 256,
// because a zero count stands for a full table, which the refusal test relies on.
Bytes EightBitBmp(int entries, std::uint32_t infoSize = 40) {
  test::BmpDesc desc;
  desc.bits = 8;
  desc.width = 2;
  desc.height = 1;
  desc.rows = {{0, 1}};
  desc.infoSize = infoSize;
  for (int i = 0; i < entries; ++i)
    desc.colourTable.push_back(0x00102030u + static_cast<std::uint32_t>(i));  // B 0x30+i, G 0x20, R 0x10
  if (entries < 256) desc.colorsUsed = static_cast<std::uint32_t>(entries);
  return test::WriteBmp(desc);
}

TEST(QvpaPalette, TakesTheTablesExactlyAsStored) {
  const Palette stored = StoredPalette();
  Palette palette = Marked();
  ASSERT_TRUE(LoadQvpaPalette(palette, EncodeQvpaPalette(stored)));
  EXPECT_TRUE(SameColours(palette, stored));
  EXPECT_EQ(palette.kind, 16) << "the kind belongs to the caller";
}

TEST(QvpaPalette, CorruptFilesAreRefusedAndLeaveThePaletteAlone) {
  const Bytes good = EncodeQvpaPalette(StoredPalette());
  Bytes corrupt = good;
  // Byte 12 lies inside the compressed stream, which begins after the nine header bytes, so
  // inflating it fails.
  corrupt[12] ^= 0xFF;
  Bytes claimsMore = good;
  // Byte 5 is the low byte of the length field, so the file now claims one byte more than it
  // holds.
  claimsMore[5] += 1;
  // In turn: a wrong tag, a file cut inside the length, a stream one byte short, the two damaged
  // files, and well-formed containers whose tables are one byte under and one byte over 1536.
  const Bytes cases[] = {
      Bytes{'Q', 'V', 'P', 'B', 0, 0, 0, 0, 0},
      Bytes(good.begin(), good.begin() + 8),
      Bytes(good.begin(), good.end() - 1),
      corrupt,
      claimsMore,
      QvpaOf(Bytes(1535, 1)),
      QvpaOf(Bytes(1537, 1)),
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    Palette palette = Marked();
    EXPECT_FALSE(LoadQvpaPalette(palette, cases[i]));
    EXPECT_TRUE(SameColours(palette, Marked()));
  }
}

// Entry 5 traced: stored B 0x35, G 0x20, R 0x10 becomes 0xFF102035 once made opaque. In 1-5-5-5
// form it is 0x8000 | 2<<10 | 4<<5 | 6 = 0x8886. Entry 0 keeps its colour but gets alpha 0 and a
// cleared 16-bit top bit. Both a 40-byte and a 124-byte info header must be read.
TEST(BmpPalette, ConvertsTheColourTableAndMakesColourZeroTransparent) {
  for (std::uint32_t infoSize : {40u, 124u}) {
    SCOPED_TRACE(infoSize);
    Palette palette = Marked();
    ASSERT_TRUE(LoadBmpPalette(palette, EightBitBmp(256, infoSize)));
    EXPECT_EQ(palette.colors32[0], 0x00102030u);
    EXPECT_EQ(palette.colors16[0], MakeColor16(0x10, 0x20, 0x30) & 0x7FFF);
    EXPECT_EQ(palette.colors32[5], 0xFF102035u);
    EXPECT_EQ(palette.colors16[5], MakeColor16(0x10, 0x20, 0x35));
    EXPECT_EQ(palette.colors16[5], 0x8000 | (0x10 >> 3) << 10 | (0x20 >> 3) << 5 | (0x35 >> 3));
    EXPECT_EQ(palette.kind, 16);
  }
}

// With sixteen entries given, entry 15 has blue 0x3F and entries 16 to 255 are zeroed. The PNG
// loader differs here: it leaves entries past PLTE as they were.
TEST(BmpPalette, ShortTableFillsTheRestWithTransparentBlack) {
  Palette palette = Marked();
  ASSERT_TRUE(LoadBmpPalette(palette, EightBitBmp(16)));
  EXPECT_EQ(palette.colors32[15], 0xFF10203Fu);
  EXPECT_EQ(palette.colors32[16], 0u);
  EXPECT_EQ(palette.colors16[255], 0u);
}

TEST(BmpPalette, RefusesWhatIsNotAnEightBitTable) {
  test::BmpDesc desc;
  desc.rows = {{1, 2, 3}};
  Bytes truncated = EightBitBmp(256);
  // The 14-byte file header and 40-byte info header leave room for only 1000 of the 1024 bytes a
  // 256-entry table takes.
  truncated.resize(14 + 40 + 1000);
  Bytes claimsTable = EightBitBmp(16);
  claimsTable[46] = 0;  // colours used 0 means a full table of 256, which is not there
  // Keeps just the 64 bytes of the sixteen entries actually written.
  claimsTable.resize(14 + 40 + 64);
  for (const Bytes& file : {test::WriteBmp(desc), truncated, claimsTable}) {
    Palette palette = Marked();
    EXPECT_FALSE(LoadBmpPalette(palette, file));
    EXPECT_TRUE(SameColours(palette, Marked()));
  }
}

// Entry i is R 0x80+i, G 0x40, B i, so each packed value shows which entry it came from. The
// alphas become the tRNS chunk, which may be shorter than PLTE.
test::PngDesc PalettePng(int entries, std::vector<std::uint8_t> alphas) {
  test::PngDesc desc;
  desc.colorType = PNG_COLOR_TYPE_PALETTE;
  desc.width = 2;
  desc.rows = {{0, 1}};
  for (int i = 0; i < entries; ++i) {
    desc.paletteRgb.push_back(static_cast<std::uint8_t>(0x80 + i));
    desc.paletteRgb.push_back(0x40);
    desc.paletteRgb.push_back(static_cast<std::uint8_t>(i));
  }
  desc.trnsAlpha = std::move(alphas);
  return desc;
}

TEST(PngPalette, TakesPlteAndAlphaFromTrnsOnly) {
  Palette palette = Marked();
  ASSERT_TRUE(LoadPngPalette(palette, test::WritePng(PalettePng(4, {0, 0x80}))));
  // Entry 0: alpha 0, so the 16-bit colour loses its alpha bit.
  EXPECT_EQ(palette.colors32[0], 0x00804000u);
  EXPECT_EQ(palette.colors16[0], MakeColor16(0x80, 0x40, 0) & 0x7FFF);
  // Entry 1: partial alpha; the 16-bit colour stays opaque.
  EXPECT_EQ(palette.colors32[1], 0x80814001u);
  EXPECT_EQ(palette.colors16[1], MakeColor16(0x81, 0x40, 1));
  // Entries without tRNS are opaque; entries beyond PLTE keep what they held.
  EXPECT_EQ(palette.colors32[3], 0xFF834003u);
  EXPECT_EQ(palette.colors32[4], 0x12345678u);
  EXPECT_EQ(palette.colors16[4], 0x1234);
}

TEST(PngPalette, RefusesImagesWithoutAnEightBitPalette) {
  test::PngDesc rgb;
  rgb.colorType = PNG_COLOR_TYPE_RGB;
  rgb.rows = {{1, 2, 3}};
  test::PngDesc fourBit = PalettePng(4, {});
  // Packs two indices per byte; the palette loader is expected to take 8-bit palettes only, even
  // though the image decoder reads this file.
  fourBit.bitDepth = 4;
  fourBit.rows = {{0x01}};
  Bytes cut = test::WritePng(PalettePng(4, {}));
  // Forty bytes hold the signature and the 25-byte header chunk, then stop seven bytes into the
  // next chunk.
  cut.resize(40);
  for (const Bytes& file : {test::WritePng(rgb), test::WritePng(fourBit), cut}) {
    Palette palette = Marked();
    EXPECT_FALSE(LoadPngPalette(palette, file));
    EXPECT_TRUE(SameColours(palette, Marked()));
  }
}

// Each input goes through the single entry point and must land in the loader for its format. A GIF
// signature matches none of them, so that palette stays marked.
TEST(LoadPalette, TriesEachFormatInTurn) {
  const Palette stored = StoredPalette();
  Palette fromQvpa, fromBmp, fromPng;
  EXPECT_TRUE(LoadPalette(fromQvpa, EncodeQvpaPalette(stored)));
  EXPECT_TRUE(SameColours(fromQvpa, stored));
  EXPECT_TRUE(LoadPalette(fromBmp, EightBitBmp(256)));
  EXPECT_EQ(fromBmp.colors32[1], 0xFF102031u);
  EXPECT_TRUE(LoadPalette(fromPng, test::WritePng(PalettePng(2, {}))));
  EXPECT_EQ(fromPng.colors32[1], 0xFF814001u);

  Palette untouched = Marked();
  EXPECT_FALSE(LoadPalette(untouched, Bytes{'G', 'I', 'F', '8', '9', 'a'}));
  EXPECT_TRUE(SameColours(untouched, Marked()));
}

}  // namespace
}  // namespace QV4
