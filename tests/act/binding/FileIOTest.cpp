/*
 * Tests the act file streams. Covered here are the disk reader and writer from OpenFileForRead and
 * OpenFileForWrite, factories that replace the disk fallback, the length-prefixed strings of
 * MemoryFileIO, and how Seek, SkipBytes and SeekForwardTo treat moves past the end or backward.
 * Each disk test works in its own fresh temporary folder. TearDown deletes the folder and clears
 * the installed factories, so later tests open files from disk again.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/FileIO.h"
#include "act/binding/MemoryFileIO.h"
#include "tests/act/binding/BothWaysStream.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

class DiskStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qv_fileio_XXXXXX").string();
    // mkdtemp replaces the trailing X's inside the buffer it is given, so the edited string
    // becomes the folder path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    Act::InstallFileFactories(nullptr, nullptr);
  }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  void WriteFile(const std::string& name, const std::string& content) const {
    // Creating the parent folders lets tests write names with subfolders, such as
    // Data/Act/Title.ACT.
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }

  std::string ReadFile(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

TEST_F(DiskStreams, ReaderReadsExactlyAndFailsShortReads) {
  WriteFile("a.bin", "abcdef");
  Act::FileIOPtr r(Act::OpenFileForRead(PathOf("a.bin").c_str()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetSize(), 6u);
  char buf[8] = {};
  ASSERT_TRUE(r->Read(buf, 4));
  EXPECT_EQ(std::string(buf, 4), "abcd");
  // Reads are all or nothing: with two bytes left, a four-byte read fails rather than returning
  // part of the data.
  EXPECT_FALSE(r->Read(buf, 4)) << "only two bytes remain";
  EXPECT_FALSE(r->Read(buf, 1)) << "at the end";
  EXPECT_FALSE(r->Read(buf, 0)) << "a read of nothing is no read";
  EXPECT_FALSE(r->Write("x", 1));
}

TEST_F(DiskStreams, SeekCountsFromTheStreamStartAndMayPassItsEnd) {
  WriteFile("s.bin", "0123456789");
  Act::FileIOPtr r(Act::OpenFileForRead(PathOf("s.bin").c_str()));
  ASSERT_TRUE(r);
  // Each move starts at position 4; then one byte is read where the stream landed.
  struct Case {
    unsigned offset;
    int origin;
    uint32_t position;
    char next;  // 0: the read fails
  };
  // In {0xFFFFFFFE, 1}, 4 + 0xFFFFFFFE is 0x100000002. Its low 32 bits are 2, so Tell reports 2,
  // yet the read fails because the stream stands past its end.
  const Case cases[] = {
      {3, 0, 3, '3'},
      {2, 1, 6, '6'},
      {0, 1, 4, '4'},
      {0, 2, 10, 0},
      {0, 0, 0, '0'},
      // Past the end the stream moves there, and the next read fails rather than returning
      // bytes from the old place.
      {11, 0, 11, 0},
      {1, 2, 11, 0},
      {7, 1, 11, 0},
      // The offset is a distance forward: one meant as negative lands far past the end (the
      // position is told in its low 32 bits).
      {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0},
      {0xFFFFFFFEu, 1, 2, 0},
      // An unknown origin moves nothing.
      {7, 9, 4, '4'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin);
    ASSERT_EQ(r->Seek(4, 0), 4u);
    EXPECT_EQ(r->Seek(c.offset, c.origin), c.position);
    EXPECT_EQ(r->Tell(), c.position);
    char ch = 0;
    EXPECT_EQ(r->Read(&ch, 1), c.next != 0);
    // The byte is compared only when the case expects the read to succeed.
    if (c.next != 0) EXPECT_EQ(ch, c.next);
  }
  // From past the end, nothing remains and no skip goes anywhere; a seek back still reads.
  r->Seek(12, 0);
  EXPECT_EQ(r->Remaining(), 0u);
  EXPECT_FALSE(Act::SkipBytes(*r, 1));
  r->Seek(7, 0);
  char ch;
  ASSERT_TRUE(r->Read(&ch, 1));
  EXPECT_EQ(ch, '7');
  // After '7' is read at position 7, bytes 8 and 9 remain.
  EXPECT_EQ(r->Remaining(), 2u);
}

TEST_F(DiskStreams, WriterTruncatesAndWritesAll) {
  WriteFile("w.bin", "a much longer old content");
  Act::FileIOPtr w(Act::OpenFileForWrite(PathOf("w.bin").c_str()));
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->Write("new", 3));
  // On the writer a zero-length write succeeds, whereas the reader's zero-length Read returns
  // false.
  EXPECT_TRUE(w->Write("", 0));
  char buf[1];
  EXPECT_FALSE(w->Read(buf, 1));
  w->Close();
  EXPECT_FALSE(w->Write("x", 1)) << "closed";
  EXPECT_EQ(ReadFile("w.bin"), "new") << "no stale tail of the older file";
}

TEST_F(DiskStreams, PartialWriteIsAFailure) {
  // A file-size limit makes the system write only part of the bytes.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Act::FileIOPtr w(Act::OpenFileForWrite(PathOf("limited.bin").c_str()));
  const bool wrote = w && w->Write("0123456789abcdefghij", 20);
  // The limit and handler are restored before any ASSERT, because a failing ASSERT returns from
  // the test and would leave them set for the rest of the run.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(w);
  EXPECT_FALSE(wrote);
  EXPECT_EQ(ReadFile("limited.bin"), "0123456789");
}

TEST_F(DiskStreams, PathsTakeBackslashesAndAnyCase) {
  WriteFile("Data/Act/Title.ACT", "act!");
  // The file was created with mixed case and slashes; it is opened here with backslashes and all
  // lower case.
  const std::string windowsPath = dir_.string() + "\\data\\act\\title.act";
  Act::FileIOPtr r(Act::OpenFileForRead(windowsPath.c_str()));
  ASSERT_TRUE(r);
  char buf[4];
  ASSERT_TRUE(r->Read(buf, 4));
  EXPECT_EQ(std::string(buf, 4), "act!");

  // The writer finds the existing folder whatever its case.
  Act::FileIOPtr w(Act::OpenFileForWrite((dir_.string() + "/DATA/act/new.txt").c_str()));
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->Write("n", 1));
  // The writer is released before the file is read back through a separate ifstream.
  w.reset();
  EXPECT_EQ(ReadFile("Data/Act/new.txt"), "n");
}

TEST_F(DiskStreams, OpenFailures) {
  fs::create_directories(dir_ / "folder");
  EXPECT_EQ(Act::OpenFileForRead(PathOf("missing.bin").c_str()), nullptr);
  EXPECT_EQ(Act::OpenFileForRead(PathOf("folder").c_str()), nullptr);
  EXPECT_EQ(Act::OpenFileForRead(nullptr), nullptr);
  // The writer creates no missing folders; a missing folder makes the open fail.
  EXPECT_EQ(Act::OpenFileForWrite(PathOf("no/such/dir/x").c_str()), nullptr);
}

TEST_F(DiskStreams, GetInnerHandsOutTheHandleOnlyForItsType) {
  WriteFile("i.bin", "x");
  Act::FileIOPtr r(Act::OpenFileForRead(PathOf("i.bin").c_str()));
  ASSERT_TRUE(r);
  // out points at itself, so the check can show that a refused GetInner leaves it unchanged.
  void* out = &out;
  EXPECT_FALSE(r->GetInner(typeid(int), &out));
  EXPECT_EQ(out, &out) << "left alone";
  ASSERT_TRUE(r->GetInner(typeid(Act::file_handle), &out));
  EXPECT_TRUE(static_cast<Act::file_handle*>(out)->IsValid());
}

TEST_F(DiskStreams, InstalledFactoriesReplaceTheDiskFallback) {
  WriteFile("on_disk.bin", "disk");
  std::vector<std::string> asked;
  Act::InstallFileFactories(
      [&](const char* path) -> Act::IFileIO* {
        asked.push_back(path);
        if (std::string(path) != "packaged") return nullptr;
        return new Act::MemoryFileIO(Bytes{'p', 'k'});
      },
      [&](const char* path) -> Act::IFileIO* {
        asked.push_back(std::string("w:") + path);
        return new Act::MemoryFileIO();
      });

  Act::FileIOPtr packaged(Act::OpenFileForRead("packaged"));
  ASSERT_TRUE(packaged);
  EXPECT_EQ(packaged->GetSize(), 2u);
  EXPECT_EQ(Act::OpenFileForRead(PathOf("on_disk.bin").c_str()), nullptr)
      << "a file on disk but not known to the factory does not open";
  Act::FileIOPtr written(Act::OpenFileForWrite("out"));
  EXPECT_TRUE(written);
  // The recorded calls show that the refused disk path did reach the factory, in call order.
  EXPECT_EQ(asked, (std::vector<std::string>{"packaged", PathOf("on_disk.bin"), "w:out"}));
  EXPECT_TRUE(Act::GetFileReaderFactory());
  EXPECT_TRUE(Act::GetFileWriterFactory());

  Act::InstallFileFactories(nullptr, nullptr);
  // With both factories cleared, the same disk file opens again.
  Act::FileIOPtr fallback(Act::OpenFileForRead(PathOf("on_disk.bin").c_str()));
  EXPECT_TRUE(fallback);
}

TEST(StoredStrings, ReadString) {
  struct Case {
    const char* what;
    Bytes stored;
    bool ok;
    std::string value;  // "keep" stays when the read fails
    uint32_t position;
  };
  const Case cases[] = {
      {"plain", {3, 0, 0, 0, 'a', 'b', 'c'}, true, "abc", 7},
      {"empty consumes the length and fails", {0, 0, 0, 0, 'z'}, false, "keep", 4},
      {"zero byte ends the string", {3, 0, 0, 0, 'a', 0, 'c'}, true, "a", 7},
      {"length beyond the stream", {5, 0, 0, 0, 'a'}, false, "keep", 4},
      {"huge length is refused before allocating", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, false, "keep", 4},
      {"length cut", {2, 0}, false, "keep", 2},
  };
  for (const Case& c : cases) {
    Act::MemoryFileIO in(c.stored);
    std::string s = "keep";
    EXPECT_EQ(in.ReadString(s), c.ok) << c.what;
    EXPECT_EQ(s, c.value) << c.what;
    EXPECT_EQ(in.Tell(), c.position) << c.what;
  }
}

TEST(StoredStrings, WriteString) {
  // The length is stored as four little-endian bytes before the text. An empty string writes only
  // the length, and embedded zero bytes are written as they are.
  const std::pair<std::string, Bytes> cases[] = {
      {"abc", {3, 0, 0, 0, 'a', 'b', 'c'}},
      {"", {0, 0, 0, 0}},
      {std::string("a\0b", 3), {3, 0, 0, 0, 'a', 0, 'b'}},
  };
  for (const auto& [text, bytes] : cases) {
    Act::MemoryFileIO out;
    EXPECT_TRUE(out.WriteString(text));
    EXPECT_EQ(out.Bytes(), bytes);
  }
}

TEST(MemoryStream, ShortReadConsumesAndFails) {
  Act::MemoryFileIO m(Bytes{1, 2, 3});
  uint8_t buf[4] = {9, 9, 9, 9};
  // The short read still consumes the three available bytes, leaving the position at 3.
  EXPECT_FALSE(m.Read(buf, 4));
  EXPECT_EQ(m.Tell(), 3u);
  EXPECT_EQ(m.Remaining(), 0u);
  m.Seek(1, 0);
  EXPECT_TRUE(m.Write("xyz", 3));
  // Writing at position 1 overwrites bytes 1 and 2 and extends the stream by one byte.
  EXPECT_EQ(m.Bytes(), (Bytes{1, 'x', 'y', 'z'}));
  EXPECT_FALSE(m.Open("anything"));
  m.Close();
  EXPECT_FALSE(m.Read(buf, 1));
}

TEST(MemoryStream, SeeksStayInsideAndSkipsOnlyGoForward) {
  Act::MemoryFileIO m(Bytes(10, 0));
  EXPECT_EQ(m.Seek(4, 0), 4u);
  // A memory stream refuses moves past its end and returns the unchanged position 4; from 4, a
  // move of 6 reaches exactly the end at 10.
  EXPECT_EQ(m.Seek(7, 1), 4u) << "past the end";
  EXPECT_EQ(m.Seek(1, 2), 4u) << "past the end";
  EXPECT_EQ(m.Seek(6, 1), 10u);

  struct Case {
    const char* what;
    uint32_t from;
    uint64_t skip;
    bool ok;
    uint32_t at;
  } cases[] = {
      {"nothing", 3, 0, true, 3},
      {"within", 3, 5, true, 8},
      {"to the end", 3, 7, true, 10},
      {"past the end", 3, 8, false, 3},
      {"a distance meant as negative", 3, 0xFFFFFFFCu, false, 3},
      {"beyond 32 bits", 3, uint64_t{1} << 32, false, 3},
  };
  for (const Case& c : cases) {
    Act::MemoryFileIO plain(Bytes(10, 0));
    ActTest::BothWaysStream bothWays(Bytes(10, 0));
    for (Act::IFileIO* stream : {static_cast<Act::IFileIO*>(&plain), static_cast<Act::IFileIO*>(&bothWays)}) {
      stream->Seek(c.from, 0);
      EXPECT_EQ(Act::SkipBytes(*stream, c.skip), c.ok) << c.what;
      EXPECT_EQ(stream->Tell(), c.at) << c.what;
    }
  }
  // A stream that steps back where asked to skip is caught, whatever it reports as remaining.
  ActTest::BothWaysStream back(Bytes(10, 0));
  // From 8, moving forward to 9 succeeds. Moving to 2 would go back and moving to 11 would pass
  // the end, so both fail and the position stays 9.
  back.Seek(8, 0);
  EXPECT_TRUE(Act::SeekForwardTo(back, 9));
  EXPECT_FALSE(Act::SeekForwardTo(back, 2)) << "behind";
  EXPECT_FALSE(Act::SeekForwardTo(back, 11)) << "past the end";
  EXPECT_EQ(back.Tell(), 9u);
}

}  // namespace
