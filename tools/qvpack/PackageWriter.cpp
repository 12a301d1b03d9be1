/*
 * Builds a package file: PackageWriter collects entries (bytes in memory or disk files),
 * IndexBlocks lays the index out as small payload blocks, EncodeIndex pads each block and raises
 * it to the private exponent of an RSA key, and Build or Write append each file's bytes XORed with
 * its 16-byte mask at 64-byte aligned offsets. Write runs Validate first, since sizes and offsets
 * are 32-bit. GeneratePackageKeyPair makes the key, and ListPackage reads an index back.
 */
#include "tools/qvpack/PackageWriter.h"

#include "platform/files/Compression.h"
#include "platform/files/PackageIndex.h"
#include "platform/files/PathHash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

#include <zlib.h>

namespace QV4 {

namespace {

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

std::string DirectoryOf(const std::string& slashName) {
  const std::size_t slash = FindLastSeparator(slashName);
  return slash == std::string::npos ? std::string() : slashName.substr(0, slash);
}

// One SplitMix64 step: advances state and returns a mixed value, so equal seeds give equal
// sequences.
std::uint64_t SplitMix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Draws bits/8 random bytes until they form a probable prime; the low bit makes the candidate odd,
// and mpz_probab_prime_p with 40 rounds returns 0 only for a composite.
PackageInteger RandomPrime(std::random_device& random, unsigned bits) {
  std::vector<std::uint8_t> bytes(bits / 8);
  for (;;) {
    for (auto& b : bytes) b = std::uint8_t(random());
    bytes[0] |= 0xC0;  // two top bits set: the product has all 2 * bits bits
    bytes.back() |= 1;
    PackageInteger candidate = PackageIntegerFromBytes(bytes.data(), bytes.size());
    if (mpz_probab_prime_p(candidate.backend().data(), 40) != 0) return candidate;
  }
}

// The mask index follows the byte's file position modulo 16, so a chunk passed with its position
// continues the pattern: the byte at offset 17 always uses mask[1].
void MaskBytes(std::uint8_t* bytes, std::size_t n, std::size_t position, const std::array<std::uint8_t, 16>& mask) {
  for (std::size_t i = 0; i < n; ++i) bytes[i] ^= mask[(position + i) & 15];
}

}  // namespace

// Only a key file holding the private exponent gives a signing key; a public-only file gives
// nullopt.
std::optional<PackageSigningKey> MakeSigningKey(const PackageKeyFile& key) {
  if (!key.privateExponent) return std::nullopt;
  return PackageSigningKey{key.blockSize, *key.privateExponent, key.modulus};
}

// Retries until two distinct 256-bit primes give a modulus where 65537 has an inverse modulo
// lcm(p-1, q-1); that inverse becomes the private exponent.
PackageKeyFile GeneratePackageKeyPair() {
  std::random_device random;
  const PackageInteger e = 65537;
  for (;;) {
    const PackageInteger p = RandomPrime(random, 256);
    const PackageInteger q = RandomPrime(random, 256);
    if (p == q) continue;
    const PackageInteger phi = lcm(PackageInteger(p - 1), PackageInteger(q - 1));
    PackageInteger d;
    if (mpz_invert(d.backend().data(), e.backend().data(), phi.backend().data()) == 0) continue;
    PackageKeyFile key;
    key.blockSize = kPackageBlockSize;
    key.modulus = p * q;
    key.exponent = e;
    key.privateExponent = d;
    return key;
  }
}

// Lays the block out as 00 01, a run of FF, a 00 separator and the payload at the end, the PKCS #1
// v1.5 signature padding; with blockSize 64 and an 8-byte payload, bytes 2 to 54 are FF, byte 55
// is 00 and the payload fills 56 to 63. The payload must leave at least three bytes.
std::vector<std::uint8_t> PadPayload(const std::vector<std::uint8_t>& payload, std::uint32_t blockSize) {
  std::vector<std::uint8_t> message(blockSize, 0xFF);
  message[0] = 0;
  message[1] = 1;
  const std::size_t start = blockSize - payload.size();
  message[start - 1] = 0;
  std::copy(payload.begin(), payload.end(), message.begin() + std::ptrdiff_t(start));
  return message;
}

// Reads the block as one integer m and computes m^d mod n; a block whose value is not below the
// modulus gives false.
bool EncipherBlock(const PackageSigningKey& key, const std::uint8_t* message, std::uint8_t* out) {
  const PackageInteger m = PackageIntegerFromBytes(message, key.blockSize);
  if (m >= key.modulus) return false;
  PackageInteger c;
  mpz_powm(c.backend().data(), m.backend().data(), key.privateExponent.backend().data(), key.modulus.backend().data());
  return PackageIntegerToBytes(c, out, key.blockSize);
}

// The seed holds the name hash in its high half and the content hash in its low half, and both
// outputs are copied in host byte order, so files with the same name and content get the same
// mask.
std::array<std::uint8_t, 16> PackageWriter::DeriveMask(std::uint32_t nameHash, std::uint32_t contentHash) {
  std::uint64_t state = (std::uint64_t(nameHash) << 32) | contentHash;
  std::array<std::uint8_t, 16> mask;
  const std::uint64_t a = SplitMix64(state), b = SplitMix64(state);
  std::memcpy(mask.data(), &a, 8);
  std::memcpy(mask.data() + 8, &b, 8);
  return mask;
}

PackageWriterEntry& PackageWriter::AddFile(const std::string& name, std::vector<std::uint8_t> bytes) {
  const std::uint32_t hash = Fnv1Hash(bytes);
  PackageWriterEntry& entry = AddDiskFile(name, {}, std::uint32_t(bytes.size()), hash);
  entry.bytes = std::move(bytes);
  return entry;
}

PackageWriterEntry& PackageWriter::AddDiskFile(const std::string& name, const std::filesystem::path& source,
                                               std::uint32_t size, std::uint32_t contentHash) {
  const std::uint32_t nameHash = GetPathHash(name);
  PackageWriterEntry& entry = entries_.emplace_back();
  entry = PackageWriterEntry{};
  entry.name = name;
  entry.size = size;
  entry.contentHash = contentHash;
  entry.mask = DeriveMask(nameHash, contentHash);
  entry.source = source;
  return entry;
}

bool PackageWriter::Validate(std::string& error) const {
  if (entries_.empty()) {
    error = "a package needs at least one file";
    return false;
  }
  std::map<std::uint32_t, const std::string*> seen;
  std::uint64_t total = 0;
  for (const auto& entry : entries_) {
    const std::uint32_t hash = GetPathHash(entry.name);
    if (entry.name.empty() || entry.name[0] == '?' || hash == 0) {
      error = "'" + entry.name + "' cannot be a packaged name (empty, starting with '?', or 260 bytes or longer)";
      return false;
    }
    if (entry.name.find('\0') != std::string::npos) {
      error = "a packaged name holds a zero byte";
      return false;
    }
    auto [it, fresh] = seen.emplace(hash, &entry.name);
    if (!fresh) {
      error = "'" + *it->second + "' and '" + entry.name + "' have the same name hash";
      return false;
    }
    total += entry.size;
  }
  // Offsets are 32-bit; leave room for the index in front of the data.
  const std::uint64_t indexBytes = 5 + std::uint64_t(kPackageBlockSize) * IndexBlocks().size();
  // One kDataAlignment per entry bounds the gaps, since each gap is smaller than one alignment
  // unit.
  if (total + indexBytes + kDataAlignment * entries_.size() > UINT32_MAX) {
    error = "the files add up to more than a package can hold (4 GiB)";
    return false;
  }
  return true;
}

// Offsets are relative to dataStart but aligned as package positions: with dataStart 100 and
// alignment 64, the first file goes at 28 (absolute 128), and after a 10-byte file the next goes
// at 92 (absolute 192).
std::vector<std::uint32_t> PackageWriter::DataOffsets(std::uint64_t dataStart) const {
  // Each file starts on a 64-byte boundary of the package: reads of aligned
  // bytes copy faster, and the gaps cost little.
  std::vector<std::uint32_t> offsets;
  std::uint64_t relative = 0;
  for (const auto& entry : entries_) {
    relative += (kDataAlignment - (dataStart + relative) % kDataAlignment) % kDataAlignment;
    offsets.push_back(std::uint32_t(relative));
    relative += entry.size;
  }
  return offsets;
}

std::vector<PackageBlock> PackageWriter::IndexBlocks() const {
  // Directories in ascending hash order: the reader hands the names out in
  // that order. The names are whole relative paths with '/' separators (the
  // form the reader's file search returns to loaders).
  std::map<std::uint32_t, std::vector<std::string>> directories;
  // Only listed entries give names; every entry still gets its three index blocks, and ListPackage
  // shows an unlisted one with an empty name.
  for (const auto& entry : entries_)
    if (entry.listed) {
      const std::string name = ToSlashSeparators(entry.name);
      directories[GetDirectoryHash(DirectoryOf(name))].push_back(name);
    }
  std::vector<PackageBlock> blocks;
  auto add = [&](std::vector<std::uint8_t> payload) { blocks.push_back(PackageBlock{std::move(payload), {}}); };

  // Block order: directory count; per directory its hash and name count; compressed size, raw size
  // and chunk count; the compressed names in chunks of at most kMaxBlockPayload; then the file
  // count and three blocks per file. With no directories the name blocks are left out.
  std::vector<std::uint8_t> p;
  PutU32(p, std::uint32_t(directories.size()));
  add(p);
  if (!directories.empty()) {
    std::vector<std::uint8_t> names;
    for (const auto& [hash, list] : directories) {
      p.clear();
      PutU32(p, hash);
      PutU32(p, std::uint32_t(list.size()));
      add(p);
      // Copying one past the end takes the string's terminating zero, so names are zero-separated
      // in the compressed stream.
      for (const auto& name : list) names.insert(names.end(), name.begin(), name.end() + 1);  // with its zero
    }
    std::vector<std::uint8_t> packed(compressBound(uLong(names.size())) + 64);
    const std::size_t packedSize = Compress(names.data(), names.size(), packed.data(), packed.size());
    packed.resize(packedSize);
    const std::size_t nameBlocks = (packedSize + kMaxBlockPayload - 1) / kMaxBlockPayload;
    p.clear();
    PutU32(p, std::uint32_t(packedSize));
    PutU32(p, std::uint32_t(names.size()));
    PutU32(p, std::uint32_t(nameBlocks));
    add(p);
    for (std::size_t i = 0; i < packedSize; i += kMaxBlockPayload)
      add(std::vector<std::uint8_t>(packed.begin() + std::ptrdiff_t(i),
                                    packed.begin() + std::ptrdiff_t(std::min(packedSize, i + kMaxBlockPayload))));
  }
  p.clear();
  PutU32(p, std::uint32_t(entries_.size()));
  add(p);
  // The data area follows the 5-byte head (four magic bytes and a zero) and every block; blocks
  // lacks only the three per file added below, so they are counted ahead. This equals
  // EncodeIndex's output size when key.blockSize is kPackageBlockSize.
  const std::vector<std::uint32_t> offsets =
      DataOffsets(5 + std::uint64_t(kPackageBlockSize) * (blocks.size() + 3 * entries_.size()));
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto& entry = entries_[i];
    p.clear();
    PutU32(p, entry.size);
    PutU32(p, offsets[i]);
    add(p);
    p.clear();
    PutU32(p, GetPathHash(entry.name));
    PutU32(p, entry.contentHash);
    add(p);
    add(std::vector<std::uint8_t>(entry.mask.begin(), entry.mask.end()));
  }
  return blocks;
}

std::vector<std::uint8_t> PackageWriter::EncodeIndex(const PackageSigningKey& key,
                                                     const std::vector<PackageBlock>& blocks) const {
  std::vector<std::uint8_t> out(kPackageMagic, kPackageMagic + 4);
  out.push_back(0);
  std::vector<std::uint8_t> cipher(key.blockSize);
  for (const auto& block : blocks) {
    const std::vector<std::uint8_t> message = block.message ? *block.message : PadPayload(block.payload, key.blockSize);
    if (message.size() != key.blockSize || !EncipherBlock(key, message.data(), cipher.data()))
      std::fill(cipher.begin(), cipher.end(), 0xFF);  // a block no key deciphers
    out.insert(out.end(), cipher.begin(), cipher.end());
  }
  return out;
}

std::vector<std::uint8_t> PackageWriter::Build(const PackageSigningKey& key) const { return Build(key, IndexBlocks()); }

std::vector<std::uint8_t> PackageWriter::Build(const PackageSigningKey& key,
                                               const std::vector<PackageBlock>& blocks) const {
  std::vector<std::uint8_t> out = EncodeIndex(key, blocks);
  const std::size_t dataStart = out.size();
  const std::vector<std::uint32_t> offsets = DataOffsets(dataStart);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto& entry = entries_[i];
    out.resize(dataStart + offsets[i], 0);
    std::vector<std::uint8_t> bytes = entry.bytes;
    // A disk entry is read whole, then cut or zero-padded to entry.size before masking, so each
    // file takes exactly its stated size.
    if (bytes.empty() && !entry.source.empty()) {
      std::ifstream in(entry.source, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    bytes.resize(entry.size);
    MaskBytes(bytes.data(), bytes.size(), 0, entry.mask);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

bool PackageWriter::Write(const std::filesystem::path& path, const PackageSigningKey& key, std::string& error,
                          const std::function<void(std::size_t, std::uint64_t)>& progress) const {
  if (!Validate(error)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = path.string() + ": cannot be created";
    return false;
  }
  const std::vector<std::uint8_t> index = EncodeIndex(key, IndexBlocks());
  out.write(reinterpret_cast<const char*>(index.data()), std::streamsize(index.size()));
  const std::vector<std::uint32_t> offsets = DataOffsets(index.size());
  std::vector<std::uint8_t> chunk(1 << 20);
  std::uint64_t written = 0;  // of the data area
  std::size_t files = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto& entry = entries_[i];
    static const char zeros[kDataAlignment] = {};
    out.write(zeros, std::streamsize(offsets[i] - written));
    written = offsets[i];
    // In-memory bytes are masked and written whole; disk files stream in 1 MiB chunks, masked at
    // their running position so the pattern carries across chunks.
    if (entry.source.empty()) {
      std::vector<std::uint8_t> bytes = entry.bytes;
      MaskBytes(bytes.data(), bytes.size(), 0, entry.mask);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    } else {
      std::ifstream in(entry.source, std::ios::binary);
      std::uint64_t done = 0;
      while (in && done < entry.size) {
        in.read(reinterpret_cast<char*>(chunk.data()),
                std::streamsize(std::min<std::uint64_t>(chunk.size(), entry.size - done)));
        const auto got = std::size_t(in.gcount());
        MaskBytes(chunk.data(), got, std::size_t(done), entry.mask);
        out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(got));
        done += got;
      }
      // A source that ends early fails the write; one that grew is read only up to entry.size.
      if (done != entry.size) {
        error = entry.source.string() + ": changed or became unreadable while packing";
        return false;
      }
    }
    written += entry.size;
    // progress receives the files done and the data-area bytes written so far, gaps included.
    if (progress) progress(++files, written);
  }
  out.flush();
  if (!out) {
    error = path.string() + ": write failed";
    return false;
  }
  return true;
}

// Reads the whole file, parses its index with a cipher made from key, and pairs each file record
// with its name by name hash; a file whose hash matches no listed name gets an empty name.
bool ListPackage(const std::filesystem::path& path, const PackageKey& key, PackageListing& listing,
                 std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path.string() + ": cannot be opened";
    return false;
  }
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  MemoryPackageSource source(bytes.data(), bytes.size());
  PackageCipher cipher(key);
  PackageIndex index;
  if (!ReadPackageIndex(source, cipher, index, error)) {
    error = path.string() + ": " + error;
    return false;
  }
  std::map<std::uint32_t, std::string> names;
  for (const auto& [dir, list] : index.directories)
    for (const auto& name : list) names.emplace(GetPathHash(name), name);
  listing.files.clear();
  for (const auto& e : index.files) {
    auto it = names.find(e.nameHash);
    listing.files.push_back(
        {it != names.end() ? it->second : std::string(), e.nameHash, e.contentHash, e.offset, e.size, e.mask});
  }
  return true;
}

}  // namespace QV4
