// Saved-table files: unpacked, read into a script table, and written again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "script/squirrel/squirrel.h"
#include "scripthost/script/SavedTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static HSQUIRRELVM v = sq_open(1024);
  std::vector<std::uint8_t> entries;
  // The game's own cap: what it bounds is part of what is checked.
  if (!Corvel::UnpackSavedTable(data, size, entries)) return 0;
  const SQInteger top = sq_gettop(v);
  sq_newtable(v);
  Corvel::DecodeSavedTable(v, -1, entries.data(), entries.size());
  std::vector<std::uint8_t> again;
  Corvel::EncodeSavedTable(v, -1, again);
  sq_settop(v, top);
  return 0;
}
