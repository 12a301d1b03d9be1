// Writes seed packages for the index fuzzer, enciphered with the identity key
// the fuzz target uses.

#include "tools/qvpack/PackageWriter.h"

#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir);
  // The identity key (exponent 1, modulus 2^512) is the one the index fuzzer reads with, so every
  // seed written here deciphers there.
  const QV4::PackageSigningKey identity{QV4::kPackageBlockSize, 1, QV4::PackageInteger(1) << 512};
  // Each writer is enciphered once, at Build, and its bytes are written under the seed folder as
  // the given name.
  auto save = [&](const std::string& name, const QV4::PackageWriter& writer) {
    const auto bytes = writer.Build(identity);
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  // Entries two folders deep, one deep and at the top, so the index seed holds names at several
  // directory depths.
  QV4::PackageWriter listed;
  listed.AddFile("data/script/boot.nut", {'v', '=', '1', ';'});
  listed.AddFile("data/image/a.png", std::vector<std::uint8_t>(40, 7));
  listed.AddFile("top.txt", {'t'});
  save("listed.dat", listed);
  QV4::PackageWriter unlisted;
  // AddFile returns the new entry; clearing its listed flag gives the second seed an entry that is
  // not listed.
  unlisted.AddFile("a.bin", {1, 2, 3}).listed = false;
  save("unlisted.dat", unlisted);
  return 0;
}
