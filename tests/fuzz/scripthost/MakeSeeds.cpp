// Writes seed files for the CSV and saved-table fuzz runs with the project's
// own writers, so the seeds always match the current formats.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/Compression.h"
#include "script/squirrel/squirrel.h"
#include "scripthost/script/CsvDocument.h"
#include "scripthost/script/SavedTable.h"

namespace {

void Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// Found by a long run: one row claiming 0xFFFFFFFF cells over a body of zeros
// (once 770 MB and seconds of empty cells; now refused).
std::vector<std::uint8_t> CsvClaimingMillionsOfCells() {
  std::vector<std::uint8_t> body;
  PutU32(body, 1);
  PutU32(body, 0xFFFFFFFF);
  body.resize(Corvel::kMaxCsvBody, 0);
  std::vector<std::uint8_t> packed(body.size() / 100);
  packed.resize(QV4::Compress(body.data(), body.size(), packed.data(), packed.size()));
  std::vector<std::uint8_t> file{'Q', 'V', 'C', 'S', 0};
  PutU32(file, std::uint32_t(packed.size()));
  PutU32(file, std::uint32_t(body.size()));
  file.insert(file.end(), packed.begin(), packed.end());
  return file;
}

// Found by a long run: arrays nested 199 deep, each claiming every element the
// rest of the data could hold (once a gigabyte from 4 KB; now refused).
std::vector<std::uint8_t> TableOfNestedArrayClaims() {
  std::vector<std::uint8_t> entries, file;
  for (int i = 0; i < 199; ++i)
    for (std::uint32_t v : {0x05000002u, 0u, 0x08000040u, 0xFFFFFFFFu}) PutU32(entries, v);
  entries.resize(std::size_t(4) << 20, 0);
  Corvel::PackSavedTable(entries, file);
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: scripthost_seeds CSVDIR TABLEDIR\n");
    return 2;
  }
  const std::filesystem::path csvDir = argv[1], tableDir = argv[2];
  std::filesystem::create_directories(csvDir);
  std::filesystem::create_directories(tableDir);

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
    Write(csvDir / ("compiled" + std::to_string(n) + ".qvcs"), doc.Compile());
    ++n;
  }
  Write(csvDir / "claims_millions_of_cells.qvcs", CsvClaimingMillionsOfCells());
  Write(tableDir / "nested_array_claims.sav", TableOfNestedArrayClaims());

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
    sq_settop(v, 0);
    if (SQ_FAILED(sq_compilebuffer(v, source, -1, "seed", SQFalse))) {
      status = 1;
      continue;
    }
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse)) || !Corvel::EncodeSavedTable(v, -1, entries) ||
        !Corvel::PackSavedTable(entries, file)) {
      status = 1;
      continue;
    }
    Write(tableDir / ("table" + std::to_string(n++) + ".sav"), file);
  }
  sq_close(v);
  return status;
}
