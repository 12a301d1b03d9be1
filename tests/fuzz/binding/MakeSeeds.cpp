// Writes seed records for binding_fuzz with the project's own writers, so the
// seeds always match the current record format: a holder with a child stored
// through its type key, and a class loaded straight from a record with an
// entry the class does not know.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "act/binding/MemoryFileIO.h"
#include "act/binding/RecordWriter.h"
#include "tests/act/binding/SampleClasses.h"

namespace {

void Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  ActTest::RegisterSampleClasses();

  // Mode byte 1: through the stored type key.
  Act::MemoryFileIO keyed;
  const std::uint8_t mode = 1;
  keyed.Write(&mode, 1);
  Act::WriteTypeKey(&keyed, ActTest::SampleHolder::StaticBinder());
  ActTest::SampleHolder holder;
  auto* child = new ActTest::SampleAll;
  child->pairs = {{1, 2}};
  holder.child = child;
  holder.Save(&keyed);
  Write(dir / "holder_with_child", keyed.Bytes());

  Act::ActBytesWriter direct;
  direct.U8(1).TypeKeyOf("SampleAll");
  Act::RecordBuilder()
      .Str("label", "x")
      .Entry("skipped", 11, std::vector<std::uint8_t>(8, 1))
      .Float("roll_y", 2.0f)
      .WriteTo(direct);
  direct.U32(1).U32(3).U32(4);
  Write(dir / "record_with_unknown_entry", direct.Take());
  return 0;
}
