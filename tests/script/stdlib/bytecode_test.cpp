// Compiled scripts: the header checks, and the reader's refusal of truncated,
// altered and hand-forged streams (each must fail cleanly, never crash).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "script/squirrel/sqopcodes.h"
#include "tests/script/stdlib/ScriptRunner.h"

namespace {

using namespace stdlibtest;

// Touches tables, nested arrays, a default parameter, varargs, foreach, try/catch, a class and a
// generator, so its compiled stream carries many kinds of records. Printed: f(1) = 11; f(1, 2) +
// h(3) = 3 + 1 = 4; sum adds the integers 1 and 2 of arr, skips the nested array, then adds
// "boom".len() = 4, giving 7; C(5).get() = 5; resume gen gives 1, followed by t.b.
const char* kSample = R"(
local t = { a = 1, b = "two", c = 3.5 };
local arr = [1, 2, [3, 4]];
function f(x, y = 10) { return x + y; }
function h(...) { return vargv.len(); }
local sum = 0;
foreach (k, v in arr) if (typeof v == "integer") sum += v;
try { throw "boom"; } catch (e) { sum += e.len(); }
class C { v = 0; constructor(x) { v = x; } function get() { return v; } }
local g = function() { yield 1; yield 2; };
local gen = g();
print(f(1) + " " + (f(1, 2) + h(3)) + " " + sum + " " + C(5).get() + " " + resume gen + t.b + "\n");
)";

// Reading must either succeed (pushing one closure) or fail with a message,
// leaving the stack as it was.
void ExpectCleanRead(Vm& vm, const std::string& bytes) {
  // A refused read must leave this height, and an accepted one must add exactly one value.
  SQInteger top = sq_gettop(vm.get());
  if (SQ_SUCCEEDED(vm.Read(bytes))) {
    ASSERT_EQ(sq_gettop(vm.get()), top + 1);
    // The one value pushed must be a closure, the loaded main function.
    ASSERT_EQ(sq_gettype(vm.get(), -1), OT_CLOSURE);
    sq_pop(vm.get(), 1);
  } else {
    // A refusal still owes a message.
    ASSERT_EQ(sq_gettop(vm.get()), top);
    ASSERT_FALSE(vm.LastError().empty());
  }
}

TEST(Bytecode, SampleRoundTripsAndStartsWithTheMarker) {
  Vm vm;
  std::string expected = vm.Run(kSample);
  // Output of running the source directly, which the bytes must reproduce.
  ASSERT_EQ(expected, "11 4 7 5 1two\n");
  std::string bytes = vm.CompileToBytes(kSample);
  // More than the header alone. Builder::Stream's layout gives a 14-byte header: the 6-byte
  // marker, a 32-bit version, three single bytes and the opcode count.
  ASSERT_GT(bytes.size(), 16u);
  // The stream starts with the same 6 marker bytes that Builder::Stream writes.
  EXPECT_EQ(bytes.substr(0, 6), std::string("\xFA\xFAQVBC"));
  EXPECT_EQ(vm.RunBytes(bytes), expected);
}

// Streams written before line marks joined the instruction set still load; such a stream
// that holds a line mark is refused.
TEST(Bytecode, StreamsOfTheSetBeforeLineMarksLoad) {
  Vm vm;
  std::string plain = vm.CompileToBytes("print(6 * 7);");
  // Byte 13 is the opcode count in the header, as Builder::Stream lays it out. Without debug info,
  // the compiled code holds no line marks.
  ASSERT_EQ(plain[13], (char)OP_COUNT);
  // A count of OP_LINE claims an instruction set whose opcodes stop before OP_LINE. The stream
  // still runs because it uses no opcode at or past that point.
  plain[13] = (char)OP_LINE;
  EXPECT_EQ(vm.RunBytes(plain), "42");
  // Turns on debug info for the rest of this test, so the next compile emits line marks.
  sq_enabledebuginfo(vm.get(), SQTrue);
  std::string marked = vm.CompileToBytes("print(6 * 7);");
  ASSERT_GT(marked.size(), plain.size());  // the line marks
  marked[13] = (char)OP_LINE;
  // Same header change, but now the code holds a line mark, which lies outside the claimed set.
  EXPECT_TRUE(SQ_FAILED(vm.Read(marked)));
  EXPECT_NE(vm.LastError().find("unknown opcode"), std::string::npos) << vm.LastError();
}

TEST(Bytecode, RefusesOtherFormatsWithAClearError) {
  Vm vm;
  std::string good = vm.CompileToBytes("return 1;");
  std::string otherVersion = good;
  // Byte 6 is the low byte of the little-endian version word that follows the marker.
  otherVersion[6] = 9;
  std::string otherSizes = good;
  // Byte 11 is the second of the two header bytes that Builder::Stream sets to 4; the "number
  // sizes" message covers it.
  otherSizes[11] = 8;
  std::string otherOpcodes = good;
  // One more opcode than this build knows.
  otherOpcodes[13] = (char)(OP_COUNT + 1);
  // Replaces the last four bytes, where Builder::Stream puts "TAIL", and keeps the length the
  // same.
  std::string noTail = good.substr(0, good.size() - 4) + "XXXX";
  struct Case {
    std::string bytes;
    const char* error;
  } cases[] = {
      {"", "truncated"},
      {"print(1);", "not a compiled script"},
      {std::string("\xFA\xFAQVBD", 6) + std::string(20, '\0'), "another format"},
      {otherVersion, "another version"},
      {otherSizes, "number sizes"},
      {otherOpcodes, "instruction set"},
      {noTail, "no proper end"},
  };
  // The Vm is reused across cases; each case checks only the failure and its message, not the
  // stack.
  for (auto& c : cases) {
    EXPECT_TRUE(SQ_FAILED(vm.Read(c.bytes))) << c.error;
    EXPECT_NE(vm.LastError().find(c.error), std::string::npos) << vm.LastError();
  }
}

TEST(Bytecode, EveryTruncationFails) {
  Vm vm;
  std::string bytes = vm.CompileToBytes(kSample);
  // Every strict prefix, from the empty string up to one byte short, must be refused; n never
  // reaches the full size.
  for (size_t n = 0; n < bytes.size(); ++n) {
    SQInteger top = sq_gettop(vm.get());
    ASSERT_TRUE(SQ_FAILED(vm.Read(bytes.substr(0, n)))) << n;
    ASSERT_EQ(sq_gettop(vm.get()), top);
  }
}

TEST(Bytecode, AlteredBytesNeverCrashTheReader) {
  Vm vm;
  std::string bytes = vm.CompileToBytes(kSample);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Three flips per byte (lowest bit, highest bit, all bits), so 3 × size reads. A flip may
    // still load, so only a clean outcome is required.
    for (unsigned char mask : {0x01, 0x80, 0xFF}) {
      std::string altered = bytes;
      altered[i] = (char)(altered[i] ^ mask);
      ExpectCleanRead(vm, altered);
    }
  }
}

// Builds streams by hand, to put exactly one fault in front of the verifier.
struct Fn {
  // Registers 0 to 3 exist, so any operand naming register 4 or more is past the stack.
  int32_t stack = 4;
  // A single return, the smallest function the cases expect to load.
  std::vector<std::array<int32_t, 5>> code = {{OP_RETURN, 0, 0, 0, 0}};  // op a b c d
  // Each outer is written as a kind byte, then a 32-bit source. {0, 3} captures the creator's
  // register 3, and {1, 0} names the creator's outer 0.
  std::vector<std::pair<uint8_t, int32_t>> outers;
  // Each literal is written as literalType followed by the 32-bit value 7.
  int literals = 0;
  uint32_t literalType = OT_INTEGER;
  std::vector<Fn> children;
  // Number of default registers, each written as register 1 of the creator.
  int32_t defaults = 0;
  // The first parameter is named "this" and the rest "p"; a value of 0 leaves the function without
  // `this`.
  int params = 1;
  bool generator = false;
};

struct Builder {
  std::string s;
  void U8(uint8_t x) { s.push_back((char)x); }
  // Little-endian, lowest byte first.
  void U32(uint32_t x) {
    for (int k = 0; k < 4; ++k) s.push_back((char)(x >> (8 * k)));
  }
  void Null() { U32(OT_NULL); }
  void Str(const char* t) {
    U32(OT_STRING);
    U32((uint32_t)strlen(t));
    s += t;
  }
  // Writes two null objects, then the counts in the order kLiterals to kFuncs with the local and
  // line counts at 0. The section records follow, then the nested functions depth first, the stack
  // size, the generator flag and a final 0 byte.
  void Function(const Fn& f) {
    Null();
    Null();
    U32((uint32_t)f.literals);
    U32((uint32_t)f.params);
    U32((uint32_t)f.outers.size());
    U32(0);
    U32(0);
    U32((uint32_t)f.defaults);
    U32((uint32_t)f.code.size());
    U32((uint32_t)f.children.size());
    for (int k = 0; k < f.literals; ++k) {
      U32(f.literalType);
      U32(7);
    }
    for (int k = 0; k < f.params; ++k) Str(k == 0 ? "this" : "p");
    for (auto& o : f.outers) {
      U8(o.first);
      U32((uint32_t)o.second);
      Str("x");
    }
    for (int k = 0; k < f.defaults; ++k) U32(1);
    // op, a, b and c take one byte each and d takes four, so a, b or c above 255 keep only their
    // low byte; the cases keep them below 256.
    for (auto& i : f.code) {
      U8((uint8_t)i[0]);
      U8((uint8_t)i[1]);
      U8((uint8_t)i[2]);
      U8((uint8_t)i[3]);
      U32((uint32_t)i[4]);
    }
    for (auto& c : f.children) Function(c);
    U32((uint32_t)f.stack);
    U8(f.generator ? 1 : 0);
    U8(0);
  }
  // Header: marker, version 1, the bytes 1, 4, 4 and OP_COUNT. Then comes the function as main,
  // then the "TAIL" end tag.
  static std::string Stream(const Fn& f) {
    Builder b;
    b.s = std::string("\xFA\xFAQVBC", 6);
    b.U32(1);
    b.U8(1);
    b.U8(4);
    b.U8(4);
    b.U8(OP_COUNT);
    b.Function(f);
    b.s += "TAIL";
    return b.s;
  }
};

TEST(Bytecode, VerifierChecksEveryOperand) {
  // A default Fn (stack 4, one parameter) holding the given code.
  auto with = [](std::vector<std::array<int32_t, 5>> code) {
    Fn f;
    f.code = std::move(code);
    return f;
  };
  Fn closureChild;
  // Captures the creator's register 3, inside its stack of 4.
  closureChild.outers = {{0, 3}};
  Fn badOuterChild;
  // Register 4 equals the stack size of 4, one past the last register.
  badOuterChild.outers = {{0, 4}};
  Fn outerOfOuterChild;
  // Kind 1 reaches the creator's own outer 0, which the creator does not have.
  outerOfOuterChild.outers = {{1, 0}};
  Fn parentWithClosure = with({{OP_CLOSURE, 1, 0, 0, 0}, {OP_RETURN, 0, 0, 0, 0}});
  parentWithClosure.children = {closureChild};
  Fn parentWithBadOuter = parentWithClosure;
  parentWithBadOuter.children = {badOuterChild};
  Fn parentWithOuterOfOuter = parentWithClosure;
  parentWithOuterOfOuter.children = {outerOfOuterChild};
  Fn defaultChild;
  defaultChild.params = 2;
  defaultChild.defaults = 1;  // register 1 of the creator
  Fn parentWithDefaults = parentWithClosure;
  parentWithDefaults.children = {defaultChild};
  Fn parentTooSmallForDefaults = parentWithDefaults;
  // With a stack of 1, the creator has only register 0, so the child's default from register 1
  // lies outside it. The closure moves to register 0 so that it stays in range itself.
  parentTooSmallForDefaults.stack = 1;
  parentTooSmallForDefaults.code = {{OP_CLOSURE, 0, 0, 0, 0}, {OP_RETURN, 0, 0, 0, 0}};
  Fn topLevelOuter;
  // main has no creator, so any outer on it is refused.
  topLevelOuter.outers = {{0, 0}};
  Fn badLiteral = with({{OP_LOAD, 0, 0, 0, 0}, {OP_RETURN, 0, 0, 0, 0}});
  badLiteral.literals = 1;
  // A table literal is refused by its type; the same stream with an integer literal loads.
  badLiteral.literalType = OT_TABLE;
  Fn okLiteral = badLiteral;
  okLiteral.literalType = OT_INTEGER;
  Fn hugeStack;
  hugeStack.stack = 100000;
  Fn noThis;
  // Zero parameters leaves the function without `this`.
  noThis.params = 0;
  Fn tooManyDefaults;
  // One default for one parameter would cover `this` as well, giving every parameter a default.
  tooManyDefaults.defaults = 1;
  // Register 3 holds the array but is captured by the closure made at instruction 1 before the
  // append, which is refused.
  Fn capturedArray =
      with({{OP_NEWARRAY, 3, 0, 0, 0}, {OP_CLOSURE, 1, 0, 0, 0}, {OP_APPEND, 3, 0, 0, 0}, {OP_RETURN, 0, 0, 0, 0}});
  capturedArray.children = {closureChild};
  // Register 3 captured by the closure made into register 1.
  auto capturing = [&](std::vector<std::array<int32_t, 5>> code, int32_t stack = 4) {
    Fn f = with(std::move(code));
    f.stack = stack;
    f.children = {closureChild};
    return f;
  };
  // -3 is written as its modular 32-bit word; the child is otherwise a default Fn.
  Fn captureNegative = parentWithClosure;
  captureNegative.children = {Fn()};
  captureNegative.children[0].outers = {{0, -3}};
  // A stack of 400 lets the child capture register 300, which the 8-bit a, b and c operands cannot
  // name. The call after the closure must still be refused because its frame holds that register.
  Fn captureHigh = with({{OP_CLOSURE, 1, 0, 0, 0}, {OP_CALL, 0, 1, 1, 0}, {OP_RETURN, 0, 0, 0, 0}});
  captureHigh.stack = 400;
  captureHigh.children = {Fn()};
  captureHigh.children[0].outers = {{0, 300}};
  // The loop's key variable (register 5, named by b when c is set) is written by the step.
  Fn generator = with({{OP_YIELD, 0, 0, 0, 0}, {OP_RETURN, 0, 0, 0, 0}});
  generator.generator = true;
  Fn foreachKeyOverArray =
      with({{OP_NEWARRAY, 5, 0, 0, 0}, {OP_FOREACH, 0, 5, 1, 1}, {OP_APPEND, 5, 0, 0, 0}, {OP_RETURN, 0, 0, 0, 0}});
  // A stack of 6 keeps register 5 in range, so only the append is at fault.
  foreachKeyOverArray.stack = 6;

  // As the cases use them, a jump at index p with offset d lands at p + 1 + d. JMP d = 1 at index
  // 0 of two instructions lands at 2, past the end, and d = -2 there lands at -1. At index 1, d =
  // -2 lands at 0, a valid loop.
  struct Case {
    const char* what;
    Fn fn;
    const char* error;  // null: must load
  } cases[] = {
      {"minimal function", Fn(), nullptr},
      {"register past the stack", with({{OP_LOADINT, 4, 0, 0, 1}, {OP_RETURN, 0, 0, 0, 0}}), "out of range"},
      {"literal index", with({{OP_LOAD, 0, 0, 0, 0}, {OP_RETURN, 0, 0, 0, 0}}), "out of range"},
      {"literal in range", okLiteral, nullptr},
      {"literal of a forbidden type", badLiteral, "invalid type"},
      {"jump past the end", with({{OP_JMP, 0, 0, 0, 1}, {OP_RETURN, 0, 0, 0, 0}}), "out of range"},
      {"jump before the start", with({{OP_JMP, 0, 0, 0, -2}, {OP_RETURN, 0, 0, 0, 0}}), "out of range"},
      {"backward jump", with({{OP_LOADINT, 0, 0, 0, 0}, {OP_JMP, 0, 0, 0, -2}}), nullptr},
      {"trap handler outside", with({{OP_PUSHTRAP, 0, 0, 0, 5}, {OP_RETURN, 0, 0, 0, 0}}), "out of range"},
      {"falls off the end", with({{OP_LOADINT, 0, 0, 0, 0}}), "falls through"},
      {"no instructions", with({}), "without instructions"},
      {"unknown opcode", with({{200, 0, 0, 0, 0}, {OP_RETURN, 0, 0, 0, 0}}), "unknown opcode"},
      {"bad comparison", with({{OP_JCMP, 0, 1, OP_ADD, 0}, {OP_RETURN, 0, 0, 0, 0}}), "out of range"},
      {"compare-and-skip at the end", with({{OP_JCMPI, 0, 0, OP_LT, 1}, {OP_RETURN, 0, 0, 0, 0}}), "out of range"},
      {"compare-and-skip", with({{OP_JCMPI, 0, 0, OP_LT, 1}, {OP_JMP, 0, 0, 0, 0}, {OP_RETURN, 0, 0, 0, 0}}), nullptr},
      {"immediate arithmetic with a comparison", with({{OP_ARITHI, 0, 0, OP_LT, 1}, {OP_RETURN, 0, 0, 0, 0}}),
       "out of range"},
      {"float arithmetic with a bitwise operator", with({{OP_ARITHF, 0, 0, OP_BAND, 0}, {OP_RETURN, 0, 0, 0, 0}}),
       "out of range"},
      {"nulls past the stack", with({{OP_LOADNULLS, 2, 3, 0, 0}, {OP_RETURN, 0, 0, 0, 0}}), "out of range"},
      {"call arguments past the stack", with({{OP_CALL, 0, 1, 3, 0}, {OP_RETURN, 0, 0, 0, 0}}), "out of range"},
      {"tail-call arguments past the stack", with({{OP_TAILCALL, 0, 2, 2, 0}, {OP_RETURN, 0, 1, 0, 0}}),
       "out of range"},
      {"tail call inside a trap's range (the VM makes it a plain call)",
       with({{OP_PUSHTRAP, 3, 0, 0, 2}, {OP_TAILCALL, 0, 1, 1, 0}, {OP_RETURN, 0, 1, 0, 0}, {OP_RETURN, 0, 0, 0, 0}}),
       nullptr},
      {"yield in a generator", generator, nullptr},
      {"yield outside a generator", with({{OP_YIELD, 0, 0, 0, 0}, {OP_RETURN, 0, 0, 0, 0}}), "yield outside"},
      {"foreach registers", with({{OP_FOREACH, 1, 0, 0, 0}, {OP_RETURN, 0, 0, 0, 0}}), "out of range"},
      {"foreach key variable", with({{OP_FOREACH, 0, 3, 1, 0}, {OP_RETURN, 0, 0, 0, 0}}), nullptr},
      {"foreach key variable past the stack", with({{OP_FOREACH, 0, 4, 1, 0}, {OP_RETURN, 0, 0, 0, 0}}),
       "out of range"},
      {"append to a foreach key variable", foreachKeyOverArray, "append"},
      {"huge array hint", with({{OP_NEWARRAY, 0, 0, 0, 1 << 30}, {OP_RETURN, 0, 0, 0, 0}}), "out of range"},
      {"negative table hint", with({{OP_NEWTABLE, 0, 0, 0, -1}, {OP_RETURN, 0, 0, 0, 0}}), "out of range"},
      {"outer index", with({{OP_GETOUTER, 0, 0, 0, 0}, {OP_RETURN, 0, 0, 0, 0}}), "out of range"},
      {"closure index", with({{OP_CLOSURE, 0, 0, 0, 0}, {OP_RETURN, 0, 0, 0, 0}}), "out of range"},
      {"attribute register", with({{OP_NEWMEMBER, 0, 1, 2, 20}, {OP_RETURN, 0, 0, 0, 0}}), "out of range"},
      {"closure capturing a local", parentWithClosure, nullptr},
      {"capture outside the parent's stack", parentWithBadOuter, "outside the stack"},
      {"capture of a missing outer", parentWithOuterOfOuter, "out of range"},
      {"top-level outer", topLevelOuter, "top-level"},
      {"default value from the creator's register", parentWithDefaults, nullptr},
      {"default value past the creator's stack", parentTooSmallForDefaults, "default parameter"},
      {"stack too large", hugeStack, "stack size"},
      {"no this", noThis, "without `this`"},
      {"defaults for every parameter", tooManyDefaults, "default parameters"},
      {"append after newarray",
       with({{OP_NEWARRAY, 1, 0, 0, 1}, {OP_LOADINT, 2, 0, 0, 5}, {OP_APPEND, 1, 2, 0, 0}, {OP_RETURN, 1, 1, 0, 0}}),
       nullptr},
      {"append to an integer", with({{OP_LOADINT, 1, 0, 0, 0}, {OP_APPEND, 1, 0, 0, 0}, {OP_RETURN, 0, 0, 0, 0}}),
       "append"},
      {"append where one path overwrote",
       with({{OP_NEWARRAY, 1, 0, 0, 0},
             {OP_JZ, 0, 0, 0, 1},
             {OP_LOADINT, 1, 0, 0, 0},
             {OP_APPEND, 1, 0, 0, 0},
             {OP_RETURN, 0, 0, 0, 0}}),
       "append"},
      {"append after a call overlaying the register",
       with({{OP_NEWARRAY, 3, 0, 0, 0}, {OP_CALL, 0, 1, 1, 0}, {OP_APPEND, 3, 0, 0, 0}, {OP_RETURN, 0, 0, 0, 0}}),
       "append"},
      {"append in a trap handler",
       with({{OP_NEWARRAY, 1, 0, 0, 0},
             {OP_PUSHTRAP, 2, 0, 0, 1},
             {OP_RETURN, 0, 0, 0, 0},
             {OP_APPEND, 1, 0, 0, 0},
             {OP_RETURN, 0, 0, 0, 0}}),
       "append"},
      {"append to a captured register", capturedArray, "append"},
      {"append to a new array after the capture is closed",
       capturing({{OP_CLOSURE, 1, 0, 0, 0},
                  {OP_CLOSE, 3, 0, 0, 0},
                  {OP_NEWARRAY, 3, 0, 0, 0},
                  {OP_APPEND, 3, 0, 0, 0},
                  {OP_RETURN, 0, 0, 0, 0}}),
       nullptr},
      {"append before the capture",
       capturing(
           {{OP_NEWARRAY, 3, 0, 0, 0}, {OP_APPEND, 3, 0, 0, 0}, {OP_CLOSURE, 1, 0, 0, 0}, {OP_RETURN, 0, 0, 0, 0}}),
       nullptr},
      {"append to an array made while captured, after the close",
       capturing({{OP_CLOSURE, 1, 0, 0, 0},
                  {OP_NEWARRAY, 3, 0, 0, 0},
                  {OP_CLOSE, 3, 0, 0, 0},
                  {OP_APPEND, 3, 0, 0, 0},
                  {OP_RETURN, 0, 0, 0, 0}}),
       "append"},
      {"close of the registers above the captured one",
       capturing({{OP_CLOSURE, 1, 0, 0, 0},
                  {OP_CLOSE, 4, 0, 0, 0},
                  {OP_NEWARRAY, 3, 0, 0, 0},
                  {OP_APPEND, 3, 0, 0, 0},
                  {OP_RETURN, 0, 0, 0, 0}},
                 5),
       "append"},
      {"append reached again after a capture in a loop",
       capturing({{OP_NEWARRAY, 3, 0, 0, 0},
                  {OP_APPEND, 3, 0, 0, 0},
                  {OP_CLOSURE, 1, 0, 0, 0},
                  {OP_JZ, 0, 0, 0, -4},
                  {OP_RETURN, 0, 0, 0, 0}}),
       "append"},
      {"call whose frame holds a captured register",
       capturing({{OP_CLOSURE, 1, 0, 0, 0}, {OP_CALL, 0, 1, 1, 0}, {OP_RETURN, 0, 0, 0, 0}}), "captured register"},
      {"call after the capture is closed",
       capturing({{OP_CLOSURE, 1, 0, 0, 0}, {OP_CLOSE, 3, 0, 0, 0}, {OP_CALL, 0, 1, 1, 0}, {OP_RETURN, 0, 0, 0, 0}}),
       nullptr},
      {"call whose frame holds a captured register past 255", captureHigh, "captured register"},
      {"capture of a negative register", captureNegative, "outside the stack"},
      // A handler is entered with what its try left open; the VM closes the
      // registers from the handler's own up, not those below it.
      {"append in a handler to a register its try captured below the handler's",
       capturing({{OP_PUSHTRAP, 4, 0, 0, 2},
                  {OP_CLOSURE, 1, 0, 0, 0},
                  {OP_THROW, 1, 0, 0, 0},
                  {OP_NEWARRAY, 3, 0, 0, 0},
                  {OP_APPEND, 3, 0, 0, 0},
                  {OP_RETURN, 0, 0, 0, 0}},
                 6),
       "append"},
      {"append in a handler to a register its try captured from the handler's up",
       capturing({{OP_PUSHTRAP, 3, 0, 0, 2},
                  {OP_CLOSURE, 1, 0, 0, 0},
                  {OP_THROW, 1, 0, 0, 0},
                  {OP_NEWARRAY, 3, 0, 0, 0},
                  {OP_APPEND, 3, 0, 0, 0},
                  {OP_RETURN, 0, 0, 0, 0}},
                 6),
       nullptr},
      // A jump into a try body: the instruction is reached with and without the trap.
      {"append in a handler after a jump into its try",
       capturing({{OP_JZ, 0, 0, 0, 1},
                  {OP_PUSHTRAP, 4, 0, 0, 2},
                  {OP_CLOSURE, 1, 0, 0, 0},
                  {OP_THROW, 1, 0, 0, 0},
                  {OP_NEWARRAY, 3, 0, 0, 0},
                  {OP_APPEND, 3, 0, 0, 0},
                  {OP_RETURN, 0, 0, 0, 0}},
                 6),
       "append"},
      {"append in a handler closing the capture after a jump into its try",
       capturing({{OP_JZ, 0, 0, 0, 1},
                  {OP_PUSHTRAP, 3, 0, 0, 2},
                  {OP_CLOSURE, 1, 0, 0, 0},
                  {OP_THROW, 1, 0, 0, 0},
                  {OP_NEWARRAY, 3, 0, 0, 0},
                  {OP_APPEND, 3, 0, 0, 0},
                  {OP_RETURN, 0, 0, 0, 0}},
                 6),
       nullptr},
      {"append in an outer handler after an inner try captured",
       capturing({{OP_PUSHTRAP, 4, 0, 0, 5},
                  {OP_PUSHTRAP, 5, 0, 0, 2},
                  {OP_CLOSURE, 1, 0, 0, 0},
                  {OP_THROW, 1, 0, 0, 0},
                  {OP_THROW, 1, 0, 0, 0},
                  {OP_POPTRAP, 0, 1, 0, 0},
                  {OP_NEWARRAY, 3, 0, 0, 0},
                  {OP_APPEND, 3, 0, 0, 0},
                  {OP_RETURN, 0, 0, 0, 0}},
                 6),
       "append"},
  };
  // One Vm reads every case in order; each successful read's closure is popped so the stack stays
  // level.
  Vm vm;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = Builder::Stream(c.fn);
    SQRESULT r = vm.Read(bytes);
    if (!c.error) {
      EXPECT_TRUE(SQ_SUCCEEDED(r)) << vm.LastError();
      if (SQ_SUCCEEDED(r)) sq_pop(vm.get(), 1);
    } else {
      ASSERT_TRUE(SQ_FAILED(r));
      std::string err = vm.LastError();
      // Only a part of the message is matched, such as "out of range", which several kinds of
      // fault share.
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
  }
}

// A captured local's register is free again once its block closes it: what
// the compiler then builds there (array literals, calls) loads back from the
// written stream and runs as from source.
TEST(Bytecode, RegistersReusedAfterACaptureLoadBack) {
  // Each case runs once from source and once from its compiled bytes, which must print the same.
  // In the foreach case the closures see c = 0 and c = 20, so fs[0]() and fs[2]() give 0 and 20.
  // Each array [i, i, [i]] has length 3, so n is 3 × 3 = 9.
  struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      {"function f() {\n  { local w = 1; local g = @() w; }\n  local b = [2];\n  return b[0];\n}\n"
       "print(f() + \"\\n\");",
       "2\n"},
      {"local m = [3]; local f = function() { return m; }; print(f().len());", "1"},
      {"local a = [[2]]; local b = 1; local f = function() { return b; }; print(a.len());", "1"},
      // Each pass closes the capture before the array reuses its register.
      {"local fs = [], n = 0;\n"
       "foreach (i in [0, 1, 2]) { { local c = i * 10; fs.push(@() c); } local a = [i, i, [i]]; n += a.len(); }\n"
       "print(fs[0]() + \" \" + fs[2]() + \" \" + n);",
       "0 20 9"},
      // `break` leaves the body past its close.
      {"local fs = [];\n"
       "while (true) { local c = 7; fs.push(@() c); if (c) { local z = [c]; break; } }\n"
       "local a = [1, 2]; print(fs[0]() + \" \" + a.len());",
       "7 2"},
      // A handler runs past the try's close: the try's closures keep what they saw.
      {"local h;\n"
       "try { local w = 5; h = @() w; throw \"x\"; } catch (e) { local a = [e, e]; print(e + \" \" + h() + a.len()); }",
       "x 52"},
      {"local g;\n"
       "try { local q1 = 1; local q2 = 2; g = function() { q2 = \"s\"; return q2; }; throw 1; }\n"
       "catch (e) { local y = [g(), 5]; print(y[0] + y[1]); }",
       "s5"},
      {"function gen() { { local c = 1; local f = @() c; yield f(); } local a = [2, 3]; yield a.len(); }\n"
       "local g = gen(); print(resume g + \" \" + resume g);",
       "1 2"},
  };
  Vm vm;
  for (auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(vm.Run(c.source), c.expected);
    const std::string bytes = vm.CompileToBytes(c.source);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(vm.RunBytes(bytes), c.expected);
    EXPECT_EQ(Err(), "");
  }
}

TEST(Bytecode, ForgedCountsFailWithoutHugeAllocations) {
  Vm vm;
  Builder b;
  // The header as Builder::Stream writes it. head keeps it, and names adds the two leading null
  // objects, so the next word is the literal count.
  b.s = std::string("\xFA\xFAQVBC", 6);
  b.U32(1);
  b.U8(1);
  b.U8(4);
  b.U8(4);
  b.U8(OP_COUNT);
  std::string head = b.s;
  b.Null();
  b.Null();
  std::string names = b.s;
  // A literal count with all bits set must be refused as too many.
  b.U32(0xFFFFFFFFu);
  EXPECT_TRUE(SQ_FAILED(vm.Read(b.s)));
  EXPECT_NE(vm.LastError().find("too many"), std::string::npos);
  // A plausible count with nothing behind it.
  b.s = names;
  // One million literals with no bytes behind them must end in "truncated".
  b.U32(1000000);
  EXPECT_TRUE(SQ_FAILED(vm.Read(b.s)));
  EXPECT_NE(vm.LastError().find("truncated"), std::string::npos);
  // A string claiming 16 MB.
  b.s = head;
  b.U32(OT_STRING);
  b.U32(16u << 20);
  b.s += "abc";
  EXPECT_TRUE(SQ_FAILED(vm.Read(b.s)));
  EXPECT_NE(vm.LastError().find("truncated"), std::string::npos);
}

// A written closure's default-parameter registers belong to the frame that
// made it, which may be larger than its own: it still loads, with the values unset.
TEST(Bytecode, ClosureWithDefaultsMadeAfterManyLocalsLoadsBack) {
  Vm vm;
  HSQUIRRELVM v = vm.get();
  // 0, 6 and 12 locals before the closure, so the frame that makes the closure is larger in each
  // pass.
  for (int locals : {0, 6, 12}) {
    std::string src;
    for (int k = 0; k < locals; ++k) src += "local v" + std::to_string(k) + " = " + std::to_string(k) + ";\n";
    src += "return function(x, y = 10) { return x + \" \" + y; };";
    ASSERT_TRUE(vm.Compile(src, "t")) << locals;
    sq_pushroottable(v);
    // Calls the compiled main with the root table as this and keeps its result, the closure, on
    // top.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse))) << locals;
    std::string bytes;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(
        v,
        [](SQUserPointer up, SQUserPointer p, SQInteger n) -> SQInteger {
          static_cast<std::string*>(up)->append(static_cast<const char*>(p), (size_t)n);
          return n;
        },
        &bytes)));
    // Pops the returned closure and the compiled main.
    sq_pop(v, 2);
    ASSERT_TRUE(SQ_SUCCEEDED(vm.Read(bytes))) << locals << ": " << vm.LastError();
    sq_pushroottable(v);
    // Calls the loaded closure with x = 1 and no y.
    sq_pushinteger(v, 1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQFalse))) << locals;
    const SQChar* s = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getstring(v, -1, &s)));
    // The default's value is not carried over, so y is null rather than 10.
    EXPECT_STREQ(s, "1 null") << locals;
    // Pops the result and the loaded closure.
    sq_pop(v, 2);
  }
}

TEST(Bytecode, WriterRefusesWhatItCannotRepresent) {
  Vm vm;
  HSQUIRRELVM v = vm.get();
  // Takes every byte, so only what is on the stack decides the outcome.
  auto sink = [](SQUserPointer, SQUserPointer, SQInteger n) -> SQInteger { return n; };
  sq_pushinteger(v, 1);
  // An integer is not a closure and cannot be written.
  EXPECT_TRUE(SQ_FAILED(sq_writeclosure(v, sink, nullptr)));
  sq_pop(v, 1);
  // A native closure has no bytecode to write.
  sq_newclosure(
      v, [](HSQUIRRELVM) -> SQInteger { return 0; }, 0);
  EXPECT_TRUE(SQ_FAILED(sq_writeclosure(v, sink, nullptr)));
  sq_pop(v, 1);
  // A closure that captured a local of its creator.
  ASSERT_TRUE(vm.Compile("local x = 1; return function() { return x; };", "t"));
  sq_pushroottable(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
  // The returned closure captured x, an outer that the stream cannot hold.
  EXPECT_TRUE(SQ_FAILED(sq_writeclosure(v, sink, nullptr)));
  EXPECT_NE(vm.LastError().find("outer"), std::string::npos);
  sq_pop(v, 2);
  // A sink that fails part way.
  ASSERT_TRUE(vm.Compile("return 1;", "t"));
  // A sink returning -1 fails on its first write.
  auto failing = [](SQUserPointer, SQUserPointer, SQInteger) -> SQInteger { return -1; };
  EXPECT_TRUE(SQ_FAILED(sq_writeclosure(v, failing, nullptr)));
  // Pops the compiled closure still on the stack.
  sq_pop(v, 1);
}

}  // namespace
