// The instruction set. Registers (a, b, c) are slots relative to the frame
// base, where slot 0 is `this`; K[d] is literal d of the function prototype.
// Jumps (d) are relative to the next instruction.
#pragma once

enum SQOpcode : unsigned char {
  OP_LOAD,       // R[a] = K[d]
  OP_LOADINT,    // R[a] = d
  OP_LOADFLOAT,  // R[a] = bit pattern d
  OP_LOADNULLS,  // R[a .. a+b-1] = null
  OP_LOADBOOL,   // R[a] = b != 0
  OP_LOADROOT,   // R[a] = root table
  OP_MOVE,       // R[a] = R[b]
  OP_GETK,       // R[a] = R[b][K[d]]
  OP_GET,        // R[a] = R[b][R[c]]
  OP_SETK,       // R[a][K[d]] = R[c]
  OP_SET,        // R[a][R[b]] = R[c]
  OP_NEWSLOT,    // R[a][R[b]] <- R[c]
  OP_NEWMEMBER,  // class R[a]: member R[b] <- R[c]; d bit 0 static, d >> 1 attributes register + 1
  OP_DELETE,     // R[a] = delete R[b][R[c]]
  OP_GETOUTER,   // R[a] = outer d
  OP_SETOUTER,   // outer d = R[a]
  OP_GETGLOBAL,  // R[a] = this.K[d], falling back to the root table
  OP_SETGLOBAL,  // this.K[d] (or root.K[d]) = R[a]
  OP_ADD,
  OP_SUB,
  OP_MUL,
  OP_DIV,
  OP_MOD,  // R[a] = R[b] op R[c]
  OP_BAND,
  OP_BOR,
  OP_BXOR,
  OP_SHL,
  OP_SHR,
  OP_USHR,
  OP_ADDI,  // R[a] = R[b] + d (d an integer immediate; c = 1 when the source said "- -d")
  OP_UNM,   // R[a] = -R[b]
  OP_NOT,   // R[a] = !R[b]
  OP_BNOT,  // R[a] = ~R[b]
  OP_EQ,
  OP_NE,
  OP_LT,
  OP_LE,
  OP_GT,
  OP_GE,
  OP_CMP3,        // R[a] = R[b] op R[c]
  OP_JMP,         // pc += d
  OP_JZ,          // if !R[a] pc += d
  OP_JNZ,         // if R[a] pc += d
  OP_JCMP,        // if !(R[a] cmp R[b]) pc += d; c = OP_LT/OP_LE/OP_GT/OP_GE/OP_EQ/OP_NE
  OP_CALL,        // R[a] = R[b](R[b+1] .. R[b+c]); R[b+1] is `this`
  OP_PREPCALLK,   // R[a+1] = R[b]; R[a] = R[b][K[d]]
  OP_PREPCALL,    // R[a+1] = R[b]; R[a] = R[b][R[c]]
  OP_RETURN,      // return b ? R[a] : null
  OP_NEWTABLE,    // R[a] = {} (d: size hint)
  OP_NEWARRAY,    // R[a] = [] (d: size hint)
  OP_APPEND,      // R[a].append(R[b])
  OP_CLOSURE,     // R[a] = closure of nested function d
  OP_NEWCLASS,    // R[a] = class; b base register or 255, c attributes register or 255
  OP_INSTANCEOF,  // R[a] = R[b] instanceof R[c]
  OP_TYPEOF,      // R[a] = typeof R[b]
  OP_IN,          // R[a] = R[b] in R[c]
  OP_CLONE,       // R[a] = clone R[b]
  OP_FOREACH,     // container R[a], iterator R[a+1], key R[a+2], value R[a+3]; pc += d when done;
                  // c set: R[b] is the loop's key variable, given the key before a generator runs
  OP_PUSHTRAP,    // on error: R[a] = error, pc = next + d
  OP_POPTRAP,     // drop b traps
  OP_THROW,       // throw R[a]
  OP_YIELD,       // yield b ? R[a] : null
  OP_RESUME,      // R[a] = resume R[b]
  OP_CLOSE,       // close captured locals at registers >= a
  OP_GETBASE,     // R[a] = base class of the running method's class
  OP_JCMPI,       // if (R[a] cmp d) skip the next instruction (a jump); c as for OP_JCMP
  OP_ARITHI,      // R[a] = R[b] op d; c is the arithmetic or bitwise opcode
  OP_TAILCALL,    // as OP_CALL, replacing the current frame when possible; always followed by OP_RETURN a
  OP_ARITHF,      // R[a] = R[b] op float(bit pattern d); c is OP_ADD, OP_SUB, OP_MUL or OP_DIV
  OP_LINE,        // a statement of line d starts: the debug hook's line event (debug information only)
  OP_COUNT
};
