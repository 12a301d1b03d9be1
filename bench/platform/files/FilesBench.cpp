// Package speed: sequential reads against a plain file, name lookups in a
// large index, index loading, and index blocks deciphered per second.

#include "platform/files/FileReader.h"
#include "platform/files/PackageFileSystem.h"
#include "platform/files/PathHash.h"
#include "tools/qvpack/PackageWriter.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

using namespace QV4;

namespace fs = std::filesystem;

// Each read benchmark reads in 64 KiB chunks.
constexpr std::uint32_t kChunk = 64 * 1024;
// 100 << 20 is 104,857,600 bytes, exactly 100 of the 1 MiB blocks written below.
constexpr std::uint32_t kBigFile = 100u << 20;

// mkdtemp replaces the XXXXXX with a unique name on the first call only. The atexit handler calls
// ScratchDir again, which then returns that same directory, and removes it with everything the
// benchmarks wrote.
const fs::path& ScratchDir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "qvfiles-bench-XXXXXX").string();
    fs::path path = ::mkdtemp(pattern.data());
    std::atexit([] { fs::remove_all(ScratchDir()); });
    return path;
  }();
  return dir;
}

struct Keys {
  PackageKey publicKey;
  PackageSigningKey signingKey;
};

// A fresh key pair is generated once per process, so the index loading and block deciphering below
// pay the full cipher cost.
const Keys& RealKeys() {
  static const Keys keys = [] {
    const PackageKeyFile file = GeneratePackageKeyPair();
    return Keys{PackageKey{file.blockSize, file.exponent, file.modulus}, *MakeSigningKey(file)};
  }();
  return keys;
}

// Exponent 1: index blocks cost nothing, for benchmarks that are not about the cipher.
const Keys& IdentityKeys() {
  static const Keys keys{PackageKey{kPackageBlockSize, 1, PackageInteger(1) << 512},
                         PackageSigningKey{kPackageBlockSize, 1, PackageInteger(1) << 512}};
  return keys;
}

// The 100 MB plain file and a package holding the same bytes.
const PackageFileSystem& BigPackage() {
  // The plain file and the package are built on the first call only; later calls return the
  // already loaded set.
  static PackageFileSystem set;
  static const bool made = [] {
    const fs::path plain = ScratchDir() / "big.bin";
    {
      std::ofstream out(plain, std::ios::binary);
      std::vector<char> block(1 << 20);
      // The fixed seed gives the same bytes on every run.
      std::mt19937 random(1);
      for (auto& c : block) c = char(random());
      for (std::uint32_t i = 0; i < kBigFile / block.size(); ++i)
        out.write(block.data(), std::streamsize(block.size()));
    }
    PackageWriter writer;
    writer.AddDiskFile("data/big.bin", plain, kBigFile, 0);
    // A second entry made from the same file with its mask cleared, so the unmasked benchmark
    // reads identical bytes without the mask.
    writer.AddDiskFile("data/big_unmasked.bin", plain, kBigFile, 0).mask = {};
    std::string error;
    writer.Write(ScratchDir() / "big.dat", IdentityKeys().signingKey, error);
    return set.Load((ScratchDir() / "big.dat").string(), &IdentityKeys().publicKey);
  }();
  (void)made;
  return set;
}

void BM_ReadPlainFile(benchmark::State& state) {
  // Called so that big.bin exists; this benchmark reads it only as a plain file.
  BigPackage();
  std::vector<std::uint8_t> buffer(kChunk);
  for (auto _ : state) {
    // A new reader each iteration, so every iteration reads the whole file from its start.
    FileReader reader;
    reader.Open((ScratchDir() / "big.bin").c_str());
    while (reader.Read(buffer.data(), kChunk) && reader.LastCount() > 0) benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kBigFile);
}
BENCHMARK(BM_ReadPlainFile)->Unit(benchmark::kMillisecond);

void BM_ReadPackagedFile(benchmark::State& state) {
  const PackageFileSystem& set = BigPackage();
  std::vector<std::uint8_t> buffer(kChunk);
  for (auto _ : state) {
    PackageFileReader reader;
    reader.OpenFromPackage("data/big.bin", &set);
    while (reader.Read(buffer.data(), kChunk)) benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kBigFile);
}
BENCHMARK(BM_ReadPackagedFile)->Unit(benchmark::kMillisecond);

void BM_ReadPackagedUnmasked(benchmark::State& state) {
  const PackageFileSystem& set = BigPackage();
  std::vector<std::uint8_t> buffer(kChunk);
  for (auto _ : state) {
    PackageFileReader reader;
    reader.OpenFromPackage("data/big_unmasked.bin", &set);
    while (reader.Read(buffer.data(), kChunk)) benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kBigFile);
}
BENCHMARK(BM_ReadPackagedUnmasked)->Unit(benchmark::kMillisecond);

// Puts 100 files in each directory: 12345 gives data/files/123/file12345.bin.
std::string Name(int i) { return "data/files/" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".bin"; }

void WriteManyFiles(const fs::path& path, int count, const PackageSigningKey& key) {
  PackageWriter writer;
  // Each file holds one byte, its index mod 256.
  for (int i = 0; i < count; ++i) writer.AddFile(Name(i), {std::uint8_t(i)});
  std::string error;
  writer.Write(path, key, error);
}

void BM_LookupIn100000(benchmark::State& state) {
  static PackageFileSystem set;
  static const bool loaded = [] {
    WriteManyFiles(ScratchDir() / "many.dat", 100000, IdentityKeys().signingKey);
    return set.Load((ScratchDir() / "many.dat").string(), &IdentityKeys().publicKey);
  }();
  if (!loaded) state.SkipWithError("package did not load");
  std::vector<std::string> names;
  // Since 7919 shares no factor with 100000, the 1000 indices are all distinct and spread over the
  // index: i = 2 gives 15838.
  for (int i = 0; i < 1000; ++i) names.push_back(Name((i * 7919) % 100000));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(set.FindFileInfo(names[i]));
    // Cycles through the names in a fixed order.
    i = (i + 1) % names.size();
  }
}
BENCHMARK(BM_LookupIn100000);

void BM_LoadIndexOf10000(benchmark::State& state) {
  const fs::path path = ScratchDir() / "ten_thousand.dat";
  // Written once, with the real keys, and reused by later runs in the same process.
  if (!fs::exists(path)) WriteManyFiles(path, 10000, RealKeys().signingKey);
  for (auto _ : state) {
    // A new set each iteration, so every iteration loads and deciphers the whole index of 10,000
    // entries.
    PackageFileSystem set;
    if (!set.Load(path.string(), &RealKeys().publicKey)) state.SkipWithError("package did not load");
  }
}
BENCHMARK(BM_LoadIndexOf10000)->Unit(benchmark::kMillisecond);

void BM_DecipherBlock(benchmark::State& state) {
  // The 8 bytes are padded to one block and enciphered once, outside the loop, so the loop times
  // only the decryption with the public key.
  const std::vector<std::uint8_t> message = PadPayload({1, 2, 3, 4, 5, 6, 7, 8}, kPackageBlockSize);
  std::vector<std::uint8_t> block(kPackageBlockSize), out(kPackageBlockSize);
  EncipherBlock(RealKeys().signingKey, message.data(), block.data());
  PackageCipher cipher(RealKeys().publicKey);
  for (auto _ : state) benchmark::DoNotOptimize(cipher.DecryptBlock(block.data(), out.data()));
  // One item is one block deciphered.
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_DecipherBlock);

}  // namespace

BENCHMARK_MAIN();
