// Writes the seeds of the chip fuzzers: chip-file bodies from qvact's writer (every version,
// short and long records, attached objects) behind a version byte, and stored chip maps.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "act/binding/MemoryFileIO.h"
#include "act/binding/RecordWriter.h"
#include "act/document/ActData.h"
#include "act/layouts/chipmap/Map2DLayout.h"
#include "act/layouts/registry/LayoutClasses.h"
#include "tools/qvact/ChipFile.h"

namespace {

void Put(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  Act::RegisterDocumentClasses();
  Act::RegisterLayoutClasses();
  std::filesystem::create_directories(argv[1]);
  std::filesystem::create_directories(argv[2]);
  const char* texts[] = {
      "version 0\nchip id=1 texture=5 width=8 height=8\ntexture id=5 path=a\n",
      "version 1\nchip id=1 texture=5 width=32 height=48 attach=KeyFrame\nchip id=1\ntexture id=5 path=sheets/a\n",
      ("version 2\nrecordsize 40\nchip id=2 boundWidth=3\nchip id=3 attachKey=0x1234 attachHex=00112233\n"
       "texture id=7 path=b\ntexture id=7 path=c class=TextureResourceInfo\n"),
      "version 2\nrecordsize 64\nheader 0102\nchip id=9 offsetX=-5 flags=0xFFFFFFFF00000001\n",
  };
  int n = 0;
  for (const char* text : texts) {
    qvact::ChipFileDesc desc;
    std::vector<uint8_t> file;
    std::string error;
    if (!qvact::ParseChipText(text, desc, error) || !qvact::WriteChipFile(desc, file, error)) return 1;
    // The version byte, then the body behind magic, version and the extra header.
    std::vector<uint8_t> seed{static_cast<uint8_t>(desc.version)};
    seed.insert(seed.end(), file.begin() + 12 + static_cast<long>(desc.extraHeader.size()), file.end());
    Put(std::string(argv[1]) + "/chip" + std::to_string(n++) + ".bin", seed);
  }
  {
    // A large count of records whose size asks to skip almost 4 GB after each one: read as a
    // step back, the same record would come again for the whole count.
    qvact::ChipFileDesc desc;
    desc.chips.resize(1);
    std::vector<uint8_t> file;
    std::string error;
    if (!qvact::WriteChipFile(desc, file, error)) return 1;
    const uint32_t head[2] = {100000, 0xFFFFFFFCu};
    std::memcpy(file.data() + 12, head, sizeof head);
    std::vector<uint8_t> seed{2};
    seed.insert(seed.end(), file.begin() + 12, file.end());
    Put(std::string(argv[1]) + "/chip" + std::to_string(n++) + ".bin", seed);
  }

  n = 0;
  for (int variant = 0; variant < 3; ++variant) {
    Act::Map2DLayout map;
    map.alpha = variant == 1 ? 0.5f : 1.0f;
    map.curringType = variant;
    for (int i = 0; i < 4 + variant * 3; ++i) {
      Act::Map2DLayout::_ r;
      r.chipID = 1 + i % 4;
      r.left = i * 20 - 10;
      r.top = (i % 3) * 16;
      r.rotation = variant == 2 ? 45.0f * i : 0.0f;
      r.scaleX = variant == 1 ? 2.0f : 1.0f;
      map.records.push_back(r);
    }
    Act::MemoryFileIO out;
    Act::ActBytesWriter head;
    head.TypeKeyOf(variant == 2 ? ".?AVC2DMapLayout@@" : "Map2DLayout");
    if (!out.Write(head.Bytes().data(), 4) || !map.Save(&out)) return 1;
    Put(std::string(argv[2]) + "/map" + std::to_string(n++) + ".bin", out.Bytes());
  }
  {
    // The same shape for a stored map: 40 bytes a record, then a skip of almost 4 GB.
    Act::Map2DLayout map;
    map.records.resize(2);
    Act::MemoryFileIO out;
    Act::ActBytesWriter head;
    head.TypeKeyOf("Map2DLayout");
    if (!out.Write(head.Bytes().data(), 4) || !map.Save(&out)) return 1;
    std::vector<uint8_t> bytes = out.Bytes();
    const uint32_t counts[2] = {200000, 0xFFFFFFD8u};
    std::memcpy(bytes.data() + bytes.size() - 2 * 40 - sizeof counts, counts, sizeof counts);
    Put(std::string(argv[2]) + "/map" + std::to_string(n++) + ".bin", bytes);
  }
  return 0;
}
