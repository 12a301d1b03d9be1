// Writes seed maps for the tile-map fuzzer: one small map with properties and two tilesets in
// each layer-data form, with LF and CRLF line ends, and one naming many large tilesets.
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/tilemap/TmxWriter.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir);
  using namespace ActEx::test;
  TmxMap map;
  map.width = 3;
  map.height = 2;
  map.properties = {{"title", "\xE5\x9C\xB0\xE5\x9B\xB3"}, {"", "x"}};
  TmxTileset second;
  second.firstGid = 17;
  second.tiles = {{0, {{"collision", "2"}, {"collision_height", "1.5"}}}, {1, {{"ground", "1"}}}};
  map.tilesets.push_back(second);
  map.layers = {{"front", 0, 0, {1, 2, 0, 17, 18, 0x80000001u}, {{"z_offset", "1"}}},
                {"back", 0, 0, {5, 5, 5, 5, 5, 5}, {{"background", "1"}}}};
  for (TmxEncoding encoding : kAllTmxEncodings)
    for (bool crlf : {false, true}) {
      TmxWriteOptions options;
      options.encoding = encoding;
      options.crlf = crlf;
      options.base64LineLength = crlf ? 8 : 0;
      std::ofstream(dir + "/" + TmxEncodingName(encoding) + (crlf ? "_crlf" : "_lf") + ".tmx", std::ios::binary)
          << WriteTmx(map, options);
    }
  // Many tilesets, each under the cap of one, that together pass the budget of a whole map.
  TmxMap many = map;
  many.tilesets.clear();
  TmxTileset big;
  big.tileWidth = 1;
  big.tileHeight = 1;
  big.imageWidth = 256;
  big.imageHeight = 256;
  for (int i = 0; i < 100; ++i) {
    big.firstGid = 1 + i * 65536;
    many.tilesets.push_back(big);
  }
  std::ofstream(dir + "/many_tilesets.tmx", std::ios::binary) << WriteTmx(many);
  return 0;
}
