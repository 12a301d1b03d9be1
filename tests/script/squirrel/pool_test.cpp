// The VM's small-block cache: reuse by size class, its byte bound, blocks freed on another thread
// than the one that made them, VM objects going through it, and poisoning under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "script/squirrel/sqpool.h"
#include "script/squirrel/squirrel.h"

#if defined(__SANITIZE_ADDRESS__)
#define POOL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_TEST_ASAN 1
#endif
#endif
#ifdef POOL_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Caching on for the test's thread (sanitizer builds keep it off by default), empty before and
// after.
class Pool : public ::testing::Test {
 protected:
  void SetUp() override {
    was_ = sqpool::ForceCaching(true);
    sqpool::Trim();
  }
  void TearDown() override {
    sqpool::Trim();
    sqpool::ForceCaching(was_);
  }

 private:
  bool was_ = false;
};

TEST_F(Pool, FreedBlocksServeLaterRequestsOfTheirSizeClassOnly) {
  struct Case {
    size_t freed, asked;
    bool reused;
  };
  const Case cases[] = {
      {40, 40, true},  {33, 48, true},     {48, 33, true},      {16, 1, true},       {48, 49, false},
      {64, 32, false}, {1024, 1009, true}, {1025, 1025, false}, {4096, 4096, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.freed << " then " << c.asked);
    void* first = sqpool::Allocate(c.freed);
    std::memset(first, 0xAB, c.freed);  // the whole requested size is usable
    sqpool::Free(first, c.freed);
    EXPECT_EQ(sqpool::CachedBlocks(), c.freed <= sqpool::kMaxSize ? 1u : 0u);
    void* second = sqpool::Allocate(c.asked);
    std::memset(second, 0xCD, c.asked);
    // (A block too large to cache went back to malloc, which may hand it out again.)
    if (c.freed <= sqpool::kMaxSize) {
      EXPECT_EQ(second == first, c.reused);
    }
    sqpool::Free(second, c.asked);
    sqpool::Trim();
    EXPECT_EQ(sqpool::CachedBlocks(), 0u);
    EXPECT_EQ(sqpool::CachedBytes(), 0u);
  }
}

TEST_F(Pool, TheCacheIsBoundedInBytesAndReusesLastFreedFirst) {
  const size_t size = sqpool::kMaxSize;
  const size_t room = sqpool::kThreadCacheBytes / size;
  std::vector<void*> blocks;
  for (size_t i = 0; i < room + 10; ++i) blocks.push_back(sqpool::Allocate(size));
  for (void* p : blocks) sqpool::Free(p, size);
  EXPECT_EQ(sqpool::CachedBlocks(), room);
  EXPECT_EQ(sqpool::CachedBytes(), room * size);
  // The most recently cached block comes back first (it is the warmest).
  void* again = sqpool::Allocate(size);
  EXPECT_EQ(again, blocks[room - 1]);
  sqpool::Free(again, size);
}

TEST_F(Pool, BlocksFreedOnAnotherThreadJoinThatThreadsCacheAndLeaveWithIt) {
  // Made here, freed by a worker that also allocates and frees its own, while this thread keeps
  // allocating: each thread's lists are its own.
  constexpr int kCount = 2000;
  std::vector<void*> made;
  for (int i = 0; i < kCount; ++i) made.push_back(sqpool::Allocate(32 + (i % 4) * 16));
  size_t workerCached = 0;
  std::thread worker([&] {
    sqpool::ForceCaching(true);
    for (int i = 0; i < kCount; ++i) sqpool::Free(made[size_t(i)], 32 + (i % 4) * 16);
    for (int i = 0; i < kCount; ++i) sqpool::Free(sqpool::Allocate(80), 80);
    workerCached = sqpool::CachedBlocks();
  });
  std::vector<void*> mine;
  for (int i = 0; i < kCount; ++i) mine.push_back(sqpool::Allocate(32));
  for (void* p : mine) sqpool::Free(p, 32);
  worker.join();
  EXPECT_EQ(workerCached, size_t(kCount));  // its exit then returned them to malloc
  EXPECT_EQ(sqpool::CachedBlocks(), size_t(kCount));
}

TEST_F(Pool, TheVmsInstancesComeFromTheCache) {
  HSQUIRRELVM v = sq_open(1024);
  const char* text =
      "class C { a = 1; b = 2; } local keep = []; "
      "for (local i = 0; i < 200; i++) keep.append({ x = C(), y = i, z = [i] }); keep = null;";
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, text, SQInteger(std::strlen(text)), "t", SQTrue)));
  sq_pushroottable(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue)));
  sq_pop(v, 1);
  const size_t cached = sqpool::CachedBlocks();
  EXPECT_GE(cached, 200u);  // an instance (with its fields) per entry
  // Running it again takes what the first run left.
  sq_compilebuffer(v, text, SQInteger(std::strlen(text)), "t", SQTrue);
  sq_pushroottable(v);
  sq_call(v, 1, SQFalse, SQTrue);
  sq_pop(v, 1);
  EXPECT_LE(sqpool::CachedBlocks(), cached + 50);
  sq_close(v);
}

#ifdef POOL_TEST_ASAN
TEST_F(Pool, CachedBlocksArePoisonedUntilHandedOutAgain) {
  char* p = static_cast<char*>(sqpool::Allocate(64));
  EXPECT_FALSE(__asan_address_is_poisoned(p + 63));
  sqpool::Free(p, 64);
  EXPECT_TRUE(__asan_address_is_poisoned(p));
  EXPECT_TRUE(__asan_address_is_poisoned(p + 63));
  char* q = static_cast<char*>(sqpool::Allocate(64));
  ASSERT_EQ(q, p);
  EXPECT_FALSE(__asan_address_is_poisoned(q));
  EXPECT_FALSE(__asan_address_is_poisoned(q + 63));
  sqpool::Free(q, 64);
}
#endif

}  // namespace
