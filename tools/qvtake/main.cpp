// qvtake: writes a take data file from a short text description.
//
//   qvtake <description.txt> <out.dat>
//
// The description, one statement a line ('#' starts a comment):
//   version 6                        5, 6, or 7 and later (default 6)
//   texture <name>                   a texture, relative to the take file's folder
//   motion <id> [loop]               a take that starts motion <id>
//   next [loop]                      a take that continues the previous one
//   alias <new id> <existing id>
//   frame <duration>                 a frame of the current take, in game frames
//   piece <texture> <x> <y> <w> <h> <offset x> <offset y> [kind]
//   body <left> <top> <right> <bottom>
//   target|contact <left> <top> <right> <bottom> [angle]
//   point <0-2> <x> <y>
//   value <0-23> <v>
//   flag <0-1> <v>
#include "tools/qvtake/TakeDataWriter.h"

#include <fstream>
#include <iostream>
#include <iterator>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: qvtake <description.txt> <out.dat>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "qvtake: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  QV4::tools::TakeDataDesc desc;
  std::string error;
  if (!QV4::tools::ParseTakeText(text, desc, error)) {
    std::cerr << "qvtake: " << argv[1] << ": " << error << "\n";
    return 1;
  }
  const auto bytes = QV4::tools::WriteTakeData(desc);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) {
    std::cerr << "qvtake: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
