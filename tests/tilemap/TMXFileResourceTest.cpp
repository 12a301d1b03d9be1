// Tile-map files: parsing, the five layer encodings, refusals, properties, cells, textures and
// clones.

#include <unistd.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "platform/graphics/device/Resources.h"
#include "platform/graphics/resources/D3D9Resource.h"
#include "tests/act/layouts/RecordingActGraphics.h"
#include "tests/tilemap/TmxWriter.h"
#include "tilemap/TMXFileResource.h"
#include "tilemap/TextNumbers.h"

namespace ActEx {
namespace {

using test::TmxEncoding;
using test::TmxLayer;
using test::TmxMap;
using test::TmxWriteOptions;

// Wraps the text in an in-memory stream and returns what Load reports; the stream lives only for
// this call.
bool LoadText(TMXFileResource& tmx, const std::string& text) {
  Act::MemoryFileIO io(std::vector<uint8_t>(text.begin(), text.end()));
  return tmx.Load(&io, 0);
}

// Copies a layer's cells into a vector so whole grids compare in one assertion. A layer that was
// refused has no cell array and yields an empty vector. An index past the layer list throws from
// at().
std::vector<int32_t> CellsOf(const TMXFileResource& tmx, int layer) {
  const auto& info = tmx.layers.at(static_cast<size_t>(layer));
  return info.cells ? std::vector<int32_t>(info.cells.get(), info.cells.get() + info.cellCount)
                    : std::vector<int32_t>{};
}

// A 5-column, 3-row grid with an empty cell, the largest plain gid and one with flip bits.
TmxMap GridMap() {
  // Fifteen cells fill the 5 x 3 grid in row-major order. The second layer differs only in its
  // name and its first cell, so a mix-up between layers shows.
  TmxMap map;
  map.width = 5;
  map.height = 3;
  TmxLayer layer;
  layer.cells = {1, 2, 3, 4, 5, 0, 16, 0x80000005u, 7, 8, 9, 10, 11, 12, 0xFFFFFFFFu};
  map.layers = {layer, layer};
  map.layers[1].name = "second";
  map.layers[1].cells[0] = 9;
  return map;
}

// ReadInt clamps to the int32 range, while ReadGid keeps the low 32 bits as an unsigned value
// would. So "2147483648" gives INT32_MAX as an int but INT32_MIN as a gid. For "-99999999999",
// 99999999999 mod 2^32 is 1215752191, and negating that gives the expected gid.
TEST(TextNumbers, ReadLikeTheCFunctionsWithoutTheLocale) {
  struct Case {
    const char* text;
    int32_t asInt;
    int32_t asGid;
  };
  const Case cases[] = {
      {"42", 42, 42},
      {"  \n\t-17x", -17, -17},
      {"+8", 8, 8},
      {"", 0, 0},
      {"abc", 0, 0},
      {"2147483648", std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()},  // flip bit kept
      {"4294967295", std::numeric_limits<int32_t>::max(), -1},
      {"-99999999999", std::numeric_limits<int32_t>::min(), static_cast<int32_t>(0u - 1215752191u)},
  };
  // Both readers skip leading white space, accept a sign and stop at the first non-digit. Empty or
  // non-numeric text reads as 0.
  for (const Case& c : cases) {
    EXPECT_EQ(ReadInt(c.text), c.asInt) << c.text;
    EXPECT_EQ(ReadGid(c.text), c.asGid) << c.text;
  }
  EXPECT_FLOAT_EQ(ReadFloat(" 1.5m"), 1.5f);
  EXPECT_FLOAT_EQ(ReadFloat("-2e1"), -20.0f);
  EXPECT_EQ(ReadFloat("x"), 0.0f);
  // Out-of-range floats behave as strtof does: overflow gives infinity and underflow gives zero.
  EXPECT_TRUE(std::isinf(ReadFloat("1e50")));
  EXPECT_EQ(ReadFloat("1e-50"), 0.0f);
  // A locale with a decimal comma changes nothing.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    EXPECT_FLOAT_EQ(ReadFloat("0.25"), 0.25f);
    std::setlocale(LC_NUMERIC, "C");
  }
}

// One way of writing the layer data: the encoding, whether lines end in CR LF, and the length at
// which the writer breaks base64 text into lines. The csv and tile-element cases pass 0.
struct EncodingCase {
  TmxEncoding encoding;
  bool crlf;
  int base64LineLength;
};

class Encodings : public ::testing::TestWithParam<EncodingCase> {};

// Every form must give identical cells for both layers, including the empty cell, the flip-bit gid
// and 0xFFFFFFFF. These are compared as int32, so those two gids come back negative.
TEST_P(Encodings, GiveTheSameCells) {
  const TmxMap map = GridMap();
  TmxWriteOptions options;
  options.encoding = GetParam().encoding;
  options.crlf = GetParam().crlf;
  options.base64LineLength = GetParam().base64LineLength;
  TMXFileResource tmx;
  ASSERT_TRUE(LoadText(tmx, test::WriteTmx(map, options))) << tmx.LastError();
  EXPECT_EQ(tmx.mapWidth, 5);
  EXPECT_EQ(tmx.mapHeight, 3);
  EXPECT_EQ(tmx.tileWidth, 32);
  EXPECT_EQ(tmx.tileHeight, 16);
  ASSERT_EQ(tmx.GetLayerCount(), 2);
  for (int l = 0; l < 2; ++l) {
    const auto& expected = map.layers[static_cast<size_t>(l)].cells;
    EXPECT_EQ(CellsOf(tmx, l), std::vector<int32_t>(expected.begin(), expected.end())) << "layer " << l;
    // Layer numbers are 1-based and follow file order.
    EXPECT_EQ(tmx.layers[static_cast<size_t>(l)].number, l + 1);
  }
  EXPECT_EQ(tmx.layers[1].name, "second");
  // A successful parse leaves no handlers on the parse stack.
  EXPECT_TRUE(tmx.handlers.empty());
}

INSTANTIATE_TEST_SUITE_P(
    AllForms, Encodings,
    ::testing::Values(EncodingCase{TmxEncoding::Csv, false, 0}, EncodingCase{TmxEncoding::Csv, true, 0},
                      EncodingCase{TmxEncoding::Base64, false, 0}, EncodingCase{TmxEncoding::Base64, true, 0},
                      // Indented lines of base64 decode as one.
                      EncodingCase{TmxEncoding::Base64, true, 7}, EncodingCase{TmxEncoding::Base64, false, 4},
                      EncodingCase{TmxEncoding::Base64Zlib, false, 0}, EncodingCase{TmxEncoding::Base64Zlib, true, 12},
                      EncodingCase{TmxEncoding::Base64Gzip, false, 0}, EncodingCase{TmxEncoding::Base64Gzip, true, 12},
                      EncodingCase{TmxEncoding::TileElements, false, 0},
                      EncodingCase{TmxEncoding::TileElements, true, 0}),
    [](const auto& info) {
      // The line length is part of the name. Without it, the two Base64 cases without CR LF would
      // both be named Base64_lf, and gtest rejects duplicate parameter names.
      return std::string(test::TmxEncodingName(info.param.encoding)) + (info.param.crlf ? "_crlf" : "_lf") + "_" +
             std::to_string(info.param.base64LineLength);
    });

// Two 4-byte cells are 8 bytes, which base64 writes as 12 symbols ending in one '='.
TEST(TMXFile, Base64DecodingSkipsForeignBytesAndStopsAtPadding) {
  // Cells 1 and 2 as base64 (12 symbols, the last one padding), with line breaks, tabs and a
  // non-ASCII byte inside, then text after the padding that must not be read.
  const std::string b64 = test::Base64Encode(test::CellBytes({1, 2}));
  ASSERT_EQ(b64.back(), '=');
  // The symbols are split at positions 3 and 8. Line breaks, tabs, spaces and a two-byte UTF-8
  // sequence go between the pieces, and more symbols follow the padding. The decoder must skip the
  // foreign bytes and stop reading at the '='.
  const std::string spread = b64.substr(0, 3) + "\n\t\xC3\xA9" + b64.substr(3, 5) + " \r\n" + b64.substr(8) + "QUFB";
  const std::string text =
      "<map width=\"2\" height=\"2\" tilewidth=\"32\" tileheight=\"16\"><layer width=\"2\" "
      "height=\"2\"><data encoding=\"base64\">" +
      spread + "</data></layer></map>";
  TMXFileResource tmx;
  ASSERT_TRUE(LoadText(tmx, text)) << tmx.LastError();
  // The payload covers only two of the four cells; the cells the data does not reach stay 0.
  EXPECT_EQ(CellsOf(tmx, 0), (std::vector<int32_t>{1, 2, 0, 0}));
}

// Both the csv layer and the tile-element layer carry more values than their four cells. The
// extras must be read past and dropped, so the next layer still parses and the first four values
// are stored.
TEST(TMXFile, CsvValuesPastTheMapAreConsumedNotStored) {
  const std::string text =
      "<map width=\"2\" height=\"2\" tilewidth=\"32\" tileheight=\"16\"><layer width=\"2\" "
      "height=\"2\"><data encoding=\"csv\">1,2,\n3,4,\n5,6,7</data></layer>"
      "<layer width=\"2\" height=\"2\"><data>"
      "<tile gid=\"1\"/><tile gid=\"2\"/><tile gid=\"3\"/><tile gid=\"4\"/><tile gid=\"5\"/>"
      "</data></layer></map>";
  TMXFileResource tmx;
  ASSERT_TRUE(LoadText(tmx, text)) << tmx.LastError();
  EXPECT_EQ(CellsOf(tmx, 0), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(CellsOf(tmx, 1), (std::vector<int32_t>{1, 2, 3, 4}));
}

// Long csv texts are read in blocks where they are plain digits, commas and line ends; every
// other way of writing a field must read as it does on its own, wherever it falls.
TEST(TMXFile, LongCsvTextsReadEachFieldWhateverItsForm) {
  // A fixed seed keeps the text the same on every run. With 100% plain fields the whole text is
  // digits, commas and line ends; 97% and 80% scatter the other field forms through it.
  constexpr int kSide = 40;
  std::mt19937 random(29);
  for (const int plainPercent : {100, 97, 80}) {
    std::string csv = "\n";
    std::vector<int32_t> expected;
    // That is 1600 cells for the 40 x 40 map plus 70 values that must be consumed but not stored.
    for (int i = 0; i < kSide * kSide + 70; ++i) {  // 70 values past the map
      uint32_t value = random() % 10000;
      std::string field = std::to_string(value);
      if (static_cast<int>(random() % 100) >= plainPercent) {
        switch (random() % 8) {
          // Values up to 2^32 - 1 are stored by their bits, so the expected int32 can be negative.
          case 0:  // more digits than the blocks add up, flip bits included
            value = static_cast<uint32_t>(random());
            field = std::to_string(value);
            break;
          case 1:
            field = " \t" + field;
            break;
          case 2:
            field = "+" + field;
            break;
          case 3:
            // A negative field is expected as its two's complement, as ReadGid wraps it.
            value = 0u - value;
            field = "-" + field;
            break;
          case 4:
            field = "000" + field;
            break;
          case 5:
            // The trailing text ends the number, so the field still reads as its digits.
            field += "x 9";
            break;
          case 6:
            // An empty field reads as 0.
            value = 0;
            field.clear();
            break;
          default:
            field = "\n\n" + field;
        }
      }
      // A comma follows every field, and a line end closes each row of 40.
      csv += field + ((i + 1) % kSide == 0 ? ",\n" : ",");
      // Only the first kSide * kSide values land in the layer.
      if (i < kSide * kSide) expected.push_back(static_cast<int32_t>(value));
    }
    // The final value after the last comma lies past the map as well.
    csv += "5\n";
    const std::string side = std::to_string(kSide);
    const std::string text = "<map width=\"" + side + "\" height=\"" + side +
                             "\" tilewidth=\"32\" tileheight=\"16\"><layer width=\"" + side + "\" height=\"" + side +
                             "\"><data encoding=\"csv\">" + csv + "</data></layer></map>";
    TMXFileResource tmx;
    ASSERT_TRUE(LoadText(tmx, text)) << tmx.LastError();
    EXPECT_EQ(CellsOf(tmx, 0), expected) << plainPercent << "% plain";
  }
}

// Refusals: each keeps a reason; the rows say what must survive.
struct MalformedCase {
  const char* name;
  std::string text;
  const char* reason;
};

// Wraps the body in a map element with the given attributes and fixed 32 x 16 tiles.
std::string MapText(const std::string& mapAttributes, const std::string& body) {
  return "<map " + mapAttributes + " tilewidth=\"32\" tileheight=\"16\">" + body + "</map>";
}

// Builds a 2 x 2 layer whose data is the payload in base64, with the given compression attribute.
// The payload is raw bytes, compressed or not.
std::string Base64Layer(const std::string& compression, const std::string& payload) {
  return "<layer width=\"2\" height=\"2\"><data encoding=\"base64\" compression=\"" + compression + "\">" +
         test::Base64Encode(payload) + "</data></layer>";
}

TEST(TMXFile, MalformedMapsAreRefusedWithAReason) {
  const std::string cells4 = test::CellBytes({1, 2, 3, 4});
  // Flipping a middle byte and the last byte damages both the compressed data and the Adler-32
  // checksum that ends a zlib stream.
  std::string damagedZlib = test::ZlibCompress(cells4);
  damagedZlib[damagedZlib.size() / 2] ^= 0x5A;
  damagedZlib[damagedZlib.size() - 1] ^= 0x5A;
  std::string damagedGzip = test::GzipCompress(cells4);
  // Cutting 9 bytes removes the 8-byte gzip trailer and one byte of the compressed data.
  damagedGzip.resize(damagedGzip.size() - 9);
  const std::string wide = "width=\"2\" height=\"2\"";
  const MalformedCase cases[] = {
      {"empty file", "", "empty"},
      {"not XML", "<map width=\"2\"", "not well-formed"},
      {"second root", MapText(wide, "") + "<map/>", "not well-formed"},
      {"zero width", MapText("width=\"0\" height=\"2\"", "<layer width=\"0\" height=\"2\"/>"), "map size 0x2"},
      {"negative height", MapText("width=\"2\" height=\"-3\"", ""), "map size 2x-3"},
      {"side over 4096", MapText("width=\"4097\" height=\"1\"", "<layer width=\"4097\" height=\"1\"/>"), "outside"},
      {"missing map size", "<map><layer/></map>", "map size 0x0"},
      {"layer wider than the map",
       MapText(wide,
               "<layer width=\"3\" height=\"2\"><data encoding=\"csv\">1,2,3,4,5,6"
               "</data></layer>"),
       "is not the map's"},
      {"layer without size", MapText(wide, "<layer/>"), "size -1x-1"},
      {"damaged zlib", MapText(wide, Base64Layer("zlib", damagedZlib)), "zlib data is damaged"},
      {"zlib longer than the layer",
       MapText(wide, Base64Layer("zlib", test::ZlibCompress(test::CellBytes({1, 2, 3, 4, 5})))), "zlib data"},
      {"damaged gzip", MapText(wide, Base64Layer("gzip", damagedGzip)), "gzip data is damaged"},
      {"gzip given zlib data", MapText(wide, Base64Layer("gzip", test::ZlibCompress(cells4))), "gzip data"},
  };
  // Each refused file must name its reason and still empty the parse stack.
  for (const MalformedCase& c : cases) {
    TMXFileResource tmx;
    EXPECT_FALSE(LoadText(tmx, c.text)) << c.name;
    EXPECT_NE(tmx.LastError().find(c.reason), std::string::npos) << c.name << ": " << tmx.LastError();
    EXPECT_TRUE(tmx.handlers.empty()) << c.name;
    // Whatever layers exist answer every cell query without touching memory outside them.
    for (int l = -1; l <= tmx.GetLayerCount(); ++l)
      for (int r = -1; r <= 3; ++r)
        for (int col = -1; col <= 3; ++col) {
          // Writes and then reads every cell in and just outside each layer's range, including
          // layer -1 and one past the last layer. A value of -1 means no cell, 7 is the value just
          // written, and 0 to 6 covers anything loaded before the refusal.
          tmx.SetCSVData(l, r, col, 7);
          const int v = tmx.GetCSVData(l, r, col);
          EXPECT_TRUE(v == -1 || v == 7 || (v >= 0 && v <= 6)) << c.name;
        }
  }
}

// A refused layer still takes a place in the list, with no cells. Layers before it keep theirs,
// and the error names the layer by its 1-based number and its name.
TEST(TMXFile, RefusedLayersHaveNoCellsAndTheRestLoads) {
  TMXFileResource tmx;
  EXPECT_FALSE(LoadText(tmx, MapText("width=\"2\" height=\"2\"",
                                     "<layer name=\"a\" width=\"2\" height=\"2\"><data encoding=\"csv\">1,2,3,4</data>"
                                     "</layer><layer name=\"b\" width=\"3\" height=\"2\"><data encoding=\"csv\">"
                                     "1,2,3,4,5,6</data></layer>")));
  EXPECT_EQ(tmx.LastError(), "layer 2 \"b\": size 3x2 is not the map's 2x2");
  ASSERT_EQ(tmx.GetLayerCount(), 2);
  EXPECT_EQ(CellsOf(tmx, 0), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_FALSE(tmx.layers[1].cells);
  EXPECT_EQ(tmx.GetCSVData(1, 0, 0), -1);
}

// One 4096 x 4096 layer is 2^24 cells. It loads with every cell 0, since it has no data. The
// second would take the shared budget past its limit, so it is refused and keeps a cell count of
// 0.
TEST(TMXFile, CellsOverAllLayersAreBounded) {
  // Two 4096 x 4096 layers are 2^25 cells: the second one gets none.
  TMXFileResource tmx;
  EXPECT_FALSE(
      LoadText(tmx, MapText("width=\"4096\" height=\"4096\"",
                            "<layer width=\"4096\" height=\"4096\"/><layer width=\"4096\" height=\"4096\"/>")));
  EXPECT_NE(tmx.LastError().find("layer 2"), std::string::npos) << tmx.LastError();
  EXPECT_EQ(tmx.layers[0].cellCount, 4096 * 4096);
  EXPECT_EQ(tmx.layers[1].cellCount, 0);
  EXPECT_EQ(tmx.GetCSVData(0, 4095, 4095), 0);
  EXPECT_EQ(tmx.GetCSVData(1, 0, 0), -1);
}

// The cut falls at the start of the last layer element, so the document ends unclosed. The first
// layer is kept: its second cell reads 2.
TEST(TMXFile, AParseErrorKeepsWhatWasStored) {
  const std::string full = test::WriteTmx(GridMap());
  // Cut inside the second layer.
  TMXFileResource tmx;
  EXPECT_FALSE(LoadText(tmx, full.substr(0, full.rfind("<layer"))));
  EXPECT_NE(tmx.LastError().find("not well-formed"), std::string::npos);
  ASSERT_EQ(tmx.GetLayerCount(), 1);
  EXPECT_EQ(tmx.GetCSVData(0, 0, 1), 2);
  EXPECT_TRUE(tmx.handlers.empty());
}

// A stream that reports a size but delivers less.
class ShortStream : public Act::MemoryFileIO {
 public:
  using MemoryFileIO::MemoryFileIO;
  // Reports 10 bytes more than the stream can deliver, so Load finds fewer bytes than it asked
  // for.
  uint64_t GetSize() override { return MemoryFileIO::GetSize() + 10; }
};

TEST(TMXFile, StreamsThatCannotBeReadWholeAreRefused) {
  TMXFileResource tmx;
  // A null stream is refused before anything is read.
  EXPECT_FALSE(tmx.Load(nullptr, 0));
  EXPECT_EQ(tmx.LastError(), "no stream");
  const std::string text = test::WriteTmx(GridMap());
  ShortStream shortStream(std::vector<uint8_t>(text.begin(), text.end()));
  EXPECT_FALSE(tmx.Load(&shortStream, 0));
  EXPECT_EQ(tmx.LastError(), "short read");
  // Neither refusal adds any layers.
  EXPECT_EQ(tmx.GetLayerCount(), 0);
}

TEST(TMXFile, FilesOf6553500BytesAndMoreAreRefused) {
  const std::string text = test::WriteTmx(GridMap());
  // Padding with spaces sets the exact file size while keeping the XML well-formed.
  const size_t limit = static_cast<size_t>(TMXFileResource::kMaxFileSize);
  // Trailing white space after the root element is allowed by XML.
  TMXFileResource below;
  // One byte under the limit loads; exactly kMaxFileSize bytes is refused, so the limit is
  // exclusive.
  EXPECT_TRUE(LoadText(below, text + std::string(limit - 1 - text.size(), ' '))) << below.LastError();
  EXPECT_EQ(below.GetLayerCount(), 2);
  TMXFileResource at;
  EXPECT_FALSE(LoadText(at, text + std::string(limit - text.size(), ' ')));
  EXPECT_EQ(at.LastError(), "file of 6553500 bytes is too large");
  EXPECT_EQ(at.GetLayerCount(), 0);
}

// A second Load adds its layers and tilesets to those already held, and its map size replaces the
// old one.
TEST(TMXFile, LoadingTwiceAppends) {
  const std::string text = test::WriteTmx(GridMap());
  TMXFileResource tmx;
  ASSERT_TRUE(LoadText(tmx, text));
  TmxMap other = GridMap();
  other.width = 2;
  other.height = 1;
  other.layers = {TmxLayer{"third", 0, 0, {6, 7}, {}}};
  ASSERT_TRUE(LoadText(tmx, test::WriteTmx(other)));
  EXPECT_EQ(tmx.GetLayerCount(), 3);
  EXPECT_EQ(tmx.tilesets.size(), 2u);
  EXPECT_EQ(tmx.mapWidth, 2);
  // The layer numbers carry on from the earlier file's count.
  EXPECT_EQ(tmx.layers[2].number, 3);
  EXPECT_EQ(CellsOf(tmx, 2), (std::vector<int32_t>{6, 7}));
  // Row 2, column 4 of the 5-column grid is index 14, the stored 0xFFFFFFFF. The query still uses
  // that layer's own width of 5, not the new map width of 2.
  EXPECT_EQ(tmx.GetCSVData(0, 2, 4), -1);  // 0xFFFFFFFF as stored
  EXPECT_EQ(tmx.GetCSVData(0, 2, 3), 12);  // earlier layers keep their own grid
}

// A 20 x 10 grid with gid 3 at index 199, which is row 9, column 19 under row-major order.
TEST(TMXFile, CellQueriesUseTheLayerGrid) {
  TmxMap map;
  map.width = 20;
  map.height = 10;
  TmxLayer layer;
  layer.cells.assign(200, 0);
  layer.cells[199] = 3;
  map.layers = {layer};
  map.tilesets[0].tiles = {{2, {{"collision", "5"}}}, {3, {{"other", "1"}}}};
  TMXFileResource tmx;
  ASSERT_TRUE(LoadText(tmx, test::WriteTmx(map)));
  struct Case {
    int layer, row, column, expected;
  };
  // Rows, columns and layers out of range all give -1, as does a layer index past the only layer.
  const Case cases[] = {{0, 9, 19, 3},  {0, 10, 0, -1}, {0, 0, 20, -1}, {0, -1, 0, -1},
                        {0, 0, -1, -1}, {1, 0, 0, -1},  {-1, 0, 0, -1}, {0, 0, 0, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(tmx.GetCSVData(c.layer, c.row, c.column), c.expected) << c.layer << "," << c.row << "," << c.column;
  // Writes out of range are refused, and the cell checked next stays 0.
  tmx.SetCSVData(0, 10, 0, 9);  // refused: nothing changes
  tmx.SetCSVData(0, -1, 0, 9);
  tmx.SetCSVData(3, 0, 0, 9);
  EXPECT_EQ(tmx.GetCSVData(0, 0, 0), 0);
  tmx.SetCSVData(0, 0, 0, 4);
  EXPECT_EQ(tmx.GetCSVData(0, 0, 0), 4);
  // The collision query gives a tile's "collision" value, 0 when the tile has none, and -1 for an
  // empty or out-of-range cell.
  EXPECT_EQ(tmx.GetCSVDataCollision(0, 0, 0), 0);   // tile 4 has no "collision"
  EXPECT_EQ(tmx.GetCSVDataCollision(0, 0, 1), -1);  // empty cell
  EXPECT_EQ(tmx.GetCSVDataCollision(0, 10, 1), -1);
  // Tile properties are keyed by tile id, and gid minus firstgid finds them.
  tmx.SetCSVData(0, 0, 1, 3);  // gid 3 = firstgid 1 + id 2
  EXPECT_EQ(tmx.GetCSVDataCollision(0, 0, 1), 5);
}

// Duplicate map property names keep the last value. A property with an empty name is not stored,
// so two map properties remain.
TEST(TMXFile, PropertiesOfMapLayersAndTiles) {
  TmxMap map = GridMap();
  map.properties = {
      {"title", "first"}, {"title", "last"}, {"", "nameless"}, {"\xE5\x9C\xB0\xE5\x9B\xB3", "\xE5\x8C\x97"}};
  map.layers[0].properties = {{"background", "1"}, {"height", " -3 m"}};
  map.layers[1].properties = {{"z_offset", "0.5"}};
  map.tilesets[0].tiles = {{0, {{"collision", "2"}, {"collision_height", "1.25"}}}, {4, {{"ground", "1"}}}};
  TMXFileResource tmx;
  ASSERT_TRUE(LoadText(tmx, test::WriteTmx(map))) << tmx.LastError();

  EXPECT_STREQ(tmx.GetMapProperty("title"), "last");
  EXPECT_EQ(tmx.GetMapProperty(""), nullptr);
  EXPECT_EQ(tmx.GetMapProperty("Title"), nullptr);  // exact, case-sensitive
  // UTF-8 in the file comes back as code page 932: 地図 -> 北.
  EXPECT_STREQ(tmx.GetMapProperty("\x92\x6E\x90\x7D"), "\x96\x6B");
  EXPECT_EQ(tmx.mapProperties.size(), 2u);

  // Layer properties take the 1-based layer number. A missing layer, name or property gives an
  // empty string, where a missing map property gives null.
  EXPECT_STREQ(tmx.GetLayerProperty(0, "background"), "");
  EXPECT_STREQ(tmx.GetLayerProperty(1, "background"), "1");
  EXPECT_STREQ(tmx.GetLayerProperty(2, "z_offset"), "0.5");
  EXPECT_STREQ(tmx.GetLayerProperty(3, "z_offset"), "");
  EXPECT_STREQ(tmx.GetLayerProperty(1, nullptr), "");
  // Values are read as ReadInt reads them, so " -3 m" is -3. A missing property gives the default.
  EXPECT_EQ(tmx.GetLayerPropertyValue(1, "height", 9), -3);
  EXPECT_EQ(tmx.GetLayerPropertyValue(1, "absent", 9), 9);

  // Tile property queries take a gid: gid 1 is tile 0 and gid 5 is tile 4.
  EXPECT_STREQ(tmx.GetTileProperty(1, "collision"), "2");
  EXPECT_STREQ(tmx.GetTileProperty(5, "ground"), "1");
  EXPECT_STREQ(tmx.GetTileProperty(2, "collision"), "");
  EXPECT_FLOAT_EQ(tmx.GetTilePropertyFloat(1, "collision_height", 0.0f), 1.25f);
  EXPECT_FLOAT_EQ(tmx.GetTilePropertyFloat(1, "absent", 0.75f), 0.75f);
}

// A tileset with only a source attribute, or with no image element, makes no tileset. A tile
// without an id is skipped, and object properties do not become map properties.
TEST(TMXFile, IgnoredElementsAndTilesWithoutIds) {
  const std::string text = MapText(
      "width=\"1\" height=\"1\"",
      "<tileset firstgid=\"1\" source=\"external.tsx\"/>"
      "<tileset firstgid=\"3\" tilewidth=\"8\" tileheight=\"8\"><tile><properties><property name=\"a\" value=\"b\"/>"
      "</properties></tile><tile id=\"1\"><properties><property name=\"c\" value=\"d\"/></properties></tile></tileset>"
      "<objectgroup><object><properties><property name=\"x\" value=\"y\"/></properties></object></objectgroup>"
      "<layer width=\"1\" height=\"1\"><data encoding=\"csv\">7</data><properties><property name=\"p\" value=\"q\"/>"
      "</properties></layer>");
  TMXFileResource tmx;
  ASSERT_TRUE(LoadText(tmx, text)) << tmx.LastError();
  EXPECT_TRUE(tmx.tilesets.empty());  // only image elements make tilesets
  ASSERT_EQ(tmx.tileProperties.size(), 1u);
  // Tile id 1 in the tileset with firstgid 3 answers as gid 4.
  EXPECT_STREQ(tmx.GetTileProperty(4, "c"), "d");
  EXPECT_TRUE(tmx.mapProperties.empty());
  // Layer properties are read even when they come after the data element.
  EXPECT_STREQ(tmx.GetLayerProperty(1, "p"), "q");
  EXPECT_EQ(tmx.GetCSVData(0, 0, 0), 7);
}

// A clone keeps the resource id and name and starts with an empty parse stack. It shares the cell
// arrays, so writes through either object show in the other.
TEST(TMXFile, ClonesShareCellsAndDropTheParseStack) {
  TMXFileResource tmx;
  ASSERT_TRUE(LoadText(tmx, test::WriteTmx(GridMap())));
  tmx.resourceID = 4;
  tmx.handlers.emplace_back();  // as a parse stopped by an error would leave it
  std::shared_ptr<Act::Resource> copy = tmx.Clone();
  auto* clone = dynamic_cast<TMXFileResource*>(copy.get());
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->resourceID, 4);
  EXPECT_EQ(clone->stName, "tmx_file");
  EXPECT_TRUE(clone->handlers.empty());
  EXPECT_EQ(clone->GetLayerCount(), 2);
  clone->SetCSVData(1, 2, 4, 77);
  EXPECT_EQ(tmx.GetCSVData(1, 2, 4), 77);
  tmx.SetCSVData(0, 0, 0, 78);
  EXPECT_EQ(clone->GetCSVData(0, 0, 0), 78);
  EXPECT_STREQ(clone->GetLayerProperty(2, "x"), "");
  clone->DetachSelf();
}

// A new resource has id -1, no layers and no sprites. Save succeeds and writes no bytes.
TEST(TMXFile, ConstructedState) {
  TMXFileResource tmx;
  EXPECT_EQ(tmx.stName, "tmx_file");
  EXPECT_EQ(tmx.resourceID, -1);
  EXPECT_EQ(tmx.mapWidth, 0);
  EXPECT_EQ(tmx.GetLayerCount(), 0);
  EXPECT_EQ(tmx.GetTileSprite(1), nullptr);
  EXPECT_STREQ(tmx.GetBinder()->GetName().c_str(), "TMXFileResource");
  Act::MemoryFileIO out;
  EXPECT_TRUE(tmx.Save(&out));
  EXPECT_TRUE(out.Bytes().empty());
}

// Tileset images through the act back end over the recording device.
class TMXTextures : public ::testing::Test {
 protected:
  // The device is made after the resource factory is installed. Each test gets its own directory,
  // named after the test and the process id, and it is cleared before and after the test.
  void SetUp() override {
    QV4::InstallResourceFactory();
    device_ = std::make_unique<Act::test::RecordingActGraphics>();
    QV4::SetResourceFactoryMaker(nullptr);
    ASSERT_TRUE(device_->Ok());
    root_ = std::filesystem::temp_directory_path() /
            ("qv_tmx_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
             std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
  }
  // The device is released before the files it may have loaded from are removed.
  void TearDown() override {
    device_.reset();
    std::filesystem::remove_all(root_);
  }
  // Writes a BMP whose pixels carry x in bits 8 to 15 and y in the low byte, so a texel's colour
  // tells where it came from.
  void WriteImage(const std::string& relative, int w, int h) {
    ASSERT_TRUE(test::WriteFile((root_ / relative).string(), test::WriteBmp(w, h, [](int x, int y) {
                                  return 0xFF000000u | uint32_t(x) << 8 | uint32_t(y);
                                })));
  }
  std::string Root() const { return root_.string(); }

  std::unique_ptr<Act::test::RecordingActGraphics> device_;
  std::filesystem::path root_;
};

// A 128 x 64 image cut into 32 x 16 tiles gives 4 columns and 4 rows: 16 sprites, indexed by gid
// minus 1.
TEST_F(TMXTextures, SixteenSpritesAnchoredAtTheBottomMiddle) {
  WriteImage("data/map/tiles.bmp", 128, 64);
  TMXFileResource tmx;
  ASSERT_TRUE(LoadText(tmx, test::WriteTmx(GridMap())));
  EXPECT_EQ(tmx.GetTileSprite(1), nullptr);  // not cut before LoadTexture
  EXPECT_EQ(tmx.LoadTexture(Root().c_str()), 0);
  ASSERT_EQ(tmx.tilesets[0].sprites.size(), 16u);
  EXPECT_TRUE(tmx.tilesets[0].textureInfo.texture.HasTexture());

  Act::Sprite* first = tmx.GetTileSprite(1);
  Act::Sprite* fifth = tmx.GetTileSprite(5);
  ASSERT_TRUE(first && fifth);
  EXPECT_EQ(first, &tmx.tilesets[0].sprites[0]);
  EXPECT_EQ(fifth, &tmx.tilesets[0].sprites[4]);
  EXPECT_FLOAT_EQ(first->Uvs()[0].u, 0.0f);
  EXPECT_FLOAT_EQ(first->Uvs()[0].v, 0.0f);
  EXPECT_FLOAT_EQ(fifth->Uvs()[0].u, 0.0f);
  // Gid 5 is index 4, the first tile of the second row, so its top edge is at v = 16 / 64.
  EXPECT_FLOAT_EQ(fifth->Uvs()[0].v, 16.0f / 64.0f);
  EXPECT_FLOAT_EQ(tmx.GetTileSprite(16)->Uvs()[3].u, 1.0f);
  // Gids outside 1..16 find nothing, including gid 0 and a gid with flip bits set.
  EXPECT_EQ(tmx.GetTileSprite(17), nullptr);
  EXPECT_EQ(tmx.GetTileSprite(0), nullptr);
  EXPECT_EQ(tmx.GetTileSprite(static_cast<int>(0x80000005u)), nullptr);  // flip bits match nothing
  // Bottom middle at the origin: the top-left corner lands at (-16, -16).
  first->Transform(0, 0, 0);
  // The tile's bottom middle sits at the origin, so its corners span x -16..16 and y -16..0. Each
  // vertex lies a further half pixel up and to the left.
  EXPECT_FLOAT_EQ(first->Vertices()[0].x, -16.5f);
  EXPECT_FLOAT_EQ(first->Vertices()[0].y, -16.5f);
  EXPECT_FLOAT_EQ(first->Vertices()[3].x, 15.5f);
  EXPECT_FLOAT_EQ(first->Vertices()[3].y, -0.5f);

  // Releasing the textures drops the sprites as well. LoadTexture cuts them again from the same
  // tilesets.
  EXPECT_TRUE(tmx.ReleaseTextures());
  EXPECT_EQ(tmx.GetTileSprite(1), nullptr);
  EXPECT_FALSE(tmx.tilesets[0].textureInfo.texture.HasTexture());
  tmx.LoadTexture(Root().c_str());
  EXPECT_NE(tmx.GetTileSprite(1), nullptr);
}

// The "more" image exists only under user_map, and it is found there. Its 64 x 16 image gives two
// sprites, for gids 17 and 18.
TEST_F(TMXTextures, TilesetsInFileOrderAndUserMapFallback) {
  WriteImage("data/map/tiles.bmp", 128, 64);
  WriteImage("user_map/more.bmp", 64, 16);
  TmxMap map = GridMap();
  test::TmxTileset more;
  more.firstGid = 17;
  more.source = "more.png";
  more.imageWidth = 64;
  more.imageHeight = 16;
  // A tileset without an image size in the writer's map covers gids 10 to 25 here.
  test::TmxTileset overlapping;  // gids 10..25: earlier tilesets win where they overlap
  overlapping.firstGid = 10;
  test::TmxTileset missing;  // no image anywhere: sprites without a texture
  missing.firstGid = 40;
  missing.source = "none.png";
  missing.imageWidth = 64;
  missing.imageHeight = 16;
  map.tilesets = {map.tilesets[0], more, overlapping, missing};
  TMXFileResource tmx;
  ASSERT_TRUE(LoadText(tmx, test::WriteTmx(map)));
  tmx.LoadTexture(Root().c_str());
  EXPECT_TRUE(tmx.LastError().empty()) << tmx.LastError();
  ASSERT_EQ(tmx.tilesets.size(), 4u);
  EXPECT_TRUE(tmx.tilesets[1].textureInfo.texture.HasTexture());
  EXPECT_NE(tmx.tilesets[1].textureInfo.stFilePath.find("user_map/more"), std::string::npos);
  EXPECT_EQ(tmx.GetTileSprite(17), &tmx.tilesets[1].sprites[0]);
  EXPECT_EQ(tmx.GetTileSprite(18), &tmx.tilesets[1].sprites[1]);
  // Gid 12 lies in both the first and the overlapping tileset. The earlier one answers with index
  // 12 - 1 = 11.
  EXPECT_EQ(tmx.GetTileSprite(12), &tmx.tilesets[0].sprites[11]);
  // Gid 19 lies past the first two tilesets, so it comes from the overlapping one at index 19 - 10
  // = 9.
  EXPECT_EQ(tmx.GetTileSprite(19), &tmx.tilesets[2].sprites[9]);
  ASSERT_EQ(tmx.tilesets[3].sprites.size(), 2u);
  EXPECT_FALSE(tmx.tilesets[3].sprites[1].Texture().HasTexture());
  // Without an image file the sprites are still cut and anchored, just without a texture, and
  // nothing is recorded in LastError.
  EXPECT_EQ(tmx.tilesets[3].sprites[1].Transforms().size(), 1u);  // still anchored
}

TEST_F(TMXTextures, TilesetsWithoutUsableTileSizesGetNoSprites) {
  WriteImage("data/map/tiles.bmp", 128, 64);
  struct Case {
    int tileWidth, tileHeight, imageWidth, imageHeight;
    const char* reason;
  };
  // Tile sides of zero or below are refused with the size in the message. 1 x 1 tiles on a 100000
  // x 100000 image would be 10^10 tiles and are refused too. A missing image size, or an image
  // smaller than one tile, gives no tiles and no error.
  const Case cases[] = {{0, 16, 128, 64, "tile size 0x16"},
                        {32, -1, 128, 64, "tile size 32x-1"},
                        {1, 1, 100000, 100000, "10000000000 tiles"},
                        {32, 16, -1, 64, nullptr},  // image size missing: no tiles, nothing to refuse
                        {32, 16, 16, 8, nullptr}};
  for (const Case& c : cases) {
    TmxMap map = GridMap();
    map.tilesets[0].tileWidth = c.tileWidth;
    map.tilesets[0].tileHeight = c.tileHeight;
    map.tilesets[0].imageWidth = c.imageWidth;
    map.tilesets[0].imageHeight = c.imageHeight;
    TMXFileResource tmx;
    ASSERT_TRUE(LoadText(tmx, test::WriteTmx(map)));
    // LoadTexture returns 0 in every case; only the sprites and LastError differ.
    EXPECT_EQ(tmx.LoadTexture(Root().c_str()), 0);
    EXPECT_TRUE(tmx.tilesets[0].sprites.empty()) << c.tileWidth;
    if (c.reason)
      EXPECT_NE(tmx.LastError().find(c.reason), std::string::npos) << tmx.LastError();
    else
      EXPECT_EQ(tmx.LastError(), "");
  }
}

// A small file naming many large tilesets: each stays under the cap of one tileset, but
// together they would ask for gigabytes of sprites.
TmxMap ManyTilesets(int count) {
  // Each 256 x 256 image of 1 x 1 tiles holds 65536 tiles. The firstgids are 65536 apart, so no
  // two tilesets share a gid.
  TmxMap map = GridMap();
  map.tilesets.clear();
  test::TmxTileset big;
  big.tileWidth = 1;
  big.tileHeight = 1;
  big.imageWidth = 256;
  big.imageHeight = 256;
  big.source = "none.png";
  for (int i = 0; i < count; ++i) {
    big.firstGid = 1 + i * 65536;
    map.tilesets.push_back(big);
  }
  return map;
}

// 100 tilesets at 65536 tiles each ask for 6553600 sprites from a text under 16 KiB. Every tileset
// and layer is still recorded, but the load is refused, with the used budget over kMaxMapBytes.
TEST_F(TMXTextures, TilesAndCellsOfAWholeMapShareOneBudget) {
  const std::string text = test::WriteTmx(ManyTilesets(100));
  EXPECT_LT(text.size(), 16u * 1024);
  TMXFileResource tmx;
  EXPECT_FALSE(LoadText(tmx, text));
  EXPECT_NE(tmx.LastError().find("more than " + std::to_string(TMXFileResource::kMaxMapBytes)), std::string::npos)
      << tmx.LastError();
  EXPECT_EQ(tmx.tilesets.size(), 100u);
  EXPECT_EQ(tmx.GetLayerCount(), 2);
  EXPECT_GT(tmx.BudgetUsed(), TMXFileResource::kMaxMapBytes);
  // As the game loads a map: the textures are asked for even after a refused load, and not one
  // sprite is cut.
  EXPECT_EQ(tmx.LoadTexture(Root().c_str()), 0);
  for (const auto& ts : tmx.tilesets) EXPECT_TRUE(ts.sprites.empty());
  EXPECT_NE(tmx.LastError().find("would take"), std::string::npos) << tmx.LastError();

  // Layers count against the same budget: tiles that fill most of it leave no room for a
  // large layer.
  TmxMap layered = ManyTilesets(static_cast<int>(TMXFileResource::kMaxMapBytes / (65536 * sizeof(Act::Sprite))));
  layered.width = 4096;
  layered.height = 4096;
  layered.layers.assign(1, TmxLayer{});
  layered.layers[0].cells.assign(4, 1);
  TMXFileResource both;
  EXPECT_FALSE(LoadText(both, test::WriteTmx(layered)));
  EXPECT_NE(both.LastError().find("layer 1"), std::string::npos) << both.LastError();
  EXPECT_EQ(both.layers.at(0).cellCount, 0);
}

}  // namespace
}  // namespace ActEx
