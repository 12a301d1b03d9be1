/*
 * Loads a TMX tile map from a stream. The whole file is read into memory and parsed with libxml's
 * SAX1 interface, where a stack of element handlers (handlers) sends each start tag, text run and
 * end tag to the handler of the enclosing element. The map, tileset, tile, layer and property
 * elements fill the map size, the tilesets, per-gid tile properties, map properties and per-layer
 * cell arrays; layer data arrives as tile elements, as base64 (raw, zlib or gzip) or as csv. Each
 * refusal is recorded through Refuse, which keeps only the first, and Load succeeds only when none
 * was recorded. Size limits are checked before cells or sprites are allocated, and LoadTexture
 * later builds one sprite per tile for the gid, cell and property queries.
 */
#include "tilemap/TMXFileResource.h"

#include <libxml/parser.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/files/Compression.h"
#include "platform/host/text/Cp932.h"
#include "platform/host/window/Process.h"
#include "tilemap/TextNumbers.h"

namespace ActEx {
namespace {

// Calls visit(name, value) for each attribute pair, converted to code page 932; stops at the
// first pair with a missing name or value.
template <class Visit>
void ForEachAttribute(const char** attributes, Visit&& visit) {
  // Null attributes, as for an element with none, visit nothing.
  if (!attributes) return;
  // Pairs are walked two pointers at a time; testing p[1] stops at a name that has no value.
  for (const char** p = attributes; p[0] && p[1]; p += 2)
    visit(TMXFileResource::ToAnsi(p[0]), TMXFileResource::ToAnsi(p[1]));
}

// The 6-bit value of one base64 symbol; -1 for anything else, '=' included, which DecodeBase64
// either skips or treats as the end.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 as the map files write it: bytes outside the alphabet (line breaks, indentation) are
// skipped, and a '=' in place of the third or fourth symbol of a group ends the data.
std::vector<unsigned char> DecodeBase64(const std::string& text) {
  std::vector<unsigned char> out;
  // Each four symbols give three bytes; the extra three cover a final short group.
  out.reserve(text.size() / 4 * 3 + 3);
  const size_t n = text.size();
  size_t i = 0;
  // The next symbol; -1 at the end of the text, or at a '=' when padding ends the data.
  auto next = [&](bool paddingEnds) {
    // Bytes that are not symbols are passed over; a '=' is passed over too unless paddingEnds is
    // set.
    while (i < n) {
      const unsigned char c = static_cast<unsigned char>(text[i++]);
      if (paddingEnds && c == '=') return -1;
      if (const int v = Base64Value(c); v >= 0) return v;
    }
    return -1;
  };
  // Four symbols per group. Example: symbols 19, 22, 4 and then a '=' give bytes 19<<2|1 = 77 and
  // 6<<4|1 = 97, and the '=' stops the loop.
  while (i < n) {
    const int s1 = next(false);
    // A lone first symbol holds only 6 bits, so no byte is written.
    if (s1 < 0) break;
    const int s2 = next(false);
    if (s2 < 0) break;
    // Six bits of s1 and the top two bits of s2.
    out.push_back(static_cast<unsigned char>(s1 << 2 | (s2 & 0x30) >> 4));
    const int s3 = next(true);
    if (s3 < 0) break;
    out.push_back(static_cast<unsigned char>((s2 & 0x0F) << 4 | (s3 & 0x3C) >> 2));
    const int s4 = next(true);
    if (s4 < 0) break;
    out.push_back(static_cast<unsigned char>((s3 & 0x03) << 6 | s4));
  }
  return out;
}

// One csv field: white space, a sign and digits read as ReadGid reads them (modulo 2^32), then
// whatever follows up to and past the next comma. Where the field ends.
const unsigned char* ReadCsvField(const unsigned char* p, const unsigned char* end, uint32_t& value) {
  while (p < end && IsCSpace(static_cast<char>(*p))) ++p;
  // A single sign is taken; a '-' makes the result wrap below zero.
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  uint32_t v = 0;
  // The unsigned cast makes every byte below '0' fail the test as well. Overflow wraps modulo
  // 2^32.
  for (; p < end && static_cast<unsigned>(*p - '0') < 10u; ++p) v = v * 10u + static_cast<uint32_t>(*p - '0');
  // Example: "-1" gives 0xFFFFFFFF, which reads as -1 once stored in an int32_t cell.
  value = negative ? 0u - v : v;
  while (p < end && *p != ',') ++p;
  // Points past the comma, or at end when the field had none.
  return p < end ? p + 1 : p;
}

// How far a csv decode has come: the start of the next field and its index.
struct CsvCursor {
  // Byte offset in the text where the next field starts.
  size_t pos = 0;
  // Counts every field read, including fields past the last cell.
  int64_t n = 0;
};

// Reads the field at at.pos and always moves the cursor past its comma, but writes the value only
// while its index is below count.
void StoreCsvField(const unsigned char* text, size_t size, int32_t* cells, int64_t count, CsvCursor& at) {
  uint32_t value;
  at.pos = static_cast<size_t>(ReadCsvField(text + at.pos, text + size, value) - text);
  if (at.n < count) cells[at.n] = static_cast<int32_t>(value);
  ++at.n;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Marks that the 64-byte path is compiled in; DecodeCsv still checks the CPU before using it.
#define QV_CSV_WIDE 1
// The target attribute lets only these functions use AVX-512 without the rest of the file being
// built for it.
#define QV_CSV_AVX512 __attribute__((target("avx512f,avx512bw")))

// The bytes at p less '0', and which of them are digits.
QV_CSV_AVX512 inline uint64_t DigitsAt(const unsigned char* p, __m512i& values) {
  // The subtraction wraps, so bytes below '0' become large and fail the unsigned test against 10.
  values = _mm512_sub_epi8(_mm512_loadu_si512(p), _mm512_set1_epi8('0'));
  return _mm512_cmplt_epu8_mask(values, _mm512_set1_epi8(10));
}
// Half of the lanes, widened to twice their size. (The zero-masked forms: the plain ones start
// from an undefined register, which some compilers warn about.)
QV_CSV_AVX512 inline __m256i HalfOf(__m512i v, int half) {
  // half 1 takes the upper 256 bits, half 0 the lower.
  return half ? _mm512_maskz_extracti64x4_epi64(0xFF, v, 1) : _mm512_maskz_extracti64x4_epi64(0xFF, v, 0);
}
QV_CSV_AVX512 inline __m512i WidenBytes(__m512i v, int half) {
  // 32 bytes widened to 32 16-bit lanes.
  return _mm512_maskz_cvtepu8_epi16(~__mmask32{0}, HalfOf(v, half));
}
QV_CSV_AVX512 inline __m512i WidenWords(__m512i v, int half) {
  // 16 words widened to 16 32-bit lanes, the width of a cell.
  return _mm512_maskz_cvtepu16_epi32(~__mmask16{0}, HalfOf(v, half));
}

// Decodes the fields whose commas lie in whole 64-byte blocks, a block at a time. A block is
// plain when it holds only digits, commas and line ends, each line end right after a comma and
// each comma right after a digit: when it and the block before are plain, every field ending in
// it is a line end at most and one or more digits, whose value is that of the digit run before
// its comma. Runs of up to four digits (every tile id below 10000) are added up for all 64
// places at once and the values at the commas packed into the cells; any other block goes
// field by field.
QV_CSV_AVX512 void DecodeCsvBlocks(const unsigned char* text, size_t size, int32_t* cells, int64_t count,
                                   CsvCursor& at) {
  const __m512i zero = _mm512_set1_epi8('0'), ten = _mm512_set1_epi8(10);
  bool previousPlain = false;
  // Only whole blocks are taken here; the bytes after the last whole block are left to DecodeCsv's
  // field loop, which starts from at.pos.
  for (size_t b = 0; b + 64 <= size; b += 64) {
    const __m512i x = _mm512_loadu_si512(text + b);
    const uint64_t commas = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(','));
    const uint64_t lineEnds = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('\n'));
    const uint64_t digits = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(x, zero), ten);
    // The start of the text counts as a comma, so a line end in the very first byte still passes
    // the plain test.
    const uint64_t commaBefore = b == 0 || text[b - 1] == ',';
    const uint64_t digitBefore = b > 0 && static_cast<unsigned>(text[b - 1] - '0') < 10u;
    // Shifting a mask left by one moves each flag onto the next byte; bit 0 gets the flag of the
    // byte before the block.
    const bool plain = ~(commas | lineEnds | digits) == 0 && (lineEnds & ~(commas << 1 | commaBefore)) == 0 &&
                       (commas & ~(digits << 1 | digitBefore)) == 0;
    bool done = false;
    // The previous block must be plain too, because a field ending here can begin in it; that also
    // makes b nonzero, so the reads up to five bytes back stay inside the text. The cells must
    // have room for every comma's field.
    if (plain && previousPlain && at.n + std::popcount(commas) <= count) {
      // d<k> at place i: the k-th byte before byte i (the blocks before exist).
      __m512i d1, d2, d3, d4, d5;
      // Lane i of dk holds byte i-k less '0', and bit i of kk says whether that byte is a digit.
      const uint64_t k1 = DigitsAt(text + b - 1, d1), k2 = DigitsAt(text + b - 2, d2), k3 = DigitsAt(text + b - 3, d3),
                     k4 = DigitsAt(text + b - 4, d4), k5 = DigitsAt(text + b - 5, d5);
      // runk at lane i: the k bytes before it are all digits.
      const uint64_t run2 = k1 & k2, run3 = run2 & k3, run4 = run3 & k4;
      // A comma with five digits in front of it would need a fifth place, beyond 9999 and the
      // 16-bit sums, so such a block goes field by field.
      if ((commas & run4 & k5) == 0) {
        // Places past the start of the run are zeroed. Example: for "\n42," at the comma, d1 = 2,
        // d2 = 4 and d3 is zeroed because the byte three back is the line end, giving 2 + 40 = 42.
        d2 = _mm512_maskz_mov_epi8(run2, d2);
        d3 = _mm512_maskz_mov_epi8(run3, d3);
        d4 = _mm512_maskz_mov_epi8(run4, d4);
        int64_t n = at.n;
        // Each 32-byte half is summed in 16-bit lanes; lanes that are not commas hold sums that
        // the compress below drops.
        for (int half = 0; half < 2; ++half) {
          __m512i v = WidenBytes(d1, half);
          v = _mm512_add_epi16(v, _mm512_mullo_epi16(WidenBytes(d2, half), _mm512_set1_epi16(10)));
          v = _mm512_add_epi16(v, _mm512_mullo_epi16(WidenBytes(d3, half), _mm512_set1_epi16(100)));
          v = _mm512_add_epi16(v, _mm512_mullo_epi16(WidenBytes(d4, half), _mm512_set1_epi16(1000)));
          // Each quarter holds 16 bytes, widened to 32-bit values so they match the cells.
          for (int quarter = 0; quarter < 2; ++quarter) {
            // The comma flags of these 16 bytes pick out the lanes whose sums are field values.
            const auto ends = static_cast<__mmask16>(commas >> (32 * half + 16 * quarter));
            const int k = std::popcount(static_cast<unsigned>(ends));
            // A masked store: nothing is written past the fields themselves.
            _mm512_mask_storeu_epi32(cells + n, static_cast<__mmask16>((1u << k) - 1),
                                     _mm512_maskz_compress_epi32(ends, WidenWords(v, quarter)));
            // Values are packed in the order of their commas, so cells fill in field order.
            n += k;
          }
        }
        at.n = n;
        // countl_zero counts the bytes after the last comma. Example: last comma at byte 60 gives
        // 3, so pos becomes b + 61.
        if (commas) at.pos = b + 64 - static_cast<size_t>(std::countl_zero(commas));
        done = true;
      }
    }
    if (!done)
      for (uint64_t m = commas; m; m &= m - 1) StoreCsvField(text, size, cells, count, at);
    // Kept whether or not the block was decoded quickly; only the byte classes matter to the next
    // block.
    previousPlain = plain;
  }
}
#endif

// Comma-separated values into cells, field by field as ReadCsvField reads them; a last field
// without a comma counts when it is not empty.
void DecodeCsv(const unsigned char* text, size_t size, int32_t* cells, int64_t count) {
  CsvCursor at;
#ifdef QV_CSV_WIDE
  // Static, so the CPU is checked once per process.
  static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  // Leaves at.pos and at.n where the field loop below picks them up.
  if (wide) DecodeCsvBlocks(text, size, cells, count, at);
#endif
  while (at.pos < size) StoreCsvField(text, size, cells, count, at);
}

// A null name, or one not in the map, gives absent.
const char* ValueOr(const TMXFileResource::PropertyMap& map, const char* name, const char* absent) {
  if (!name) return absent;
  const auto it = map.find(name);
  return it == map.end() ? absent : it->second.c_str();
}

// True for text with no byte at or above 0x80; ToAnsi then returns the text as it is.
bool IsAscii(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p >= 0x80) return false;
  return true;
}

}  // namespace

// Cells are stored by rows: row 2, column 3 of a width-10 layer is index 23. Null for any place
// outside the layer or past the cells allocated.
int32_t* TMXFileResource::LayerInfo::Cell(int row, int column) const {
  if (!cells || row < 0 || row >= height || column < 0 || column >= width) return nullptr;
  // 64-bit arithmetic keeps row * width from overflowing.
  const int64_t index = int64_t{row} * width + column;
  return index < cellCount ? &cells[index] : nullptr;
}

// Exposes resourceID and stName to the property binder.
Act::Binder<TMXFileResource>& TMXFileResource::StaticBinder() {
  static Act::Binder<TMXFileResource> binder("TMXFileResource", nullptr, [](Act::Binder<TMXFileResource>& b) {
    b.AddProperty("resourceID", &Act::Resource::resourceID);
    b.AddProperty("stName", &Act::Resource::stName);
  });
  return binder;
}

TMXFileResource::TMXFileResource() { stName = "tmx_file"; }

TMXFileResource::TMXFileResource(const TMXFileResource& other)
    : Act::Resource(other),
      tileWidth(other.tileWidth),
      tileHeight(other.tileHeight),
      mapHeight(other.mapHeight),
      mapWidth(other.mapWidth),
      mapProperties(other.mapProperties),
      tilesets(other.tilesets),
      tileProperties(other.tileProperties),
      layers(other.layers),
      nextCell(other.nextCell),
      // The parse stack is bound to the object that is parsing; a copy has none.
      lastError(other.lastError) {}

// Sprites and tileset textures are released with the resource.
TMXFileResource::~TMXFileResource() { ReleaseTextures(); }

// A failed allocation, including one in the member copies, gives null instead of throwing.
std::shared_ptr<Act::Resource> TMXFileResource::Clone() {
  try {
    auto* copy = new TMXFileResource(*this);
    return copy->SelfRef();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Only whole tiles count. Example: a 256x96 image of 32x32 tiles has 8 columns and 3 rows, 24
// tiles; a 40-pixel-wide image of 32-pixel tiles has 1 column.
int64_t TMXFileResource::TileCount(const TilesetInfo& ts) {
  if (ts.tileWidth <= 0 || ts.tileHeight <= 0) return 0;
  const int64_t columns = ts.imageWidth / ts.tileWidth;
  const int64_t rows = ts.imageHeight / ts.tileHeight;
  return columns > 0 && rows > 0 ? columns * rows : 0;
}

// Four bytes per cell of every layer plus one Sprite per tile, with tiles capped at kMaxTiles. It
// is checked against kMaxMapBytes before each tileset, layer and sprite allocation.
int64_t TMXFileResource::BudgetUsed() const {
  int64_t bytes = 0;
  for (const LayerInfo& l : layers) bytes += int64_t{l.cellCount} * int64_t{sizeof(int32_t)};
  for (const TilesetInfo& ts : tilesets)
    bytes += std::min<int64_t>(TileCount(ts), kMaxTiles) * int64_t{sizeof(Act::Sprite)};
  return bytes;
}

namespace {

std::string OverBudget(int64_t bytes) {
  return "the map's cells and tiles would take " + std::to_string(bytes) + " bytes, more than " +
         std::to_string(TMXFileResource::kMaxMapBytes);
}

}  // namespace

// Only the first reason is kept; Load clears it when it starts.
void TMXFileResource::Refuse(const std::string& reason) {
  if (lastError.empty()) lastError = reason;
}

std::string TMXFileResource::ToAnsi(const char* utf8) {
  if (!utf8) return {};
  // Text of plain ASCII needs no conversion.
  if (IsAscii(utf8)) return utf8;
  std::string converted = host::text::Utf8ToCp932(utf8);
  // The text ends at its first zero, as a C string would.
  converted.resize(std::strlen(converted.c_str()));
  return converted;
}

int TMXFileResource::InflateGzip(const void* source, int sourceLength, void* destination, int capacity) {
  // Also 0 for empty output, so an empty stream and a failure look the same to callers.
  if (!source || !destination || sourceLength < 0 || capacity <= 0) return 0;
  z_stream stream{};
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  stream.avail_in = static_cast<uInt>(sourceLength);
  stream.next_out = static_cast<Bytef*>(destination);
  stream.avail_out = static_cast<uInt>(capacity);
  // Window bits 15 + 16: the gzip wrapper only.
  if (inflateInit2(&stream, 31) != Z_OK) return 0;
  const int result = inflate(&stream, Z_NO_FLUSH);
  // One inflate call: done when the stream ended, or when output space remains because all the
  // input was consumed.
  const bool finished = result == Z_STREAM_END || (result == Z_OK && stream.avail_out > 0);
  if (inflateEnd(&stream) != Z_OK || !finished) return 0;
  // Bytes written into destination.
  return capacity - static_cast<int>(stream.avail_out);
}

// Parsing ---------------------------------------------------------------------------------------

bool TMXFileResource::Load(Act::IFileIO* io, int version) {
  // A reason from an earlier load would otherwise make this one fail.
  lastError.clear();
  if (!io) {
    Refuse("no stream");
    return false;
  }
  const uint64_t size = io->GetSize();
  // A size of all ones is treated as a failed size query.
  if (size == 0 || size == ~uint64_t{0}) {
    Refuse("empty or unreadable file");
    return false;
  }
  // Checked before the allocation; it also keeps the size within the int and unsigned casts below.
  if (size >= static_cast<uint64_t>(kMaxFileSize)) {
    Refuse("file of " + std::to_string(size) + " bytes is too large");
    return false;
  }
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
  if (!buffer) {
    Refuse("out of memory");
    return false;
  }
  // The read starts from the beginning of the stream, wherever it was left.
  io->Seek(0, 0);
  if (!io->Read(buffer.get(), static_cast<unsigned>(size))) {
    Refuse("short read");
    return false;
  }

  static std::once_flag parserReady;
  // libxml is initialised once per process, even when several maps load.
  std::call_once(parserReady, [] { xmlInitParser(); });

  // SAX1 (initialized stays 0): attributes arrive as name/value pairs ending in a null name. No
  // warning or error callback, so the parser reports nothing on its own.
  xmlSAXHandler sax{};
  sax.startDocument = &TMXFileResource::OnStartDocument;
  sax.endDocument = &TMXFileResource::OnEndDocument;
  sax.startElement = &TMXFileResource::OnStartElement;
  sax.endElement = &TMXFileResource::OnEndElementCallback;
  sax.characters = &TMXFileResource::OnCharactersCallback;
  // this is the user data each callback receives as self.
  const int result = xmlSAXUserParseMemory(&sax, this, buffer.get(), static_cast<int>(size));
  // A parse that stopped early leaves entries that belong to nothing.
  handlers.clear();
  // A refusal recorded during parsing wins over the parser error.
  if (result != 0) Refuse("not well-formed XML (parser error " + std::to_string(result) + ")");
  return lastError.empty();
}

// Each document starts and ends with an empty handler stack.
void TMXFileResource::OnStartDocument(void* self) { static_cast<TMXFileResource*>(self)->handlers.clear(); }

void TMXFileResource::OnEndDocument(void* self) { static_cast<TMXFileResource*>(self)->handlers.clear(); }

void TMXFileResource::OnStartElement(void* self, const unsigned char* name, const unsigned char** attributes) {
  static_cast<TMXFileResource*>(self)->OnMapElement(reinterpret_cast<const char*>(name),
                                                    reinterpret_cast<const char**>(attributes));
}

void TMXFileResource::OnEndElementCallback(void* self, const unsigned char*) {
  static_cast<TMXFileResource*>(self)->OnEndElement();
}

void TMXFileResource::OnCharactersCallback(void* self, const unsigned char* text, int length) {
  static_cast<TMXFileResource*>(self)->OnCharacters(reinterpret_cast<const char*>(text), length);
}

// Each start tag goes to the handler on top of the stack; with none, only a root "map" element is
// handled.
void TMXFileResource::OnMapElement(const char* rawName, const char** attributes) {
  const std::string name = ToAnsi(rawName);
  const size_t depth = handlers.size();
  if (!handlers.empty()) {
    // A copy: the handler may push, which can move the stack's storage.
    if (auto onStart = handlers.back().onStart) onStart(name.c_str(), attributes);
  } else if (name == "map") {
    ForEachAttribute(attributes, [&](const std::string& key, const std::string& value) {
      if (key == "width")
        mapWidth = ReadInt(value.c_str());
      else if (key == "height")
        mapHeight = ReadInt(value.c_str());
      else if (key == "tilewidth")
        tileWidth = ReadInt(value.c_str());
      else if (key == "tileheight")
        tileHeight = ReadInt(value.c_str());
      // "orientation" changes nothing: the layout always places tiles isometrically.
    });
    // Refused but parsing goes on, so AddLayer later refuses the layers of such a map as well.
    if (mapWidth <= 0 || mapHeight <= 0 || mapWidth > kMaxSide || mapHeight > kMaxSide)
      Refuse("map size " + std::to_string(mapWidth) + "x" + std::to_string(mapHeight) + " is outside 1.." +
             std::to_string(kMaxSide));
    handlers.push_back({[this](const char* n, const char** a) { OnMapChild(n, a); }, nullptr, nullptr});
  }
  // Any element that pushed nothing gets an empty entry, so each end tag pops exactly one entry
  // and the element's children are ignored.
  if (handlers.size() == depth) handlers.emplace_back();
}

// One pop per end tag; the entry is moved out first so onEnd runs on a stack that no longer holds
// it.
void TMXFileResource::OnEndElement() {
  if (handlers.empty()) return;
  ElementHandler top = std::move(handlers.back());
  handlers.pop_back();
  // The only onEnd here decodes the text of an encoded layer's data element.
  if (top.onEnd) top.onEnd();
}

// Text goes only to the top handler; text of elements without an onText, such as white space
// between tags, is dropped.
void TMXFileResource::OnCharacters(const char* text, int length) {
  if (!handlers.empty() && handlers.back().onText) handlers.back().onText(text, length);
}

// Children of "map" other than tileset, layer and properties get no handler and are ignored.
void TMXFileResource::OnMapChild(const char* name, const char** attributes) {
  if (std::strcmp(name, "tileset") == 0) {
    // -1 stays when an attribute is missing.
    int32_t firstGid = -1, width = -1, height = -1;
    ForEachAttribute(attributes, [&](const std::string& key, const std::string& value) {
      if (key == "firstgid")
        firstGid = ReadInt(value.c_str());
      else if (key == "tilewidth")
        width = ReadInt(value.c_str());
      else if (key == "tileheight")
        height = ReadInt(value.c_str());
    });
    handlers.push_back({[this, firstGid, width, height](const char* n, const char** a) {
                          OnTilesetChild(n, a, firstGid, width, height);
                        },
                        nullptr, nullptr});
  } else if (std::strcmp(name, "layer") == 0) {
    AddLayer(attributes);
    // AddLayer always appends, even a refused layer, so the last index is this layer's; the index
    // stays valid as the vector grows.
    const size_t layer = layers.size() - 1;
    handlers.push_back({[this, layer](const char* n, const char** a) { OnLayerChild(n, a, layer); }, nullptr, nullptr});
  } else if (std::strcmp(name, "properties") == 0) {
    handlers.push_back({[this](const char* n, const char** a) { OnMapProperty(n, a); }, nullptr, nullptr});
  }
}

// A tileset is added per "image" child: a tileset without an image adds none.
void TMXFileResource::OnTilesetChild(const char* name, const char** attributes, int32_t firstGid,
                                     int32_t tilesetTileWidth, int32_t tilesetTileHeight) {
  if (std::strcmp(name, "image") == 0) {
    TilesetInfo info;
    info.firstGid = firstGid;
    info.tileWidth = tilesetTileWidth;
    info.tileHeight = tilesetTileHeight;
    ForEachAttribute(attributes, [&](const std::string& key, const std::string& value) {
      if (key == "source")
        info.source = value;
      else if (key == "width")
        info.imageWidth = ReadInt(value.c_str());
      else if (key == "height")
        info.imageHeight = ReadInt(value.c_str());
      // "trans" (the transparent colour) has no effect: images carry alpha.
    });
    // The tileset is appended even when the budget is exceeded; Load then returns false because of
    // the refusal.
    const int64_t tiles = std::min<int64_t>(TileCount(info), kMaxTiles);
    const int64_t bytes = BudgetUsed() + tiles * int64_t{sizeof(Act::Sprite)};
    if (bytes > kMaxMapBytes)
      Refuse("tileset " + std::to_string(info.firstGid) + " \"" + info.source + "\": " + OverBudget(bytes));
    tilesets.push_back(std::move(info));
  } else if (std::strcmp(name, "tile") == 0) {
    bool hasId = false;
    int32_t id = 0;
    ForEachAttribute(attributes, [&](const std::string& key, const std::string& value) {
      if (key == "id") {
        hasId = true;
        id = ReadInt(value.c_str());
      }
    });
    // A tile without an id names no tile; its subtree is ignored.
    if (!hasId) return;
    // Unsigned addition wraps instead of overflowing; with firstgid missing (-1) the gid is id -
    // 1.
    const int32_t gid = static_cast<int32_t>(static_cast<uint32_t>(firstGid) + static_cast<uint32_t>(id));
    handlers.push_back({[this, gid](const char* n, const char** a) { OnTileChild(n, a, gid); }, nullptr, nullptr});
  }
}

// Only a "properties" child of a tile is read.
void TMXFileResource::OnTileChild(const char* name, const char** attributes, int32_t gid) {
  if (std::strcmp(name, "properties") == 0)
    handlers.push_back({[this, gid](const char* n, const char** a) { OnTileProperty(n, a, gid); }, nullptr, nullptr});
}

namespace {
// The name and value of a "property" element into map; nameless properties are ignored.
void StoreProperty(const char* element, const char** attributes, TMXFileResource::PropertyMap& map) {
  if (std::strcmp(element, "property") != 0) return;
  std::string name, value;
  ForEachAttribute(attributes, [&](const std::string& key, const std::string& v) {
    if (key == "name")
      name = v;
    else if (key == "value")
      value = v;
  });
  // A later property of the same name replaces the earlier one; an empty value is kept.
  if (!name.empty()) map[name] = value;
}
}  // namespace

void TMXFileResource::OnTileProperty(const char* name, const char** attributes, int32_t gid) {
  // The tile's map is made only for a property that is stored.
  PropertyMap stored;
  StoreProperty(name, attributes, stored);
  // Merged into the gid's map, so several properties elements for one tile add up.
  for (auto& [key, value] : stored) tileProperties[gid][key] = std::move(value);
}

void TMXFileResource::OnMapProperty(const char* name, const char** attributes) {
  StoreProperty(name, attributes, mapProperties);
}

void TMXFileResource::OnLayerProperty(const char* name, const char** attributes, size_t layer) {
  StoreProperty(name, attributes, layers[layer].properties);
}

// Layer numbers start at 1, in file order.
void TMXFileResource::AddLayer(const char** attributes) {
  LayerInfo info;
  ForEachAttribute(attributes, [&](const std::string& key, const std::string& value) {
    if (key == "name")
      info.name = value;
    else if (key == "width")
      info.width = ReadInt(value.c_str());
    else if (key == "height")
      info.height = ReadInt(value.c_str());
  });
  info.number = static_cast<int32_t>(layers.size()) + 1;
  int64_t cellsSoFar = 0;
  for (const LayerInfo& l : layers) cellsSoFar += l.cellCount;
  const bool mapValid = mapWidth > 0 && mapHeight > 0 && mapWidth <= kMaxSide && mapHeight <= kMaxSide;
  const int64_t count = int64_t{mapWidth} * mapHeight;
  const std::string which = "layer " + std::to_string(info.number) + " \"" + info.name + "\": ";
  // Refusals are checked in order; only a layer that passes every check gets cells.
  if (!mapValid) {
    Refuse(which + "the map has no valid size");
  } else if (info.width != mapWidth || info.height != mapHeight) {
    Refuse(which + "size " + std::to_string(info.width) + "x" + std::to_string(info.height) + " is not the map's " +
           std::to_string(mapWidth) + "x" + std::to_string(mapHeight));
  } else if (cellsSoFar + count > kMaxCells) {
    Refuse(which + "more than " + std::to_string(kMaxCells) + " cells in all layers");
  } else if (const int64_t bytes = BudgetUsed() + count * int64_t{sizeof(int32_t)}; bytes > kMaxMapBytes) {
    Refuse(which + OverBudget(bytes));
  } else {
    // Zero-filled, so cells that the data never reaches hold gid 0.
    info.cells.reset(new (std::nothrow) int32_t[count]());
    if (info.cells)
      info.cellCount = static_cast<int32_t>(count);
    else
      Refuse(which + "out of memory");
  }
  // Appended even when refused, so indexes captured by the handlers match layers; a refused layer
  // keeps null cells.
  layers.push_back(std::move(info));
}

void TMXFileResource::OnLayerChild(const char* name, const char** attributes, size_t layer) {
  if (std::strcmp(name, "data") == 0) {
    std::string encoding, compression;
    ForEachAttribute(attributes, [&](const std::string& key, const std::string& value) {
      if (key == "encoding")
        encoding = value;
      else if (key == "compression")
        compression = value;
    });
    // No encoding: the cells come from "tile" children, filled from the first cell.
    if (encoding.empty()) {
      nextCell = 0;
      handlers.push_back({[this, layer](const char* n, const char** a) { OnDataTile(n, a, layer); }, nullptr, nullptr});
      return;
    }
    // The parser hands the text over in pieces (one per line with CR line ends): it is joined
    // here and decoded once the element ends.
    auto text = std::make_shared<std::string>();
    handlers.push_back(
        {nullptr,
         [text](const char* t, int length) {
           // Pieces of text are joined in the order they arrive.
           if (length > 0) text->append(t, static_cast<size_t>(length));
         },
         [this, text, layer, encoding, compression] { DecodeLayerData(*text, layer, encoding, compression); }});
  } else if (std::strcmp(name, "properties") == 0) {
    handlers.push_back(
        {[this, layer](const char* n, const char** a) { OnLayerProperty(n, a, layer); }, nullptr, nullptr});
  }
}

// Each "tile" element fills the next cell; a tile without a gid stores 0, and tiles past the
// layer's cells are dropped.
void TMXFileResource::OnDataTile(const char* name, const char** attributes, size_t layer) {
  if (std::strcmp(name, "tile") != 0) return;
  int32_t gid = 0;
  ForEachAttribute(attributes, [&](const std::string& key, const std::string& value) {
    if (key == "gid") gid = ReadGid(value.c_str());
  });
  LayerInfo& info = layers[layer];
  const int64_t declared = int64_t{info.width} * info.height;
  if (nextCell >= 0 && nextCell < declared && nextCell < info.cellCount) info.cells[nextCell++] = gid;
}

void TMXFileResource::DecodeLayerData(const std::string& text, size_t layer, const std::string& encoding,
                                      const std::string& compression) {
  LayerInfo& info = layers[layer];
  // A refused layer has no cells, so its data is not decoded.
  if (!info.cells) return;
  const std::string which = "layer " + std::to_string(info.number) + " \"" + info.name + "\": ";
  // Bytes the cells can hold: four per cell.
  const int32_t capacity = info.cellCount * 4;
  if (encoding == "base64") {
    const std::vector<unsigned char> bytes = DecodeBase64(text);
    if (compression.empty()) {
      // Bytes are copied into the cells in host byte order; shorter data leaves the remaining
      // cells 0, longer data is cut at the capacity.
      std::memcpy(info.cells.get(), bytes.data(), std::min<size_t>(static_cast<size_t>(capacity), bytes.size()));
    } else if (compression == "zlib") {
      // A result of 0 counts as a failure.
      if (QV4::Uncompress(bytes.data(), bytes.size(), info.cells.get(), static_cast<size_t>(capacity)) == 0)
        Refuse(which + "zlib data is damaged or larger than the layer");
    } else if (compression == "gzip") {
      // Other compression names, and other encodings, leave the cells zero without a refusal.
      if (InflateGzip(bytes.data(), static_cast<int>(bytes.size()), info.cells.get(), capacity) == 0)
        Refuse(which + "gzip data is damaged or larger than the layer");
    }
  } else if (encoding == "csv") {
    if (info.width <= 0) {
      Refuse(which + "csv layer without a width");
      return;
    }
    // Every value is consumed; values past the layer's cells are not stored.
    DecodeCsv(reinterpret_cast<const unsigned char*>(text.data()), text.size(), info.cells.get(), info.cellCount);
  }
}

// Textures and queries --------------------------------------------------------------------------

int TMXFileResource::LoadTexture(const char* baseDir) {
  // With no base directory, the executable's directory is used, or none when that is empty.
  std::string programDir;
  if (!baseDir) {
    programDir = host::Process::ExecutableDirectory();
    if (!programDir.empty()) baseDir = programDir.c_str();
  }
  // Checked before anything is cut: a map past the budget gets no sprites at all.
  const int64_t needed = BudgetUsed();
  const bool withinBudget = needed <= kMaxMapBytes;
  if (!withinBudget) Refuse(OverBudget(needed));
  // Each tileset image is looked up under data/map/ and then user_map/.
  for (TilesetInfo& ts : tilesets) {
    if (!ts.source.empty()) {
      ts.textureInfo.stFilePath = "data/map/" + ts.source;
      ts.textureInfo.stFileExt = ".png";
      if (!ts.textureInfo.Load(baseDir, true)) {
        ts.textureInfo.stFilePath = "user_map/" + ts.source;
        ts.textureInfo.Load(baseDir, true);
      }
    }
    // Cleared first, so a refused tileset ends with no sprites.
    ts.sprites.clear();
    const std::string which = "tileset " + std::to_string(ts.firstGid) + " \"" + ts.source + "\": ";
    if (ts.tileWidth <= 0 || ts.tileHeight <= 0) {
      Refuse(which + "tile size " + std::to_string(ts.tileWidth) + "x" + std::to_string(ts.tileHeight));
      continue;
    }
    const int64_t columns = ts.imageWidth / ts.tileWidth;
    const int64_t n = TileCount(ts);
    if (n > kMaxTiles) {
      Refuse(which + std::to_string(n) + " tiles, more than " + std::to_string(kMaxTiles));
      continue;
    }
    // A map over budget keeps its textures but gets no sprites, so every gid lookup returns null.
    if (!withinBudget) continue;
    ts.sprites.assign(static_cast<size_t>(n), Act::Sprite());
    const float w = static_cast<float>(ts.tileWidth);
    const float h = static_cast<float>(ts.tileHeight);
    for (int64_t i = 0; i < n; ++i) {
      Act::Sprite& sprite = ts.sprites[static_cast<size_t>(i)];
      // Tile i is at column i % columns and row i / columns. Example: with 8 columns, tile 10 is
      // at (2w, h).
      sprite.SetTexture(ts.textureInfo.texture, static_cast<float>(i % columns) * w,
                        static_cast<float>(i / columns) * h, w, h, 0, 0);
      sprite.ResetTransform();
      // Moves the sprite's anchor to the bottom centre of the tile.
      sprite.Translate(-w / 2, -h, 0);
    }
  }
  // 0 even when tilesets were refused; the reasons are left in the resource's error text.
  return 0;
}

// After this GetTileSprite finds no sprites until LoadTexture runs again.
bool TMXFileResource::ReleaseTextures() {
  for (TilesetInfo& ts : tilesets) {
    ts.sprites.clear();
    ts.textureInfo.Unload();
  }
  return true;
}

// The first tileset whose sprites cover the gid wins. Example: firstGid 1 with 24 sprites covers
// gids 1 to 24. Zero and negative gids have no sprite.
Act::Sprite* TMXFileResource::GetTileSprite(int gid) {
  if (gid <= 0) return nullptr;
  for (TilesetInfo& ts : tilesets) {
    const int64_t index = int64_t{gid} - ts.firstGid;
    if (index >= 0 && index < static_cast<int64_t>(ts.sprites.size())) return &ts.sprites[static_cast<size_t>(index)];
  }
  return nullptr;
}

// An empty string, never null, when the tile or property is absent.
const char* TMXFileResource::GetTileProperty(int gid, const char* name) const {
  const auto it = tileProperties.find(gid);
  return it == tileProperties.end() ? "" : ValueOr(it->second, name, "");
}

// layerNumber counts from 1, unlike the layer index of the cell queries.
const char* TMXFileResource::GetLayerProperty(int layerNumber, const char* name) const {
  if (layerNumber < 1 || layerNumber > GetLayerCount()) return "";
  return ValueOr(layers[static_cast<size_t>(layerNumber - 1)].properties, name, "");
}

// Null when absent, unlike the tile and layer queries.
const char* TMXFileResource::GetMapProperty(const char* name) const { return ValueOr(mapProperties, name, nullptr); }

int TMXFileResource::GetTilePropertyInt(int gid, const char* name, int defaultValue) const {
  const char* text = GetTileProperty(gid, name);
  // An empty or absent value gives defaultValue.
  return *text ? ReadInt(text) : defaultValue;
}

int TMXFileResource::GetLayerPropertyValue(int layerNumber, const char* name, int defaultValue) const {
  const char* text = GetLayerProperty(layerNumber, name);
  return *text ? ReadInt(text) : defaultValue;
}

float TMXFileResource::GetTilePropertyFloat(int gid, const char* name, float defaultValue) const {
  const char* text = GetTileProperty(gid, name);
  return *text ? ReadFloat(text) : defaultValue;
}

// layerIndex counts from 0; -1 for a place outside the map, which a cell holding -1 also returns.
int TMXFileResource::GetCSVData(int layerIndex, int row, int column) const {
  if (layerIndex < 0 || layerIndex >= GetLayerCount()) return -1;
  const int32_t* cell = layers[static_cast<size_t>(layerIndex)].Cell(row, column);
  return cell ? *cell : -1;
}

// Writes to a layer or place that does not exist are ignored.
void TMXFileResource::SetCSVData(int layerIndex, int row, int column, int value) {
  if (layerIndex < 0 || layerIndex >= GetLayerCount()) return;
  if (int32_t* cell = layers[static_cast<size_t>(layerIndex)].Cell(row, column)) *cell = value;
}

int TMXFileResource::GetCSVDataCollision(int layerIndex, int row, int column) const {
  const int gid = GetCSVData(layerIndex, row, column);
  // -1 for an empty cell or a place outside the map; 0 when the tile has no "collision" property.
  return gid > 0 ? GetTilePropertyInt(gid, "collision", 0) : -1;
}

}  // namespace ActEx
