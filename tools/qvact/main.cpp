// qvact build DESC OUT.act : writes the act file that the description DESC describes.
// qvact dump IN.act        : prints the description of an act file: the document as loaded.
//                            Building it gives the bytes the program would save for that
//                            document, the file's own bytes for any act the program or qvact
//                            wrote (see DumpAct in ActText.h for what other files lose).
// qvact chips DESC OUT.chip: writes the chip file that DESC describes (see ChipFile.h).
// The description format is explained in ActText.h.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/window/Process.h"
#include "tools/qvact/ActText.h"
#include "tools/qvact/ChipFile.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: qvact build DESC OUT.act\n"
               "       qvact dump IN.act\n"
               "       qvact chips DESC OUT.chip\n"
               "dump prints the act as the program loads it; build writes a description as the\n"
               "program saves it. dump then build gives an act's own bytes when the program or\n"
               "qvact wrote it; other acts come back as loading and saving them would: without\n"
               "an extra head block, text values cut at a zero byte, values stored empty given\n"
               "their defaults (a layer's name \"Layer_\"), and scripts marked not compiled.\n");
  return 2;
}

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  out = all.str();
  return true;
}

// Reads the description at `in`, turns it into bytes with build(text, bytes, error) and writes
// them to `out`; the exit code, with the failure told on stderr.
template <class Build>
int BuildFile(const char* in, const char* out, Build&& build) {
  std::string text;
  if (!ReadFile(in, text)) {
    std::fprintf(stderr, "qvact: cannot read %s\n", in);
    return 1;
  }
  std::vector<uint8_t> bytes;
  std::string error;
  if (!build(text, bytes, error)) {
    std::fprintf(stderr, "qvact: %s: %s\n", in, error.c_str());
    return 1;
  }
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) {
    std::fprintf(stderr, "qvact: cannot write %s\n", out);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  qvact::RegisterActClasses();
  // Descriptor paths are stored relative to the program's folder, as the game
  // runs beside qvact; without it they would be stored as absolute paths.
  host::Process::SetExecutableDirectory(std::filesystem::path(host::Process::ModulePath()).parent_path().string());
  if (command == "build" && argc == 4) {
    const std::string dir = std::filesystem::path(argv[2]).parent_path().string();
    return BuildFile(argv[2], argv[3], [&](const std::string& text, std::vector<uint8_t>& bytes, std::string& error) {
      return qvact::BuildAct(text, dir, bytes, error);
    });
  }
  if (command == "chips" && argc == 4) {
    return BuildFile(argv[2], argv[3], [](const std::string& text, std::vector<uint8_t>& bytes, std::string& error) {
      return qvact::BuildChips(text, bytes, error);
    });
  }
  if (command == "dump" && argc == 3) {
    std::string file;
    if (!ReadFile(argv[2], file)) {
      std::fprintf(stderr, "qvact: cannot read %s\n", argv[2]);
      return 1;
    }
    std::string text, error;
    if (!qvact::DumpAct(std::vector<uint8_t>(file.begin(), file.end()), text, error)) {
      std::fprintf(stderr, "qvact: %s: %s\n", argv[2], error.c_str());
      return 1;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  return Usage();
}
