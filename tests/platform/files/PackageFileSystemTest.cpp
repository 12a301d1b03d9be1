/*
 * Tests loading signed packages into PackageFileSystem and reading their entries through
 * PackageFileReader. Each test builds an image with PackageWriter, signs it with the run's key and
 * loads it with the public key. Names are then looked up by path hash, ignoring case and separator
 * style. The tests check masked storage, reads and seeks bounded to one entry, stored and computed
 * content hashes, later packages shadowing earlier ones, and corrupt packages being refused
 * without changing the set. They also check name tables that fail to inflate, the index reader
 * over memory, start-up loading, and a sweep of damaged bytes.
 */
#include "FilesTestSupport.h"

#include "platform/files/FileReader.h"
#include "platform/files/PackageFileSystem.h"
#include "platform/files/PackageIndex.h"
#include "platform/files/PathHash.h"

#include <gtest/gtest.h>

#include <cstring>

namespace QV4 {
namespace {

using test::Bytes;
using test::Keys;
using test::Pattern;

std::vector<std::uint8_t> ReadAll(PackageFileReader& reader) {
  // Asks for 10 bytes more than the entry holds, so a read that ran past the entry's end would
  // show. The buffer is then cut to LastCount.
  std::vector<std::uint8_t> out(reader.GetSize() + 10);
  reader.Read(out.data(), std::uint32_t(out.size()));
  out.resize(reader.LastCount());
  return out;
}

std::vector<std::uint8_t> ReadEntry(const PackageFileSystem& set, const std::string& name) {
  PackageFileReader reader;
  // EXPECT rather than ASSERT: a missing name is reported, and the read that follows yields an
  // empty vector.
  EXPECT_TRUE(reader.OpenFromPackage(name, &set)) << name;
  return ReadAll(reader);
}

class PackageFileSystemTest : public ::testing::Test {
 protected:
  // Signs the image with the test key. WriteBytes writes raw bytes unsigned, for hand-damaged
  // images.
  std::string Write(const std::string& name, const PackageWriter& writer) {
    const std::string path = dir_ / name;
    test::WritePackage(path, writer);
    return path;
  }
  std::string WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir_ / name;
    test::WriteFile(path, bytes);
    return path;
  }
  bool Load(PackageFileSystem& set, const std::string& path) { return set.Load(path, &Keys().publicKey); }

  test::TempDir dir_;
};

TEST_F(PackageFileSystemTest, RoundTripThroughMasks) {
  PackageWriter writer;
  const auto boot = Bytes("VERSION <- \"1.0\";\n");
  const auto big = Pattern(1000);
  writer.AddFile("data/script/boot.nut", boot);
  writer.AddFile("data/image/big.bin", big);
  writer.AddFile("data/empty.txt", {});
  for (const auto& e : writer.Entries())
    ASSERT_NE(e.mask, (std::array<std::uint8_t, 16>{})) << "fixtures must mask their bytes";
  PackageFileSystem set;
  ASSERT_TRUE(Load(set, Write("p.dat", writer))) << set.LastError();

  EXPECT_EQ(ReadEntry(set, "data/script/boot.nut"), boot);
  // The same entry must be found from upper case with backslashes and from a leading "./".
  EXPECT_EQ(ReadEntry(set, "DATA\\Script\\Boot.nut"), boot);
  EXPECT_EQ(ReadEntry(set, "./data/image/big.bin"), big);
  EXPECT_EQ(ReadEntry(set, "data/empty.txt"), std::vector<std::uint8_t>{});

  const PackageFileInfo* info = set.FindFileInfo("data/script/boot.nut");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->nameHash, 0x5CF86515u);
  EXPECT_EQ(info->contentHash, Fnv1Hash(boot));
  EXPECT_EQ(info->size, boot.size());
  // GetPackagePath maps a record back to the package file it came from.
  EXPECT_EQ(set.GetPackagePath(*info), dir_ / "p.dat");
  // The stored bytes really are masked.
  const auto raw = test::ReadFile(dir_ / "p.dat");
  // info->offset indexes the raw package file directly, so it is a position in the whole file.
  EXPECT_NE(std::memcmp(raw.data() + info->offset, boot.data(), boot.size()), 0);
}

TEST_F(PackageFileSystemTest, ReadsAtEveryMaskPhase) {
  PackageWriter writer;
  const auto plain = Pattern(100, 9);
  auto& entry = writer.AddFile("f.bin", plain);
  // Mask bytes 0x11, 0x22 … 0xFF, and 0x110 truncated to 0x10 for the last. Each one differs, so a
  // read that used the wrong phase of the 16-byte period would give wrong bytes.
  for (int i = 0; i < 16; ++i) entry.mask[i] = std::uint8_t(0x11 * (i + 1));
  PackageFileSystem set;
  ASSERT_TRUE(Load(set, Write("p.dat", writer)));

  struct Case {
    std::uint32_t position, count;
  };
  // Odd counts, 2-byte tails, spans over the 16-byte period, reads that end
  // at the entry's end.
  const Case cases[] = {{0, 1},  {14, 7}, {15, 2},  {16, 1}, {17, 1}, {3, 16},
                        {5, 35}, {13, 3}, {31, 33}, {96, 4}, {0, 100}};
  PackageFileReader reader;
  ASSERT_TRUE(reader.OpenFromPackage("f.bin", &set));
  for (const auto& c : cases) {
    // Each case seeks to an absolute position in the entry, reads exactly count bytes, and must
    // advance Tell by that count.
    ASSERT_EQ(reader.Seek(c.position, kSeekBegin), c.position);
    std::vector<std::uint8_t> got(c.count);
    ASSERT_TRUE(reader.Read(got.data(), c.count));
    EXPECT_EQ(reader.LastCount(), c.count);
    EXPECT_EQ(got, std::vector<std::uint8_t>(plain.begin() + c.position, plain.begin() + c.position + c.count))
        << "at " << c.position << " for " << c.count;
    EXPECT_EQ(reader.Tell(), c.position + c.count);
  }
}

TEST_F(PackageFileSystemTest, ReadsAndSeeksStayInsideTheEntry) {
  PackageWriter writer;
  const auto first = Pattern(40, 1);
  const auto second = Pattern(40, 2);
  writer.AddFile("a.bin", first);
  writer.AddFile("b.bin", second);  // lies right after a.bin
  PackageFileSystem set;
  ASSERT_TRUE(Load(set, Write("p.dat", writer)));

  PackageFileReader reader;
  ASSERT_TRUE(reader.OpenFromPackage("a.bin", &set));
  EXPECT_EQ(reader.GetSize(), 40u);
  EXPECT_EQ(reader.GetNameHash(), GetPathHash("a.bin"));
  // A read over the end stops at it.
  EXPECT_EQ(reader.Seek(30, kSeekBegin), 30);
  std::vector<std::uint8_t> buffer(64, 0xEE);
  EXPECT_TRUE(reader.Read(buffer.data(), 64));
  EXPECT_EQ(reader.LastCount(), 10u);
  EXPECT_TRUE(std::equal(first.begin() + 30, first.end(), buffer.begin()));
  EXPECT_EQ(buffer[10], 0xEE) << "bytes past the delivered count are left alone";
  EXPECT_EQ(reader.Tell(), 40u);
  // At the end, Read returns false and sets LastCount to 0.
  EXPECT_FALSE(reader.Read(buffer.data(), 1));
  EXPECT_EQ(reader.LastCount(), 0u);

  // Seeks are entry-relative, and a target outside 0..size is refused.
  struct SeekCase {
    std::int64_t distance;
    int origin;
    std::int64_t result;
    std::uint32_t tell;
  };
  // Traced in order from 0: +5 gives 5, −2 gives 3, end gives 40, end − 40 gives 0. Then 41 from
  // the start, −1 from 0, and end + 1 each return −1, as does unknown origin 7. A refused seek
  // leaves the position at 0.
  const SeekCase seeks[] = {
      {0, kSeekBegin, 0, 0},     {5, kSeekCurrent, 5, 5}, {-2, kSeekCurrent, 3, 3},
      {0, kSeekEnd, 40, 40},     {-40, kSeekEnd, 0, 0},   {41, kSeekBegin, -1, 0},
      {-1, kSeekCurrent, -1, 0}, {1, kSeekEnd, -1, 0},    {0, 7, -1, 0},
  };
  for (const auto& s : seeks) {
    EXPECT_EQ(reader.Seek(s.distance, s.origin), s.result) << s.distance << "/" << s.origin;
    EXPECT_EQ(reader.Tell(), s.tell) << s.distance << "/" << s.origin;
  }
}

TEST_F(PackageFileSystemTest, ContentHashStoredOrComputed) {
  PackageWriter writer;
  const auto stored = Pattern(300, 4);
  const auto computed = Pattern(70000, 5);  // over one hashing chunk
  writer.AddFile("stored.bin", stored);
  // A zero stored hash makes GetHash compute the hash by reading the whole plain entry.
  writer.AddFile("computed.bin", computed).contentHash = 0;
  PackageFileSystem set;
  ASSERT_TRUE(Load(set, Write("p.dat", writer)));

  PackageFileReader reader;
  ASSERT_TRUE(reader.OpenFromPackage("computed.bin", &set));
  ASSERT_EQ(reader.Seek(123, kSeekBegin), 123);
  EXPECT_EQ(reader.GetHash(), Fnv1Hash(computed)) << "hashes the plain bytes";
  // The computation must not move the reader, which was at 123.
  EXPECT_EQ(reader.Tell(), 123u) << "keeps the position";
  ASSERT_TRUE(reader.OpenFromPackage("stored.bin", &set));
  EXPECT_EQ(reader.GetHash(), Fnv1Hash(stored));

  // GetFileHash uses the set installed globally. It is reset to null because the local set is
  // destroyed at the end of the test.
  SetPackageFileSystem(&set);
  EXPECT_EQ(GetFileHash("computed.bin"), Fnv1Hash(computed));
  // A name with no entry hashes to 0.
  EXPECT_EQ(GetFileHash("missing.bin"), 0u);
  SetPackageFileSystem(nullptr);
}

TEST_F(PackageFileSystemTest, NamesMissingFromThePackagesAreNotTakenFromDisk) {
  PackageWriter writer;
  writer.AddFile("in.txt", Bytes("packed"));
  PackageFileSystem set;
  ASSERT_TRUE(Load(set, Write("p.dat", writer)));
  const std::string diskOnly = WriteBytes("disk.txt", Bytes("disk"));
  PackageFileReader reader;
  // With a set, a name missing from the packages fails even though the file exists on disk.
  EXPECT_FALSE(reader.OpenFromPackage(diskOnly, &set));
  EXPECT_FALSE(reader.IsOpen());
  // Without a set the same path is a disk file with no mask.
  ASSERT_TRUE(reader.OpenFromPackage(diskOnly, nullptr));
  EXPECT_EQ(ReadAll(reader), Bytes("disk"));
  EXPECT_EQ(reader.GetHash(), Fnv1Hash(Bytes("disk")));
  // A disk file's name hash comes from GetFileNameHash on the path as given.
  EXPECT_EQ(reader.GetNameHash(), GetFileNameHash(diskOnly));
}

TEST_F(PackageFileSystemTest, LaterPackageShadowsEarlier) {
  PackageWriter base, patch;
  base.AddFile("data/script/boot.nut", Bytes("old"));
  base.AddFile("data/script/only_base.nut", Bytes("base"));
  patch.AddFile("data/script/boot.nut", Bytes("new!"));
  patch.AddFile("data/script/only_patch.nut", Bytes("patch"));
  PackageFileSystem set;
  const std::string basePath = Write("lumie_t.dat", base), patchPath = Write("lumie_t_a.dat", patch);
  ASSERT_TRUE(Load(set, basePath));
  // The second Load adds the patch package after the base. Its boot.nut replaces the base's record
  // while only_base.nut remains.
  ASSERT_TRUE(Load(set, patchPath));
  EXPECT_EQ(set.PackageCount(), 2u);

  EXPECT_EQ(ReadEntry(set, "data/script/boot.nut"), Bytes("new!"));
  EXPECT_EQ(set.GetPackagePath(*set.FindFileInfo("data/script/boot.nut")), patchPath);
  EXPECT_EQ(ReadEntry(set, "data/script/only_base.nut"), Bytes("base"));
  EXPECT_EQ(set.GetPackagePath(*set.FindFileInfo("data/script/only_base.nut")), basePath);
  // Three distinct names: boot.nut is counted once.
  EXPECT_EQ(set.Files().size(), 3u);

  // The directory lists the names of both packages, each once.
  PackageFileSystem::NameRange range;
  ASSERT_TRUE(set.FindDirectory(range, "data/script"));
  std::vector<std::string> names(range.first, range.last);
  // Sorted, because the order of names across the two packages is not asserted.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"data/script/boot.nut", "data/script/only_base.nut",
                                             "data/script/only_patch.nut"}));
}

TEST_F(PackageFileSystemTest, LastRecordOfAHashWinsInsideOnePackage) {
  PackageWriter writer;
  writer.AddFile("dup.txt", Bytes("first"));
  writer.AddFile("other.txt", Bytes("x"));
  // "DUP.txt" hashes the same as "dup.txt" because case is ignored. Marking it not listed keeps
  // the second name out of the directories.
  writer.AddFile("DUP.txt", Bytes("second")).listed = false;
  std::string error;
  EXPECT_FALSE(writer.Validate(error)) << "the packer itself refuses such a package";
  PackageFileSystem set;
  ASSERT_TRUE(Load(set, Write("p.dat", writer)));
  // Load accepts the package anyway, and the later record answers the lookup.
  EXPECT_EQ(ReadEntry(set, "dup.txt"), Bytes("second"));
}

TEST_F(PackageFileSystemTest, PackageWithoutDirectories) {
  PackageWriter writer;
  for (auto& e : {"a.txt", "b/c.txt"}) writer.AddFile(e, Bytes(e)).listed = false;
  const auto blocks = writer.IndexBlocks();
  // With nothing listed the index is the D and F blocks plus three record blocks for each of the
  // two files.
  ASSERT_EQ(blocks.size(), 2u + 3 * 2) << "no name table header and no name blocks";
  PackageFileSystem set;
  ASSERT_TRUE(Load(set, Write("p.dat", writer)));
  EXPECT_EQ(ReadEntry(set, "b/c.txt"), Bytes("b/c.txt"));
  // The data area starts right after the eight blocks; the packer puts the
  // first file on the next 64-byte boundary.
  const std::uint32_t dataStart = 5u + 64u * (2 + 3 * 2);
  // Record offsets count from the end of the index and the loaded offset adds it back: 517 + 59 =
  // 576 = 9 × 64.
  EXPECT_EQ(set.FindFileInfo("a.txt")->offset, dataStart + 59);
  PackageFileSystem::NameRange range;
  // No directory records were written, so no folder can be found.
  EXPECT_FALSE(set.FindDirectory(range, "b"));
}

TEST_F(PackageFileSystemTest, SetRelativePathHashes) {
  PackageWriter writer;
  writer.AddFile("data/x.txt", Bytes("x"));
  test::WritePackage(dir_ / "sub/p.dat", writer);
  // The package is loaded by a relative path from the temporary folder, so the "sub/" prefix is
  // known to the set.
  test::ScopedCurrentDir cwd(dir_.Path());
  PackageFileSystem set;
  ASSERT_TRUE(Load(set, "sub/p.dat"));
  const std::uint32_t hash = GetPathHash("data/x.txt");
  // The package folder's prefix is dropped: "sub/" from relative paths of the
  // string form, the whole folder from absolute paths.
  EXPECT_EQ(set.GetPathHash(std::string("sub/data/x.txt")), hash);
  EXPECT_EQ(set.GetPathHash(std::string("./sub/data/x.txt")), hash);
  EXPECT_EQ(set.GetPathHash(".\\sub\\data\\x.txt"), hash);
  EXPECT_EQ(set.GetPathHash((dir_.Path() / "sub/data/x.txt").string()), hash);
  EXPECT_EQ(set.GetPathHash((dir_.Path() / "sub/data/x.txt").string().c_str()), hash);
  EXPECT_EQ(set.GetPathHash("data/x.txt"), hash) << "the characters form takes other paths as they are";
  // The empty string and the one-letter "s" both hash to 0.
  EXPECT_EQ(set.GetPathHash(""), 0u);
  EXPECT_EQ(set.GetPathHash(std::string("s")), 0u);
  // The directory form drops the same prefix, so ".\sub\data" hashes like "data".
  EXPECT_EQ(set.GetDirectoryHash(".\\sub\\data"), GetDirectoryHash("data"));
}

// Corrupt packages: each is refused with a reason and leaves the set as it was.
TEST_F(PackageFileSystemTest, CorruptPackagesAreRefused) {
  PackageWriter good;
  good.AddFile("data/a.txt", Pattern(100));
  good.AddFile("data/b.txt", Pattern(50));
  const auto blocks = good.IndexBlocks();
  const auto image = good.Build(Keys().signingKey);
  // Block order: D, 1 directory record, header, name blocks..., F, 3 x 2 file records.
  const std::size_t countF = blocks.size() - 7;
  const std::size_t firstFile = countF + 1;

  // Replaces one index block and builds again with the signing key, so each damaged image still
  // carries valid padding except where badPadding is used.
  auto withBlock = [&](std::size_t index, PackageBlock block) {
    auto copy = blocks;
    copy[index] = std::move(block);
    return good.Build(Keys().signingKey, copy);
  };
  // Packs each word little-endian into a block payload.
  auto payload = [](std::initializer_list<std::uint32_t> words) {
    PackageBlock b;
    for (std::uint32_t w : words)
      for (int i = 0; i < 4; ++i) b.payload.push_back(std::uint8_t(w >> (8 * i)));
    return b;
  };
  auto badPadding = [] {
    PackageBlock b;
    b.message = PadPayload({1, 0, 0, 0}, kPackageBlockSize);
    (*b.message)[2 + 7] = 0;  // only seven 0xFF bytes
    return b;
  };
  auto cut = [&](std::size_t n) { return std::vector<std::uint8_t>(image.begin(), image.begin() + std::ptrdiff_t(n)); };
  std::vector<std::uint8_t> wrongMagic = image;
  // Index 3 lies in the first four bytes, which "magic only" keeps on their own.
  wrongMagic[3] = 'X';

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // The blocks start after a 5-byte prefix.
  const std::size_t indexEnd = 5 + 64 * blocks.size();
  // The last file's record and how much of the file lies from its offset on.
  std::uint32_t lastFileOffset;
  // The second file's first record holds its size in bytes 0 to 3 and its offset in bytes 4 to 7.
  std::memcpy(&lastFileOffset, blocks[firstFile + 3].payload.data() + 4, 4);
  const auto lastFileRoom = std::uint32_t(image.size() - indexEnd - lastFileOffset);
  // b.txt is 50 bytes and is stored last, so the room from its offset to the end of the image is
  // exactly 50.
  ASSERT_EQ(lastFileRoom, 50u);
  const Case cases[] = {
      {"empty file", {}},
      {"magic only", cut(4)},
      {"wrong magic", wrongMagic},
      {"cut inside the first block", cut(40)},
      {"cut inside the file records", cut(indexEnd - 10)},
      {"cut inside the data", cut(indexEnd + 120)},
      {"bad padding in a file record", withBlock(firstFile + 2, badPadding())},
      {"directory count beyond the file", withBlock(0, payload({0x10000000}))},
      {"name blocks beyond the file", withBlock(2, payload({10, 10, 0x7FFFFFFF}))},
      {"file count zero", withBlock(countF, payload({0}))},
      {"file count beyond the file", withBlock(countF, payload({0x01000000}))},
      {"offset outside the file", withBlock(firstFile, payload({100, 0x7FFFFF00}))},
      {"size outside the file", withBlock(firstFile, payload({0xFFFFFFF0, 0}))},
      {"end just past the file", withBlock(firstFile + 3, payload({lastFileRoom + 1, lastFileOffset}))},
      {"record too short for its fields", withBlock(firstFile + 1, payload({GetPathHash("data/a.txt")}))},
      {"mask record too short", withBlock(firstFile + 2, payload({1, 2, 3}))},
  };

  PackageFileSystem set;
  PackageWriter base;
  base.AddFile("data/a.txt", Bytes("base"));
  // The base package must survive every refused load: one package, one file and one name in data.
  ASSERT_TRUE(Load(set, Write("base.dat", base)));
  for (const auto& c : cases) {
    EXPECT_FALSE(Load(set, WriteBytes("bad.dat", c.bytes))) << c.what;
    EXPECT_FALSE(set.LastError().empty()) << c.what;
    EXPECT_EQ(set.PackageCount(), 1u) << c.what;
    EXPECT_EQ(set.Files().size(), 1u) << c.what;
    EXPECT_EQ(ReadEntry(set, "data/a.txt"), Bytes("base")) << c.what;
    PackageFileSystem::NameRange range;
    ASSERT_TRUE(set.FindDirectory(range, "data")) << c.what;
    EXPECT_EQ(range.last - range.first, 1) << c.what;
  }
  // The unbroken image loads, so every refusal above came from its damage.
  EXPECT_TRUE(Load(set, WriteBytes("good.dat", image))) << set.LastError();
  // A missing path, a null path and a folder must each be refused as well.
  EXPECT_FALSE(Load(set, dir_ / "missing.dat"));
  EXPECT_FALSE(set.Load(static_cast<const char*>(nullptr), &Keys().publicKey));
  EXPECT_FALSE(Load(set, dir_.Path().string())) << "a folder is no package";
}

TEST_F(PackageFileSystemTest, WrongKeyIsRefused) {
  PackageWriter writer;
  writer.AddFile("a.txt", Bytes("a"));
  const std::string path = Write("p.dat", writer);
  const PackageKeyFile other = GeneratePackageKeyPair();
  PackageKey otherKey{other.blockSize, other.exponent, other.modulus};
  PackageFileSystem set;
  // Deciphering with another key's modulus fails, and nothing is added to the set.
  EXPECT_FALSE(set.Load(path, &otherKey));
  EXPECT_EQ(set.PackageCount(), 0u);
}

TEST_F(PackageFileSystemTest, DamagedNameTableStillServesFiles) {
  PackageWriter writer;
  writer.AddFile("data/a.txt", Bytes("aaa"));
  writer.AddFile("data/b.txt", Bytes("bbb"));
  auto blocks = writer.IndexBlocks();
  // Blocks: D, record, header, name block(s), F, files. Spoil the zlib stream.
  for (auto& b : blocks[3].payload) b ^= 0x5A;
  test::WriteFile(dir_ / "p.dat", writer.Build(Keys().signingKey, blocks));
  PackageFileSystem set;
  ASSERT_TRUE(Load(set, dir_ / "p.dat")) << set.LastError();
  EXPECT_EQ(ReadEntry(set, "data/b.txt"), Bytes("bbb"));
  PackageFileSystem::NameRange range;
  // FindDirectory may fail here, and either result is accepted. If it succeeds, the range must be
  // empty.
  if (set.FindDirectory(range, "data")) {
    EXPECT_EQ(range.first, range.last) << "no names from a table that did not inflate";
  }

  // A header that claims more packed bytes than the blocks carry.
  blocks = writer.IndexBlocks();
  blocks[2].payload[0] = 0xFF;
  blocks[2].payload[1] = 0xFF;
  test::WriteFile(dir_ / "q.dat", writer.Build(Keys().signingKey, blocks));
  PackageFileSystem other;
  ASSERT_TRUE(Load(other, dir_ / "q.dat")) << other.LastError();
  EXPECT_EQ(ReadEntry(other, "data/a.txt"), Bytes("aaa"));
}

TEST_F(PackageFileSystemTest, IndexReaderOverMemory) {
  PackageWriter writer;
  writer.AddFile("data/a.txt", Bytes("aaa"));
  writer.AddFile("data/sub/b.txt", Bytes("bbb"));
  writer.AddFile("top.txt", Bytes("t"));
  const auto image = writer.Build(Keys().signingKey);
  // ReadPackageIndex runs on an in-memory image with no package file.
  MemoryPackageSource source(image.data(), image.size());
  PackageCipher cipher(Keys().publicKey);
  PackageIndex index;
  std::string error;
  ASSERT_TRUE(ReadPackageIndex(source, cipher, index, error)) << error;
  EXPECT_TRUE(index.namesComplete);
  ASSERT_EQ(index.files.size(), 3u);
  EXPECT_EQ(index.directories.size(), 3u) << "data, data/sub and the top folder";
  for (const auto& [hash, names] : index.directories)
    for (const auto& name : names) {
      // A name's folder is everything before its last '/', or the empty string for top.txt.
      const std::string dir = name.find('/') == std::string::npos ? "" : name.substr(0, name.rfind('/'));
      // Each name must sit under the hash of its own folder.
      EXPECT_EQ(hash, GetDirectoryHash(dir)) << name;
    }
}

TEST(GamePackages, StartUpLoadsRequiredAndOptionalPackages) {
  // The start-up packages use the program's key, so they are written with
  // the private half configured for this build.
  const auto keyText = test::ReadFile(QV_TEST_PRIVATE_KEY);
  const auto keyFile = ParsePackageKeyFile(std::string(keyText.begin(), keyText.end()));
  ASSERT_TRUE(keyFile);
  const PackageSigningKey key = *MakeSigningKey(*keyFile);

  test::TempDir dir;
  // The start-up packages are looked up by relative names, so the current folder is the empty
  // temporary folder.
  test::ScopedCurrentDir cwd(dir.Path());
  PackageWriter main, patch;
  main.AddFile("data/script/boot.nut", Bytes("main"));
  patch.AddFile("data/script/boot.nut", Bytes("patch"));

  {
    PackageFileSystem set;
    EXPECT_FALSE(LoadGamePackages(set)) << "lumie_t.dat is required";
    EXPECT_STREQ(kMainPackageFailureMessage, "ゲームスレッドの起動に失敗");
  }
  test::WriteFile("lumie_t.dat", main.Build(key));
  {
    PackageFileSystem set;
    ASSERT_TRUE(LoadGamePackages(set));
    EXPECT_EQ(set.PackageCount(), 1u) << "missing optional packages are no error";
  }
  test::WriteFile("lumie_t_b.dat", patch.Build(key));
  // A 7-byte file that cannot hold even one index block.
  test::WriteFile("lumie_t_a.dat", {'Q', 'V', 'P', 'K', 0, 1, 2});
  {
    PackageFileSystem set;
    ASSERT_TRUE(LoadGamePackages(set));
    // The main package and the b package load and the damaged a package is skipped. The read that
    // follows gets the b package's content, so b's record replaced main's.
    EXPECT_EQ(set.PackageCount(), 2u) << "a broken optional package is skipped";
    SetPackageFileSystem(&set);
    PackageFileReader reader;
    ASSERT_TRUE(reader.OpenFromPackage("data/script/boot.nut", GetPackageFileSystem()));
    EXPECT_EQ(ReadAll(reader), Bytes("patch"));
    SetPackageFileSystem(nullptr);
  }
  // Loading with no key given uses the program's key.
  PackageFileSystem set;
  // Works because the main package was signed with the private half of the program key.
  EXPECT_TRUE(set.Load("lumie_t.dat"));
}

}  // namespace
}  // namespace QV4

namespace QV4 {
namespace {

// Every single-byte change and every truncation of a package, read with the
// identity key so the changes reach counts, sizes, offsets and the name table
// directly: each is either refused or gives entries inside the file.
TEST(PackageIndexSweep, DamagedBytesNeverEscapeTheFile) {
  // Exponent 1 with modulus 2^512 turns any 64-byte number into itself. Damaged bytes therefore
  // reach the padding and fields unchanged instead of turning into random blocks.
  const PackageKey identity{kPackageBlockSize, 1, PackageInteger(1) << 512};
  const PackageSigningKey identitySigning{kPackageBlockSize, 1, PackageInteger(1) << 512};
  PackageWriter writer;
  writer.AddFile("data/script/boot.nut", Bytes("VERSION <- 1;"));
  writer.AddFile("data/image/a.png", Pattern(70));
  writer.AddFile("top.txt", Bytes("t"));
  const auto image = writer.Build(identitySigning);
  // Only bytes up to the end of the index are flipped. The data area does not feed the index.
  const std::size_t indexEnd = 5 + 64 * writer.IndexBlocks().size();

  auto check = [&](const std::vector<std::uint8_t>& bytes, const std::string& what) {
    MemoryPackageSource source(bytes.data(), bytes.size());
    PackageCipher cipher(identity);
    PackageIndex index;
    std::string error;
    if (!ReadPackageIndex(source, cipher, index, error)) {
      EXPECT_FALSE(error.empty()) << what;
      return;
    }
    // The sum is taken in 64 bits so that offset + size cannot wrap around and pass the check.
    for (const auto& e : index.files) ASSERT_LE(std::uint64_t(e.offset) + e.size, bytes.size()) << what;
  };
  check(image, "unchanged");
  for (std::size_t at = 0; at < indexEnd; ++at)
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      auto bytes = image;
      bytes[at] ^= flip;
      check(bytes, "byte " + std::to_string(at) + " ^ " + std::to_string(flip));
    }
  // Covers every length from 0 up to one byte short of the full image.
  for (std::size_t length = 0; length < image.size(); ++length)
    check(std::vector<std::uint8_t>(image.begin(), image.begin() + std::ptrdiff_t(length)),
          "cut at " + std::to_string(length));
}

}  // namespace
}  // namespace QV4
