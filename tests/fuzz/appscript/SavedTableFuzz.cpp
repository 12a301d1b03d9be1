// Saved-table files: unpacked, read into a script table, and written again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/script/SavedTable.h"
#include "script/squirrel/squirrel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static HSQUIRRELVM v = sq_open(1024);
  std::vector<std::uint8_t> entries;
  // A small limit keeps each run quick; the cap itself is what is checked.
  if (!Corvel::UnpackSavedTable(data, size, entries, std::size_t(4) << 20)) return 0;
  const SQInteger top = sq_gettop(v);
  sq_newtable(v);
  Corvel::DecodeSavedTable(v, -1, entries.data(), entries.size());
  std::vector<std::uint8_t> again;
  Corvel::EncodeSavedTable(v, -1, again);
  sq_settop(v, top);
  return 0;
}
