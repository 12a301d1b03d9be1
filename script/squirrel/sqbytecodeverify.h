// The checks every compiled function passes before it may run: registers,
// literal, outer and function indices and jumps within the function, default
// values and captured locals within the function that creates its closures,
// appends only to registers that provably hold a new array, no call whose
// frame holds a register a closure may still write, and yields only in generators.
#ifndef QV_SCRIPT_SQBYTECODEVERIFY_H
#define QV_SCRIPT_SQBYTECODEVERIFY_H

#include <string>

#include "script/squirrel/sqobject.h"

// Checks `p` and, recursively, its nested functions (each against its parent).
// On failure sets `error` to "the compiled script is invalid: ...".
bool sq_verifyfunctiontree(const SQFunctionProto* p, std::string& error);

#endif
