/*
 * Builds test fixtures as byte strings: TMX map documents with a chosen layer-data encoding and
 * line ending, uncompressed 32-bit BMP images, and a helper that writes them to disk. WriteTmx
 * emits map properties, then tilesets with per-tile properties, then layers, adding every XML line
 * through Lines so the whole document uses one end-of-line style. Layer cells become 4-byte
 * little-endian values through CellBytes. The base64 encodings encode those bytes either as they
 * are or after zlib or gzip compression.
 */
#include "tests/tilemap/TmxWriter.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>

namespace ActEx::test {
namespace {

// Replaces the four characters that would break a double-quoted attribute value, so "a<b" becomes
// "a&lt;b". Apostrophes are left alone because every attribute here uses double quotes.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Deflate(const std::string& bytes, int windowBits) {
  z_stream s{};
  // zlib picks the wrapper from windowBits: 15 yields a zlib header and trailer, and 31 (15 plus
  // 16) yields a gzip one.
  deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // The deflateBound size plus slack lets a single Z_FINISH call hold the whole stream. The string
  // is then cut to total_out.
  std::string out(deflateBound(&s, bytes.size()) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s.avail_in = static_cast<uInt>(bytes.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Little-endian, low byte first. Put32 of 0x11223344 appends the bytes 44 33 22 11.
void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8 & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// Collects text with a fixed line ending, chosen as CRLF or LF when the writer is constructed.
class Lines {
 public:
  explicit Lines(bool crlf) : eol_(crlf ? "\r\n" : "\n") {}
  void Add(const std::string& line) { text_ += line + eol_; }
  const std::string& Eol() const { return eol_; }
  std::string& Text() { return text_; }

 private:
  std::string eol_;
  std::string text_;
};

void AddProperties(Lines& out, const TmxProperties& properties, const std::string& indent) {
  // No element is written for an empty set, so a layer or tile without properties has no
  // <properties> block.
  if (properties.empty()) return;
  out.Add(indent + "<properties>");
  for (const auto& [name, value] : properties)
    out.Add(indent + " <property name=\"" + Escape(name) + "\" value=\"" + Escape(value) + "\"/>");
  out.Add(indent + "</properties>");
}

}  // namespace

const char* TmxEncodingName(TmxEncoding encoding) {
  switch (encoding) {
    case TmxEncoding::Csv:
      return "csv";
    case TmxEncoding::Base64:
      return "base64";
    case TmxEncoding::Base64Zlib:
      return "base64_zlib";
    case TmxEncoding::Base64Gzip:
      return "base64_gzip";
    case TmxEncoding::TileElements:
      return "tiles";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

std::string Base64Encode(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Encodes whole 3-byte groups as four characters. Testing i + 2 < size avoids unsigned underflow
  // on inputs shorter than 3 bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[v >> k & 63];
  }
  // A 1-byte tail yields two characters plus "==", and a 2-byte tail yields three plus "=". For
  // example, "M" encodes as "TQ==".
  if (const size_t rest = bytes.size() - i; rest > 0) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string ZlibCompress(const std::string& bytes) { return Deflate(bytes, 15); }
std::string GzipCompress(const std::string& bytes) { return Deflate(bytes, 31); }

// Six cells give 24 bytes, each cell written with Put32.
std::string CellBytes(const std::vector<uint32_t>& cells) {
  std::string out;
  for (uint32_t c : cells) Put32(out, c);
  return out;
}

std::string WriteTmx(const TmxMap& map, const TmxWriteOptions& options) {
  Lines out(options.crlf);
  out.Add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  out.Add("<map version=\"1.0\" orientation=\"isometric\" width=\"" + std::to_string(map.width) + "\" height=\"" +
          std::to_string(map.height) + "\" tilewidth=\"" + std::to_string(map.tileWidth) + "\" tileheight=\"" +
          std::to_string(map.tileHeight) + "\">");
  AddProperties(out, map.properties, " ");
  for (const TmxTileset& ts : map.tilesets) {
    out.Add(" <tileset firstgid=\"" + std::to_string(ts.firstGid) + "\" name=\"set\" tilewidth=\"" +
            std::to_string(ts.tileWidth) + "\" tileheight=\"" + std::to_string(ts.tileHeight) + "\">");
    out.Add("  <image source=\"" + Escape(ts.source) + "\" trans=\"ff00ff\" width=\"" + std::to_string(ts.imageWidth) +
            "\" height=\"" + std::to_string(ts.imageHeight) + "\"/>");
    for (const TmxTile& tile : ts.tiles) {
      out.Add("  <tile id=\"" + std::to_string(tile.id) + "\">");
      AddProperties(out, tile.properties, "   ");
      out.Add("  </tile>");
    }
    out.Add(" </tileset>");
  }
  for (const TmxLayer& layer : map.layers) {
    // A layer width or height of 0 falls back to the map's, so the fixture layer gets 3x2.
    const int w = layer.width ? layer.width : map.width;
    const int h = layer.height ? layer.height : map.height;
    out.Add(" <layer name=\"" + Escape(layer.name) + "\" width=\"" + std::to_string(w) + "\" height=\"" +
            std::to_string(h) + "\">");
    AddProperties(out, layer.properties, "  ");
    const std::string bytes = CellBytes(layer.cells);
    std::string base64;
    switch (options.encoding) {
      case TmxEncoding::Csv: {
        out.Add("  <data encoding=\"csv\">");
        std::string line;
        for (size_t i = 0; i < layer.cells.size(); ++i) {
          line += std::to_string(layer.cells[i]);
          if (i + 1 < layer.cells.size()) line += ',';
          // Breaks a line after every w cells and after the last one, with a width of 0 or less
          // treated as 1. Cells {1,0,2,3,4,5} at width 3 give "1,0,2," and "3,4,5".
          if ((i + 1) % static_cast<size_t>(w > 0 ? w : 1) == 0 || i + 1 == layer.cells.size()) {
            out.Add(line);
            line.clear();
          }
        }
        out.Add("  </data>");
        break;
      }
      case TmxEncoding::Base64:
        base64 = Base64Encode(bytes);
        break;
      case TmxEncoding::Base64Zlib:
        base64 = Base64Encode(ZlibCompress(bytes));
        break;
      case TmxEncoding::Base64Gzip:
        base64 = Base64Encode(GzipCompress(bytes));
        break;
      case TmxEncoding::TileElements:
        out.Add("  <data>");
        for (uint32_t c : layer.cells) out.Add("   <tile gid=\"" + std::to_string(c) + "\"/>");
        out.Add("  </data>");
        break;
    }
    // The three base64 cases only fill base64 inside the switch. This shared block writes their
    // data element, adding a compression attribute for zlib or gzip.
    if (options.encoding == TmxEncoding::Base64 || options.encoding == TmxEncoding::Base64Zlib ||
        options.encoding == TmxEncoding::Base64Gzip) {
      std::string head = "  <data encoding=\"base64\"";
      if (options.encoding == TmxEncoding::Base64Zlib) head += " compression=\"zlib\"";
      if (options.encoding == TmxEncoding::Base64Gzip) head += " compression=\"gzip\"";
      out.Add(head + ">");
      // A line length of 0 or less makes the step longer than the text, so the data goes on one
      // line. Empty data writes no lines.
      const size_t step = options.base64LineLength > 0 ? size_t(options.base64LineLength) : base64.size() + 1;
      for (size_t i = 0; i < base64.size(); i += step) out.Add("   " + base64.substr(i, step));
      out.Add("  </data>");
    }
    out.Add(" </layer>");
  }
  out.Add("</map>");
  return out.Text();
}

std::string WriteBmp(int width, int height, uint32_t (*argb)(int x, int y)) {
  // Each pixel is one little-endian 32-bit ARGB word, so its bytes land in the file as B, G, R, A.
  std::string pixels;
  // Bottom-up rows of BGRA.
  for (int y = height - 1; y >= 0; --y)
    for (int x = 0; x < width; ++x) Put32(pixels, argb(x, y));
  std::string out = "BM";
  // The pixel data starts after a 14-byte file header and a 40-byte info header. A 2x2 image gives
  // 16 pixel bytes and a file size of 70.
  Put32(out, 14 + 40 + static_cast<uint32_t>(pixels.size()));
  Put32(out, 0);
  Put32(out, 14 + 40);
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(width));
  Put32(out, static_cast<uint32_t>(height));
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, 0);  // BI_RGB
  Put32(out, static_cast<uint32_t>(pixels.size()));
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  return out + pixels;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::error_code ec;
  // Passing the error_code makes a failure here non-throwing, and an already existing directory is
  // fine. A failed open still shows in the result.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // True only if the open and the write left the stream in a good state.
  return static_cast<bool>(file);
}

}  // namespace ActEx::test
