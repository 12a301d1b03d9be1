// The pieces a 3.0.3 closure stream is read into, shared by the reader
// (sqbytecode303.cpp) and the translation into this VM's functions
// (sqtranslate303.cpp). Everything here is checked before it is translated.
#ifndef QV_SCRIPT_SQBYTECODE303FORMAT_H
#define QV_SCRIPT_SQBYTECODE303FORMAT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/squirrel/sqobject.h"

namespace bc303 {

// Limits far above anything the 3.0.3 compiler produces; they keep a forged
// count from turning into a huge allocation or a deep recursion. Arrays grow
// only as their entries arrive, so memory stays linear in the stream's size.
constexpr uint32_t kMaxCount = 1u << 20;
constexpr uint32_t kMaxString = 1u << 24;
constexpr int kMaxNesting = 200;
// Register 255 means "none" in several operands; a frame stops below it.
constexpr int kMaxFrame = 255;

namespace op {
enum : uint8_t {
  LINE,
  LOAD,
  LOADINT,
  LOADFLOAT,
  DLOAD,
  TAILCALL,
  CALL,
  PREPCALL,
  PREPCALLK,
  GETK,
  MOVE,
  NEWSLOT,
  DELETE,
  SET,
  GET,
  EQ,
  NE,
  ADD,
  SUB,
  MUL,
  DIV,
  MOD,
  BITW,
  RETURN,
  LOADNULLS,
  LOADROOT,
  LOADBOOL,
  DMOVE,
  JMP,
  JCMP,
  JZ,
  SETOUTER,
  GETOUTER,
  NEWOBJ,
  APPENDARRAY,
  COMPARITH,
  INC,
  INCL,
  PINC,
  PINCL,
  CMP,
  EXISTS,
  INSTANCEOF,
  AND,
  OR,
  NEG,
  NOT,
  BWNOT,
  CLOSURE,
  YIELD,
  RESUME,
  FOREACH,
  POSTFOREACH,
  CLONE,
  TYPEOF,
  PUSHTRAP,
  POPTRAP,
  THROW,
  NEWSLOTA,
  GETBASE,
  CLOSE,
  COUNT
};
}  // namespace op

// One 3.0.3 instruction as stored: arg1 (32 bits), then op, arg0, arg2, arg3.
struct Insn {
  int32_t a1;
  uint8_t op, a0, a2, a3;
};

// One 3.0.3 function as read: registers, indices and jumps still in 3.0.3 terms.
struct Func {
  Value source, name;
  std::vector<Value> literals, params;
  std::vector<SQOuterVarInfo> outers;
  std::vector<SQLocalVarInfo> locals;
  std::vector<SQLineInfo> lines;
  std::vector<SQInteger> defaults;
  std::vector<Insn> code;
  std::vector<std::unique_ptr<Func>> children;
  SQInteger stacksize = 0;
  bool generator = false, varargs = false;
};

inline std::string Invalid(const std::string& what) { return "the compiled script is invalid: " + what; }

// Translates a checked main function and its nested functions into `out`.
bool Translate(const Func& main, Value& out, std::string& error);

}  // namespace bc303

#endif
