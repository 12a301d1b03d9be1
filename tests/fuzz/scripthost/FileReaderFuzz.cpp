// The script class FileReader over a disk file holding the input: typed reads
// in an order the input's first bytes choose. Reads that run short give zero
// values; strings never hold more than the file had left.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "scripthost/script/SqFileReader.h"

namespace {

// The input's file, in a folder of its own that goes when the run ends.
struct ScratchFolder {
  std::string dir = (std::filesystem::temp_directory_path() / "qvfuzz-XXXXXX").string();
  ScratchFolder() {
    if (::mkdtemp(dir.data()) == nullptr) __builtin_trap();
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

std::string ScratchFile() {
  static const ScratchFolder folder;
  return folder.dir + "/input.bin";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // First byte: how many of the next bytes are operations; the rest is the file.
  const std::size_t ops = size > 0 ? std::min<std::size_t>(data[0], size - 1) : 0;
  const std::uint8_t* op = data + (size > 0 ? 1 : 0);
  const std::uint8_t* content = op + ops;
  const std::size_t contentSize = size - (content - data);
  const std::string path = ScratchFile();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(content), std::streamsize(contentSize));

  Corvel::SqFileReader reader;
  if (!reader.Open(path.c_str())) __builtin_trap();
  if (reader.GetSize() != contentSize) __builtin_trap();
  for (std::size_t i = 0; i < ops; ++i) {
    const std::uint32_t before = reader.Tell();
    const std::uint32_t left = reader.GetSize() - before;
    switch (op[i] % 5) {
      case 0: {
        const int value = reader.ReadInt();
        if (left < 4 && value != 0) __builtin_trap();
        break;
      }
      case 1: {
        const float value = reader.ReadFloat();
        if (left < 4 && value != 0.0f) __builtin_trap();
        break;
      }
      case 2:
        if (reader.ReadBool() && left < 1) __builtin_trap();
        break;
      case 3: {
        const std::string text = reader.ReadString();
        if (text.size() > (left >= 4 ? left - 4 : 0)) __builtin_trap();
        break;
      }
      case 4:
        reader.Seek(std::int64_t(op[i] >> 3) * 3, QV4::kSeekBegin);
        break;
    }
    if (reader.Tell() > reader.GetSize()) __builtin_trap();
  }
  return 0;
}
