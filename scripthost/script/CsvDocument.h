#pragma once
// A CSV table as scripts read it: rows of byte-string cells (no character-set
// conversion, so Shift-JIS passes through) and a read cursor. Files are text
// or the compiled form:
//
//   "QVCS", a format byte, u32 P (compressed body size), u32 U (body size),
//   then P bytes of one zlib stream. Body: u32 row count, then per row a u32
//   cell count and per cell a u32 length and its bytes. Little-endian.
//
// The sizes in a compiled file are untrusted: P is bounded by the file, U by
// what P bytes can inflate to, every count by the bytes left in the body, and
// the rows and cells of a document by kMaxCsvCells. A body that ends inside a
// cell's bytes gives the cell its stored length, the missing bytes as zeros.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Corvel {

class CsvDocument {
 public:
  using Row = std::vector<std::string>;

  // Reads path through the package set (a disk file when no set is
  // installed). False when it cannot be opened or is refused (see ParseBody).
  bool Load(const char* path);
  // The same for the whole content of a file already in memory; false (and
  // no rows) when a compiled body is refused.
  bool LoadBytes(const std::uint8_t* data, std::size_t size);
  // Text rules: LF (or a NUL) ends a row, also inside quotes; CR is ignored;
  // '"' toggles quoting and is dropped; '#' comments out the rest of the line
  // and drops the cells read on it; ',' separates cells unless quoted.
  void ParseText(std::string_view text);
  // The body of a compiled file, after inflation. False, with no rows, when
  // its rows and cells together number more than kMaxCsvCells, or when a cell
  // cut short by the body's end claims to reach past kMaxCsvBody.
  bool ParseBody(const std::uint8_t* data, std::size_t size);

  const std::vector<Row>& Rows() const { return rows_; }
  std::vector<Row>& Rows() { return rows_; }

  // Cursor. "Past the end" is after the last row or after the row's last cell.
  void Rewind() { row_ = 0, cell_ = 0; }
  bool AtEnd() const { return row_ >= rows_.size(); }
  // Cells in the current row (0 past the last row).
  std::size_t CellCount() const { return AtEnd() ? 0 : rows_[row_].size(); }
  // The current cell, then advances; "" past the end (no advance).
  std::string ReadString();
  int ReadInt();
  float ReadFloat();
  // False past the end and for an empty cell (which is skipped); otherwise
  // the cell as an integer, advancing.
  bool ReadIntIfPresent(int& value);
  // To the first cell of the next row; false when there is none.
  bool NextRow();

  // The compiled form of these rows (format byte 0).
  std::vector<std::uint8_t> Compile() const;

 private:
  std::vector<Row> rows_;
  std::size_t row_ = 0;
  std::size_t cell_ = 0;
};

// Cell conversions: decimal integers saturate at the 32-bit range instead of
// overflowing; floats use the C locale.
int CsvToInt(std::string_view cell);
float CsvToFloat(std::string_view cell);
// "0x" and then hex digits, wrapping at 32 bits; any other cell gives 0.
int CsvHexToInt(std::string_view cell);

// Largest body a compiled file may inflate to.
inline constexpr std::size_t kMaxCsvBody = std::size_t(64) << 20;
// Most rows plus cells a compiled document may hold: far beyond any table the
// game ships (those hold thousands), far below what zero-filled bodies claim.
inline constexpr std::size_t kMaxCsvCells = std::size_t(1) << 20;

}  // namespace Corvel
