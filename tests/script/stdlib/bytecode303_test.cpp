// Compiled scripts written by Squirrel 3.0.3: damaged copies of streams from
// the fixture corpus are refused with a message naming what is wrong, and
// never crash the reader, allocate without bound or leave the stack changed.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/script/stdlib/ScriptRunner.h"

namespace {

using namespace stdlibtest;

std::string Fixture(const std::string& name) {
  return ReadFile(std::string(QV_SOURCE_DIR) + "/tests/script/fixtures/bytecode303/" + name);
}

std::string Put32(std::string s, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) s[at + (size_t)k] = (char)(v >> (8 * k));
  return s;
}
std::string Put8(std::string s, size_t at, uint8_t v) {
  s[at] = (char)v;
  return s;
}

// Reading must either succeed (pushing one closure) or fail with a message,
// leaving the stack as it was.
void ExpectCleanRead(Vm& vm, const std::string& bytes, const std::string& what) {
  SQInteger top = sq_gettop(vm.get());
  if (SQ_SUCCEEDED(vm.Read(bytes))) {
    ASSERT_EQ(sq_gettop(vm.get()), top + 1) << what;
    sq_pop(vm.get(), 1);
  } else {
    ASSERT_EQ(sq_gettop(vm.get()), top) << what;
    ASSERT_NE(vm.LastError().find("the compiled script"), std::string::npos) << what << ": " << vm.LastError();
  }
}

// Offsets in dump_example.nodebug.cnut: `main` (stack 5, 7 instructions at
// 0xE5) holds `f` (stack 7, 13 instructions at 0x214); the tail tag is at 0x292.
TEST(Bytecode303, DamagedStreamsAreRefusedWithTheirFault) {
  Vm vm;
  const std::string base = Fixture("dump_example.nodebug.cnut");
  ASSERT_EQ(base.size(), 662u);
  ASSERT_EQ(vm.RunBytes(base), "x0\nx2.5\n");
  // Reading stops at the end tag: an act keeps its script with a terminating zero.
  ASSERT_EQ(vm.RunBytes(base + std::string("\0x", 2)), "x0\nx2.5\n");
  const std::string closures = Fixture("closures.nodebug.cnut");
  const std::string functions = Fixture("functions.nodebug.cnut");
  ASSERT_FALSE(closures.empty());
  ASSERT_FALSE(functions.empty());

  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"integer size 8", Put32(base, 0x0A, 8), "other sizes (character 1, integer 8, float 4 bytes)"},
      {"float size 8", Put32(base, 0x0E, 8), "other sizes"},
      {"first section tag", Put8(base, 0x12, 'X'), "a section tag is missing before a function's names"},
      {"end tag", Put8(base, 0x292, 'X'), "the end tag is missing"},
      {"unknown value type", Put32(base, 0x16, 0x01000008), "a value of unknown type"},
      {"string of negative length", Put32(base, 0x1A, 0x80000000u), "a string of bad length"},
      {"string longer than the stream", Put32(base, 0x1A, 1u << 20), "the stream ends in a function's names"},
      {"negative literal count", Put32(base, 0x3E, 0xFFFFFFFFu), "a negative count of literals"},
      {"oversized literal count", Put32(base, 0x3E, 0x7FFFFFFF), "too many literals"},
      {"oversized instruction count", Put32(base, 0x56, 1u << 21), "too many instructions"},
      {"instruction count past the stream", Put32(base, 0x56, 1u << 19), "the stream ends in"},
      {"literal index out of range", Put32(base, 0xE5, 5),
       "literal index out of range at instruction 0 in function 'main'"},
      {"register past the stack size", Put8(base, 0xEA, 5), "out of range at instruction 0 in function 'main'"},
      {"function index out of range", Put32(base, 0xED, 1), "a function index out of range at instruction 1"},
      {"call window past the stack", Put8(base, 0x114, 200), "a call operand out of range at instruction 5"},
      {"unknown opcode", Put8(base, 0xE9, 0x3D), "an unknown opcode at instruction 0"},
      {"last instruction falls through", Put8(base, 0x119, 0x0A), "falls through the end in function 'main'"},
      {"callee register past the stack", Put8(base, 0x229, 7), "out of range at instruction 2 in function 'f'"},
      {"jump before the function", Put32(base, 0x26C, (uint32_t)-100), "a jump outside the function at instruction 11"},
      {"jump past the end", Put32(base, 0x21C, 12), "a bad compare-and-jump at instruction 1 in function 'f'"},
      {"stack below the parameters", Put32(base, 0x280, 1), "a bad stack size in function 'f'"},
      {"oversized stack", Put32(base, 0x280, 100000), "a bad stack size"},
      {"generator flag 2", Put8(base, 0x284, 2), "a function flag that is neither 0 nor 1"},
      {"local variable outside the stack", Put32(base, 0x1B7, 50),
       "a local variable outside the stack in function 'f'"},
      {"line infos out of range", Put32(base, 0x208, 99), "line infos out of order or range"},
      {"outer variable naming no slot", Put32(closures, 0x117A, 200), "an outer variable naming no slot"},
      {"outer variable of unknown kind", Put32(closures, 0x1172, 2), "an outer variable of unknown kind"},
      {"outer of an outer out of range", Put32(closures, 0x1AF7, 9), "naming no outer of the enclosing function"},
      {"default parameter outside the stack", Put32(functions, 0x1451, 200), "a default parameter outside the stack"},
  };
  for (auto& c : cases) {
    SQInteger top = sq_gettop(vm.get());
    EXPECT_TRUE(SQ_FAILED(vm.Read(c.bytes))) << c.name;
    EXPECT_EQ(sq_gettop(vm.get()), top) << c.name;
    std::string err = vm.LastError();
    EXPECT_EQ(err.rfind("the compiled script is invalid: ", 0), 0u) << c.name << ": " << err;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.name << ": " << err;
  }
}

// Writes a 3.0.3 stream from a function tree, for shapes the corpus avoids.
struct Fn303 {
  std::string name;
  std::vector<std::string> literals, params;
  std::vector<std::pair<int, int>> outers;   // kind, source
  std::vector<std::array<int32_t, 5>> code;  // op, arg0, arg1, arg2, arg3
  std::vector<Fn303> children;
  int stack = 0;
  bool varargs = false, generator = false;
  std::vector<std::array<int, 3>> locals;  // register, first and last instruction of a local `cap`
};
struct Stream303 {
  std::string s;
  void U32(uint32_t v) {
    for (int k = 0; k < 4; ++k) s += (char)(v >> (8 * k));
  }
  void Str(const std::string& t) {
    U32(0x08000010);
    U32((uint32_t)t.size());
    s += t;
  }
  void Part() { U32(0x50415254); }
  void Function(const Fn303& f) {
    Part();
    Str("probe.nut");
    Str(f.name);
    Part();
    for (size_t n : {f.literals.size(), f.params.size(), f.outers.size(), f.locals.size(), (size_t)1, (size_t)0,
                     f.code.size(), f.children.size()})
      U32((uint32_t)n);
    Part();
    for (auto& l : f.literals) Str(l);
    Part();
    for (auto& p : f.params) Str(p);
    Part();
    for (auto& [kind, src] : f.outers) {
      U32((uint32_t)kind);
      U32(0x05000002);
      U32((uint32_t)src);
      Str("v");
    }
    Part();
    for (auto& l : f.locals) {
      Str("cap");
      for (int v : l) U32((uint32_t)v);
    }
    Part();
    U32(1);
    U32(0);
    Part();
    Part();
    for (auto& i : f.code) {
      U32((uint32_t)i[2]);
      for (int k : {0, 1, 3, 4}) s += (char)i[(size_t)k];
    }
    Part();
    for (auto& c : f.children) Function(c);
    U32((uint32_t)f.stack);
    s += f.generator ? '\1' : '\0';
    U32(f.varargs ? 1 : 0);
  }
  static std::string Of(const Fn303& main) {
    Stream303 b;
    b.s = std::string("\xFA\xFA\x52\x49\x51\x53", 6);
    for (uint32_t v : {1u, 4u, 4u}) b.U32(v);
    b.Function(main);
    b.U32(0x5441494C);
    return b.s;
  }
};

// 3.0.3 leaves a captured loop local open when `break` leaves a block nested
// in the body (its CLOSE is skipped), so the closure later sees whatever the
// register holds next. Here the closure keeps the value, as the same source
// compiled here gives, however many blocks with captured locals the jump
// leaves (the extra CLOSEs stand for blocks after the one with the break).
TEST(Bytecode303, BreakFromANestedBlockClosesTheLoopBodysCapturedLocals) {
  enum { LOAD = 1, LOADINT = 2, CALL = 6, PREPCALLK = 8, MOVE = 10, GET = 14, EQ = 15, ADD = 17, MUL = 19 };
  enum { RETURN = 23, JMP = 28, JCMP = 29, JZ = 30, GETOUTER = 32, NEWOBJ = 33, INCL = 37, CLOSURE = 48, CLOSE = 60 };
  Fn303 capture{"", {}, {"this"}, {{0, 4}}, {{GETOUTER, 1, 0, 0, 0}, {RETURN, 1, 1, 2, 0}, {RETURN, 255, 0, 0, 0}}};
  capture.stack = 2;
  for (int extra : {0, 1, 20, 100}) {
    SCOPED_TRACE(extra);
    // local fs = [], i = 0;
    // while (i < 3) { local cap = i * 10; fs.append(function() { return cap; }); ++i; if (i == 2) { local z = 1; break;
    // } } local junk = "other"; print(fs[0]() + " " + fs[1]());
    Fn303 main{"main",
               {"append", "other", "print", " "},
               {"this", "vargv"},
               {},
               {
                   {NEWOBJ, 2, 0, 0, 1},
                   {LOADINT, 3, 0, 0, 0},
                   {LOADINT, 4, 3, 0, 0},
                   {JCMP, 4, 13 + extra, 3, 3},
                   {LOADINT, 5, 10, 0, 0},
                   {MUL, 4, 5, 3, 0},
                   {PREPCALLK, 5, 0, 2, 6},
                   {CLOSURE, 7, 0, 0, 0},
                   {CALL, 255, 5, 6, 2},
                   {INCL, 3, 3, 0, 1},
                   {LOADINT, 5, 2, 0, 0},
                   {EQ, 5, 5, 3, 0},
                   {JZ, 5, 2, 0, 0},
                   {LOADINT, 5, 1, 0, 0},
                   {JMP, 0, 2 + extra, 0, 0},
               },
               {capture}};
    main.code.insert(main.code.end(), (size_t)extra, {CLOSE, 0, 5, 0, 0});
    main.code.insert(main.code.end(), {
                                          {CLOSE, 0, 4, 0, 0},
                                          {JMP, 0, -15 - extra, 0, 0},
                                          {LOAD, 4, 1, 0, 0},
                                          {PREPCALLK, 5, 2, 0, 6},
                                          {LOADINT, 7, 0, 0, 0},
                                          {GET, 7, 2, 7, 0},
                                          {MOVE, 8, 0, 0, 0},
                                          {CALL, 7, 7, 8, 1},
                                          {LOAD, 8, 3, 0, 0},
                                          {ADD, 7, 8, 7, 0},
                                          {LOADINT, 8, 1, 0, 0},
                                          {GET, 8, 2, 8, 0},
                                          {MOVE, 9, 0, 0, 0},
                                          {CALL, 8, 8, 9, 1},
                                          {ADD, 7, 8, 7, 0},
                                          {CALL, 255, 5, 6, 2},
                                          {RETURN, 255, 0, 0, 0},
                                      });
    main.stack = 10;
    main.varargs = true;
    Vm vm;
    EXPECT_EQ(vm.RunBytes(Stream303::Of(main)), "0 10");
  }
}

// The same with `continue`, which jumps back to the loop's test, in a
// function with any number of other captured locals (the extra records: a
// local captured after the loop).
TEST(Bytecode303, ContinueFromANestedBlockClosesTheLoopBodysCapturedLocals) {
  enum { LOAD = 1, LOADINT = 2, CALL = 6, PREPCALLK = 8, MOVE = 10, GET = 14, ADD = 17, MUL = 19, RETURN = 23 };
  enum { JMP = 28, JCMP = 29, GETOUTER = 32, NEWOBJ = 33, INCL = 37, CLOSURE = 48, CLOSE = 60 };
  Fn303 capture{"", {}, {"this"}, {{0, 4}}, {{GETOUTER, 1, 0, 0, 0}, {RETURN, 1, 1, 2, 0}, {RETURN, 255, 0, 0, 0}}};
  capture.stack = 2;
  // local fs = [], i = 0;
  // while (i < 3) { local cap = i * 10; fs.append(function() { return cap; }); ++i; if (i < 3) { continue; } }
  // local junk = "other"; print(fs[0]() + " " + fs[1]());
  Fn303 main{"main",
             {"append", "other", "print", " "},
             {"this", "vargv"},
             {},
             {
                 {NEWOBJ, 2, 0, 0, 1},    {LOADINT, 3, 0, 0, 0},  {LOADINT, 4, 3, 0, 0},   {JCMP, 4, 11, 3, 3},
                 {LOADINT, 5, 10, 0, 0},  {MUL, 4, 5, 3, 0},      {PREPCALLK, 5, 0, 2, 6}, {CLOSURE, 7, 0, 0, 0},
                 {CALL, 255, 5, 6, 2},    {INCL, 3, 3, 0, 1},     {LOADINT, 5, 3, 0, 0},   {JCMP, 5, 1, 3, 3},
                 {JMP, 0, -11, 0, 0},     {CLOSE, 0, 4, 0, 0},    {JMP, 0, -13, 0, 0},     {LOAD, 4, 1, 0, 0},
                 {PREPCALLK, 5, 2, 0, 6}, {LOADINT, 7, 0, 0, 0},  {GET, 7, 2, 7, 0},       {MOVE, 8, 0, 0, 0},
                 {CALL, 7, 7, 8, 1},      {LOAD, 8, 3, 0, 0},     {ADD, 7, 8, 7, 0},       {LOADINT, 8, 1, 0, 0},
                 {GET, 8, 2, 8, 0},       {MOVE, 9, 0, 0, 0},     {CALL, 8, 8, 9, 1},      {ADD, 7, 8, 7, 0},
                 {CALL, 255, 5, 6, 2},    {RETURN, 255, 0, 0, 0},
             },
             {capture}};
  main.stack = 10;
  main.varargs = true;
  for (int extra : {0, 1, 64, 200}) {
    SCOPED_TRACE(extra);
    main.locals = {{4, 5, 12}};
    main.locals.insert(main.locals.end(), (size_t)extra, {4, 15, 29});
    Vm vm;
    EXPECT_EQ(vm.RunBytes(Stream303::Of(main)), "0 10");
  }
}

// A captured local's register is free again once its block closes it, as
// 3.0.3 lays out the smallest programs that reuse one for an array:
//   { local w = 1; local g = @() w; } local b = [2]; print(b[0]);
//   local m = [3]; local f = function() { return m; }; print(f().len());
//   local a = [[2]]; local b = 1; local f = function() { return b; }; print(a.len());
TEST(Bytecode303, RegistersReusedAfterACaptureLoad) {
  enum { LOADINT = 2, CALL = 6, PREPCALLK = 8, MOVE = 10, GET = 14, RETURN = 23, GETOUTER = 32, NEWOBJ = 33 };
  enum { APPENDARRAY = 34, CLOSURE = 48, CLOSE = 60 };
  auto capturing = [](int reg) {
    Fn303 f{"", {}, {"this"}, {{0, reg}}, {{GETOUTER, 1, 0, 0, 0}, {RETURN, 1, 1, 2, 0}, {RETURN, 255, 0, 0, 0}}};
    f.stack = 2;
    return f;
  };
  struct Case {
    Fn303 main;
    const char* expected;
  } cases[] = {
      {{"main",
        {"print"},
        {"this", "vargv"},
        {},
        {{LOADINT, 2, 1, 0, 0},
         {CLOSURE, 3, 0, 0, 0},
         {CLOSE, 0, 2, 0, 0},
         {NEWOBJ, 2, 1, 0, 1},
         {APPENDARRAY, 2, 2, 2, 0},
         {PREPCALLK, 3, 0, 0, 4},
         {LOADINT, 5, 0, 0, 0},
         {GET, 5, 2, 5, 0},
         {CALL, 255, 3, 4, 2},
         {RETURN, 255, 0, 0, 0}},
        {capturing(2)}},
       "2"},
      {{"main",
        {"print", "len"},
        {"this", "vargv"},
        {},
        {{NEWOBJ, 2, 1, 0, 1},
         {APPENDARRAY, 2, 3, 2, 0},
         {CLOSURE, 3, 0, 0, 0},
         {PREPCALLK, 4, 0, 0, 5},
         {MOVE, 6, 3, 0, 0},
         {MOVE, 7, 0, 0, 0},
         {CALL, 6, 6, 7, 1},
         {PREPCALLK, 6, 1, 6, 7},
         {CALL, 6, 6, 7, 1},
         {CALL, 255, 4, 5, 2},
         {RETURN, 255, 0, 0, 0}},
        {capturing(2)}},
       "1"},
      {{"main",
        {"print", "len"},
        {"this", "vargv"},
        {},
        {{NEWOBJ, 2, 1, 0, 1},
         {NEWOBJ, 3, 1, 0, 1},
         {APPENDARRAY, 3, 2, 2, 0},
         {APPENDARRAY, 2, 3, 0, 0},
         {LOADINT, 3, 1, 0, 0},
         {CLOSURE, 4, 0, 0, 0},
         {PREPCALLK, 5, 0, 0, 6},
         {PREPCALLK, 7, 1, 2, 8},
         {CALL, 7, 7, 8, 1},
         {CALL, 255, 5, 6, 2},
         {RETURN, 255, 0, 0, 0}},
        {capturing(3)}},
       "1"},
  };
  cases[0].main.stack = 6;
  cases[1].main.stack = 8;
  cases[2].main.stack = 9;
  for (auto& c : cases) {
    c.main.varargs = true;
    Vm vm;
    EXPECT_EQ(vm.RunBytes(Stream303::Of(c.main)), c.expected);
    EXPECT_EQ(Err(), "");
  }
}

// Once a foreach is left, its container and last value are no longer held:
//   local a = [{}], w = a[0].weakref();  LOOP  a = null; print(w.ref() == null);
// with the loop left at its end, by a break, by a throw caught around it,
// from an inner loop, and in a generator that stays suspended after it.
TEST(Bytecode303, ForeachLetsGoOfItsValuesWhereTheLoopIsLeft) {
  enum { LOADINT = 2, CALL = 6, PREPCALLK = 8, MOVE = 10, EQ = 15, RETURN = 23, LOADNULLS = 24, JMP = 28 };
  enum { NEWOBJ = 33, APPENDARRAY = 34, CLOSURE = 48, YIELD = 49, RESUME = 50, FOREACH = 51, POSTFOREACH = 52 };
  enum { PUSHTRAP = 55, POPTRAP = 56, THROW = 57 };
  using Code = std::vector<std::array<int32_t, 5>>;
  // Registers: a 2, w 3, the loop's key, value and iterator 4 to 6, temporaries from 7.
  const Code prologue = {
      {NEWOBJ, 2, 1, 0, 1}, {NEWOBJ, 7, 0, 0, 0},    {APPENDARRAY, 2, 7, 0, 0}, {PREPCALLK, 8, 1, 7, 9},  // weakref
      {CALL, 3, 8, 9, 1},   {LOADNULLS, 7, 3, 0, 0},
  };
  const Code epilogue = {
      {LOADNULLS, 2, 1, 0, 0}, {PREPCALLK, 4, 0, 0, 5},  // print
      {PREPCALLK, 6, 2, 3, 7},                           // ref
      {CALL, 6, 6, 7, 1},      {LOADNULLS, 7, 1, 0, 0}, {EQ, 6, 7, 6, 0}, {CALL, 255, 4, 5, 2}, {RETURN, 255, 0, 0, 0},
  };
  // for (v in a) {} a = null; yield;
  Fn303 gen{"gen",
            {},
            {"this", "a"},
            {},
            {{LOADNULLS, 2, 3, 0, 0},
             {FOREACH, 1, 2, 2, 0},
             {POSTFOREACH, 1, 2, 2, 0},
             {JMP, 0, -3, 0, 0},
             {LOADNULLS, 1, 3, 0, 0},
             {YIELD, 255, 0, 0, 0},
             {RETURN, 255, 0, 0, 0}}};
  gen.stack = 5;
  gen.generator = true;
  const struct {
    const char* name;
    Code loop;
  } cases[] = {
      {"end", {{LOADNULLS, 4, 3, 0, 0}, {FOREACH, 2, 2, 4, 0}, {POSTFOREACH, 2, 2, 4, 0}, {JMP, 0, -3, 0, 0}}},
      {"break",
       {{LOADNULLS, 4, 3, 0, 0},
        {FOREACH, 2, 3, 4, 0},
        {POSTFOREACH, 2, 3, 4, 0},
        {JMP, 0, 1, 0, 0},
        {JMP, 0, -4, 0, 0}}},
      {"throw caught around the loop",
       {{PUSHTRAP, 7, 8, 0, 0},
        {LOADNULLS, 4, 3, 0, 0},
        {FOREACH, 2, 4, 4, 0},
        {POSTFOREACH, 2, 4, 4, 0},
        {LOADINT, 7, 1, 0, 0},
        {THROW, 7, 0, 0, 0},
        {JMP, 0, -5, 0, 0},
        {POPTRAP, 1, 0, 0, 0},
        {JMP, 0, 0, 0, 0}}},
      {"break from an inner loop",
       {{LOADNULLS, 4, 3, 0, 0},
        {FOREACH, 2, 7, 4, 0},
        {POSTFOREACH, 2, 7, 4, 0},
        {LOADNULLS, 7, 3, 0, 0},
        {FOREACH, 2, 3, 7, 0},
        {POSTFOREACH, 2, 3, 7, 0},
        {JMP, 0, 1, 0, 0},
        {JMP, 0, -4, 0, 0},
        {JMP, 0, -8, 0, 0},
        {LOADNULLS, 7, 3, 0, 0}}},
      {"generator suspended after the loop",  // g = gen(a); resume g;
       {{CLOSURE, 10, 0, 0, 0},
        {MOVE, 11, 0, 0, 0},
        {MOVE, 12, 2, 0, 0},
        {CALL, 10, 10, 11, 2},
        {RESUME, 11, 10, 0, 0}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fn303 main{"main", {"print", "weakref", "ref"}, {"this", "vargv"}, {}, prologue, {gen}};
    main.code.insert(main.code.end(), c.loop.begin(), c.loop.end());
    main.code.insert(main.code.end(), epilogue.begin(), epilogue.end());
    main.stack = 13;
    main.varargs = true;
    Vm vm;
    EXPECT_EQ(vm.RunBytes(Stream303::Of(main)), "true");
    EXPECT_EQ(Err(), "");
  }
}

// No 3.0.3 compiler puts a TAILCALL inside a try body, but a stream may:
//   function f(g) { try { return g() } catch (e) { return "caught " + e } }
// with the call marked as a tail call. While the trap is set the frame stays,
// so an error in the callee lands in f's handler and the callee sees f below it.
TEST(Bytecode303, TailCallInsideATrapStaysAPlainCall) {
  enum { LOAD = 1, LOADINT = 2, TAILCALL = 5, CALL = 6, PREPCALLK = 8, GETK = 9, MOVE = 10, ADD = 17, RETURN = 23 };
  enum { JMP = 28, CLOSURE = 48, PUSHTRAP = 55, POPTRAP = 56, THROW = 57 };
  Fn303 thrower{"thrower", {"boom"}, {"this"}, {}, {{LOAD, 1, 0, 0, 0}, {THROW, 1, 0, 0, 0}, {RETURN, 255, 0, 0, 0}}};
  thrower.stack = 2;
  // return getstackinfos(2).func
  Fn303 who{"who",
            {"getstackinfos", "func"},
            {"this"},
            {},
            {{PREPCALLK, 1, 0, 0, 2},
             {LOADINT, 3, 2, 0, 0},
             {CALL, 1, 1, 2, 2},
             {GETK, 1, 1, 1, 0},
             {RETURN, 1, 1, 0, 0},
             {RETURN, 255, 0, 0, 0}}};
  who.stack = 4;
  Fn303 f{"f",
          {"caught "},
          {"this", "g"},
          {},
          {{PUSHTRAP, 2, 6, 0, 0},
           {MOVE, 2, 1, 0, 0},
           {MOVE, 3, 0, 0, 0},
           {TAILCALL, 2, 2, 3, 1},
           {RETURN, 1, 2, 0, 0},
           {POPTRAP, 1, 0, 0, 0},
           {JMP, 0, 3, 0, 0},
           {LOAD, 3, 0, 0, 0},
           {ADD, 3, 2, 3, 0},
           {RETURN, 1, 3, 0, 0},
           {RETURN, 255, 0, 0, 0}}};
  f.stack = 4;
  // print(f(thrower) + " " + f(who))
  Fn303 main{"main",
             {"print", " "},
             {"this", "vargv"},
             {},
             {{CLOSURE, 2, 0, 0, 0},
              {CLOSURE, 3, 1, 0, 0},
              {CLOSURE, 4, 2, 0, 0},
              {PREPCALLK, 5, 0, 0, 6},
              {MOVE, 7, 4, 0, 0},
              {MOVE, 8, 0, 0, 0},
              {MOVE, 9, 2, 0, 0},
              {CALL, 7, 7, 8, 2},
              {LOAD, 8, 1, 0, 0},
              {ADD, 7, 8, 7, 0},
              {MOVE, 8, 4, 0, 0},
              {MOVE, 9, 0, 0, 0},
              {MOVE, 10, 3, 0, 0},
              {CALL, 8, 8, 9, 2},
              {ADD, 7, 8, 7, 0},
              {CALL, 255, 5, 6, 2},
              {RETURN, 255, 0, 0, 0}},
             {thrower, who, f}};
  main.stack = 11;
  main.varargs = true;
  Vm vm;
  EXPECT_EQ(vm.RunBytes(Stream303::Of(main)), "caught boom f");
  EXPECT_EQ(Err(), "");
}

TEST(Bytecode303, TruncatedStreamsAreRefused) {
  Vm vm;
  // Every cut of a small stream, and cuts through a larger one with loops,
  // generators and exception handlers.
  struct {
    const char* name;
    size_t step;
  } files[] = {{"dump_example.nodebug.cnut", 1}, {"generators.cnut", 13}};
  for (auto& f : files) {
    const std::string bytes = Fixture(f.name);
    ASSERT_FALSE(bytes.empty()) << f.name;
    for (size_t n = 6; n < bytes.size(); n += f.step) {
      SQInteger top = sq_gettop(vm.get());
      ASSERT_TRUE(SQ_FAILED(vm.Read(bytes.substr(0, n)))) << f.name << " " << n;
      ASSERT_EQ(sq_gettop(vm.get()), top);
      ASSERT_EQ(vm.LastError().rfind("the compiled script is invalid: ", 0), 0u) << f.name << " " << n;
    }
  }
}

// Bytes altered one at a time: read or refused, never a crash (the
// sanitizers watch the reader and the checks of the translated functions).
TEST(Bytecode303, AlteredBytesNeverCrashTheReader) {
  Vm vm;
  struct {
    const char* name;
    size_t step;
  } files[] = {{"dump_example.cnut", 1}, {"foreach_kinds.nodebug.cnut", 29}};
  for (auto& f : files) {
    const std::string bytes = Fixture(f.name);
    ASSERT_FALSE(bytes.empty()) << f.name;
    for (size_t i = 6; i < bytes.size(); i += f.step)
      for (unsigned char mask : {0x01, 0xFF}) {
        std::string altered = bytes;
        altered[i] = (char)(altered[i] ^ mask);
        ExpectCleanRead(vm, altered, std::string(f.name) + " byte " + std::to_string(i));
      }
  }
}

}  // namespace
