#include "platform/files/PackageIndex.h"

#include "platform/files/Compression.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace QV4 {

namespace {

// Largest name table accepted; far above any real content, low enough that a
// corrupt size cannot exhaust memory.
constexpr std::uint64_t kMaxNameTableBytes = 64u << 20;
// zlib cannot expand input by more than about 1032:1.
constexpr std::uint64_t kMaxInflateRatio = 1032;

std::uint32_t ReadU32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Sequential block reader with a read-ahead window, so an index of many
// thousand blocks costs a handful of reads.
class BlockReader {
 public:
  BlockReader(const PackageSource& source, PackageCipher& cipher, std::uint64_t offset)
      : source_(source), cipher_(cipher), offset_(offset), output_(cipher.BlockSize()) {}

  std::uint64_t Offset() const { return offset_; }
  std::uint64_t BlocksLeft() const {
    const std::uint64_t size = source_.Size();
    return offset_ >= size ? 0 : (size - offset_) / cipher_.BlockSize();
  }

  // Deciphers the next block; needs a payload of at least minPayload bytes.
  bool Next(std::size_t minPayload, std::string& error, const char* what) {
    const std::size_t b = cipher_.BlockSize();
    if (!Fill(b)) {
      error = std::string("the package ends inside the ") + what;
      return false;
    }
    if (cipher_.DecryptBlock(window_.data() + windowPos_, output_.data(), &length_) != 0) {
      error = std::string("the ") + what + " does not decipher (bad padding or wrong key)";
      return false;
    }
    windowPos_ += b;
    offset_ += b;
    if (length_ < minPayload) {
      error = std::string("the ") + what + " is too short for its fields";
      return false;
    }
    return true;
  }

  const std::uint8_t* Payload() const { return output_.data(); }
  std::size_t PayloadLength() const { return length_; }

 private:
  bool Fill(std::size_t n) {
    if (window_.size() - windowPos_ >= n) return true;
    const std::uint64_t size = source_.Size();
    if (offset_ >= size || size - offset_ < n) return false;
    const std::size_t chunk = std::size_t(std::min<std::uint64_t>(size - offset_, 64 * 1024));
    window_.resize(chunk);
    windowPos_ = 0;
    return source_.ReadAt(offset_, window_.data(), chunk);
  }

  const PackageSource& source_;
  PackageCipher& cipher_;
  std::uint64_t offset_;
  std::vector<std::uint8_t> window_;
  std::size_t windowPos_ = 0;
  std::vector<std::uint8_t> output_;
  std::size_t length_ = 0;
};

bool ReadCount(BlockReader& reader, std::uint32_t& count, std::string& error, const char* what) {
  if (!reader.Next(4, error, what)) return false;
  count = ReadU32(reader.Payload());
  return true;
}

// Hands the inflated names to the directories in ascending hash order. Only
// zero-terminated names inside the produced bytes are taken.
void AssignNames(const std::vector<std::uint8_t>& names, std::size_t produced,
                 std::vector<std::pair<std::uint32_t, std::vector<std::string>>>& directories,
                 const std::map<std::uint32_t, std::uint32_t>& counts) {
  std::size_t pos = 0;
  for (auto& [hash, list] : directories) {
    const std::uint32_t want = counts.at(hash);
    for (std::uint32_t i = 0; i < want; ++i) {
      const void* zero = pos < produced ? std::memchr(names.data() + pos, 0, produced - pos) : nullptr;
      if (zero == nullptr) return;
      const std::size_t end = std::size_t(static_cast<const std::uint8_t*>(zero) - names.data());
      list.emplace_back(reinterpret_cast<const char*>(names.data() + pos), end - pos);
      pos = end + 1;
    }
  }
}

}  // namespace

bool MemoryPackageSource::ReadAt(std::uint64_t offset, void* destination, std::size_t n) const {
  if (offset > size_ || size_ - offset < n) return false;
  std::memcpy(destination, data_ + offset, n);
  return true;
}

bool ReadPackageIndex(const PackageSource& source, PackageCipher& cipher, PackageIndex& index, std::string& error) {
  index = PackageIndex{};
  char magic[5];
  if (!source.ReadAt(0, magic, 5)) {
    error = "the file is too short to be a package";
    return false;
  }
  if (std::memcmp(magic, kPackageMagic, 4) != 0) {
    error = "the file is not a package (no QVPK mark)";
    return false;
  }
  const std::uint64_t b = cipher.BlockSize();
  BlockReader reader(source, cipher, 5);

  std::uint32_t directoryCount = 0;
  if (!ReadCount(reader, directoryCount, error, "directory count")) return false;
  // Each record is a block of its own, so a count above what the file can
  // hold is corrupt; refusing it early also bounds every allocation below.
  if (directoryCount > reader.BlocksLeft()) {
    error = "the directory count is larger than the file";
    return false;
  }
  if (directoryCount > 0) {
    std::map<std::uint32_t, std::uint32_t> counts;
    for (std::uint32_t i = 0; i < directoryCount; ++i) {
      if (!reader.Next(8, error, "directory record")) return false;
      // A directory listed twice gets both counts.
      counts[ReadU32(reader.Payload())] += ReadU32(reader.Payload() + 4);
    }
    if (!reader.Next(12, error, "name table header")) return false;
    const std::uint32_t packed = ReadU32(reader.Payload());
    const std::uint32_t unpacked = ReadU32(reader.Payload() + 4);
    const std::uint32_t blocks = ReadU32(reader.Payload() + 8);
    if (blocks > reader.BlocksLeft()) {
      error = "the name table is larger than the file";
      return false;
    }
    std::vector<std::uint8_t> compressed;
    compressed.reserve(std::size_t(blocks) * b);
    for (std::uint32_t i = 0; i < blocks; ++i) {
      if (!reader.Next(0, error, "name table")) return false;
      compressed.insert(compressed.end(), reader.Payload(), reader.Payload() + reader.PayloadLength());
    }
    for (const auto& [hash, count] : counts) index.directories.emplace_back(hash, std::vector<std::string>{});
    // The name table only serves file search: when it is damaged the files are
    // still found by hash, so the package loads with what could be recovered.
    const bool sizesHold = packed <= compressed.size() && unpacked <= kMaxNameTableBytes &&
                           unpacked <= std::uint64_t(packed) * kMaxInflateRatio + 64;
    std::size_t produced = 0;
    std::vector<std::uint8_t> names;
    if (sizesHold && unpacked > 0) {
      names.resize(unpacked);
      produced = Uncompress(compressed.data(), packed, names.data(), names.size());
    }
    index.namesComplete = sizesHold && produced == unpacked;
    AssignNames(names, produced, index.directories, counts);
  }

  std::uint32_t fileCount = 0;
  if (!ReadCount(reader, fileCount, error, "file count")) return false;
  if (fileCount == 0) {
    error = "the package holds no files";
    return false;
  }
  if (fileCount > reader.BlocksLeft() / 3) {
    error = "the file count is larger than the file";
    return false;
  }
  const std::uint64_t dataOffset = reader.Offset() + std::uint64_t(fileCount) * 3 * b;
  const std::uint64_t fileSize = source.Size();
  index.files.resize(fileCount);
  for (auto& entry : index.files) {
    if (!reader.Next(8, error, "file record")) return false;
    entry.size = ReadU32(reader.Payload());
    const std::uint64_t offset = dataOffset + ReadU32(reader.Payload() + 4);
    if (!reader.Next(8, error, "file record")) return false;
    entry.nameHash = ReadU32(reader.Payload());
    entry.contentHash = ReadU32(reader.Payload() + 4);
    if (!reader.Next(16, error, "file record")) return false;
    std::memcpy(entry.mask.data(), reader.Payload(), 16);
    // Reads trust these bounds, so an entry must lie wholly inside the file.
    if (offset > fileSize || fileSize - offset < entry.size || offset > UINT32_MAX) {
      error = "a file record points outside the package";
      return false;
    }
    entry.offset = std::uint32_t(offset);
  }
  return true;
}

}  // namespace QV4
