// Writes seed files for the CSV and saved-table fuzz runs with the project's
// own writers, so the seeds always match the current formats.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/script/CsvDocument.h"
#include "app/script/SavedTable.h"
#include "script/squirrel/squirrel.h"

namespace {

// Replaces any file at path; the temporary stream closes at the end of the statement, and a failed
// write goes unreported.
void Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 marks wrong usage, apart from 1 for a failed table seed.
  if (argc != 3) {
    std::fprintf(stderr, "usage: appscript_seeds CSVDIR TABLEDIR\n");
    return 2;
  }
  const std::filesystem::path csvDir = argv[1], tableDir = argv[2];
  std::filesystem::create_directories(csvDir);
  std::filesystem::create_directories(tableDir);

  // CRLF lines with a type row, a quoted comma and a hex column; then LF lines with a comment, an
  // empty key and a doubled quote.
  const char* texts[] = {
      "key,name,hp,rate,flag,mask\r\ntype,s,i,f,b,h\r\n1,slime,10,0.5,t,0x1F\r\n2,\"bat,red\",5,1.5,f,0x0\r\n",
      "a1,x,y\n# comment\n,skipped\n-3,\"q\"\"q\"\n",
  };
  int n = 0;
  for (const char* text : texts) {
    Corvel::CsvDocument doc;
    doc.ParseText(text);
    const std::string t(text);
    Write(csvDir / ("text" + std::to_string(n) + ".csv"), std::vector<std::uint8_t>(t.begin(), t.end()));
    // Each text is saved twice under the same index: as raw CSV and in the document's compiled
    // form.
    Write(csvDir / ("compiled" + std::to_string(n) + ".qvcs"), doc.Compile());
    ++n;
  }

  const char* tables[] = {
      "return {};",
      "return {a = 1, b = 0.25, c = true, s = \"text\", e = [], n = null};",
      "return {list = [1, [2, [3, {deep = \"x\"}]], {k = -1}], [7] = \"seven\"};",
  };
  HSQUIRRELVM v = sq_open(1024);
  n = 0;
  int status = 0;
  for (const char* source : tables) {
    std::vector<std::uint8_t> entries, file;
    // Empties the stack so a seed that failed before leaves nothing behind.
    sq_settop(v, 0);
    if (SQ_FAILED(sq_compilebuffer(v, source, -1, "seed", SQFalse))) {
      status = 1;
      continue;
    }
    // The root table is the call's this; SQTrue leaves the returned table on top for index -1.
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse)) || !Corvel::EncodeSavedTable(v, -1, entries) ||
        !Corvel::PackSavedTable(entries, file)) {
      // A failed seed sets status 1 but the loop goes on; n grows only for written tables, so file
      // names stay consecutive.
      status = 1;
      continue;
    }
    Write(tableDir / ("table" + std::to_string(n++) + ".sav"), file);
  }
  sq_close(v);
  return status;
}
