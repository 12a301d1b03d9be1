// Compiled scripts: writing a closure's function prototype to a byte stream
// and reading it back.
//
// Stream layout (little-endian): the bytes FA FA, "QVBC", a u32 format
// version, the sizes of SQChar, SQInteger and SQFloat and the number of
// opcodes (one byte each), the main function, then "TAIL". A function is its source name and name, eight
// u32 counts, the literals, parameter names, outer values, local-variable
// infos, line infos, default-parameter registers, instructions and nested
// functions, then stack size, generator flag and varparams flag.
//
// The reader trusts nothing: every count is bounded, every register, literal,
// outer and function index and every jump is checked against the function it
// belongs to, and arrays are only appended to where the register provably
// holds the array just made, all before the closure is handed out.
#ifndef QV_SCRIPT_SQBYTECODE_H
#define QV_SCRIPT_SQBYTECODE_H

#include "script/squirrel/squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SQ_BYTECODE_VERSION 1

// Writes the closure on top of the stack (left there). Fails for native
// closures and for closures that capture outer variables.
SQRESULT sq_writeclosure(HSQUIRRELVM v, SQWRITEFUNC writef, SQUserPointer up);
// Reads a compiled script and pushes it as a closure; on failure pushes
// nothing and sets the last error to the reason.
SQRESULT sq_readclosure(HSQUIRRELVM v, SQREADFUNC readf, SQUserPointer up);

#ifdef __cplusplus
}
#endif

#endif
