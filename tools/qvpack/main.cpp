// qvpack: makes, lists and extracts data packages.
//
//   qvpack pack [--key PRIVATE] [--prefix DIR] SOURCE OUT.dat
//   qvpack list [--key KEY] PKG.dat
//   qvpack extract [--key KEY] PKG.dat DIR
//   qvpack keygen PUBLIC PRIVATE

#include "platform/files/FileReader.h"
#include "platform/files/PackageFileSystem.h"
#include "platform/files/PathHash.h"
#include "platform/host/text/Cp932.h"
#include "tools/qvpack/PackageWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#ifndef QVPACK_DEFAULT_PRIVATE_KEY
#define QVPACK_DEFAULT_PRIVATE_KEY ""
#endif

namespace fs = std::filesystem;
using namespace QV4;

namespace {

// Inputs above this size get a progress line.
constexpr std::uint64_t kProgressBytes = 32u << 20;

int Usage() {
  std::fprintf(stderr,
               "usage: qvpack pack [--key PRIVATE_KEY] [--prefix DIR] SOURCE_DIR OUT.dat\n"
               "       qvpack list [--key KEY] PKG.dat\n"
               "       qvpack extract [--key KEY] PKG.dat OUT_DIR\n"
               "       qvpack keygen PUBLIC_KEY PRIVATE_KEY\n");
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "qvpack: %s\n", message.c_str());
  return 1;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Scripts name files in code page 932; disk names here are UTF-8. False when the
// name has no code page 932 form (the conversion would put '?' in it).
bool ToPackageName(const std::string& utf8, std::string& cp932) {
  cp932 = host::text::Utf8ToCp932(utf8);
  return IsAscii(utf8) || host::text::Cp932ToUtf8(cp932) == utf8;
}

// A stored name as a relative disk path: UTF-8, with '/' between folders whichever
// separator the package was made with (as path hashing treats them). The
// conversion comes first: in code page 932 a '\\' byte can be half of a character.
std::string ToDiskName(const std::string& cp932) {
  std::string name = IsAscii(cp932) ? cp932 : host::text::Cp932ToUtf8(cp932);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

bool ReadText(const fs::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

std::optional<PackageKeyFile> LoadKeyFile(const std::string& path, std::string& error) {
  std::string text;
  if (!ReadText(path, text)) {
    error = path + ": cannot be read";
    return std::nullopt;
  }
  auto key = ParsePackageKeyFile(text, &error);
  if (!key) error = path + ": " + error;
  return key;
}

bool PublicKey(const std::string& keyPath, PackageKey& key, std::string& error) {
  if (keyPath.empty()) {
    if (!MakePackageKey(key)) {
      error = "the built-in key is unreadable";
      return false;
    }
    return true;
  }
  auto file = LoadKeyFile(keyPath, error);
  if (!file) return false;
  key.blockSize = file->blockSize;
  key.exponent = file->exponent;
  key.modulus = file->modulus;
  return true;
}

int Pack(const std::string& sourceDir, const std::string& outPath, std::string keyPath, std::string prefix) {
  if (keyPath.empty()) keyPath = QVPACK_DEFAULT_PRIVATE_KEY;
  std::string error;
  auto keyFile = LoadKeyFile(keyPath, error);
  if (!keyFile) return Fail(error);
  auto key = MakeSigningKey(*keyFile);
  if (!key) return Fail(keyPath + ": holds no private exponent");

  std::error_code ec;
  if (!fs::is_directory(sourceDir, ec)) return Fail(sourceDir + ": not a readable directory");
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(sourceDir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path());
  if (ec) return Fail(sourceDir + ": " + ec.message());
  if (files.empty()) return Fail(sourceDir + ": holds no files");
  std::sort(files.begin(), files.end());

  while (!prefix.empty() && (prefix.back() == '/' || prefix.back() == '\\')) prefix.pop_back();
  // The prefix is part of every stored name, so it is stored in code page 932 too.
  std::string storedPrefix;
  if (!ToPackageName(prefix, storedPrefix)) return Fail("--prefix '" + prefix + "' has no code page 932 form");
  PackageWriter writer;
  std::uint64_t total = 0;
  for (const auto& file : files) {
    const std::string relative = fs::relative(file, sourceDir).generic_string();
    // On this disk '\\' is an ordinary character, but in a package path it separates
    // folders: the file would be found under another name, or not at all.
    if (relative.find('\\') != std::string::npos)
      return Fail("'" + relative +
                  "': a '\\' in a file or folder name cannot be stored, because package paths "
                  "use it to separate folders; rename it");
    std::string name;
    if (!ToPackageName(relative, name)) {
      std::fprintf(stderr, "qvpack: warning: '%s' has no code page 932 form; stored as it is\n", relative.c_str());
      name = relative;
    }
    if (!storedPrefix.empty()) name = storedPrefix + "/" + name;
    // One pass for the hash; the data is read again while writing.
    FileReader reader;
    if (!reader.Open(file.c_str())) return Fail(file.string() + ": cannot be read");
    const std::uint64_t size = fs::file_size(file, ec);
    if (ec || size > UINT32_MAX) return Fail(file.string() + ": too large for a package");
    const std::uint32_t hash = reader.GetHash();
    writer.AddDiskFile(name, file, std::uint32_t(size), hash);
    total += size;
  }
  if (!writer.Validate(error)) return Fail(error);

  const bool showProgress = total >= kProgressBytes;
  auto progress = [&](std::size_t done, std::uint64_t bytes) {
    if (showProgress)
      std::fprintf(stderr, "\rqvpack: %zu/%zu files, %llu/%llu MiB", done, files.size(),
                   static_cast<unsigned long long>(bytes >> 20), static_cast<unsigned long long>(total >> 20));
  };
  const bool ok = writer.Write(outPath, *key, error, progress);
  if (showProgress) std::fprintf(stderr, "\n");
  if (!ok) {
    fs::remove(outPath, ec);
    return Fail(error);
  }
  return 0;
}

int List(const std::string& packagePath, const std::string& keyPath) {
  PackageKey key;
  std::string error;
  if (!PublicKey(keyPath, key, error)) return Fail(error);
  PackageListing listing;
  if (!ListPackage(packagePath, key, listing, error)) return Fail(error);
  std::printf("%-10s %-10s %10s  %s\n", "name hash", "content", "size", "name");
  for (const auto& f : listing.files) {
    const std::string name = f.name.empty() ? "(not listed)" : host::text::Cp932ToUtf8(f.name);
    std::printf("0x%08X 0x%08X %10u  %s\n", f.nameHash, f.contentHash, f.size, name.c_str());
  }
  return 0;
}

int Extract(const std::string& packagePath, const std::string& outDir, const std::string& keyPath) {
  PackageKey key;
  std::string error;
  if (!PublicKey(keyPath, key, error)) return Fail(error);
  PackageListing listing;
  if (!ListPackage(packagePath, key, listing, error)) return Fail(error);
  PackageFileSystem set;
  if (!set.Load(packagePath, &key)) return Fail(set.LastError());
  std::vector<std::uint8_t> buffer(1 << 20);
  for (const auto& f : listing.files) {
    const std::string name = f.name.empty() ? "unlisted/" + std::to_string(f.nameHash) : ToDiskName(f.name);
    const fs::path relative = fs::path(name).lexically_normal();
    if (relative.is_absolute() || relative.empty() || *relative.begin() == "..")
      return Fail("'" + name + "' would leave the output folder");
    // Only the entry's own record: a record shadowed by a later one of the
    // same name is not extracted over it.
    const PackageFileInfo* entry = set.FindFileInfoByHash(f.nameHash);
    if (entry == nullptr || entry->offset != f.offset) continue;
    PackageFileReader reader;
    if (!reader.OpenEntry(*entry, set)) return Fail(name + ": cannot be read from the package");
    const fs::path target = fs::path(outDir) / relative;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return Fail(target.string() + ": cannot be written");
    while (reader.Read(buffer.data(), std::uint32_t(buffer.size())))
      out.write(reinterpret_cast<const char*>(buffer.data()), reader.LastCount());
    if (!out) return Fail(target.string() + ": write failed");
  }
  return 0;
}

int KeyGen(const std::string& publicPath, const std::string& privatePath) {
  const PackageKeyFile key = GeneratePackageKeyPair();
  std::ofstream pub(publicPath, std::ios::trunc);
  pub << "# Data package key, public half: the runtime deciphers package indexes with it.\n"
      << FormatPackageKeyFile(key, false);
  std::ofstream priv(privatePath, std::ios::trunc);
  priv << "# Data package key, private half: only the packer needs it.\n" << FormatPackageKeyFile(key, true);
  if (!pub || !priv) return Fail("cannot write the key files");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::string keyPath, prefix;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--key" || arg == "--prefix") && i + 1 < argc)
      (arg == "--key" ? keyPath : prefix) = argv[++i];
    else if (arg.rfind("--", 0) == 0)
      return Usage();
    else
      args.push_back(arg);
  }
  if (args.empty()) return Usage();
  const std::string& command = args[0];
  if (command == "pack" && args.size() == 3) return Pack(args[1], args[2], keyPath, prefix);
  if (command == "list" && args.size() == 2) return List(args[1], keyPath);
  if (command == "extract" && args.size() == 3) return Extract(args[1], args[2], keyPath);
  if (command == "keygen" && args.size() == 3) return KeyGen(args[1], args[2]);
  return Usage();
}
