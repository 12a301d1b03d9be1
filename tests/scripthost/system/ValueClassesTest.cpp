/*
 * Tests the Vector3, IndexVector3 and Rect value classes that the system binds into corvel,
 * together with the chunk pools behind them and the global script functions. Value tests evaluate
 * script expressions and compare floats, including the behaviour on zero vectors, division by zero
 * and arguments of the wrong type. The pool tests count chunks and blocks of the per-class pool
 * and of a ChunkPool used directly, checking growth by doubling blocks, reuse of freed chunks and
 * lowest-address-first reuse. The GlobalFunctions tests check where the functions are bound,
 * argument errors, reference counts, rebinding of classes, and calls after Shutdown.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "scripthost/system/GlobalFunctions.h"
#include "scripthost/system/PoolAllocator.h"
#include "scripthost/system/ValueClasses.h"
#include "tests/scripthost/system/SystemTestSupport.h"

namespace Corvel::test {
namespace {

using ValueClasses = SystemVM;

struct FloatCase {
  const char* expr;
  float expected;
};

TEST_F(ValueClasses, VectorArithmetic) {
  // V builds a vector by setting the fields of a default one.
  ASSERT_EQ(Run("function V(x, y, z) { local v = corvel.Vector3(); v.x = x; v.y = y; v.z = z; return v; }"), "");
  // For example LengthZX of (3, 100, 4) ignores y: sqrt(9 + 16) = 5; normalizing the zero vector
  // leaves it zero.
  const FloatCase cases[] = {
      {"corvel.Vector3().x + corvel.Vector3().y + corvel.Vector3().z", 0.0f},
      {"(V(1, 2, 3) + V(10, 20, 30)).z", 33.0f},
      {"(V(1, 2, 3) - V(10, 20, 30)).y", -18.0f},
      {"V(3, 100, 4).LengthZX()", 5.0f},
      {"V(3, 100, 4).LengthZXSq()", 25.0f},
      {"V(3, 4, 12).Length()", 13.0f},
      {"V(3, 4, 12).LengthSq()", 169.0f},
      {"V(3, 4, 12).LengthXY()", 5.0f},
      {"V(3, 4, 12).LengthXYSq()", 25.0f},
      {"V(100, 5, 12).LengthYZ()", 13.0f},
      {"V(100, 5, 12).LengthYZSq()", 169.0f},
      {"function() { local v = V(2, 4, 6); v.Div(2); return v.x + v.y + v.z; }()", 6.0f},
      {"function() { local v = V(2, 4, 6); v.Mul(0.5); return v.z; }()", 3.0f},
      {"function() { local v = V(0, 3, 4); v.Normalize(); return v.z; }()", 0.8f},
      {"function() { local v = V(0, 0, 0); v.Normalize(); return v.Length(); }()", 0.0f},
      {"function() { local v = V(0, 0, 0); v.Set(V(7, 8, 9)); return v.y; }()", 8.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    // The tolerance absorbs float rounding in cases such as 0.8 from normalizing (0, 3, 4).
    EXPECT_NEAR(Eval<float>(c.expr), c.expected, 1e-5f);
  }
}

TEST_F(ValueClasses, AddMakesANewVector3AndLeavesOperandsAlone) {
  ASSERT_EQ(Run("a <- corvel.IndexVector3(); a.x = 1; a.index = 7;"
                "b <- corvel.Vector3(); b.x = 2;"
                "c <- a + b;"),
            "");
  EXPECT_FLOAT_EQ(Eval<float>("c.x"), 3.0f);
  EXPECT_FLOAT_EQ(Eval<float>("a.x"), 1.0f);
  EXPECT_FLOAT_EQ(Eval<float>("b.x"), 2.0f);
  // The sum of an IndexVector3 and a Vector3 is a plain Vector3, and the left operand keeps its
  // index.
  EXPECT_TRUE(Eval<bool>("c instanceof corvel.Vector3 && !(c instanceof corvel.IndexVector3)"));
  EXPECT_EQ(Eval<int>("a.index"), 7);
  EXPECT_EQ(Eval<int>("corvel.IndexVector3().index"), 0);
  EXPECT_TRUE(Eval<bool>("corvel.IndexVector3() instanceof corvel.Vector3"));
}

TEST_F(ValueClasses, DivideByZeroGivesInfinitiesWithoutError) {
  ASSERT_EQ(Run("v <- corvel.Vector3(); v.x = 1; v.Div(0);"), "");
  EXPECT_TRUE(std::isinf(Eval<float>("v.x")));
  // x is 1/0, giving infinity; y is 0/0, giving NaN; no script error is raised.
  EXPECT_TRUE(std::isnan(Eval<float>("v.y")));
}

TEST_F(ValueClasses, RectFieldsStartAtZeroAndStore) {
  ASSERT_EQ(Run("r <- corvel.Rect(); r.right = 640; r.bottom = 480.5;"), "");
  EXPECT_FLOAT_EQ(Eval<float>("r.left + r.top"), 0.0f);
  EXPECT_FLOAT_EQ(Eval<float>("r.right"), 640.0f);
  EXPECT_FLOAT_EQ(Eval<float>("r.bottom"), 480.5f);
}

TEST_F(ValueClasses, VectorArgumentsMustBeVectors) {
  const char* calls[] = {
      "corvel.Vector3() + 1",
      "corvel.Vector3() - \"x\"",
      "corvel.Vector3() + corvel.Rect()",
      "corvel.Vector3().Set(corvel.FileReader())",
      "corvel.Vector3().Set(null)",
      "corvel.Vector3().Set({x = 1, y = 2, z = 3})",
  };
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    // Each wrong argument, even a table with x, y and z fields, gives an error naming Vector3.
    EXPECT_NE(Run(std::string("local r = ") + call + ";").find("expected 'Vector3'"), std::string::npos);
  }
  // A missing argument is also an error, though its message is not checked.
  EXPECT_NE(Run("corvel.Vector3().Set();"), "");
}

TEST_F(ValueClasses, PooledVectorsReturnEveryChunk) {
  auto& pool = Sqrat::PoolAllocator<SqVector3>::Pool();
  const std::size_t before = pool.ChunksInUse();
  ASSERT_EQ(Run("keep <- [];"
                "for (local i = 0; i < 40; i++) { local v = corvel.Vector3(); keep.append(v + v); }"),
            "");
  // Each iteration keeps only v + v; the temporary v returns its chunk, so the net gain is 40.
  EXPECT_EQ(pool.ChunksInUse(), before + 40);
  const std::size_t blocks = pool.BlockCount();
  ASSERT_EQ(Run("keep = null;"), "");
  EXPECT_EQ(pool.ChunksInUse(), before);
  // Freed chunks are reused before the pool grows again.
  ASSERT_EQ(Run("keep = []; for (local i = 0; i < 40; i++) keep.append(corvel.Vector3()); keep = null;"), "");
  EXPECT_EQ(pool.BlockCount(), blocks);
  // The IndexVector3 pool hands out chunks of exactly that class's size.
  EXPECT_EQ(Sqrat::PoolAllocator<SqIndexVector3>::Pool().ChunkSize(), sizeof(SqIndexVector3));
}

TEST(ChunkPool, GrowsByDoublingBlocksAndReusesFreedChunks) {
  Sqrat::ChunkPool pool(12, 4);
  std::vector<void*> chunks;
  for (int i = 0; i < 33; ++i) chunks.push_back(pool.Allocate());
  // The 33rd allocation overflows the first block of 32 chunks and adds a block of 64; 96 fill
  // both, and the 97th adds a third block.
  EXPECT_EQ(pool.BlockCount(), 2u);  // 32, then 64
  for (int i = 33; i < 96; ++i) chunks.push_back(pool.Allocate());
  EXPECT_EQ(pool.BlockCount(), 2u);
  chunks.push_back(pool.Allocate());
  EXPECT_EQ(pool.BlockCount(), 3u);
  std::sort(chunks.begin(), chunks.end());
  // After sorting, no two neighbours are equal, so no chunk was handed out twice.
  EXPECT_EQ(std::adjacent_find(chunks.begin(), chunks.end()), chunks.end());
  for (void* c : chunks) pool.Free(c);
  EXPECT_EQ(pool.ChunksInUse(), 0u);
  for (int i = 0; i < 97; ++i) pool.Allocate();
  // With every chunk freed, 97 allocations fit again without a fourth block.
  EXPECT_EQ(pool.BlockCount(), 3u);
}

TEST(ChunkPool, FreedChunksGoBackInAddressOrder) {
  Sqrat::ChunkPool pool(16, 4);
  // Both blocks full, so the order also holds across blocks.
  std::vector<void*> chunks;
  for (int i = 0; i < 96; ++i) chunks.push_back(pool.Allocate());
  ASSERT_EQ(pool.BlockCount(), 2u);
  // The freed chunks come from both blocks and are released out of order.
  std::vector<void*> freed = {chunks[95], chunks[3], chunks[20], chunks[0], chunks[33], chunks[4], chunks[31]};
  for (void* c : freed) pool.Free(c);
  std::sort(freed.begin(), freed.end(), std::less<void*>());
  std::vector<void*> again;
  for (std::size_t i = 0; i < freed.size(); ++i) again.push_back(pool.Allocate());
  EXPECT_EQ(again, freed) << "the lowest free chunk comes first, whatever the order of release";
  EXPECT_EQ(pool.ChunksInUse(), 96u);
  EXPECT_EQ(pool.BlockCount(), 2u);
}

using GlobalFunctions = SystemVM;

TEST_F(GlobalFunctions, AreBoundWhereScriptsLookForThem) {
  for (const char* expr :
       {"corvel.CompileFile", "NewThread", "ShowCallStack", "corvel.CreateCSV", "corvel.LoadCSVtoArray",
        "corvel.LoadCSVtoTable", "corvel.SaveCSV", "corvel.LoadTable", "corvel.SaveTable", "corvel.GetRefCount",
        "corvel.BindClass", "corvel.GetUserName", "corvel.timeGetTime", "corvel.FileReader"}) {
    SCOPED_TRACE(expr);
    EXPECT_TRUE(Eval<bool>(std::string(expr) + " != null"));
  }
}

TEST_F(GlobalFunctions, WrongOrMissingArgumentsRaiseScriptErrors) {
  const char* calls[] = {
      "corvel.IsKeyDown()",   "corvel.IsKeyDown(\"a\")", "corvel.IsKeyDown(null)",
      "corvel.IsPushKey([])", "corvel.GetRefCount()",    "corvel.SetGlobalUpdateFunction()",
  };
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    EXPECT_NE(Run(std::string("local r = ") + call + ";"), "");
  }
  EXPECT_FALSE(Eval<bool>("corvel.IsKeyDown(30.0)"));
}

TEST_F(GlobalFunctions, RefCountsLeaveOutTheArgumentSlot) {
  ASSERT_EQ(Run("t <- {}; u <- t; a <- [];"), "");
  // Values that are not reference-counted give 0.
  EXPECT_EQ(Eval<int>("corvel.GetRefCount(1)"), 0);
  EXPECT_EQ(Eval<int>("corvel.GetRefCount(\"text\")"), 0);
  EXPECT_EQ(Eval<int>("corvel.GetRefCount(null)"), 0);
  const int a = Eval<int>("corvel.GetRefCount(a)");
  // A second holder adds exactly one.
  EXPECT_EQ(Eval<int>("corvel.GetRefCount(t)"), a + 1);
  // A local in the calling function counts as a holder as well.
  EXPECT_EQ(Eval<int>("function() { local x = a; return corvel.GetRefCount(a); }()"), a + 1);
}

TEST_F(GlobalFunctions, BindClassRegistersTheClassesAgain) {
  ASSERT_EQ(Run("old <- corvel.Vector3; v <- old(); corvel.BindClass();"), "");
  // BindClass makes a new class object, yet an instance of the old class still combines with the
  // new one.
  EXPECT_TRUE(Eval<bool>("corvel.Vector3 != old"));
  EXPECT_FLOAT_EQ(Eval<float>("(v + corvel.Vector3()).x"), 0.0f);
}

TEST_F(GlobalFunctions, FunctionsNeedingTheSystemFailCleanlyWithoutOne) {
  Shutdown();
  for (const char* call : {"corvel.BindClass()", "corvel.GetKeyboardState()", "corvel.IsKeyDown(1)",
                           "corvel.SetGlobalUpdateFunction(null)", "corvel.GetJoyNum()"}) {
    SCOPED_TRACE(call);
    // Each of these raises a script error once the system is gone, whereas GetRefCount below still
    // works without it.
    EXPECT_NE(Run(std::string("local r = ") + call + ";"), "");
  }
  EXPECT_EQ(Eval<int>("corvel.GetRefCount(1)"), 0);
}

TEST_F(GlobalFunctions, ClockAndUserName) {
  const int before = Eval<int>("corvel.timeGetTime()");
  const int after = Eval<int>("corvel.timeGetTime()");
  // Wraps like a 32-bit counter: the difference is what counts.
  EXPECT_GE(static_cast<std::uint32_t>(after) - static_cast<std::uint32_t>(before), 0u);
  // Two back-to-back calls differ by less than 10000 in unsigned arithmetic, which stays right
  // across a wrap.
  EXPECT_LT(static_cast<std::uint32_t>(after) - static_cast<std::uint32_t>(before), 10000u);
  EXPECT_EQ(Eval<std::string>("corvel.GetUserName()"), ProcessUserName());
  // The user name is expected to fit in 255 characters.
  EXPECT_LE(ProcessUserName().size(), 255u);
}

}  // namespace
}  // namespace Corvel::test
