// libFuzzer target over the description texts the data tools read: the first
// byte picks the parser (act descriptions, chip descriptions, take
// descriptions), the rest is the text. An act that builds must dump to a text
// that builds the same document again.

#include "platform/host/window/Process.h"
#include "tools/qvact/ActText.h"
#include "tools/qvact/ChipFile.h"
#include "tools/qvtake/TakeDataWriter.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// An empty folder for the act descriptions' relative script files, removed at exit.
struct EmptyFolder {
  std::string dir = (std::filesystem::temp_directory_path() / "qvfuzz-XXXXXX").string();
  EmptyFolder() {
    if (::mkdtemp(dir.data()) == nullptr) __builtin_trap();
  }
  ~EmptyFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const std::string& EmptyDir() {
  static const EmptyFolder folder;
  return folder.dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    qvact::RegisterActClasses();
    // As qvact does: descriptor paths are stored relative to the program's folder.
    host::Process::SetExecutableDirectory(EmptyDir());
    return true;
  }();
  (void)registered;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string error;
  switch (data[0] % 3) {
    case 0: {
      std::vector<std::uint8_t> bytes;
      if (!qvact::BuildAct(text, EmptyDir(), bytes, error)) break;
      std::string dumped;
      Check(qvact::DumpAct(bytes, dumped, error));
      std::vector<std::uint8_t> again;
      Check(qvact::BuildAct(dumped, EmptyDir(), again, error));
      std::string redumped;
      Check(qvact::DumpAct(again, redumped, error));
      Check(redumped == dumped);
      break;
    }
    case 1: {
      std::vector<std::uint8_t> bytes;
      qvact::BuildChips(text, bytes, error);
      break;
    }
    default: {
      QV4::tools::TakeDataDesc desc;
      if (QV4::tools::ParseTakeText(text, desc, error)) QV4::tools::WriteTakeData(desc);
      break;
    }
  }
  return 0;
}
