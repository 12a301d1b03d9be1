// libFuzzer target over a set of several packages and the lookups scripts make
// in it: names (code page 932 bytes, any case and separators) spread over three
// packages loaded into one set, then found by name, by "./" and absolute paths,
// by directory and by file search with a pattern; the same names are looked up
// on a disk tree and searched there. Checked against a model of the set: a name
// finds the entry of the last package that holds it.
//
// Input: lines. The first is the search pattern (a script's regular
// expression); each further line is a file name, line i going to package i % 3.

#include "platform/files/DiskPath.h"
#include "platform/files/FileReader.h"
#include "platform/files/FileSearch.h"
#include "platform/files/PackageFileSystem.h"
#include "platform/files/PathHash.h"
#include "tools/qvpack/PackageWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kPackages = 3;
constexpr std::size_t kMaxNames = 16;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Fixture {
  std::string dir;
  Fixture() {
    dir = (std::filesystem::temp_directory_path() / "qvfuzz-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) __builtin_trap();
    // A disk tree with UTF-8 and code page 932 names, as copied from a Windows archive.
    for (const char* name : {"disk/Data/a.txt", "disk/data/\xE8\xA1\xA8/b.txt", "disk/\x95\x5C/c.txt",
                             "disk/\x83\x5C.png", "disk/\xE3\x82\xBD.png"}) {
      const std::filesystem::path path = std::filesystem::path(dir) / name;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << name;
    }
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

std::string DirectoryOf(const std::string& name) {
  const std::size_t slash = QV4::FindLastSeparator(name);
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// Every match of a search of directory, at most `limit` of them. An empty
// pattern keeps the search's last one.
std::vector<std::string> Search(QV4::FileSearch& search, const QV4::PackageFileSystem* set,
                                const std::string& directory, const char* pattern, std::size_t limit) {
  std::vector<std::string> found;
  if (!QV4::FileSearch::FindFirst(set, search, directory, pattern)) return found;
  do found.push_back(search.Current());
  while (found.size() <= limit && QV4::FileSearch::FindNext(search));
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  // Packages are loaded by bare file names from the current folder, as the
  // program loads its own; the fuzzer's own folder comes back afterwards.
  struct InFolder {
    std::filesystem::path saved = std::filesystem::current_path();
    explicit InFolder(const std::string& dir) { std::filesystem::current_path(dir); }
    ~InFolder() { std::filesystem::current_path(saved); }
  } inFolder(fixture.dir);
  // The identity key keeps packing and loading cheap.
  static const QV4::PackageSigningKey signing{QV4::kPackageBlockSize, 1, QV4::PackageInteger(1) << 512};
  static const QV4::PackageKey key{QV4::kPackageBlockSize, 1, QV4::PackageInteger(1) << 512};

  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      if (lines.size() > kMaxNames) break;
      lines.emplace_back();
    } else if (data[i] != 0) {
      lines.back() += char(data[i]);
    }
  }
  const std::string pattern = lines[0];
  const std::vector<std::string> names(lines.begin() + 1, lines.end());

  // The model: name hash -> the content a lookup must find.
  QV4::PackageWriter writers[kPackages];
  std::map<std::uint32_t, std::vector<std::uint8_t>> expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::vector<std::uint8_t> content(names[i].begin(), names[i].end());
    content.push_back(std::uint8_t('0' + i % kPackages));
    writers[i % kPackages].AddFile(names[i], content);
  }
  QV4::PackageFileSystem set;
  for (std::size_t p = 0; p < kPackages; ++p) {
    const std::string path = "p" + std::to_string(p) + ".dat";
    const std::vector<std::uint8_t> bytes = writers[p].Build(signing);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const bool loaded = set.Load(path, &key);
    Check(loaded == !writers[p].Entries().empty());
    if (loaded)
      for (const auto& entry : writers[p].Entries()) expected[QV4::GetPathHash(entry.name)] = entry.bytes;
  }

  // The pattern is compiled by the first search; the others keep it.
  QV4::FileSearch search;
  QV4::FileSearch::FindFirst(nullptr, search, fixture.dir + "/disk", pattern.c_str());
  const std::string absolute = std::filesystem::absolute(fixture.dir).lexically_normal().string() + "/";
  for (const std::string& name : names) {
    const std::uint32_t hash = QV4::GetPathHash(name);
    Check(QV4::GetPathHash(QV4::NormalizePath(name)) == hash || name[0] == '?');
    QV4::GetFileNameHash(name);
    QV4::GetDirectoryHash(name);
    set.GetPathHash(".\\" + name);
    set.GetPathHash("./" + name);
    set.GetPathHash(absolute + name);
    set.GetDirectoryHash((".\\" + name).c_str());

    // Names the set reads as absolute or "./" paths find other entries.
    const QV4::PackageFileInfo* entry = set.FindFileInfo(name);
    const auto model = expected.find(hash);
    if (hash != 0 && set.GetPathHash(name) == hash) Check((entry != nullptr) == (model != expected.end()));
    if (entry != nullptr && model != expected.end() && entry->nameHash == hash) {
      QV4::PackageFileReader reader;
      Check(reader.OpenEntry(*entry, set));
      std::vector<std::uint8_t> bytes(reader.GetSize());
      Check(bytes.empty() || reader.Read(bytes.data(), std::uint32_t(bytes.size())));
      Check(bytes == model->second);
    }

    // Package search: every match is a stored name of that directory.
    const std::string directory = DirectoryOf(name);
    QV4::PackageFileSystem::NameRange range;
    if (set.FindDirectory(range, directory.c_str())) {
      const std::vector<std::string> listed(range.first, range.last);
      for (const std::string& match : Search(search, &set, directory, "", listed.size()))
        Check(std::find(listed.begin(), listed.end(), match) != listed.end());
    }

    // The disk: the name under the fixture's tree, and a search of its folder.
    QV4::ResolveDiskPath(fixture.dir + "/disk/" + name);
    QV4::DiskNameToScript(name);
  }
  Search(search, nullptr, fixture.dir + "/disk", "", 16);
  Search(search, nullptr, fixture.dir + "/disk/data/\x95\x5C", "", 16);
  return 0;
}
