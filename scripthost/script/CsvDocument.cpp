/*
 * Loads a CSV table from plain text or from a compressed binary form, keeping cells as byte
 * strings with a row and cell cursor. Load reads a whole package file into memory and passes it to
 * LoadBytes, which checks the magic: compiled data is inflated and decoded by ParseBody, anything
 * else is split by ParseText. Every parse path ends in Rewind, so reading starts at the first cell
 * of the first row. The Read methods consume cells in order, NextRow moves on a row, and Compile
 * emits the bytes LoadBytes takes back.
 */
#include "scripthost/script/CsvDocument.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "platform/files/Compression.h"
#include "platform/files/FileReader.h"
#include "platform/files/PackageFileSystem.h"

namespace Corvel {
namespace {

// Magic (4) plus format byte (1) plus two u32 sizes (8): the packed size sits at offset 5 and the
// body size at offset 9.
constexpr std::size_t kHeaderSize = 13;
// zlib cannot expand a stream by more than about 1032 to 1.
constexpr std::size_t kMaxInflateRatio = 1032;

// Little-endian: the bytes 01 02 00 00 give 0x0201, which is 513.
std::uint32_t GetU32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// Only the four magic bytes decide the format; the format byte after them is not checked.
bool IsCompiled(const std::uint8_t* data, std::size_t size) { return size >= 4 && std::memcmp(data, "QVCS", 4) == 0; }

}  // namespace

// Leading whitespace and one sign are skipped, then digits are read up to the first non-digit and
// the rest is ignored; an empty or non-numeric cell gives 0.
int CsvToInt(std::string_view cell) {
  std::size_t i = 0;
  while (i < cell.size() && (cell[i] == ' ' || (cell[i] >= '\t' && cell[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < cell.size() && (cell[i] == '+' || cell[i] == '-')) negative = cell[i++] == '-';
  long long value = 0;
  for (; i < cell.size() && cell[i] >= '0' && cell[i] <= '9'; ++i) {
    value = value * 10 + (cell[i] - '0');
    // Capping at 2^32 keeps the long long from overflowing on long digit runs, and since 2^32 is
    // above INT_MAX the clamp still saturates: "-99999999999" caps at 4294967296, is negated and
    // becomes INT_MIN.
    if (value > 1LL << 32) value = 1LL << 32;
  }
  if (negative) value = -value;
  return int(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

float CsvToFloat(std::string_view cell) {
  // strtod needs a terminated string; cells are not.
  std::string text(cell);
  // Text after the number is ignored, and a cell with no number gives 0.
  return float(std::strtod(text.c_str(), nullptr));
}

int CsvHexToInt(std::string_view cell) {
  // The prefix must be a lowercase "0x", so "0X1F" gives 0.
  if (cell.size() < 2 || cell[0] != '0' || cell[1] != 'x') return 0;
  std::uint32_t value = 0;
  for (std::size_t i = 2; i < cell.size(); ++i) {
    const char c = cell[i];
    std::uint32_t digit;
    if (c >= 'a') {
      digit = std::uint32_t(c - 'a' + 10);
    } else if (c >= 'A') {
      digit = std::uint32_t(c - 'A' + 10);
    } else {
      digit = std::uint32_t(c - '0');
    }
    // Example: "0x1F" gives 1*16 + 15 = 31; "0xFFFFFFFF" fills all 32 bits and comes back as -1
    // after the cast to int.
    value = value * 16 + digit;
  }
  return int(value);
}

bool CsvDocument::Load(const char* path) {
  if (!path) return false;
  QV4::PackageFileReader reader;
  if (!reader.OpenFromPackage(path, QV4::GetPackageFileSystem())) return false;
  std::vector<std::uint8_t> bytes(reader.GetSize());
  std::size_t got = 0;
  // Reads in chunks until the whole size has arrived, a read fails, or one returns nothing; the
  // vector is then cut to what arrived, so a short read parses as its prefix.
  while (got < bytes.size()) {
    if (!reader.Read(bytes.data() + got, std::uint32_t(bytes.size() - got)) || reader.LastCount() == 0) break;
    got += reader.LastCount();
  }
  bytes.resize(got);
  return LoadBytes(bytes.data(), bytes.size());
}

bool CsvDocument::LoadBytes(const std::uint8_t* data, std::size_t size) {
  rows_.clear();
  bool ok = true;
  if (IsCompiled(data, size)) {
    // A file with the magic but shorter than the 13-byte header gives no rows while ok stays true.
    if (size >= kHeaderSize) {
      const std::size_t packed = std::min<std::size_t>(GetU32(data + 5), size - kHeaderSize);
      std::size_t unpacked = GetU32(data + 9);
      // Example: a packed size of 100 caps the claim at 100*1032+64 = 103264 bytes, however large
      // the stored size is.
      unpacked = std::min({unpacked, packed * kMaxInflateRatio + 64, kMaxCsvBody});
      // A stream that fails part-way leaves zeros, which read as empty rows.
      std::vector<std::uint8_t> body(unpacked, 0);
      if (unpacked > 0) {
        // A stream that ends early gives the body it holds, not the claim.
        const std::size_t produced = QV4::Uncompress(data + kHeaderSize, packed, body.data(), body.size());
        // When inflation produces nothing the body stays all zeros, so its row count reads as 0
        // and the document is empty.
        if (produced > 0) body.resize(produced);
      }
      ok = ParseBody(body.data(), body.size());
    }
  } else {
    // The text path cannot refuse its input, so it always reports success.
    ParseText(std::string_view(reinterpret_cast<const char*>(data), size));
  }
  Rewind();
  return ok;
}

void CsvDocument::ParseText(std::string_view text) {
  rows_.clear();
  std::string cell;
  Row row;
  bool quoted = false;
  // A row is kept only when it has a cell or pending text, which drops blank lines; the last cell
  // is always pushed, so "a,b," gives three cells, the last empty.
  auto endRow = [&] {
    if (!row.empty() || !cell.empty()) {
      row.push_back(std::move(cell));
      rows_.push_back(std::move(row));
    }
    cell.clear();
    row.clear();
  };
  // Running one past the end feeds a '\0' sentinel, which stores the final row when the text does
  // not end in LF.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '\0';
    switch (c) {
      case '\0':
        endRow();
        Rewind();
        return;
      case '\n':
        endRow();
        quoted = false;
        break;
      case '\r':
        break;
      case '"':
        quoted = !quoted;
        break;
      // A '#' starts a comment even inside quotes or mid-cell and throws away the row so far; with
      // no LF after it, or a NUL before that LF, parsing stops and the pending row is lost.
      case '#': {
        const std::size_t lf = text.find('\n', i);
        const std::size_t nul = text.find('\0', i);
        if (lf == std::string_view::npos || nul < lf) {
          Rewind();
          return;
        }
        // The loop's ++i then steps past the LF itself, so no endRow runs for the comment line.
        i = lf;
        quoted = false;
        cell.clear();
        row.clear();
        break;
      }
      case ',':
        if (quoted) {
          cell += c;
        } else {
          row.push_back(std::move(cell));
          cell.clear();
        }
        break;
      default:
        cell += c;
    }
  }
  Rewind();
}

bool CsvDocument::ParseBody(const std::uint8_t* data, std::size_t size) {
  rows_.clear();
  std::size_t cellsLeft = kMaxCsvCells;
  std::size_t pos = 0;
  auto left = [&] { return size - pos; };
  // With fewer than 4 bytes left, the rest of the body is consumed and 0 returned, which ends
  // every loop that follows.
  auto readCount = [&]() -> std::uint32_t {
    if (left() < 4) {
      pos = size;
      return 0;
    }
    const std::uint32_t v = GetU32(data + pos);
    pos += 4;
    return v;
  };
  // Each row takes at least its 4-byte cell count, each cell its length: a
  // count larger than the bytes left cannot be real. Zero bytes still read as
  // empty cells, so a few kilobytes inflating to a body of zeros could claim
  // millions: rows and cells together are capped, and space is reserved only
  // for cells as they are read.
  const std::uint32_t rowCount = readCount();
  for (std::uint32_t r = 0; r < rowCount && left() > 0; ++r) {
    const std::uint32_t claimedCells = readCount();
    // Example: a claim of 1,000,000 cells with 40 bytes left is cut to 10, since each cell needs
    // at least its 4-byte length.
    const std::uint32_t cellCount = std::min<std::size_t>(claimedCells, left() / 4);
    // Each row costs its cells plus one against the document-wide budget, so a row of 9 cells
    // takes 10.
    if (std::size_t(cellCount) + 1 > cellsLeft) {
      rows_.clear();
      Rewind();
      return false;
    }
    cellsLeft -= std::size_t(cellCount) + 1;
    Row row;
    // At most 64 slots are reserved up front; a longer row grows as its cells arrive.
    row.reserve(std::min<std::uint32_t>(cellCount, 64));
    for (std::uint32_t c = 0; c < cellCount && left() >= 4; ++c) {
      const std::uint32_t length = readCount();
      // A body that ends inside a cell reads as if zero bytes followed it: the
      // cell keeps its stored length. Only the padding is bounded, as the body is.
      if (length > left() && pos + std::size_t(length) > kMaxCsvBody) {
        rows_.clear();
        Rewind();
        return false;
      }
      const std::size_t stored = std::min<std::size_t>(length, left());
      std::string& cell = row.emplace_back(reinterpret_cast<const char*>(data + pos), stored);
      cell.resize(length, '\0');
      pos += stored;
    }
    rows_.push_back(std::move(row));
  }
  Rewind();
  return true;
}

std::string CsvDocument::ReadString() {
  if (AtEnd() || cell_ >= rows_[row_].size()) return std::string();
  return rows_[row_][cell_++];
}

int CsvDocument::ReadInt() {
  if (AtEnd() || cell_ >= rows_[row_].size()) return 0;
  return CsvToInt(rows_[row_][cell_++]);
}

float CsvDocument::ReadFloat() {
  if (AtEnd() || cell_ >= rows_[row_].size()) return 0.0f;
  return CsvToFloat(rows_[row_][cell_++]);
}

bool CsvDocument::ReadIntIfPresent(int& value) {
  if (AtEnd() || cell_ >= rows_[row_].size()) return false;
  const std::string& cell = rows_[row_][cell_++];
  if (cell.empty()) return false;
  value = CsvToInt(cell);
  return true;
}

bool CsvDocument::NextRow() {
  // row_ never passes rows_.size(), and the cell index resets even when no row is left.
  if (row_ < rows_.size()) ++row_;
  cell_ = 0;
  return row_ < rows_.size();
}

// Row counts, cell counts and cell lengths are cut to 32 bits when written; the header's two sizes
// precede the compressed bytes, matching the offsets LoadBytes reads.
std::vector<std::uint8_t> CsvDocument::Compile() const {
  std::vector<std::uint8_t> body;
  PutU32(body, std::uint32_t(rows_.size()));
  for (const Row& row : rows_) {
    PutU32(body, std::uint32_t(row.size()));
    for (const std::string& cell : row) {
      PutU32(body, std::uint32_t(cell.size()));
      body.insert(body.end(), cell.begin(), cell.end());
    }
  }
  // The buffer is sized by zlib's worst case for the body, then cut to the length Compress
  // reports.
  std::vector<std::uint8_t> packed(compressBound(uLong(body.size())));
  packed.resize(QV4::Compress(body.data(), body.size(), packed.data(), packed.size()));
  std::vector<std::uint8_t> out{'Q', 'V', 'C', 'S', 0};
  PutU32(out, std::uint32_t(packed.size()));
  PutU32(out, std::uint32_t(body.size()));
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

}  // namespace Corvel
