#pragma once
// Test fixtures for tile maps: TMX text in each of the five layer-data forms (csv, base64,
// base64 with zlib or gzip, tile elements), with LF or CRLF line ends, and BMP tileset images.
// Used by the tile-map tests, the fuzz seeds and the benchmarks.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ActEx::test {

// Written in order, duplicates and empty names included; names and values are UTF-8.
using TmxProperties = std::vector<std::pair<std::string, std::string>>;

struct TmxTile {
  int id = 0;
  TmxProperties properties;
};

struct TmxTileset {
  int firstGid = 1;
  int tileWidth = 32;
  int tileHeight = 16;
  int imageWidth = 128;
  int imageHeight = 64;
  std::string source = "tiles.png";
  std::vector<TmxTile> tiles;
};

struct TmxLayer {
  std::string name = "ground";
  int width = 0;  // 0: the map's
  int height = 0;
  std::vector<uint32_t> cells;  // row by row
  TmxProperties properties;
};

struct TmxMap {
  int width = 4;
  int height = 4;
  int tileWidth = 32;
  int tileHeight = 16;
  TmxProperties properties;
  std::vector<TmxTileset> tilesets{TmxTileset{}};
  std::vector<TmxLayer> layers;
};

enum class TmxEncoding { Csv, Base64, Base64Zlib, Base64Gzip, TileElements };
inline constexpr TmxEncoding kAllTmxEncodings[] = {TmxEncoding::Csv, TmxEncoding::Base64, TmxEncoding::Base64Zlib,
                                                   TmxEncoding::Base64Gzip, TmxEncoding::TileElements};
const char* TmxEncodingName(TmxEncoding encoding);

struct TmxWriteOptions {
  TmxEncoding encoding = TmxEncoding::Csv;
  bool crlf = false;
  // Base64 text is broken into indented lines of this many symbols; 0 keeps one line.
  int base64LineLength = 0;
};

std::string WriteTmx(const TmxMap& map, const TmxWriteOptions& options = {});

std::string Base64Encode(const std::string& bytes);
std::string ZlibCompress(const std::string& bytes);
std::string GzipCompress(const std::string& bytes);
// Cells as the format stores them: 32-bit little-endian.
std::string CellBytes(const std::vector<uint32_t>& cells);

// A 32-bit BMP whose pixel (x, y) has the colour argb(x, y).
std::string WriteBmp(int width, int height, uint32_t (*argb)(int x, int y));
// Writes bytes to path, making its folders; false when that fails.
bool WriteFile(const std::string& path, const std::string& bytes);

}  // namespace ActEx::test
