// Compiled scripts with one count, position or operand set to a boundary
// value (0, -1, 255, INT32_MAX, INT32_MIN, just past what the function
// holds): the reader refuses each with a message naming the fault, in both
// formats, and the sanitizers see no overflow or stray access on the way.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "script/squirrel/sqopcodes.h"
#include "tests/script/StreamRecords.h"
#include "tests/script/stdlib/ScriptRunner.h"

namespace {

using namespace stdlibtest;
using streamrec::Format;
using streamrec::Func;
using streamrec::Insn;

// 3.0.3 opcodes the rows change.
enum Op303 : uint8_t {
  // Opcode bytes of the 3.0.3 format, passed to Operand and D, which alter the first instruction
  // carrying one of them. The OP_ constants from sqopcodes.h serve the engine's own format
  // instead.
  k303Load = 1,
  k303ReturnOp = 23,
  k303LoadNulls = 24,
  k303Jmp = 28,
  k303NewObj = 33,
  k303AppendArray = 34,
  k303Closure = 48,
  k303Foreach = 51,
  k303PostForeach = 52,
  k303Close = 60,
};

// The first function (main first, then depth first) where `change` applies;
// `change` returns the instruction it altered, 0 when it altered no
// instruction, or -1 when the function has nothing to alter.
using Change = std::function<int(Func&)>;

// An instruction field set by a function of what the function holds.
Change Operand(uint8_t op, std::function<void(const Func&, Insn&)> set) {
  // Scans the code in order and alters only the first instruction whose opcode is op. It returns
  // that instruction's index so Check can put it into the expected message; later instructions
  // with the same opcode stay as written.
  return [op, set](Func& f) {
    for (size_t pc = 0; pc < f.code.size(); ++pc)
      if (f.code[pc].op == op) {
        set(f, f.code[pc]);
        return (int)pc;
      }
    // No such opcode in this function: -1 makes Check go on to the next function in main-first,
    // depth-first order.
    return -1;
  };
}
// Sets only the 32-bit d operand. The narrowing cast leaves every value the rows pass (INT32_MIN,
// INT32_MAX, -1, 0, 256) unchanged.
Change D(uint8_t op, int64_t v) {
  return Operand(op, [v](const Func&, Insn& i) { i.d = (int32_t)v; });
}
// A local variable record: hidden ones (a name starting with '@', as foreach's) or named ones.
Change LocalRange(bool hidden, std::function<void(const Func&, streamrec::Local&)> set) {
  // Picks the first local whose name starts with '@' when hidden is set, or the first whose name
  // does not start with '@' otherwise. Records with an empty name match neither and are skipped.
  return [hidden, set](Func& f) {
    for (auto& l : f.locals)
      if (!l.name.text.empty() && (l.name.text[0] == '@') == hidden) {
        set(f, l);
        // Returns 0, not an index, because a local record is no instruction; the local-variable
        // messages hold no {pc} to fill.
        return 0;
      }
    return -1;
  };
}
// set returns false when the function lacks the section it alters. Rows that assign inside the
// return, such as (f.stack = 256), count as applied because each value they assign is nonzero;
// assigning 0 that way would read as nothing altered.
Change Whole(std::function<bool(Func&)> set) {
  return [set](Func& f) { return set(f) ? 0 : -1; };
}
// which 6 is kCode, whose count is set even in a function with empty code. Any other section must
// hold at least one record, so for kFuncs a function without nested functions is passed over.
Change Count(int which, uint32_t v) {
  return Whole([which, v](Func& f) {
    if (f.Size(which) == 0 && which != 6) return false;
    f.forced[(size_t)which] = v;
    return true;
  });
}
// The new count derives from the real size, computed in 64 bits before narrowing: 12 instructions
// give 11 with delta -1 and 13 with delta +1. An empty section is skipped, so a delta of -1 never
// goes below 0.
Change CountPlus(int which, int delta) {
  return Whole([which, delta](Func& f) {
    if (f.Size(which) == 0) return false;
    f.forced[(size_t)which] = (uint32_t)((int64_t)f.Size(which) + delta);
    return true;
  });
}

// A capture of register -1 added to a nested function of one that appends to an array.
Change CaptureBelowTheFrame(uint8_t append) {
  // Only a function that holds the append opcode and has at least one nested function qualifies.
  // Its first nested function gets an extra outer named "x" whose integer source has all 32 bits
  // set, which is -1 as a signed 32-bit value.
  return Whole([append](Func& f) {
    bool appends = false;
    for (const Insn& i : f.code) appends |= i.op == append;
    if (!appends || f.children.empty()) return false;
    streamrec::Outer o;
    o.src.type = streamrec::Obj::kInt;
    o.src.word = 0xFFFFFFFFu;
    o.name.type = streamrec::Obj::kString;
    o.name.text = "x";
    f.children[0].outers.push_back(o);
    return true;
  });
}

struct Row {
  const char* what;
  Change change;
  const char* error;  // a part of the message; "{pc}" stands for the altered instruction; null: loads
};

// Works through the rows in order on one Vm. The base is parsed once and must write back byte for
// byte, so any difference a row brings into the read comes from its change alone. Rows without an
// error must load; the others must fail without touching the stack, with a message that starts
// with "the compiled script " and holds the expected part.
void Check(Vm& vm, const std::string& base, const std::vector<Row>& rows, const char* format) {
  streamrec::Stream parsed;
  ASSERT_TRUE(streamrec::Parse(base, parsed)) << format;
  ASSERT_EQ(streamrec::Write(parsed), base) << format;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(format) + ": " + r.what);
    // Each row gets a fresh copy, so no change carries over to the next row.
    streamrec::Stream s = parsed;
    std::vector<Func*> funcs;
    streamrec::Flatten(s.main, funcs);
    // Stays -1 if no function accepts the change; otherwise the first value at or above 0 ends the
    // search and is used for {pc}.
    int pc = -1;
    for (Func* f : funcs)
      if ((pc = r.change(*f)) >= 0) break;
    // Fails the row when the stream has no place for its change, so a row cannot pass by altering
    // nothing.
    ASSERT_GE(pc, 0) << "nothing to alter";
    const std::string bytes = streamrec::Write(s);
    // Stack height before the read, compared again after a refusal.
    const SQInteger top = sq_gettop(vm.get());
    const SQRESULT res = vm.Read(bytes);
    if (!r.error) {
      EXPECT_TRUE(SQ_SUCCEEDED(res)) << vm.LastError();
      // A successful read pushes the loaded closure; popping it keeps the stack level steady for
      // the rows that follow.
      if (SQ_SUCCEEDED(res)) sq_pop(vm.get(), 1);
      continue;
    }
    ASSERT_TRUE(SQ_FAILED(res));
    EXPECT_EQ(sq_gettop(vm.get()), top);
    std::string want = r.error;
    // Only the first "{pc}" is replaced: a change returning 7 turns "a jump outside the function
    // at instruction {pc}" into "... at instruction 7".
    if (size_t at = want.find("{pc}"); at != std::string::npos) want.replace(at, 4, std::to_string(pc));
    const std::string err = vm.LastError();
    // rfind starting from position 0 returns 0 only when the message begins with the prefix, so
    // this is a prefix test.
    EXPECT_EQ(err.rfind("the compiled script ", 0), 0u) << err;
    EXPECT_NE(err.find(want), std::string::npos) << err;
  }
}

// Kept 64-bit so D and the count helpers take them without overflow; each use narrows back to 32
// bits.
constexpr int64_t kMax = INT32_MAX, kMin = INT32_MIN;
// Count indices in stream order.
enum { kLiterals, kParams, kOuters, kLocals, kLines, kDefaults, kCode, kFuncs };

// The rows assume the 3.0.3 stream holds each opcode, local kind and section they change, and
// Check asserts this for every row.
TEST(BytecodeBounds, Refused303Streams) {
  Vm vm;
  // functions.nut: `onlyva` and `va` hold a LOADNULLS, a foreach (with its
  // hidden locals) and named locals; `main` closures, defaults and a class-less table.
  const std::string base = ReadFile(std::string(QV_SOURCE_DIR) + "/tests/script/fixtures/bytecode303/functions.cnut");
  ASSERT_FALSE(base.empty());
  // Sets the 3.0.3 LOADNULLS count d from the function and the instruction. With a stack of 8 and
  // first register a = 3, a count of 8 - 3 = 5 fills registers 3 to 7 and must load, while 6
  // reaches register 8, one past the stack, and must be refused.
  const auto nulls = [](int64_t (*count)(const Func&, const Insn&)) {
    return Operand(k303LoadNulls, [count](const Func& f, Insn& i) { i.d = (int32_t)count(f, i); });
  };
  // Rows run in this order, each from the unaltered parse. Those with a null error must load and
  // mark the edge of what the reader accepts, such as a count of 0 or a local ending on the last
  // instruction.
  const std::vector<Row> rows = {
      // LOADNULLS: first register a0, count a1.
      {"nulls count INT32_MAX", D(k303LoadNulls, kMax), "an operand out of range at instruction {pc}"},
      {"nulls count INT32_MIN", D(k303LoadNulls, kMin), "an operand out of range at instruction {pc}"},
      {"nulls count -1", D(k303LoadNulls, -1), "an operand out of range at instruction {pc}"},
      {"nulls count 256", D(k303LoadNulls, 256), "an operand out of range at instruction {pc}"},
      {"nulls to the top of the stack", nulls([](const Func& f, const Insn& i) { return (int64_t)f.stack - i.a; }),
       nullptr},
      {"nulls one past the stack", nulls([](const Func& f, const Insn& i) { return (int64_t)f.stack - i.a + 1; }),
       "an operand out of range at instruction {pc}"},
      {"nulls count 0", D(k303LoadNulls, 0), nullptr},
      // Local variable records.
      {"named local ending at INT32_MAX", LocalRange(false, [](const Func&, auto& l) { l.end = (int32_t)kMax; }),
       "a local variable info outside the code"},
      {"hidden local ending at INT32_MAX", LocalRange(true, [](const Func&, auto& l) { l.end = (int32_t)kMax; }),
       "a local variable info outside the code"},
      {"named local starting at INT32_MIN", LocalRange(false, [](const Func&, auto& l) { l.start = (int32_t)kMin; }),
       "a local variable info outside the code"},
      {"hidden local ending at INT32_MIN", LocalRange(true, [](const Func&, auto& l) { l.end = (int32_t)kMin; }),
       "a local variable info outside the code"},
      {"local starting past the code",
       LocalRange(false, [](const Func& f, auto& l) { l.start = (int32_t)f.code.size() + 1; }),
       "a local variable info outside the code"},
      {"local ending past the code",
       LocalRange(true, [](const Func& f, auto& l) { l.end = (int32_t)f.code.size() + 1; }),
       "a local variable info outside the code"},
      {"local ending at the last instruction",
       LocalRange(true, [](const Func& f, auto& l) { l.end = (int32_t)f.code.size() - 1; }), nullptr},
      {"local ending before the first instruction", LocalRange(false, [](const Func&, auto& l) { l.end = -1; }),
       nullptr},
      {"line info at INT32_MAX", Whole([](Func& f) { return !f.lines.empty() && (f.lines.back().op = (int32_t)kMax); }),
       "line infos out of order or range"},
      {"line info at -1", Whole([](Func& f) { return !f.lines.empty() && (f.lines[0].op = -1); }),
       "line infos out of order or range"},
      // Jumps.
      {"foreach end offset INT32_MIN", D(k303PostForeach, kMin), "a bad foreach at instruction {pc}"},
      {"foreach end offset INT32_MAX", D(k303PostForeach, kMax), "a bad foreach at instruction {pc}"},
      {"foreach exit offset INT32_MIN", D(k303Foreach, kMin), "a bad foreach at instruction {pc}"},
      {"foreach exit offset INT32_MAX", D(k303Foreach, kMax), "a bad foreach at instruction {pc}"},
      {"jump INT32_MIN", D(k303Jmp, kMin), "a jump outside the function at instruction {pc}"},
      {"jump INT32_MAX", D(k303Jmp, kMax), "a jump outside the function at instruction {pc}"},
      // Indices.
      {"literal index INT32_MIN", D(k303Load, kMin), "literal index out of range at instruction {pc}"},
      {"literal index one past", Operand(k303Load, [](const Func& f, Insn& i) { i.d = (int32_t)f.literals.size(); }),
       "literal index out of range at instruction {pc}"},
      {"function index INT32_MIN", D(k303Closure, kMin), "a function index out of range at instruction {pc}"},
      {"function index one past",
       Operand(k303Closure, [](const Func& f, Insn& i) { i.d = (int32_t)f.children.size(); }),
       "a function index out of range at instruction {pc}"},
      {"class base INT32_MIN",
       Operand(k303NewObj, [](const Func&, Insn& i) { i.c = 2, i.b = 255, i.d = (int32_t)kMin; }),
       "a bad object creation at instruction {pc}"},
      {"return register INT32_MIN", Operand(k303ReturnOp, [](const Func&, Insn& i) { i.a = 1, i.d = (int32_t)kMin; }),
       "an operand out of range at instruction {pc}"},
      {"close past the stack", Whole([](Func& f) {
         // Inserted at the front, the close becomes instruction 0, which the expected message
         // names directly instead of through {pc}. Its last operand is one past the function's
         // stack size.
         f.code.insert(f.code.begin(), Insn{k303Close, 0, 0, 0, f.stack + 1});
         return true;
       }),
       "an operand out of range at instruction 0"},
      {"close INT32_MIN", Whole([](Func& f) {
         // Same placement as the row above, with that operand at INT32_MIN.
         f.code.insert(f.code.begin(), Insn{k303Close, 0, 0, 0, (int32_t)kMin});
         return true;
       }),
       "an operand out of range at instruction 0"},
      {"default parameter INT32_MIN",
       Whole([](Func& f) { return !f.defaults.empty() && (f.defaults[0] = (int32_t)kMin); }),
       "a default parameter outside the stack"},
      {"default parameter INT32_MAX",
       Whole([](Func& f) { return !f.defaults.empty() && (f.defaults[0] = (int32_t)kMax); }),
       "a default parameter outside the stack"},
      {"capture of register -1", CaptureBelowTheFrame(k303AppendArray), "an outer variable naming no slot"},
      {"outer index INT32_MIN",
       Whole([](Func& f) { return !f.outers.empty() && (f.outers[0].src.word = (uint32_t)kMin); }),
       "an outer variable naming no"},
      // Sizes and counts.
      {"stack size INT32_MAX", Whole([](Func& f) { return (f.stack = (int32_t)kMax); }), "a bad stack size"},
      {"stack size INT32_MIN", Whole([](Func& f) { return (f.stack = (int32_t)kMin); }), "a bad stack size"},
      {"stack size 256", Whole([](Func& f) { return (f.stack = 256); }), "a bad stack size"},
      {"literal count INT32_MAX", Count(kLiterals, (uint32_t)kMax), "too many literals"},
      {"literal count INT32_MIN", Count(kLiterals, (uint32_t)kMin), "a negative count of literals"},
      {"local count -1", Count(kLocals, 0xFFFFFFFFu), "a negative count of local variables"},
      {"instruction count 0", Count(kCode, 0), "the compiled script is invalid"},
      {"instruction count one past", CountPlus(kCode, 1), "a section tag is missing before the nested functions"},
      {"instruction count one short", CountPlus(kCode, -1), "the compiled script is invalid"},
      {"line count one past", CountPlus(kLines, 1), "the compiled script is invalid"},
      {"function count INT32_MAX", Count(kFuncs, (uint32_t)kMax), "too many functions"},
  };
  // "3.0.3" prefixes each row's trace and the parse assertions.
  Check(vm, base, rows, "3.0.3");
}

TEST(BytecodeBounds, RefusedOwnStreams) {
  Vm vm;
  // The same program in the engine's own format, with a class for its member instruction.
  const std::string source = ReadFile(std::string(QV_SOURCE_DIR) + "/tests/script/fixtures/bytecode303/functions.nut") +
                             "class K { v = 1; function m() { local a, b; return v; } }\n";
  const std::string base = vm.CompileToBytes(source, "functions.nut");
  ASSERT_FALSE(base.empty());
  // In this format LOADNULLS keeps its count in the 8-bit field b, so 255 is the largest count a
  // stream can carry, and the top-of-stack rows narrow stack minus a to 8 bits. Unlike in 3.0.3, a
  // local ending exactly at the code size loads here.
  const std::vector<Row> rows = {
      {"nulls count 255", Operand(OP_LOADNULLS, [](const Func&, Insn& i) { i.b = 255; }),
       "an operand out of range at instruction {pc}"},
      {"nulls to the top of the stack",
       Operand(OP_LOADNULLS, [](const Func& f, Insn& i) { i.b = (uint8_t)(f.stack - i.a); }), nullptr},
      {"nulls one past the stack",
       Operand(OP_LOADNULLS, [](const Func& f, Insn& i) { i.b = (uint8_t)(f.stack - i.a + 1); }),
       "an operand out of range at instruction {pc}"},
      {"local ending at INT32_MAX", LocalRange(false, [](const Func&, auto& l) { l.end = (int32_t)kMax; }),
       "a local variable info outside the code"},
      {"local starting at INT32_MIN", LocalRange(false, [](const Func&, auto& l) { l.start = (int32_t)kMin; }),
       "a local variable info outside the code"},
      {"local ending past the code",
       LocalRange(false, [](const Func& f, auto& l) { l.end = (int32_t)f.code.size() + 1; }),
       "a local variable info outside the code"},
      {"local ending at the end of the code",
       LocalRange(false, [](const Func& f, auto& l) { l.end = (int32_t)f.code.size(); }), nullptr},
      {"line info at INT32_MAX", Whole([](Func& f) { return !f.lines.empty() && (f.lines.back().op = (int32_t)kMax); }),
       "a line info outside the code"},
      {"line info at INT32_MIN", Whole([](Func& f) { return !f.lines.empty() && (f.lines[0].op = (int32_t)kMin); }),
       "a line info outside the code"},
      {"foreach exit INT32_MIN", D(OP_FOREACH, kMin), "an operand out of range at instruction {pc}"},
      {"jump INT32_MIN", D(OP_JMP, kMin), "an operand out of range at instruction {pc}"},
      {"jump INT32_MAX", D(OP_JMP, kMax), "an operand out of range at instruction {pc}"},
      {"literal index -1", D(OP_LOAD, -1), "an operand out of range at instruction {pc}"},
      {"function index INT32_MIN", D(OP_CLOSURE, kMin), "an operand out of range at instruction {pc}"},
      {"outer index INT32_MAX", D(OP_GETOUTER, kMax), "an operand out of range at instruction {pc}"},
      {"member attributes INT32_MAX", D(OP_NEWMEMBER, kMax), "an operand out of range at instruction {pc}"},
      {"member attributes INT32_MIN", D(OP_NEWMEMBER, kMin), "an operand out of range at instruction {pc}"},
      {"table size hint INT32_MAX", D(OP_NEWTABLE, kMax), "an operand out of range at instruction {pc}"},
      {"array size hint -1", D(OP_NEWARRAY, -1), "an operand out of range at instruction {pc}"},
      {"capture of register -1", CaptureBelowTheFrame(OP_APPEND), "an outer variable outside the stack"},
      {"outer source INT32_MIN",
       Whole([](Func& f) { return !f.outers.empty() && (f.outers[0].src.word = (uint32_t)kMin); }),
       "an outer variable"},
      {"default parameter INT32_MIN",
       Whole([](Func& f) { return !f.defaults.empty() && (f.defaults[0] = (int32_t)kMin); }),
       "a default parameter outside the stack"},
      {"stack size INT32_MAX", Whole([](Func& f) { return (f.stack = (int32_t)kMax); }), "bad stack size"},
      {"stack size INT32_MIN", Whole([](Func& f) { return (f.stack = (int32_t)kMin); }), "bad stack size"},
      {"literal count INT32_MAX", Count(kLiterals, (uint32_t)kMax), "too many literals"},
      {"parameter count INT32_MIN", Count(kParams, (uint32_t)kMin), "too many parameters"},
      {"instruction count one past", CountPlus(kCode, 1), "the compiled script"},
      {"instruction count one short", CountPlus(kCode, -1), "the compiled script"},
      {"function count 256", Count(kFuncs, 256), "the compiled script"},
  };
  // "own" labels each row's trace and the parse assertions.
  Check(vm, base, rows, "own");
}

}  // namespace
