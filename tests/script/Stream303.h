#pragma once
// Small closure streams in the layout of Squirrel 3.0.3's 32-bit build (one-byte characters,
// four-byte integers and floats, little-endian), for tests that need a stream of that kind with
// functions of their choosing (an act's Init and Update, say). The compiler's own streams sit in
// tests/script/fixtures/bytecode303/ (Corpus303Dir()).

#include <cstdint>
#include <string>
#include <vector>

namespace stream303 {

// The folder of the programs compiled by 3.0.3: NAME.nut, NAME.cnut (with line instructions),
// NAME.nodebug.cnut and NAME.expected (what 3.0.3 printed).
inline std::string Corpus303Dir() { return std::string(QV_SOURCE_DIR) + "/tests/script/fixtures/bytecode303"; }

// 3.0.3 opcodes used by the tests' hand-made functions.
enum Op : uint8_t {
  kLine = 0x00,
  kLoad = 0x01,
  kLoadInt = 0x02,
  kNewSlot = 0x0B,
  kReturn = 0x17,
  kInc = 0x24,
  kClosure = 0x30,
};

// One 8-byte instruction: arg1 is the 32-bit field, the others single bytes.
struct Instr {
  uint8_t op = 0;
  uint8_t arg0 = 0;
  int32_t arg1 = 0;
  uint8_t arg2 = 0;
  uint8_t arg3 = 0;
};

struct Proto {
  std::string name;  // empty: an anonymous function (written as null)
  std::vector<std::string> literals;
  std::vector<std::string> params = {"this"};
  std::vector<Instr> code;
  std::vector<Proto> children;
  int line = 1;  // the one line-info entry, for the first instruction
  int stack = 2;
  bool varargs = false;
};

class Writer {
 public:
  static std::string Stream(const Proto& main, const std::string& source) {
    Writer w;
    w.out_ = "\xFA\xFA";
    w.Tag("SQIR");
    w.U32(1);
    w.U32(4);
    w.U32(4);
    w.Function(main, source);
    w.Tag("TAIL");
    return w.out_;
  }

 private:
  void U32(uint32_t x) {
    for (int k = 0; k < 4; ++k) out_.push_back(char(x >> (8 * k)));
  }
  // Tags are stored reversed ('SQIR' as "RIQS").
  void Tag(const char* t) {
    const std::string s(t);
    out_.append(s.rbegin(), s.rend());
  }
  void Str(const std::string& s) {
    U32(0x08000010);
    U32(uint32_t(s.size()));
    out_ += s;
  }
  void Function(const Proto& f, const std::string& source) {
    Tag("PART");
    Str(source);
    if (f.name.empty())
      U32(0x01000001);
    else
      Str(f.name);
    Tag("PART");
    const uint32_t last = uint32_t(f.code.size()) - 1;
    U32(uint32_t(f.literals.size()));
    U32(uint32_t(f.params.size()));
    U32(0);                          // outer values
    U32(uint32_t(f.params.size()));  // local infos: the parameters
    U32(1);                          // line infos
    U32(0);                          // default parameters
    U32(uint32_t(f.code.size()));
    U32(uint32_t(f.children.size()));
    Tag("PART");
    for (const std::string& l : f.literals) Str(l);
    Tag("PART");
    for (const std::string& p : f.params) Str(p);
    Tag("PART");
    Tag("PART");
    for (size_t i = f.params.size(); i-- > 0;) {
      Str(f.params[i]);
      U32(uint32_t(i));
      U32(0);
      U32(last);
    }
    Tag("PART");
    U32(uint32_t(f.line));
    U32(0);
    Tag("PART");
    Tag("PART");
    for (const Instr& i : f.code) {
      U32(uint32_t(i.arg1));
      out_.push_back(char(i.op));
      out_.push_back(char(i.arg0));
      out_.push_back(char(i.arg2));
      out_.push_back(char(i.arg3));
    }
    Tag("PART");
    for (const Proto& c : f.children) Function(c, source);
    U32(uint32_t(f.stack));
    out_.push_back(0);  // not a generator
    U32(f.varargs ? 1 : 0);
  }

  std::string out_;
};

// The top-level function of a file: `this` and `vargv`, varargs.
inline Proto Main() {
  Proto p;
  p.name = "main";
  p.params = {"this", "vargv"};
  p.varargs = true;
  return p;
}

// A stream of the script
//   function Init() { updates <- 0; }
//   function Update() { ++updates; }
//   loaded <- 1;
// as 3.0.3 compiles it: every name goes through `this`.
inline std::string InitUpdateStream(const std::string& source = "acts.nut") {
  Proto init;
  init.name = "Init";
  init.literals = {"updates"};
  init.stack = 3;
  init.line = 1;
  init.code = {{kLoad, 1, 0}, {kLoadInt, 2, 0}, {kNewSlot, 255, 0, 1, 2}, {kReturn, 255, 0}};
  Proto update;
  update.name = "Update";
  update.literals = {"updates"};
  update.stack = 2;
  update.line = 2;
  update.code = {{kLoad, 1, 0}, {kInc, 1, 0, 1, 1}, {kReturn, 255, 0}};
  Proto main = Main();
  main.literals = {"Init", "Update", "loaded"};
  main.stack = 4;
  main.children = {init, update};
  main.code = {{kLoad, 2, 0},    {kClosure, 3, 0}, {kNewSlot, 255, 0, 2, 3},
               {kLoad, 2, 1},    {kClosure, 3, 1}, {kNewSlot, 255, 0, 2, 3},
               {kLoad, 2, 2},    {kLoadInt, 3, 1}, {kNewSlot, 255, 0, 2, 3},
               {kReturn, 255, 0}};
  return Writer::Stream(main, source);
}

}  // namespace stream303
