// qvpack: makes, lists and extracts data packages.
//
//   qvpack pack [--key PRIVATE] [--prefix DIR] SOURCE OUT.dat
//   qvpack list [--key KEY] PKG.dat
//   qvpack extract [--key KEY] PKG.dat DIR
//   qvpack keygen PUBLIC PRIVATE
//
// Names are shown and written as in PackageNames.h: a stored byte that is no
// character of code page 932 as \xNN, which pack reads back as that byte.
// The prefix is the package folder every name is put under, written as list
// shows names: '\' separates its folders as '/' does.

#include "platform/files/FileReader.h"
#include "platform/files/PackageFileSystem.h"
#include "platform/files/PathHash.h"
#include "tools/qvpack/PackageNames.h"
#include "tools/qvpack/PackageWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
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
               "       qvpack keygen PUBLIC_KEY PRIVATE_KEY\n"
               "Names are stored in code page 932. list and extract show each stored byte that is\n"
               "no code page 932 character (and each control byte) as \\xNN, two hex digits, so\n"
               "no two names look alike; list also writes a '\\' that is followed by 'x' as \\x5C.\n"
               "pack reads \\xNN in a file or folder name as that byte, so extract, then pack,\n"
               "gives the same package. --prefix names the package folder every file goes under,\n"
               "as list shows names: '\\' and '/' both separate its folders.\n");
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "qvpack: %s\n", message.c_str());
  return 1;
}

// The content hash of a file, read by its own path: FileReader would take a
// '\\' in the name (a \xNN byte) for a folder separator.
bool HashDiskFile(const fs::path& path, std::uint64_t size, std::uint32_t& hash) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> chunk(1 << 20);
  hash = kFnv1Offset;
  std::uint64_t done = 0;
  while (in && done < size) {
    in.read(reinterpret_cast<char*>(chunk.data()), std::streamsize(std::min<std::uint64_t>(chunk.size(), size - done)));
    const auto got = std::size_t(in.gcount());
    hash = Fnv1Update(hash, chunk.data(), chunk.data() + got);
    done += got;
  }
  return done == size;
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

  while (!prefix.empty() && (prefix.back() == '/' || prefix.back() == '\\')) prefix.pop_back();
  // The prefix is part of every stored name, so it is stored in code page 932 too. It is a
  // package path, written as list shows one: '\\' separates folders there, as '/' does.
  std::string storedPrefix;
  std::vector<std::string> verbatim;
  if (!ParseListedName(prefix, storedPrefix, verbatim, error)) return Fail("--prefix '" + prefix + "': " + error);
  if (!verbatim.empty()) return Fail("--prefix '" + prefix + "' has no code page 932 form");
  // Stored names, in their byte order: the package does not depend on how the
  // disk spells them (an extracted package packs again to the same bytes).
  std::vector<std::pair<std::string, fs::path>> named;
  for (const auto& file : files) {
    const std::string relative = fs::relative(file, sourceDir).generic_string();
    // On this disk '\\' is an ordinary character, but in a package path it separates
    // folders: ParseDiskName refuses it unless it starts a \xNN byte.
    std::string name;
    verbatim.clear();
    if (!ParseDiskName(relative, name, verbatim, error)) return Fail("'" + relative + "': " + error);
    if (!verbatim.empty())
      std::fprintf(stderr, "qvpack: warning: '%s' has no code page 932 form; stored as it is, listed as '%s'\n",
                   relative.c_str(), ShowPackageName(name, NameForm::Disk).c_str());
    if (!storedPrefix.empty()) name = storedPrefix + "/" + name;
    named.emplace_back(std::move(name), file);
  }
  std::sort(named.begin(), named.end());

  PackageWriter writer;
  std::uint64_t total = 0;
  for (const auto& [name, file] : named) {
    // One pass for the hash; the data is read again while writing.
    const std::uint64_t size = fs::file_size(file, ec);
    if (ec || size > UINT32_MAX) return Fail(file.string() + ": too large for a package");
    std::uint32_t hash = 0;
    if (!HashDiskFile(file, size, hash)) return Fail(file.string() + ": cannot be read");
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
    const std::string name = f.name.empty() ? "(not listed)" : ShowPackageName(f.name, NameForm::Listing);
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

  // Every target is checked before anything is written: a name that leaves the
  // folder, or two entries that would end in one file (or a file where a folder
  // must go), stop the extraction with both names.
  struct Target {
    fs::path relative;
    const PackageFileInfo* entry;
  };
  std::vector<Target> targets;
  std::map<fs::path, std::string> files;  // relative path -> the entry's name
  for (const auto& f : listing.files) {
    const std::string name =
        f.name.empty() ? "unlisted/" + std::to_string(f.nameHash) : ShowPackageName(f.name, NameForm::Disk);
    const fs::path relative = fs::path(name).lexically_normal();
    if (relative.is_absolute() || relative.empty() || *relative.begin() == ".." || !relative.has_filename())
      return Fail("'" + name + "' would leave the output folder or names no file");
    // Only the entry's own record: a record shadowed by a later one of the
    // same name is not extracted over it.
    const PackageFileInfo* entry = set.FindFileInfoByHash(f.nameHash);
    if (entry == nullptr || entry->offset != f.offset) {
      std::fprintf(stderr, "qvpack: warning: '%s': an earlier record of a name stored again later; not extracted\n",
                   name.c_str());
      continue;
    }
    auto [it, fresh] = files.emplace(relative, name);
    if (!fresh) return Fail("'" + it->second + "' and '" + name + "' would be extracted to one file; nothing written");
    targets.push_back({relative, entry});
  }
  for (const auto& [relative, name] : files)
    for (fs::path folder = relative.parent_path(); !folder.empty(); folder = folder.parent_path())
      if (auto it = files.find(folder); it != files.end())
        return Fail("'" + it->second + "' is a file and '" + name + "' needs a folder of that name; nothing written");

  std::vector<std::uint8_t> buffer(1 << 20);
  for (const auto& [relative, entry] : targets) {
    const std::string& name = files[relative];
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
