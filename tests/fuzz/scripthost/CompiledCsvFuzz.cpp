// Compiled and text CSV files as the loaders see them: the document is built
// from the bytes, then fills a script table and a script array.
#include <cstddef>
#include <cstdint>

#include "script/squirrel/squirrel.h"
#include "scripthost/script/CsvDocument.h"
#include "scripthost/script/CsvFunctions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static HSQUIRRELVM v = sq_open(1024);
  Corvel::CsvDocument doc;
  doc.LoadBytes(data, size);
  const SQInteger top = sq_gettop(v);
  sq_newtable(v);
  Corvel::CsvToTable(v, -1, doc);
  sq_newarray(v, 0);
  Corvel::CsvToArray(v, -1, doc);
  sq_settop(v, top);
  return 0;
}
