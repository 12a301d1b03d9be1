// libFuzzer target over reads of package entries through PackageFileReader:
// the input is a list of operations (open, seek, read, hash, close) on a
// fixed package of masked entries, checked against a model of each entry's
// plain bytes. Reads must never pass an entry's end, seeks outside it must be
// refused without moving, and every byte must come back unmasked.

#include "platform/files/FileReader.h"
#include "platform/files/PackageFileSystem.h"
#include "platform/files/PathHash.h"
#include "tools/qvpack/PackageWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Fixture {
  QV4::PackageFileSystem set;
  std::vector<std::string> names;
  std::vector<std::vector<std::uint8_t>> contents;
  std::string dir;

  Fixture() {
    // The identity key keeps loading cheap; the reads are what is fuzzed.
    const QV4::PackageSigningKey signing{QV4::kPackageBlockSize, 1, QV4::PackageInteger(1) << 512};
    const QV4::PackageKey key{QV4::kPackageBlockSize, 1, QV4::PackageInteger(1) << 512};
    QV4::PackageWriter writer;
    // Sizes around the 16- and 64-byte steps of the unmasking, and one
    // entry without a stored hash.
    for (std::size_t size : {0, 1, 15, 16, 17, 63, 64, 65, 200, 4099}) {
      std::vector<std::uint8_t> bytes(size);
      for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(i * 7 + size);
      names.push_back("data/f" + std::to_string(size) + ".bin");
      QV4::PackageWriterEntry& entry = writer.AddFile(names.back(), bytes);
      if (size == 200) entry.contentHash = 0;
      contents.push_back(std::move(bytes));
    }
    dir = (std::filesystem::temp_directory_path() / "qvfuzz-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) __builtin_trap();
    const std::string path = dir + "/reads.dat";
    const auto bytes = writer.Build(signing);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!set.Load(path, &key)) __builtin_trap();
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  QV4::PackageFileReader reader;
  const std::vector<std::uint8_t>* open = nullptr;  // the model: plain bytes and position
  std::uint32_t position = 0;
  std::vector<std::uint8_t> buffer;

  std::size_t at = 0;
  auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  auto next32 = [&]() -> std::uint32_t {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(next()) << (8 * i);
    return v;
  };
  while (at < size) {
    switch (next() % 5) {
      case 0: {
        const std::size_t i = next() % fixture.names.size();
        Check(reader.OpenFromPackage(fixture.names[i], &fixture.set));
        open = &fixture.contents[i];
        position = 0;
        Check(reader.GetSize() == open->size() && reader.Tell() == 0);
        break;
      }
      case 1: {
        const int origin = next() % 4;  // 3 is not an origin
        const std::int64_t distance = std::int32_t(next32());
        const std::int64_t got = reader.Seek(distance, origin);
        std::int64_t target = -1;
        if (open && origin < 3) {
          const std::int64_t base = origin == 0 ? 0 : origin == 1 ? std::int64_t(position) : std::int64_t(open->size());
          target = base + distance;
          if (target < 0 || target > std::int64_t(open->size())) target = -1;
        }
        Check(got == target);
        if (target >= 0) position = std::uint32_t(target);
        break;
      }
      case 2: {
        const std::uint32_t n = next32() % 6000;
        buffer.assign(n, 0xCC);
        const bool ok = reader.Read(buffer.data(), n);
        const std::uint32_t expect = open ? std::min<std::uint32_t>(n, std::uint32_t(open->size()) - position) : 0;
        Check(reader.LastCount() == expect && ok == (expect > 0));
        if (open) {
          Check(expect == 0 || std::memcmp(buffer.data(), open->data() + position, expect) == 0);
          position += expect;
        }
        break;
      }
      case 3:
        Check(reader.GetHash() == (open ? QV4::Fnv1Hash(*open) : 0));
        break;
      case 4:
        reader.Close();
        open = nullptr;
        position = 0;
        break;
    }
    Check(reader.Tell() == position);
  }
  return 0;
}
