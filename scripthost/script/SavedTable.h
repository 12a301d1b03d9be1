#pragma once
// Saved tables: script tables kept on disk by SaveTable and read back by
// LoadTable (functions of the "corvel" table), on plain disk files.
//
// File: u32 N, then N bytes of one zlib stream holding the entries of the top
// container and the end tag. An entry is a key (tag 0x05000002 + i32, or tag
// 0x08000010 + u32 length + bytes), the value's type code and the value:
// bool 1 byte, integer i32, float IEEE single, string u32 length + bytes,
// array u32 count then (when the count is not 0) its entries and the end tag,
// table its entries and the end tag; any other type is its tag alone and is
// not restored. The end tag is the type code of null, 0x01000001. Type codes
// are the script engine's own (they never change). Little-endian throughout.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "script/sqrat/sqrat.h"

namespace Corvel {

// Containers nested deeper than this are refused, on saving and on loading.
inline constexpr int kMaxSavedTableDepth = 200;
// Largest entry data a file may inflate to.
inline constexpr std::size_t kMaxSavedTableData = std::size_t(64) << 20;

// The entry data of the container at idx (a table or array; any other value
// gives the end tag alone). False when a container holds itself, directly or
// further down, or nests deeper than kMaxSavedTableDepth.
bool EncodeSavedTable(HSQUIRRELVM v, SQInteger idx, std::vector<std::uint8_t>& out);

// Reads entry data into the table or array at idx: slots in the data are
// set, others kept. Damaged data ends the containers it cuts into; what was
// read before stays. False only when the data nests too deep, or when its
// arrays together claim more elements than the data holds entries for (each
// element is an entry of at least 12 bytes): a small file never allocates
// more than it could honestly fill.
bool DecodeSavedTable(HSQUIRRELVM v, SQInteger idx, const std::uint8_t* data, std::size_t size);

// The whole file for entry data, and back. Unpack bounds the stored length by
// the file and the inflated size by limit (false beyond it); a stream damaged
// part-way gives what inflated before the damage.
bool PackSavedTable(const std::vector<std::uint8_t>& entries, std::vector<std::uint8_t>& file);
bool UnpackSavedTable(const std::uint8_t* file, std::size_t size, std::vector<std::uint8_t>& entries,
                      std::size_t limit = kMaxSavedTableData);

// Script functions. SaveTable writes a temporary file beside path and
// renames it over path only when everything was written, so a failed save
// leaves the previous file as it was; entry data beyond kMaxSavedTableData is
// refused. Both report failure as false and raise no script error. Both run
// on the thread that runs scripts.
bool SaveTable(const char* path, Sqrat::Object table);
bool LoadTable(const char* path, Sqrat::Object table);

// Binds LoadTable and SaveTable into table. Called by the script system while
// it fills "corvel".
void RegisterSavedTableFunctions(HSQUIRRELVM vm, Sqrat::Table& table);

}  // namespace Corvel
