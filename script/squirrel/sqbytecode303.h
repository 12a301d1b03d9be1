// Compiled scripts written by Squirrel 3.0.3's own closure writer (32-bit
// build: 1-byte characters, 4-byte integers and floats, little-endian):
// FA FA, "SQIR", the three sizes, the main function record, "TAIL".
//
// Each 3.0.3 function is checked in full against the stream and against its
// parent (registers, literal, outer and function indices, jumps, counts),
// then translated into this VM's instructions, and the result goes through
// the same verifier as the project's own streams before anything runs.
#ifndef QV_SCRIPT_SQBYTECODE303_H
#define QV_SCRIPT_SQBYTECODE303_H

#include <string>

#include "script/squirrel/sqobject.h"

// Reads the stream after its first six bytes (FA FA and the head tag, which the
// caller has read and recognised) into `main`, the main function's translated
// prototype; on failure returns false with the reason in `error`.
bool sq_read303closure(SQSharedState* ss, SQREADFUNC readf, SQUserPointer up, Value& main, std::string& error);

// True when the first six bytes of a compiled script name the 3.0.3 stream.
bool sq_is303closure(const unsigned char head[6]);

#endif
